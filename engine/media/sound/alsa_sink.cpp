// The ALSA output device. One thread writes the queued buffers into the PCM
// in order (non-blocking writes with short waits, so Reset and Close are
// answered quickly) and hands each buffer back once the device has played its
// last frame, judged by the frames written minus the device's delay. A
// device that reports no delay (ALSA's null and file plugins take any amount
// at once) is paced on the program clock instead: its frames count as played
// at the format's rate from the moment they were written, so the owner's
// buffers come back as they would from a real device and nothing spins.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "engine/media/sound/audio_sink.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {

class AlsaSink : public AudioSink {
 public:
  explicit AlsaSink(std::string device) : device_(std::move(device)) {}
  ~AlsaSink() override { Close(); }

  bool Open(const WaveFormat& format, DoneCallback done, void* instance) override {
    if (!format.Valid() || !done) return false;
    Close();
    snd_pcm_format_t f = SND_PCM_FORMAT_S16_LE;
    switch (format.bits) {
      case 8: f = SND_PCM_FORMAT_U8; break;
      case 16: f = SND_PCM_FORMAT_S16_LE; break;
      case 24: f = SND_PCM_FORMAT_S24_3LE; break;
      case 32: f = SND_PCM_FORMAT_S32_LE; break;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    // 100 ms of device buffer: short against the owner's two buffers (or
    // what the owner asked it to play ahead).
    const unsigned latencyUs = playAheadMs_ > 0 ? static_cast<unsigned>(playAheadMs_) * 1000 : 100000;
    if (snd_pcm_set_params(pcm, f, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(format.channels),
                           static_cast<unsigned>(format.rate), 1, latencyUs) < 0) {
      snd_pcm_close(pcm);
      return false;
    }
    snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
    if (snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) < 0) bufferFrames = 0;
    std::lock_guard<std::mutex> lock(m_);
    bufferFrames_ = bufferFrames;
    pcm_ = pcm;
    format_ = format;
    done_ = done;
    instance_ = instance;
    stop_ = false;
    written_ = 0;
    lastPlayed_ = 0;
    deviceRunning_ = false;
    notStarted_ = bufferFrames_ > 0;
    swallows_ = false;
    deviceDelays_ = false;
    paced_ = false;
    if (!thread_.Start(&AlsaSink::ThreadMain, this)) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    open_ = true;
    return true;
  }

  void SetPlayAhead(int32_t aheadMs) override { playAheadMs_ = std::clamp(aheadMs, 0, 2000); }

