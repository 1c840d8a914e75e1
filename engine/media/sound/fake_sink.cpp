#include <condition_variable>
#include <deque>
#include <mutex>

#include "engine/media/sound/audio_sink.h"
#include "platform/sync.h"
#include "platform/thread.h"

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
  std::vector<int32_t> lengths;
  std::vector<uint8_t> bytes;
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
    const double seconds = s->format.BytesPerSecond() > 0 ? double(len) / s->format.BytesPerSecond() : 0.0;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(static_cast<int64_t>(seconds * s->timeScale * 1e6));
    s->cv.wait_until(lock, until, [&] { return s->stop || s->drop; });
    if (s->stop) return 0;
    if (!s->drop) {
      s->lengths.push_back(len);
      s->bytes.insert(s->bytes.end(), h->data, h->data + len);
    }
    s->playing = nullptr;
    // The owner's callback runs without our lock, as the platform's does.
    AudioSink::DoneCallback done = s->done;
    void* inst = s->instance;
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
  return true;
}

bool FakeAudioSink::Write(WaveHeader* header) {
  if (!header) return false;
  std::lock_guard<std::mutex> lock(s_->m);
  if (!s_->open) return false;
  s_->queue.push_back(header);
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
    s_->cv.notify_all();
  }
  s_->thread.Wait(qx::kInfinite);
  return 0;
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
  return s_->bytes;
}

bool FakeAudioSink::IsOpen() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->open;
}

int FakeAudioSink::Resets() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->resets;
}
