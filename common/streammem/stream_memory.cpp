#include "common/streammem/stream_memory.h"

#include <cmath>
#include <cstring>

// ThreadSanitizer does not see streaming stores; its builds copy plainly so
// that the frame area stays checked.
#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
#define QX_STREAM_STORES 1
#include <emmintrin.h>
#endif

#include "common/streammem/stream_words.h"
#include "platform/text.h"
#include "platform/time.h"

namespace qx {

using streamwords::Load;
using streamwords::Store;

namespace {

constexpr size_t kActive = offsetof(StreamMemory, active);
constexpr size_t kAudioBytes = offsetof(StreamMemory, audioBytes);
constexpr size_t kWidth = offsetof(StreamMemory, width);
constexpr size_t kHeight = offsetof(StreamMemory, height);
constexpr size_t kFps = offsetof(StreamMemory, framesPerSecond);
constexpr size_t kAudioCounter = offsetof(StreamMemory, audioCounter);
constexpr size_t kVideoCounter = offsetof(StreamMemory, videoCounter);
constexpr size_t kNoNewFrame = offsetof(StreamMemory, noNewFrame);

// Copies a frame into the memory with streaming stores: a client on a core
// that shares no cache with the server then reads it from memory at full
// speed instead of pulling 8 MB of modified lines out of another cache, which
// halves a 1920x1080 publish where the two land apart.
void CopyForOtherProcesses(uint8_t* dst, const uint8_t* src, size_t bytes) {
#ifdef QX_STREAM_STORES
  size_t i = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  if (i > bytes) i = bytes;
  std::memcpy(dst, src, i);
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  std::memcpy(dst + i, src + i, bytes - i);
  _mm_sfence();  // the stores are visible before the requests go out
#else
  std::memcpy(dst, src, bytes);
#endif
}

}  // namespace

std::string StreamMemoryName(int n) {
  return "Dreampaintbox_Memory" + std::to_string(n);
}

std::string StreamMutexName(const std::string& serverName) {
  return serverName + "_Mutex";
}

std::string StreamEventName(const std::string& clientName, StreamEvent which) {
  switch (which) {
    case StreamEvent::VideoReq: return clientName + "_VideoReq";
    case StreamEvent::VideoAck: return clientName + "_VideoAck";
    case StreamEvent::AudioReq: return clientName + "_AudioReq";
    case StreamEvent::AudioAck: return clientName + "_AudioAck";
  }
  return clientName;
}

bool IsUsableStreamName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

void WriteStreamName(char16_t* field, const std::string& utf8) {
  qx::WriteUtf16Field(reinterpret_cast<uint8_t*>(field), kStreamNameUnits, utf8);
}

std::string ReadStreamName(const char16_t* field) {
  // The last unit is the terminator whatever the memory holds.
  return qx::ReadUtf16Field(reinterpret_cast<const uint8_t*>(field), kStreamNameUnits - 1);
}

uint64_t StreamMemoryBytes(int32_t width, int32_t height, uint32_t audioBytes) {
  return kStreamHeaderBytes + static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u + audioBytes;
}

bool CheckStreamHeader(const StreamMemory& header, uint64_t objectBytes, StreamInfo* info) {
  if (header.width < 1 || header.width > kStreamMaxSide || header.height < 1 || header.height > kStreamMaxSide ||
      header.audioBytes > kStreamMaxAudioBytes)
    return false;
  const uint64_t total = StreamMemoryBytes(header.width, header.height, header.audioBytes);
  if (total > objectBytes) return false;
  const std::string name = ReadStreamName(header.serverName);
  if (!IsUsableStreamName(name)) return false;
  info->serverName = name;
  info->width = header.width;
  info->height = header.height;
  info->audioBytes = header.audioBytes;
  info->framesPerSecond = header.framesPerSecond;
  info->active = header.active != 0;
  info->totalBytes = total;
  return true;
}

// ---- StreamMemoryServer

StreamMemoryServer::StreamMemoryServer(const StreamMemoryTimeouts& timeouts, const std::string& serverName)
    : timeouts_(timeouts), serverName_(serverName) {}

StreamMemoryServer::~StreamMemoryServer() {
  Close();
}

int StreamMemoryServer::Create(int32_t width, int32_t height, double framesPerSecond, uint32_t audioBytes) {
  MutexLock lock(publishMutex_);
  if (base_) return -1;
  if (width < 1 || width > kStreamMaxSide || height < 1 || height > kStreamMaxSide ||
      audioBytes > kStreamMaxAudioBytes || !std::isfinite(framesPerSecond) || framesPerSecond <= 0)
    return -1;
  // The clients form the mutex name from the name field: it must fit whole.
  char16_t field[kStreamNameUnits];
  WriteStreamName(field, serverName_);
  if (!IsUsableStreamName(serverName_) || ReadStreamName(field) != serverName_) return -1;
  // The mutex first, so that a client that finds the memory finds it too.
  if (mutex_.Create(StreamMutexName(serverName_)) == kIpcFailed) return -1;

  const uint64_t bytes = StreamMemoryBytes(width, height, audioBytes);
  int n = 0;
  for (; n < kStreamMemoryCount; ++n) {
    const int r = memory_.Create(StreamMemoryName(n), bytes);
    if (r == kIpcCreated) break;
    if (r == kIpcFailed) n = kStreamMemoryCount;
  }
  uint8_t* base = n < kStreamMemoryCount ? memory_.Map(bytes) : nullptr;
  if (!base) {
    memory_.Close();
    mutex_.Close();
    return -1;
  }
  // The memory starts zeroed: counters 0, every slot free, not active.
  Store(base, kAudioBytes, audioBytes);
  Store(base, kWidth, static_cast<uint32_t>(width));
  Store(base, kHeight, static_cast<uint32_t>(height));
  uint32_t fps[2];
  std::memcpy(fps, &framesPerSecond, sizeof fps);
  Store(base, kFps, fps[0]);
  Store(base, kFps + 4, fps[1]);
  streamwords::StoreName(base, 0, serverName_);
  Store(base, kActive, 1);
  memory_.Flush();
  base_ = base;
  number_ = n;
  width_ = width;
  height_ = height;
  audioBytes_ = audioBytes;
  videoCounter_ = 0;
  audioCounter_ = 0;
  return n;
}

bool StreamMemoryServer::OpenSlotEvents(Slot& s, const std::string& name) {
  if (!IsUsableStreamName(name)) return false;
  const bool ok = s.videoReq.Open(StreamEventName(name, StreamEvent::VideoReq)) &&
                  s.videoAck.Open(StreamEventName(name, StreamEvent::VideoAck)) &&
                  s.audioReq.Open(StreamEventName(name, StreamEvent::AudioReq)) &&
                  s.audioAck.Open(StreamEventName(name, StreamEvent::AudioAck));
  if (!ok) {
    ReleaseSlot(s, false);
    return false;
  }
  s.held = true;
  return true;
}

void StreamMemoryServer::ReleaseSlot(Slot& s, bool removeOrphans) {
  s.videoReq.Close();
  s.videoAck.Close();
  s.audioReq.Close();
  s.audioAck.Close();
  s.held = false;
  // A killed client's events are left behind; nobody but us knows them.
  if (removeOrphans) {
    for (StreamEvent e : {StreamEvent::VideoReq, StreamEvent::VideoAck, StreamEvent::AudioReq, StreamEvent::AudioAck})
      RemoveOrphanedIpcObject(StreamEventName(s.name, e));
  }
}

void StreamMemoryServer::DropSlot(int i, bool removeOrphans) {
  Slot& s = slots_[i];
  const size_t offset = streamwords::SlotOffset(i);
  if (streamwords::LoadName(base_, offset) == s.name) streamwords::StoreName(base_, offset, std::string());
  ReleaseSlot(s, removeOrphans);
  s.name.clear();
  s.openFailures = 0;
}

int StreamMemoryServer::RefreshClients() {
  if (!base_) return 0;
  int occupied = 0;
  for (int i = 0; i < kStreamClientSlots; ++i) {
    Slot& s = slots_[i];
    const std::string name = streamwords::LoadName(base_, streamwords::SlotOffset(i));
    if (name.empty()) {
      // The client has left.
      if (s.held) ReleaseSlot(s, false);
      s.name.clear();
      s.openFailures = 0;
      continue;
    }
    if (name != s.name) {
      // A new client, or another one in the slot of one that left.
      if (s.held) ReleaseSlot(s, false);
      s.name = name;
      s.openFailures = 0;
    }
    if (!s.held && !OpenSlotEvents(s, name)) {
      // Its events may not exist yet; a slot whose events never open
      // would lock everyone out, so it goes after 3 tries.
      if (++s.openFailures >= 3) {
        DropSlot(i, false);
        continue;
      }
      ++occupied;
      continue;
    }
    if (!s.videoAck.IsOwnerAlive()) {
      DropSlot(i, true);  // its process is gone
      continue;
    }
    ++occupied;
  }
  return occupied;
}

int StreamMemoryServer::Publish(bool video, const uint8_t* data) {
  MutexLock lock(publishMutex_);
  if (!base_ || (!video && !data)) return -1;
  // A time-out does not stop the publish: the sizes are fixed, so the worst
  // is a torn frame.
  const IpcLock got = mutex_.Lock(timeouts_.serverMutexMs);
  const bool locked = got == IpcLock::Acquired || got == IpcLock::Abandoned;
  if (RefreshClients() == 0) {
    if (locked) mutex_.Unlock();
    return 0;
  }
  if (video) {
    if (data) {
      CopyForOtherProcesses(base_ + kStreamHeaderBytes, data,
                            static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
      Store(base_, kNoNewFrame, 0);
    } else {
      Store(base_, kNoNewFrame, 1);
    }
    Store(base_, kVideoCounter, ++videoCounter_);
  } else {
    std::memcpy(base_ + kStreamHeaderBytes + static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, data,
                audioBytes_);
    Store(base_, kAudioCounter, ++audioCounter_);
  }
  memory_.Flush();
  bool signalled[kStreamClientSlots] = {};
  for (int i = 0; i < kStreamClientSlots; ++i) {
    if (!slots_[i].held) continue;
    (video ? slots_[i].videoReq : slots_[i].audioReq).Set();
    signalled[i] = true;
  }
  if (locked) mutex_.Unlock();

  // All acknowledges against one deadline; a client whose process is gone
  // is not waited for.
  const uint32_t start = TickCount();
  int acked = 0;
  bool drop[kStreamClientSlots] = {};
  bool dead[kStreamClientSlots] = {};
  bool anyDrop = false;
  for (int i = 0; i < kStreamClientSlots; ++i) {
    if (!signalled[i]) continue;
    NamedEvent& ack = video ? slots_[i].videoAck : slots_[i].audioAck;
    for (;;) {
      const uint32_t spent = TickCount() - start;
      const uint32_t left = spent < timeouts_.ackMs ? timeouts_.ackMs - spent : 0;
      if (ack.Wait(left < timeouts_.livenessPollMs ? left : timeouts_.livenessPollMs)) {
        ++acked;
        break;
      }
      dead[i] = !ack.IsOwnerAlive();
      if (dead[i] || left == 0) {
        drop[i] = anyDrop = true;
        break;
      }
    }
  }
  if (anyDrop) {
    const IpcLock again = mutex_.Lock(timeouts_.serverMutexMs);
    for (int i = 0; i < kStreamClientSlots; ++i)
      if (drop[i]) DropSlot(i, dead[i]);
    if (again == IpcLock::Acquired || again == IpcLock::Abandoned) mutex_.Unlock();
  }
  return acked;
}

int StreamMemoryServer::PublishVideo(const uint8_t* frame) {
  return Publish(true, frame);
}

int StreamMemoryServer::PublishAudio(const uint8_t* block) {
  return Publish(false, block);
}

void StreamMemoryServer::Close() {
  MutexLock lock(publishMutex_);
  if (base_) {
    const IpcLock got = mutex_.Lock(timeouts_.serverMutexMs);
    Store(base_, kActive, 0);
    memory_.Flush();
    // Waiting clients wake up and find the stream ended.
    for (Slot& s : slots_)
      if (s.held) s.videoReq.Set();
    if (got == IpcLock::Acquired || got == IpcLock::Abandoned) mutex_.Unlock();
  }
  memory_.Close();
  mutex_.Close();
  for (Slot& s : slots_) {
    ReleaseSlot(s, false);
    s.name.clear();
    s.openFailures = 0;
  }
  base_ = nullptr;
  number_ = -1;
}

}  // namespace qx
