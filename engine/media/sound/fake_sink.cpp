#include <condition_variable>
#include <deque>
#include <mutex>

#include "engine/media/sound/audio_sink.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

AudioSink::~AudioSink() = default;

bool WaveFormat::Valid() const {
  return channels >= 1 && channels <= 8 && (bits == 8 || bits == 16 || bits == 24 || bits == 32) && rate >= 1 &&
         rate <= 768000;
}

struct FakeAudioSink::State {
  std::mutex m;
  std::condition_variable cv;
  std::deque<WaveHeader*> queue;
  WaveHeader* playing = nullptr;
  bool open = false;
  bool stop = false;
  bool drop = false;  // Reset: hand everything back now
  int resets = 0;
  WaveFormat format;
  DoneCallback done = nullptr;
  void* instance = nullptr;
  double timeScale = 1.0;
  bool programClock = false;
  // Program clock: the timeline of the sound queued. A run of sound began
  // at originMs; originFrames frames of it are queued; each queued buffer
  // is due at the end of its frames.
  uint64_t originMs = 0;
  int64_t originFrames = 0;
  std::deque<uint64_t> due;
  int64_t playedFrames = 0;
  int64_t writes = 0;   // buffers queued
  int64_t returns = 0;  // buffers handed back (done callbacks that ran)
  std::vector<int32_t> lengths;
  // The sound played, a piece per buffer: one growing array would copy all
  // of it on every growth, and under a slow build that copy holds the device
  // for seconds (no buffer comes back: to its owner a device that stopped).
  std::vector<std::vector<uint8_t>> bytes;
  qx::Thread thread;
};

namespace {

uint32_t Play(void* arg) {
  auto* s = static_cast<FakeAudioSink::State*>(arg);
  std::unique_lock<std::mutex> lock(s->m);
  for (;;) {
    s->cv.wait(lock, [&] { return s->stop || !s->queue.empty(); });
    if (s->stop) return 0;
    WaveHeader* h = s->queue.front();
    s->queue.pop_front();
    s->playing = h;
    const int32_t len = std::max<int32_t>(0, h->bytesRecorded);
    const int32_t align = std::max<int32_t>(1, s->format.BlockAlign());
    if (s->programClock) {
      // Due when the clock has passed the end of its sound on the device's
      // timeline (set when it was queued).
      const uint64_t due = s->due.front();
      s->due.pop_front();
      // The clock moves on another thread: look at it in short real-time
      // slices (a test device only).
      while (!s->stop && !s->drop && qx::ClockMs() < due) s->cv.wait_for(lock, std::chrono::milliseconds(1));
    } else {
      const double seconds = s->format.BytesPerSecond() > 0 ? double(len) / s->format.BytesPerSecond() : 0.0;
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(static_cast<int64_t>(seconds * s->timeScale * 1e6));
      s->cv.wait_until(lock, until, [&] { return s->stop || s->drop; });
    }
    if (s->stop) return 0;
    if (!s->drop) {
      s->lengths.push_back(len);
      s->playedFrames += len / align;
      s->bytes.emplace_back(h->data, h->data + len);
    }
    s->playing = nullptr;
    // The owner's callback runs without our lock, as the platform's does.
    AudioSink::DoneCallback done = s->done;
    void* inst = s->instance;
    ++s->returns;
    lock.unlock();
    done(inst, h);
    lock.lock();
    s->cv.notify_all();
  }
}

}  // namespace

FakeAudioSink::FakeAudioSink(double timeScale) : s_(std::make_shared<State>()) {
  s_->timeScale = timeScale;
}

FakeAudioSink::~FakeAudioSink() {
  Close();
}

bool FakeAudioSink::Open(const WaveFormat& format, DoneCallback done, void* instance) {
  if (failOpen_ || !format.Valid() || !done) return false;
  Close();
  std::lock_guard<std::mutex> lock(s_->m);
  s_->format = format;
  s_->done = done;
  s_->instance = instance;
  s_->open = true;
  s_->stop = false;
  s_->programClock = programClock_;
  s_->originMs = qx::ClockMs();
  s_->originFrames = 0;
  s_->playedFrames = 0;
  if (!s_->thread.Start(Play, s_.get())) {
    s_->open = false;
    return false;
  }
  return true;
}

bool FakeAudioSink::Reset() {
  std::unique_lock<std::mutex> lock(s_->m);
  if (!s_->open) return false;
  ++s_->resets;
  s_->drop = true;
  s_->cv.notify_all();
  s_->cv.wait(lock, [&] { return s_->queue.empty() && !s_->playing; });
  s_->drop = false;
  s_->due.clear();
  s_->originMs = qx::ClockMs();
  s_->originFrames = 0;
  return true;
}

bool FakeAudioSink::Write(WaveHeader* header) {
  if (!header) return false;
  std::lock_guard<std::mutex> lock(s_->m);
  if (!s_->open) return false;
  s_->queue.push_back(header);
  ++s_->writes;
  if (s_->programClock) {
    // A device whose timeline ended before now ran dry: a new run begins.
    const uint64_t now = qx::ClockMs();
    const int64_t rate = std::max<int32_t>(1, s_->format.rate);
    auto end = [&] { return s_->originMs + static_cast<uint64_t>((s_->originFrames * 1000 + rate - 1) / rate); };
    if (now > end()) {
      s_->originMs = now;
      s_->originFrames = 0;
    }
    s_->originFrames += std::max<int32_t>(0, header->bytesRecorded) / std::max<int32_t>(1, s_->format.BlockAlign());
    s_->due.push_back(end());
  }
  s_->cv.notify_all();
  return true;
}

int FakeAudioSink::Close() {
  {
    std::lock_guard<std::mutex> lock(s_->m);
    if (!s_->open) return 5;  // not open
    s_->open = false;
    s_->stop = true;
    s_->queue.clear();
    s_->due.clear();
    s_->cv.notify_all();
  }
  s_->thread.Wait(qx::kInfinite);
  return 0;
}

int64_t FakeAudioSink::PendingFrames() {
  std::lock_guard<std::mutex> lock(s_->m);
  if (!s_->open || !s_->programClock) return -1;
  // The run of sound queued began at originMs: what the clock has not
  // reached of it is still to be heard.
  const int64_t rate = std::max<int32_t>(1, s_->format.rate);
  const uint64_t now = qx::ClockMs();
  const int64_t heard = now > s_->originMs ? static_cast<int64_t>(now - s_->originMs) * rate / 1000 : 0;
  return std::max<int64_t>(0, s_->originFrames - heard);
}

WaveFormat FakeAudioSink::Format() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->format;
}

std::vector<int32_t> FakeAudioSink::PlayedLengths() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->lengths;
}

std::vector<uint8_t> FakeAudioSink::PlayedBytes() const {
  std::lock_guard<std::mutex> lock(s_->m);
  std::vector<uint8_t> all;
  size_t total = 0;
  for (const auto& b : s_->bytes) total += b.size();
  all.reserve(total);
  for (const auto& b : s_->bytes) all.insert(all.end(), b.begin(), b.end());
  return all;
}

bool FakeAudioSink::IsOpen() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->open;
}

int FakeAudioSink::Resets() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->resets;
}

int64_t FakeAudioSink::PlayedFrames() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->playedFrames;
}

int FakeAudioSink::Queued() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return static_cast<int>(s_->queue.size()) + (s_->playing ? 1 : 0);
}

int64_t FakeAudioSink::Writes() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->writes;
}

int64_t FakeAudioSink::Returns() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->returns;
}
