#include "engine/media/endpoint/wasapi_capture.h"

#include <algorithm>
#include <cstring>

#include "engine/media/endpoint/capture_chain.h"
#include "platform/time.h"

namespace {

// The longest the capture thread waits for sound before it looks at the
// stop request again.
constexpr uint32_t kWaitMs = 100;
// Sound gathered per round, and the packet buffer.
constexpr int32_t kGatherBytes = 0x80000;
constexpr int32_t kPacketBytes = 0x100000;

}  // namespace

CWasapiCapture::CWasapiCapture() = default;

CWasapiCapture::~CWasapiCapture() {
  Stop();
}

int32_t CWasapiCapture::CountEndpoints(int32_t render) const {
  const auto backend = qx::endpoint::Endpoints();
  if (!backend->HasEnumerator()) return -1;
  return static_cast<int32_t>(backend->EndpointNames(render != 0).size());
}

std::string CWasapiCapture::GetEndpointName(int32_t render, int32_t index) const {
  const std::vector<std::string> names = qx::endpoint::Endpoints()->EndpointNames(render != 0);
  if (index < 0 || static_cast<size_t>(index) >= names.size()) return {};
  return names[static_cast<size_t>(index)];
}

int32_t CWasapiCapture::IsRenderEndpoint(const std::string& name) const {
  const int32_t n = CountEndpoints(1);
  for (int32_t i = 0; i < n; ++i)
    if (GetEndpointName(1, i) == name) return 1;
  return 0;
}

int32_t CWasapiCapture::Open(int32_t loopback, int32_t index) {
  std::unique_ptr<qx::endpoint::CaptureStream> old;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    old = std::move(stream_);
  }
  old.reset();
  if (!backend_) backend_ = qx::endpoint::Endpoints();
  // The device is asked for fragments as long as the proposal.
  const int64_t targetBytesPerSecond = int64_t{targetChannels_} * (targetBits_ / 8) * targetRate_;
  const int64_t fragmentUsec =
      fragmentBytes_ > 0 && targetBytesPerSecond > 0 ? int64_t{fragmentBytes_} * 1'000'000 / targetBytesPerSecond : 0;
  std::unique_ptr<qx::endpoint::CaptureStream> stream = backend_->OpenCapture(loopback != 0, index, fragmentUsec);
  if (!stream) return -1;
  const qx::endpoint::EndpointFormat& f = stream->Format();
  const bool bitsOk = f.isFloat ? f.bits == 32 : (f.bits == 16 || f.bits == 24 || f.bits == 32);
  if (!bitsOk || f.channels < 1 || f.rate < 1) return -1;
  device_ = f;
  std::lock_guard<std::mutex> lock(streamMutex_);
  stream_ = std::move(stream);
  return 0;
}

int32_t CWasapiCapture::Start(int32_t loopback, const std::string& name, int32_t channels, int32_t rate, int32_t bits,
                              int32_t blockSize, void* context, Callback callback) {
  if (thread_ || blockSize <= 0 || (channels != 1 && channels != 2) || rate <= 0 ||
      (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return 0;
  backend_ = qx::endpoint::Endpoints();
  int32_t index = -1;
  if (!name.empty() || !loopback) {
    const std::vector<std::string> names = backend_->EndpointNames(loopback != 0);
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return 0;
    index = static_cast<int32_t>(it - names.begin());
  }
  loopback_ = loopback;
  index_ = index;
  targetChannels_ = channels;
  targetRate_ = rate;
  targetBits_ = bits;
  blockSize_ = blockSize;
  context_ = context;
  callback_ = callback;
  for (std::vector<uint8_t>& b : blocks) b.assign(static_cast<size_t>(blockSize), 0);
  fill_[0] = fill_[1] = 0;
  current_ = 0;
  blocks_.store(0);
  hadFilter_.store(false);
  hadConverter_.store(false);
  hadMixDown_.store(false);
  stopRequest_.store(false);
  stopped_.Reset();
  running_.store(true);
  thread_ = std::make_unique<qx::Thread>();
  if (!thread_->Start(&CWasapiCapture::ThreadMain, this, qx::ThreadPriority::AboveNormal)) {
    thread_.reset();
    running_.store(false);
    return 0;
  }
  return 1;
}

void CWasapiCapture::Stop() {
  if (!thread_) return;
  stopRequest_.store(true);
  stopped_.Set();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (stream_) stream_->Wake();
  }
  // A fake stream may wait on the program clock: each round moves a manual
  // clock by a millisecond when the caller drives it (a real clock just
  // sleeps), so that the thread sees the request.
  while (!thread_->Wait(5)) {
    {
      std::lock_guard<std::mutex> lock(streamMutex_);
      if (stream_) stream_->Wake();
    }
    qx::ClockSleep(1);
  }
  thread_.reset();
  for (std::vector<uint8_t>& b : blocks) std::vector<uint8_t>().swap(b);
}

uint32_t CWasapiCapture::ThreadMain(void* self) {
  static_cast<CWasapiCapture*>(self)->CaptureThreadProc();
  return 0;
}

void CWasapiCapture::Deliver(const uint8_t* data, int32_t bytes) {
  while (bytes > 0) {
    std::vector<uint8_t>& block = blocks[current_];
    const int32_t n = std::min(bytes, blockSize_ - fill_[current_]);
    std::memcpy(block.data() + fill_[current_], data, static_cast<size_t>(n));
    fill_[current_] += n;
    data += n;
    bytes -= n;
    if (fill_[current_] == blockSize_) {
      callback_(context_, block.data(), blockSize_);
      blocks_.fetch_add(1);
      fill_[current_] = 0;
      current_ ^= 1;
    }
  }
}

void CWasapiCapture::CaptureThreadProc() {
  // 1. The device.
  if (Open(loopback_, index_) != 0) {
    // Runs without sound until stopped.
    stopped_.Wait(qx::kInfinite);
    running_.store(false);
    return;
  }
  const qx::endpoint::EndpointFormat device = device_;
  // 2.-4. The working format, the anti-alias filter and the converter.
  CaptureChain chain(device, targetChannels_, targetRate_, targetBits_);
  hadMixDown_.store(chain.MixesDown());
  hadFilter_.store(chain.HasFilter());
  hadConverter_.store(chain.HasConverter());

  // 5. The packet buffer.
  const int32_t frameBytes = device.FrameBytes();
  std::vector<uint8_t> packets(static_cast<size_t>(kPacketBytes));
  const int32_t gather = std::max(frameBytes, kGatherBytes - kGatherBytes % frameBytes);

  // 6. Until stopped: wait for sound, gather it and pass it on.
  bool ended = false;
  while (!stopRequest_.load()) {
    if (ended) {
      stopped_.Wait(qx::kInfinite);
      break;
    }
    stream_->WaitData(kWaitMs);
    int32_t got = 0;
    while (got < gather && !stopRequest_.load()) {
      const int32_t n = stream_->Read(packets.data() + got, gather - got);
      if (n < 0) {
        ended = true;  // the device went away: no more sound until stopped
        break;
      }
      if (n == 0) break;
      got += n;
    }
    if (got <= 0 || stopRequest_.load()) continue;
    int32_t bytes = 0;
    const uint8_t* data = chain.Process(packets.data(), got, &bytes);
    Deliver(data, bytes);
  }

  // 7. The stream and every buffer go; Stop joins the thread.
  std::unique_ptr<qx::endpoint::CaptureStream> stream;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream = std::move(stream_);
  }
  stream.reset();
  running_.store(false);
}
