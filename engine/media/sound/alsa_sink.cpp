// The ALSA output device. One thread writes the queued buffers into the PCM
// in order (non-blocking writes with short waits, so Reset and Close are
// answered quickly) and hands each buffer back once the device has played its
// last frame, judged by the frames written minus the device's delay.
#include <alsa/asoundlib.h>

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
    // 100 ms of device buffer: short against the owner's two buffers.
    if (snd_pcm_set_params(pcm, f, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(format.channels),
                           static_cast<unsigned>(format.rate), 1, 100000) < 0) {
      snd_pcm_close(pcm);
      return false;
    }
    std::lock_guard<std::mutex> lock(m_);
    pcm_ = pcm;
    format_ = format;
    done_ = done;
    instance_ = instance;
    stop_ = false;
    written_ = 0;
    if (!thread_.Start(&AlsaSink::ThreadMain, this)) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    open_ = true;
    return true;
  }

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

  // Frames the device has played so far.
  uint64_t PlayedFrames() {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return written_;  // stopped or ran dry: all played
    return static_cast<uint64_t>(delay) >= written_ ? 0 : written_ - static_cast<uint64_t>(delay);
  }

  void HandBack(std::unique_lock<std::mutex>& lock, WaveHeader* h) {
    lock.unlock();
    done_(instance_, h);
    lock.lock();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    WaveHeader* current = nullptr;
    int32_t offset = 0;
    const int32_t align = format_.BlockAlign();
    while (!stop_) {
      if (reset_) {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        written_ = 0;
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
      while (!inFlight_.empty()) {
        const InFlight& f = inFlight_.front();
        if (f.endFrame > played && qx::TickCount() - f.writtenAt < 1000 + f.playMs) break;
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
        cv_.wait_for(lock, std::chrono::milliseconds(inFlight_.empty() ? 100 : 5));
        continue;
      }
      const int32_t total = std::max<int32_t>(0, current->bytesRecorded) / align * align;
      if (offset < total) {
        lock.unlock();
        snd_pcm_wait(pcm_, 10);
        lock.lock();
        if (stop_ || reset_) continue;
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
        const uint32_t ms = static_cast<uint32_t>(static_cast<int64_t>(total / align) * 1000 / format_.rate);
        inFlight_.push_back(InFlight{current, written_, ms, qx::TickCount()});
        current = nullptr;
      }
    }
  }

  std::string device_;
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
  std::deque<WaveHeader*> queue_;
  std::deque<InFlight> inFlight_;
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