  bool Reset() override {
    std::unique_lock<std::mutex> lock(m_);
    if (!open_) return false;
    reset_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !reset_; });
    return true;
  }

  bool Write(WaveHeader* header) override {
    if (!header) return false;
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return false;
    queue_.push_back(header);
    cv_.notify_all();
    return true;
  }

  int Close() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!open_) return 5;  // not open
      open_ = false;
      stop_ = true;
      cv_.notify_all();
    }
    thread_.Wait(qx::kInfinite);
    std::lock_guard<std::mutex> lock(m_);
    queue_.clear();
    inFlight_.clear();
    snd_pcm_drop(pcm_);
    const int r = snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return r < 0 ? 1 : 0;
  }

 private:
  struct InFlight {
    WaveHeader* header;
    uint64_t endFrame;   // written_ after its last frame
    uint32_t playMs;     // its playing time
    uint32_t writtenAt;  // tick when its writing ended
  };

  static uint32_t ThreadMain(void* arg) {
    static_cast<AlsaSink*>(arg)->Run();
    return 0;
  }

  // Frames the device has played so far (kept, with when and whether the
  // device was running, for PendingFrames).
  uint64_t PlayedFrames() {
    snd_pcm_sframes_t delay = 0;
    const int r = snd_pcm_delay(pcm_, &delay);
    if (r == 0 && delay > 0) deviceDelays_ = true;
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    const snd_pcm_sframes_t avail = state == SND_PCM_STATE_PREPARED ? snd_pcm_avail(pcm_) : -1;
    const uint64_t held = avail >= 0 && bufferFrames_ > uint64_t(avail) ? bufferFrames_ - uint64_t(avail) : 0;
    // ALSA's null plugin takes every frame at once and holds none, so that
    // writes shorter than its start threshold never start it: a prepared
    // device without delay that holds nothing of what it was given plays by
    // the program clock, as a started one does.
    swallows_ = avail >= 0 && held == 0 && written_ > 0 && !deviceDelays_;
    notStarted_ = avail >= 0 && bufferFrames_ > 0 && !swallows_;
    uint64_t played = written_;  // stopped or ran dry: all played
    if (notStarted_) {
      // Not started (below its start threshold, or prepared again after
      // running dry): what it holds waits for the start and none of it has
      // played, whatever a sound server's delay or the clock says.
      played = held >= written_ ? 0 : written_ - held;
    } else if (!deviceDelays_) {
      return ClockPlayed(qx::ClockMs());
    } else if (r == 0 && delay >= 0) {
      played = static_cast<uint64_t>(delay) >= written_ ? 0 : written_ - static_cast<uint64_t>(delay);
    }
    lastPlayed_ = played;
    lastPlayedAt_ = qx::MonotonicSeconds();
    deviceRunning_ = state == SND_PCM_STATE_RUNNING;
    return played;
  }

 public:
  int64_t PendingFrames() override {
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return -1;
    const int32_t align = format_.BlockAlign();
    int64_t queued = 0;
    for (const WaveHeader* h : queue_) queued += std::max<int32_t>(0, h->bytesRecorded) / align;
    if (current_) queued += std::max<int32_t>(0, current_->bytesRecorded / align * align - offset_) / align;
    uint64_t played = 0;
    if (notStarted_) {
      played = lastPlayed_;
    } else if (!deviceDelays_) {
      played = ClockPlayed(qx::ClockMs());
    } else {
      // The device's last answer, moved on by the time since while it runs.
      played = lastPlayed_;
      if (deviceRunning_) {
        const double since = std::max(0.0, qx::MonotonicSeconds() - lastPlayedAt_);
        played += static_cast<uint64_t>(since * format_.rate);
      }
      played = std::min(played, written_);
    }
    return queued + static_cast<int64_t>(written_ - played);
  }

 private:
  // Frames a device without delay has played by the program clock's nowMs.
  uint64_t ClockPlayed(uint64_t nowMs) const {
    if (!paced_ || nowMs <= originMs_) return 0;
    const uint64_t frames = (nowMs - originMs_) * static_cast<uint64_t>(format_.rate) / 1000;
    return frames < written_ ? frames : written_;
  }

  // Before n more frames go to a device without delay: a device that has
  // played all it had starts the new frames now.
  void PaceWrite() {
    if (deviceDelays_) return;
    const uint64_t now = qx::ClockMs();
    if (paced_ && ClockPlayed(now) < written_) return;
    const uint64_t writtenMs = written_ * 1000 / static_cast<uint64_t>(format_.rate);
    originMs_ = now > writtenMs ? now - writtenMs : 0;
    paced_ = true;
  }

  // How long to sleep with nothing to write: until the first buffer in
  // flight is played by the program clock (at most 50 ms, the clock may be
  // moved by others), or a short poll of the device's delay.
  std::chrono::milliseconds IdleWait() const {
    if (inFlight_.empty()) return std::chrono::milliseconds(100);
    if (deviceDelays_ || !paced_) return std::chrono::milliseconds(5);
    const uint64_t endMs = originMs_ + inFlight_.front().endFrame * 1000 / static_cast<uint64_t>(format_.rate);
    const uint64_t now = qx::ClockMs();
    const uint64_t ms = endMs > now ? endMs - now : 1;
    return std::chrono::milliseconds(ms < 1 ? 1 : (ms > 50 ? 50 : ms));
  }

  void HandBack(std::unique_lock<std::mutex>& lock, WaveHeader* h) {
    lock.unlock();
    done_(instance_, h);
    lock.lock();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    WaveHeader*& current = current_;
    int32_t& offset = offset_;
    current = nullptr;
    offset = 0;
    const int32_t align = format_.BlockAlign();
    while (!stop_) {
      if (reset_) {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        written_ = 0;
        lastPlayed_ = 0;
        deviceRunning_ = false;
        notStarted_ = bufferFrames_ > 0;
        swallows_ = false;
        paced_ = false;
        std::deque<WaveHeader*> back;
        for (const InFlight& f : inFlight_) back.push_back(f.header);
        if (current) back.push_back(current);
        for (WaveHeader* h : queue_) back.push_back(h);
        inFlight_.clear();
        queue_.clear();
        current = nullptr;
        for (WaveHeader* h : back) HandBack(lock, h);
        reset_ = false;
        cv_.notify_all();
        continue;
      }
      // Buffers whose frames were all played go back, in order. A device
      // that reports no progress still gives a buffer back one second after
      // its playing time.
      const uint64_t played = PlayedFrames();
      // A device that has not started with nothing more to write waits for
      // frames up to its start threshold (a few frames of priming never
      // reach it): what it holds goes back at once, as from a device that
      // played it, so that its owner writes on and the device starts.
      const bool waiting = !current && queue_.empty() && !swallows_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED;
      while (!inFlight_.empty()) {
        const InFlight& f = inFlight_.front();
        if (!waiting && f.endFrame > played && qx::TickCount() - f.writtenAt < 1000 + f.playMs) break;
        WaveHeader* h = f.header;
        inFlight_.pop_front();
        HandBack(lock, h);
        if (stop_ || reset_) break;
      }
      if (stop_ || reset_) continue;
      if (!current && !queue_.empty()) {
        current = queue_.front();
        queue_.pop_front();
        offset = 0;
      }
      if (!current) {
        // Nothing to write: wake for new buffers, or to hand back played ones.
        cv_.wait_for(lock, IdleWait());
        continue;
      }
      const int32_t total = std::max<int32_t>(0, current->bytesRecorded) / align * align;
      if (offset < total) {
        lock.unlock();
        snd_pcm_wait(pcm_, 10);
        lock.lock();
        if (stop_ || reset_) continue;
        PaceWrite();
        const snd_pcm_sframes_t n =
            snd_pcm_writei(pcm_, current->data + offset, static_cast<snd_pcm_uframes_t>((total - offset) / align));
        if (n > 0) {
          offset += static_cast<int32_t>(n) * align;
          written_ += static_cast<uint64_t>(n);
        } else if (n == -EAGAIN) {
          continue;
        } else if (n < 0 && snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
          offset = total;  // a device that cannot go on: the rest of this buffer is dropped
        }
      }
      if (offset >= total) {
        WaveHeader* h = current;
        current = nullptr;
        if (playAheadMs_ > 0 && deviceDelays_) {
          // The device holds its sound and paces itself: the buffer goes back
          // now (PendingFrames still counts its frames until they are heard).
          HandBack(lock, h);
          continue;
        }
        const uint32_t ms = static_cast<uint32_t>(static_cast<int64_t>(total / align) * 1000 / format_.rate);
        inFlight_.push_back(InFlight{h, written_, ms, qx::TickCount()});
      }
    }
  }

  std::string device_;
  int32_t playAheadMs_ = 0;  // SetPlayAhead
  std::mutex m_;
  std::condition_variable cv_;
  snd_pcm_t* pcm_ = nullptr;
  WaveFormat format_;
  DoneCallback done_ = nullptr;
  void* instance_ = nullptr;
  bool open_ = false;
  bool stop_ = false;
  bool reset_ = false;
  uint64_t written_ = 0;
  uint64_t bufferFrames_ = 0;  // the device's buffer
  bool notStarted_ = false;    // it was prepared and not started at the last look
  bool swallows_ = false;      // it was prepared, held none of its frames and reports no delay
  bool deviceDelays_ = false;  // the device has reported a delay: it paces itself
  bool paced_ = false;         // originMs_ is set
  uint64_t originMs_ = 0;      // program clock time at which frame 0 started, for a device without delay
  std::deque<WaveHeader*> queue_;
  std::deque<InFlight> inFlight_;
  WaveHeader* current_ = nullptr;  // the buffer being written, offset_ bytes of it so far
  int32_t offset_ = 0;
  uint64_t lastPlayed_ = 0;     // the device's played frames at its last answer
  double lastPlayedAt_ = 0;     // when (monotonic seconds)
  bool deviceRunning_ = false;  // whether it was playing then
  qx::Thread thread_;
};

}  // namespace

std::unique_ptr<AudioSink> CreateAlsaSink(const std::string& device) {
  return std::make_unique<AlsaSink>(device);
}

std::vector<std::string> OutputDeviceList(const std::vector<std::string>& playbackNames) {
  std::vector<std::string> list{"default"};
  for (const std::string& name : playbackNames) {
    if (list.size() >= static_cast<size_t>(kMaxOutputDevices)) break;
    list.push_back(name);
  }
  return list;
}

std::vector<std::string> ListOutputDevices() {
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) >= 0 && hints) {
    for (void** h = hints; *h && names.size() < static_cast<size_t>(kMaxOutputDevices); ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* io = snd_device_name_get_hint(*h, "IOID");
      // No IOID: the device plays and records.
      if (name && (!io || std::string(io) == "Output") && std::string(name) != "default") names.push_back(name);
      free(name);
      free(io);
    }
    snd_device_name_free_hint(hints);
  }
  return OutputDeviceList(names);
}

std::string OutputDeviceName(const std::vector<std::string>& devices, int deviceId) {
  if (deviceId < 0 || static_cast<size_t>(deviceId) + 1 >= devices.size()) return "default";
  return devices[static_cast<size_t>(deviceId) + 1];
}
