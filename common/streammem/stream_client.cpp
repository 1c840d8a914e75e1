#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "common/streammem/stream_memory.h"
#include "common/streammem/stream_words.h"

namespace qx {

using streamwords::Load;

namespace {

constexpr size_t kActive = offsetof(StreamMemory, active);
constexpr size_t kNoNewFrame = offsetof(StreamMemory, noNewFrame);

// Client names carry the process id and a counter besides the slot and the
// memory number, so a new client never meets the events of an old one.
std::atomic<uint32_t> g_clientCounter{0};

bool Locked(IpcLock r) {
  return r == IpcLock::Acquired || r == IpcLock::Abandoned;
}

uint32_t VideoThreadMain(void* p) {
  static_cast<StreamMemoryClient*>(p)->ReceiveVideo();
  return 0;
}

uint32_t AudioThreadMain(void* p) {
  static_cast<StreamMemoryClient*>(p)->ReceiveAudio();
  return 0;
}

// Opens stream memory n and maps its header; false when it is missing or
// shorter than a header.
bool OpenHeader(int n, SharedMemory* mem) {
  return n >= 0 && n < kStreamMemoryCount && mem->Open(StreamMemoryName(n)) && mem->Size() >= kStreamHeaderBytes &&
         mem->Map(kStreamHeaderBytes) != nullptr;
}

}  // namespace

StreamMemoryClient::StreamMemoryClient(Mutex& frameMutex, const StreamMemoryTimeouts& timeouts)
    : timeouts_(timeouts), frameMutex_(frameMutex) {}

StreamMemoryClient::~StreamMemoryClient() {
  Disconnect();
}

std::vector<int> StreamMemoryClient::ListActiveStreams() {
  std::vector<int> out;
  for (int n = 0; n < kStreamMemoryCount; ++n) {
    SharedMemory mem;
    // A memory whose server is gone is no stream, whatever its flag says.
    if (OpenHeader(n, &mem) && mem.IsOwnerAlive() && Load(mem.View(), kActive) != 0) out.push_back(n);
  }
  return out;
}

int StreamMemoryClient::CountActiveStreams() {
  return static_cast<int>(ListActiveStreams().size());
}

bool StreamMemoryClient::ReadServerName(int n, std::string* name) {
  SharedMemory mem;
  if (!OpenHeader(n, &mem)) return false;
  *name = streamwords::LoadName(mem.View(), 0);
  return true;
}

int StreamMemoryClient::Connect(int n) {
  Disconnect();
  StreamMemory header;
  StreamInfo info;
  const auto fail = [this] {
    ReleaseObjects();
    return 0;
  };
  if (!OpenHeader(n, &memory_) || !memory_.IsOwnerAlive()) return fail();
  streamwords::CopyHeader(memory_.View(), &header);
  // Every size is checked before anything is mapped or allocated with it.
  if (!CheckStreamHeader(header, memory_.Size(), &info) || !info.active) return fail();
  try {
    frame_.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4, 0);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  base_ = memory_.Map(info.totalBytes);
  if (!base_ || !mutex_.Open(StreamMutexName(info.serverName))) return fail();
  const IpcLock got = mutex_.Lock(timeouts_.clientMutexMs);
  if (!Locked(got)) return fail();

  int slot = 0;
  while (slot < kStreamClientSlots && !streamwords::LoadName(base_, streamwords::SlotOffset(slot)).empty()) ++slot;
  bool ok = slot < kStreamClientSlots;
  if (ok) {
    char name[kStreamNameUnits];
    std::snprintf(name, sizeof name, "QXVPlayer%d_%d_%d_%u", slot, n, static_cast<int>(getpid()),
                  g_clientCounter.fetch_add(1, std::memory_order_relaxed));
    clientName_ = name;
    // The events exist before the name that leads the server to them.
    ok = videoReq_.Create(StreamEventName(clientName_, StreamEvent::VideoReq)) == kIpcCreated &&
         videoAck_.Create(StreamEventName(clientName_, StreamEvent::VideoAck)) == kIpcCreated &&
         audioReq_.Create(StreamEventName(clientName_, StreamEvent::AudioReq)) == kIpcCreated &&
         audioAck_.Create(StreamEventName(clientName_, StreamEvent::AudioAck)) == kIpcCreated;
    if (ok) {
      streamwords::StoreName(base_, streamwords::SlotOffset(slot), clientName_);
      memory_.Flush();
    }
  }
  mutex_.Unlock();
  if (!ok) return fail();

  slot_ = slot;
  number_ = n;
  serverName_ = info.serverName;
  width_ = info.width;
  height_ = info.height;
  audioBytes_ = info.audioBytes;
  framesPerSecond_ = info.framesPerSecond;
  {
    MutexLock lock(frameMutex_);
    framesReceived_ = 0;
  }
  stop_.store(0);
  connected_.store(1, std::memory_order_release);
  if (!videoThread_.Start(VideoThreadMain, this) || !audioThread_.Start(AudioThreadMain, this)) {
    Disconnect();
    return 0;
  }
  return 1;
}

bool StreamMemoryClient::SlotStillMine() {
  const IpcLock got = mutex_.Lock(timeouts_.clientMutexMs);
  if (!Locked(got)) return true;  // cannot tell now; the next slice asks again
  const bool mine = streamwords::LoadName(base_, streamwords::SlotOffset(slot_)) == clientName_;
  mutex_.Unlock();
  return mine;
}

void StreamMemoryClient::ClearOwnSlot(uint32_t mutexWaitMs) {
  // Cleared in any case, but only while it is still this client's: a
  // dropped client's slot may already be someone else's.
  const IpcLock got = mutex_.Lock(mutexWaitMs);
  const size_t offset = streamwords::SlotOffset(slot_);
  if (streamwords::LoadName(base_, offset) == clientName_) streamwords::StoreName(base_, offset, std::string());
  memory_.Flush();
  if (Locked(got)) mutex_.Unlock();
}

void StreamMemoryClient::ReceiveVideo() {
  const size_t frameBytes = frame_.size();
  for (;;) {
    const bool requested = videoReq_.Wait(timeouts_.clientSliceMs);
    if (stop_.load(std::memory_order_acquire)) {
      videoAck_.Set();  // a server waiting for this one moves on
      break;
    }
    if (!requested) {
      // Quiet: is the server still there, and is this still our slot?
      if (memory_.IsOwnerAlive() && SlotStillMine()) continue;
      ClearOwnSlot(timeouts_.clientMutexMs);
      connected_.store(0, std::memory_order_release);
      if (consumer_) consumer_->OnStreamClosed();
      break;
    }
    if (Load(base_, kActive) == 0) {
      // The server ended the stream.
      ClearOwnSlot(timeouts_.clientMutexMs);
      videoAck_.Set();
      connected_.store(0, std::memory_order_release);
      if (consumer_) consumer_->OnStreamClosed();
      break;
    }
    if (consumer_) {
      consumer_->OnStreamVideo(base_ + kStreamHeaderBytes, Load(base_, kNoNewFrame) != 0);
    } else if (Load(base_, kNoNewFrame) == 0) {
      MutexLock lock(frameMutex_);
      std::memcpy(frame_.data(), base_ + kStreamHeaderBytes, frameBytes);
      ++framesReceived_;
    }
    videoAck_.Set();
  }
}

void StreamMemoryClient::ReceiveAudio() {
  // Without a consumer the audio block is never read: the requests are
  // only answered. Its size is the one checked at Connect, whatever the
  // header says now.
  const uint8_t* block = base_ + kStreamHeaderBytes + frame_.size();
  for (;;) {
    const bool requested = audioReq_.Wait(timeouts_.clientSliceMs);
    if (stop_.load(std::memory_order_acquire)) {
      audioAck_.Set();
      break;
    }
    if (!requested) continue;
    if (consumer_ && audioBytes_ > 0) consumer_->OnStreamAudio(block, audioBytes_);
    audioAck_.Set();
  }
}

void StreamMemoryClient::Disconnect() {
  if (slot_ < 0) {
    ReleaseObjects();
    return;
  }
  ClearOwnSlot(timeouts_.clientMutexMs);
  stop_.store(1, std::memory_order_release);
  for (;;) {
    videoReq_.Set();
    audioReq_.Set();
    const bool videoDone = videoThread_.Wait(timeouts_.stopSignalMs);
    const bool audioDone = audioThread_.Wait(0);
    if (videoDone && audioDone) break;
  }
  const bool serverGone = !memory_.IsOwnerAlive();
  const int n = number_;
  ReleaseObjects();
  // A killed server leaves its memory behind; whoever notices removes it.
  if (serverGone) RemoveOrphanedIpcObject(StreamMemoryName(n));
}

void StreamMemoryClient::ReleaseObjects() {
  videoReq_.Close();
  videoAck_.Close();
  audioReq_.Close();
  audioAck_.Close();
  memory_.Close();
  mutex_.Close();
  base_ = nullptr;
  slot_ = -1;
  number_ = -1;
  connected_.store(0, std::memory_order_release);
}

}  // namespace qx
