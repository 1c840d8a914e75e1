/*
 * Simulates capture and output devices on the program clock. A capture stream works out from the
 * elapsed time how many frames should have arrived and hands over those not yet delivered. An
 * output copies each buffer to its file and leaves the timing to FakeAudioSink. FakeEndpoints
 * picks the entry by flow and then by position or name, and counts the open under its mutex; its
 * list stays unchanged after construction, so it is read without the lock.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/media/endpoint/endpoint_backends.h"
#include "platform/time.h"

namespace qx::endpoint {

namespace {

// Longest sleep of one wait, so that a Wake on the real clock is seen soon.
constexpr uint32_t kLongestSleepMs = 20;

// Keeps its own copy of the sound. A reader that comes late finds the whole backlog, as nothing is
// dropped. Only woken_ is meant for other threads: position_ and delivered_ have no lock, so Read
// and WaitData belong to one reader.
class FakeStream : public CaptureStream {
 public:
  FakeStream(const FakeEndpoint& e, int64_t fragmentUsec) : pcm_(e.pcm), start_(qx::ClockMs()) {
    format_ = e.format;
    const int32_t frameBytes = std::max(1, format_.FrameBytes());
    // Whole frames of the looped sound (a partial frame at its end is dropped).
    pcm_.resize(pcm_.size() - pcm_.size() % static_cast<size_t>(frameBytes));
    const int64_t usec = fragmentUsec > 0 ? fragmentUsec : 10'000;
    // 10000 us at 44100 Hz are 441 frames. At least one, or WaitData would return with nothing to
    // read.
    fragmentFrames_ = std::max<int64_t>(1, usec * format_.rate / 1'000'000);
  }

  int32_t Read(uint8_t* dst, int32_t capacity) override {
    const int32_t frameBytes = format_.FrameBytes();
    const int64_t due = DueFrames();
    // The capacity is rounded down to whole frames: 10 bytes hold two 4-byte frames.
    const int64_t frames = std::min<int64_t>(due - delivered_, capacity / frameBytes);
    if (frames <= 0) return 0;
    const size_t bytes = static_cast<size_t>(frames) * frameBytes;
    if (pcm_.empty()) {
      std::memset(dst, 0, bytes);
    } else {
      // Copies up to the end of the sound and goes on at its start. With 8 bytes of sound,
      // position 4 and 12 bytes wanted, it copies 4, then 8, and ends at position 0.
      for (size_t done = 0; done < bytes;) {
        const size_t n = std::min(bytes - done, pcm_.size() - position_);
        std::memcpy(dst + done, pcm_.data() + position_, n);
        done += n;
        position_ = (position_ + n) % pcm_.size();
      }
    }
    delivered_ += frames;
    return static_cast<int32_t>(bytes);
  }

  void WaitData(uint32_t timeoutMs) override {
    // Taking the flag makes a Wake that came before the wait count, and lets it end just one wait.
    if (woken_.exchange(false)) return;
    const uint64_t now = qx::ClockMs();
    if (DueFrames() - delivered_ >= fragmentFrames_) return;
    // The next fragment is whole at this time.
    const int64_t next = delivered_ + fragmentFrames_;
    // Rounded up, so that the fragment is really due then: frame 442 at 44100 Hz gives 11 ms, as
    // only 441 frames are due at 10 ms.
    const uint64_t dueMs = start_ + static_cast<uint64_t>((next * 1000 + format_.rate - 1) / format_.rate);
    // The cap can end the wait before a fragment is whole; the reader may then get 0 and has to
    // wait again.
    const uint64_t wait = std::min<uint64_t>({dueMs > now ? dueMs - now : 0, timeoutMs, kLongestSleepMs});
    if (wait > 0 && !woken_.exchange(false)) qx::ClockSleep(static_cast<uint32_t>(wait));
  }

  void Wake() override { woken_.store(true); }

 private:
  int64_t DueFrames() const {
    const uint64_t now = qx::ClockMs();
    // Computed from the whole time since the start, so rounding does not add up: 25 ms at 44100 Hz
    // are 1102 frames. The comparison keeps the unsigned difference from wrapping.
    return now <= start_ ? 0 : static_cast<int64_t>((now - start_) * static_cast<uint64_t>(format_.rate) / 1000);
  }

  std::vector<uint8_t> pcm_;
  size_t position_ = 0;
  uint64_t start_;
  int64_t delivered_ = 0;
  int64_t fragmentFrames_ = 1;
  std::atomic<bool> woken_{false};
};

// A fake output: plays on the program clock and appends its sound to a file.
class FakeOutput : public FakeAudioSink {
 public:
  explicit FakeOutput(const std::string& file) {
    UseProgramClock(true);
    if (!file.empty()) file_ = std::fopen(file.c_str(), "ab");
  }
  ~FakeOutput() override {
    Close();
    if (file_) std::fclose(file_);
  }
  bool Write(WaveHeader* header) override {
    if (!IsOpen()) return false;
    if (file_ && header && header->data && header->bytesRecorded > 0) {
      // Written when the buffer is queued, not when its time to play comes, so a later reset does
      // not take it out of the file.
      std::fwrite(header->data, 1, static_cast<size_t>(header->bytesRecorded), file_);
      std::fflush(file_);
    }
    return FakeAudioSink::Write(header);
  }

 private:
  FILE* file_ = nullptr;
};

}  // namespace

FakeEndpoints::FakeEndpoints(std::vector<FakeEndpoint> endpoints) : endpoints_(std::move(endpoints)) {}

// The pointers lead into endpoints_, in its order. An index counts within the flow: for render A,
// output B, render C, render index 1 is C.
std::vector<const FakeEndpoint*> FakeEndpoints::Flow(FakeFlow flow) const {
  std::vector<const FakeEndpoint*> list;
  for (const FakeEndpoint& e : endpoints_)
    if (e.flow == flow) list.push_back(&e);
  return list;
}

std::vector<std::string> FakeEndpoints::EndpointNames(bool render) {
  std::vector<std::string> names;
  for (const FakeEndpoint* e : Flow(render ? FakeFlow::kRender : FakeFlow::kCapture)) names.push_back(e->name);
  return names;
}

std::unique_ptr<CaptureStream> FakeEndpoints::OpenCapture(bool render, int32_t index, int64_t fragmentUsec) {
  const std::vector<const FakeEndpoint*> list = Flow(render ? FakeFlow::kRender : FakeFlow::kCapture);
  if (render && index == -1) index = 0;  // the first is the default
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  const FakeEndpoint& e = *list[static_cast<size_t>(index)];
  CountOpen(e.name);
  return std::make_unique<FakeStream>(e, fragmentUsec);
}

std::vector<std::string> FakeEndpoints::OutputNames() {
  std::vector<std::string> names;
  for (const FakeEndpoint* e : Flow(FakeFlow::kOutput)) names.push_back(e->name);
  return names;
}

std::unique_ptr<AudioSink> FakeEndpoints::CreateOutput(const std::string& name) {
  const std::vector<const FakeEndpoint*> list = Flow(FakeFlow::kOutput);
  // The first output serves as the default, for an empty or unknown name.
  const FakeEndpoint* chosen = list.empty() ? nullptr : list.front();
  for (const FakeEndpoint* e : list)
    if (e->name == name) {
      chosen = e;
      break;
    }
  if (chosen) CountOpen(chosen->name);
  // Without any output entry there is still a sink, one that writes no file.
  return std::make_unique<FakeOutput>(chosen ? chosen->outputFile : std::string());
}

void FakeEndpoints::CountOpen(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted by name alone, so a render endpoint and an output with the same name share a count.
  ++opens_[name];
}

int64_t FakeEndpoints::Opens(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = opens_.find(name);
  return it == opens_.end() ? 0 : it->second;
}

std::shared_ptr<FakeEndpoints> MakeFakeBackend(std::vector<FakeEndpoint> endpoints) {
  return std::make_shared<FakeEndpoints>(std::move(endpoints));
}

int64_t FakeOpenCount(const FakeEndpoints& fake, const std::string& name) {
  return fake.Opens(name);
}

}  // namespace qx::endpoint
