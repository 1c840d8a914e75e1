// The PulseAudio back-end: one threaded main loop and context for the
// process; captures and outputs are streams on it.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/media/endpoint/endpoint_backends.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx::endpoint {

namespace {

constexpr uint64_t kConnectUsec = 2'000'000;  // the bound of the connection
// The capture stream's maxlength: what the server keeps for a reader that
// falls behind (a busy machine) before it drops sound.
constexpr uint64_t kCaptureBufferUsec = 2'000'000;
constexpr uint64_t kOutputLatencyUsec = 200'000;  // what an output keeps queued at the server
constexpr uint64_t kOutputStartUsec = 20'000;     // what it waits for before it plays
constexpr size_t kMaxPendingBytes = 8u << 20;     // sound a reader has not taken yet
// How long after an output (re)starts its latency is also bounded by what
// can have been played since: the interpolated timing runs on from a report
// taken before the stream played, and a busy server starts it later than
// that guess. Past this the server's own reports have caught up (and a
// sound card's rate, a little off the nominal one, would make the bound
// wrong over a long play).
constexpr double kStartBoundSeconds = 2.0;

// Speaker position bits of the channel-mask convention, by PulseAudio position.
int MaskBit(pa_channel_position_t p) {
  switch (p) {
    case PA_CHANNEL_POSITION_MONO: return 2;
    case PA_CHANNEL_POSITION_FRONT_LEFT: return 0;
    case PA_CHANNEL_POSITION_FRONT_RIGHT: return 1;
    case PA_CHANNEL_POSITION_FRONT_CENTER: return 2;
    case PA_CHANNEL_POSITION_LFE: return 3;
    case PA_CHANNEL_POSITION_REAR_LEFT: return 4;
    case PA_CHANNEL_POSITION_REAR_RIGHT: return 5;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return 6;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return 7;
    case PA_CHANNEL_POSITION_REAR_CENTER: return 8;
    case PA_CHANNEL_POSITION_SIDE_LEFT: return 9;
    case PA_CHANNEL_POSITION_SIDE_RIGHT: return 10;
    case PA_CHANNEL_POSITION_TOP_CENTER: return 11;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: return 12;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: return 13;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: return 14;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return 15;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER: return 16;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return 17;
    default: return -1;
  }
}

// What a device delivers: its own sample format where the capture takes it,
// else float (the server converts); its channels in the order of their
// mask bits (the server only reorders), so that channel c is the c-th bit.
struct DeviceSound {
  pa_sample_spec spec{};
  pa_channel_map map{};
  EndpointFormat format;
};

DeviceSound SoundOf(const pa_sample_spec& spec, const pa_channel_map& deviceMap) {
  DeviceSound d;
  d.spec = spec;
  switch (spec.format) {
    case PA_SAMPLE_S16LE: d.format.bits = 16; break;
    case PA_SAMPLE_S24LE: d.format.bits = 24; break;
    case PA_SAMPLE_S32LE: d.format.bits = 32; break;
    default:
      d.spec.format = PA_SAMPLE_FLOAT32LE;
      d.format.bits = 32;
      d.format.isFloat = true;
  }
  d.format.channels = spec.channels;
  d.format.rate = static_cast<int32_t>(spec.rate);
  d.map = deviceMap;
  bool allKnown = deviceMap.channels == spec.channels;
  uint32_t mask = 0;
  for (unsigned c = 0; allKnown && c < deviceMap.channels; ++c) {
    const int bit = MaskBit(deviceMap.map[c]);
    if (bit < 0 || (mask & (1u << bit)))
      allKnown = false;
    else
      mask |= 1u << bit;
  }
  if (allKnown) {
    std::sort(d.map.map, d.map.map + d.map.channels,
              [](pa_channel_position_t a, pa_channel_position_t b) { return MaskBit(a) < MaskBit(b); });
    d.format.mask = mask;
  } else {
    // Positions without a bit: the channels are taken in the order of the bits.
    d.format.mask = 0;
  }
  return d;
}

// A sink or source as listed.
struct DeviceEntry {
  std::string name, description;
  std::string monitor;     // a sink's monitor source
  bool isMonitor = false;  // a source that monitors a sink
  pa_sample_spec spec{};
  pa_channel_map map{};
};

template <typename Info>
DeviceEntry CommonEntry(const Info& i) {
  DeviceEntry e;
  e.name = i.name ? i.name : "";
  e.description = i.description ? i.description : e.name;
  e.spec = i.sample_spec;
  e.map = i.channel_map;
  return e;
}

DeviceEntry EntryOf(const pa_sink_info& i) {
  DeviceEntry e = CommonEntry(i);
  e.monitor = i.monitor_source_name ? i.monitor_source_name : "";
  return e;
}

DeviceEntry EntryOf(const pa_source_info& i) {
  DeviceEntry e = CommonEntry(i);
  e.isMonitor = i.monitor_of_sink != PA_INVALID_INDEX;
  return e;
}

class PulseContext;

// A capture stream: the main loop's thread appends what the server hands
// over; the reader takes it.
class PulseCapture : public CaptureStream {
 public:
  PulseCapture(std::shared_ptr<PulseContext> pulse, const DeviceSound& sound) : pulse_(std::move(pulse)) {
    format_ = sound.format;
  }
  ~PulseCapture() override;

  bool Connect(const DeviceSound& sound, const std::string& device, int64_t fragmentUsec);

  int32_t Read(uint8_t* dst, int32_t capacity) override {
    std::lock_guard<std::mutex> lock(m_);
    const size_t frameBytes = static_cast<size_t>(format_.FrameBytes());
    size_t n = std::min(pending_.size(), static_cast<size_t>(std::max(0, capacity)));
    n -= n % frameBytes;
    if (n == 0) return ended_ ? -1 : 0;
    std::copy_n(pending_.begin(), n, dst);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
  }
  void WaitData(uint32_t timeoutMs) override { arrived_.Wait(timeoutMs); }
  void Wake() override { arrived_.Set(); }

 private:
  static void OnRead(pa_stream* s, size_t /*nbytes*/, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &n) < 0) break;
      if (n == 0) break;  // nothing (yet)
      {
        std::lock_guard<std::mutex> lock(me->m_);
        if (me->pending_.size() + n <= kMaxPendingBytes) {
          if (data)
            me->pending_.insert(me->pending_.end(), static_cast<const uint8_t*>(data),
                                static_cast<const uint8_t*>(data) + n);
          else
            me->pending_.insert(me->pending_.end(), n, 0);  // a hole: silence
        }
      }
      pa_stream_drop(s);
    }
    me->arrived_.Set();
  }
  static void OnState(pa_stream* s, void* self);

  std::shared_ptr<PulseContext> pulse_;
  pa_stream* stream_ = nullptr;
  std::mutex m_;
  std::deque<uint8_t> pending_;
  bool ended_ = false;
  qx::Event arrived_{qx::kAutoReset};
};

// A playback device: a buffer is handed back once the server has asked for
// that much more sound.
class PulseOutput : public AudioSink {
 public:
  PulseOutput(std::shared_ptr<PulseContext> pulse, std::string device)
      : pulse_(std::move(pulse)), device_(std::move(device)) {}
  ~PulseOutput() override { Close(); }
  bool Open(const WaveFormat& format, DoneCallback done, void* instance) override;
  bool Reset() override;
  // The stream stays: the server drops what it holds of it.
  bool Flush() override { return Reset(); }
  bool Write(WaveHeader* header) override;
  int Close() override;
  // What waits here and what the server still holds before a frame written
  // now is heard (its latency, interpolated from its timing reports); -1
  // before the server has reported.
  int64_t PendingFrames() override;

 private:
  static void OnWrite(pa_stream* s, size_t nbytes, void* self);
  static void OnState(pa_stream* s, void* self);
  static void OnDone(pa_stream* s, int success, void* self);
  void Pump();  // under the main loop's lock

  std::shared_ptr<PulseContext> pulse_;
  std::string device_;
  WaveFormat format_;
  pa_stream* stream_ = nullptr;
  DoneCallback done_ = nullptr;
  void* instance_ = nullptr;
  std::deque<WaveHeader*> queue_;
  size_t offset_ = 0;  // bytes of the front buffer already written
  size_t asked_ = 0;   // bytes the server asked for and has not had
  // Since the first write after an open or a flush: when, and the bytes
  // handed to the server since.
  double sentFrom_ = -1;
  uint64_t sent_ = 0;
};

class PulseContext : public std::enable_shared_from_this<PulseContext> {
 public:
  ~PulseContext() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  bool Connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "QXV");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "QXV", props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseContext::OnContextState, this);
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    Lock lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    bool timedOut = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval due;
    pa_timeval_add(pa_gettimeofday(&due), kConnectUsec);
    struct Timeout {
      pa_threaded_mainloop* loop;
      bool* flag;
    } t{loop_, &timedOut};
    pa_time_event* timer = api->time_new(
        api, &due,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
          auto* tt = static_cast<Timeout*>(user);
          *tt->flag = true;
          pa_threaded_mainloop_signal(tt->loop, 0);
        },
        &t);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !timedOut)
      pa_threaded_mainloop_wait(loop_);
    if (timer) api->time_free(timer);
    return state == PA_CONTEXT_READY;
  }

  // The main loop's lock for the scope.
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  pa_threaded_mainloop* Loop() const { return loop_; }
  pa_context* Context() const { return context_; }
  bool Good() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

  // Waits (under the lock) until the operation ends or the context fails.
  void Await(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Good()) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  std::vector<DeviceEntry> Sinks() { return List<pa_sink_info>(&pa_context_get_sink_info_list); }

  // The sources that monitor no sink (a sink's monitor is captured as the sink).
  std::vector<DeviceEntry> CaptureSources() {
    std::vector<DeviceEntry> sources = List<pa_source_info>(&pa_context_get_source_info_list);
    std::erase_if(sources, [](const DeviceEntry& e) { return e.isMonitor; });
    return sources;
  }

  std::string DefaultSinkName() {
    std::string name;
    Lock lock(loop_);
    if (!Good()) return name;
    struct Ctx {
      PulseContext* self;
      std::string* out;
    } ctx{this, &name};
    Await(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* user) {
          auto* c = static_cast<Ctx*>(user);
          if (i && i->default_sink_name) *c->out = i->default_sink_name;
          pa_threaded_mainloop_signal(c->self->loop_, 0);
        },
        &ctx));
    return name;
  }

 private:
  static void OnContextState(pa_context* /*c*/, void* self) {
    // Every waiter looks at the state again (a failed server ends them all).
    pa_threaded_mainloop_signal(static_cast<PulseContext*>(self)->loop_, 0);
  }

  struct ListContext {
    PulseContext* self;
    std::vector<DeviceEntry>* out;
  };

  template <typename Info>
  static void Collect(pa_context* /*c*/, const Info* i, int eol, void* user) {
    auto* list = static_cast<ListContext*>(user);
    if (eol || !i) {
      pa_threaded_mainloop_signal(list->self->loop_, 0);
      return;
    }
    list->out->push_back(EntryOf(*i));
  }

  template <typename Info>
  using InfoCallback = void (*)(pa_context*, const Info*, int, void*);

  // The devices of a listing call (pa_context_get_sink_info_list, ...).
  template <typename Info>
  std::vector<DeviceEntry> List(pa_operation* (*get)(pa_context*, InfoCallback<Info>, void*)) {
    std::vector<DeviceEntry> devices;
    Lock lock(loop_);
    if (!Good()) return devices;
    ListContext list{this, &devices};
    Await(get(context_, &PulseContext::Collect<Info>, &list));
    return devices;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Waits (under the lock) until a new stream is ready or has failed.
bool AwaitStream(PulseContext& pulse, pa_stream* s) {
  pa_stream_state_t state;
  while ((state = pa_stream_get_state(s)) == PA_STREAM_CREATING && pulse.Good())
    pa_threaded_mainloop_wait(pulse.Loop());
  return state == PA_STREAM_READY;
}

PulseCapture::~PulseCapture() {
  if (!stream_) return;
  PulseContext::Lock lock(pulse_->Loop());
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void PulseCapture::OnState(pa_stream* s, void* self) {
  auto* me = static_cast<PulseCapture*>(self);
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    {
      std::lock_guard<std::mutex> lock(me->m_);
      me->ended_ = true;
    }
    me->arrived_.Set();
  }
  pa_threaded_mainloop_signal(me->pulse_->Loop(), 0);
}

bool PulseCapture::Connect(const DeviceSound& sound, const std::string& device, int64_t fragmentUsec) {
  PulseContext::Lock lock(pulse_->Loop());
  if (!pulse_->Good()) return false;
  stream_ = pa_stream_new(pulse_->Context(), "QXV capture", &sound.spec, &sound.map);
  if (!stream_) return false;
  pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);
  pa_stream_set_state_callback(stream_, &PulseCapture::OnState, this);
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // (uint32_t)-1: the server's choice
  attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(kCaptureBufferUsec, &sound.spec));
  const uint64_t fragment = fragmentUsec > 0 ? static_cast<uint64_t>(fragmentUsec) : 20'000;
  attr.fragsize =
      static_cast<uint32_t>(pa_usec_to_bytes(std::min<uint64_t>(fragment, kCaptureBufferUsec), &sound.spec));
  attr.fragsize = std::min(attr.fragsize, attr.maxlength);
  if (pa_stream_connect_record(stream_, device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) return false;
  return AwaitStream(*pulse_, stream_);
}

bool PulseOutput::Open(const WaveFormat& format, DoneCallback done, void* instance) {
  Close();
  if (!format.Valid()) return false;
  pa_sample_spec spec;
  switch (format.bits) {
    case 8: spec.format = PA_SAMPLE_U8; break;
    case 16: spec.format = PA_SAMPLE_S16LE; break;
    case 24: spec.format = PA_SAMPLE_S24LE; break;
    default: spec.format = PA_SAMPLE_S32LE;
  }
  spec.channels = static_cast<uint8_t>(format.channels);
  spec.rate = static_cast<uint32_t>(format.rate);
  pa_channel_map map;
  if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX)) return false;
  PulseContext::Lock lock(pulse_->Loop());
  if (!pulse_->Good()) return false;
  stream_ = pa_stream_new(pulse_->Context(), "QXV output", &spec, &map);
  if (!stream_) return false;
  done_ = done;
  instance_ = instance;
  asked_ = 0;
  offset_ = 0;
  sentFrom_ = -1;
  sent_ = 0;
  pa_stream_set_write_callback(stream_, &PulseOutput::OnWrite, this);
  pa_stream_set_state_callback(stream_, &PulseOutput::OnState, this);
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kOutputLatencyUsec, &spec));
  // Playing starts (again, after a flush) once this much waits, not the
  // whole target: a restart is heard at once.
  attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kOutputStartUsec, &spec));
  const char* device = device_.empty() ? nullptr : device_.c_str();
  // The server's timing reports come by themselves, for PendingFrames.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(stream_, device, &attr, flags, nullptr, nullptr) < 0 ||
      !AwaitStream(*pulse_, stream_)) {
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return false;
  }
  format_ = format;
  // The first report, so that what the stream holds is known from its
  // first write on.
  pulse_->Await(pa_stream_update_timing_info(stream_, &PulseOutput::OnDone, this));
  return true;
}

void PulseOutput::OnDone(pa_stream* /*s*/, int /*success*/, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->pulse_->Loop(), 0);
}

int64_t PulseOutput::PendingFrames() {
  PulseContext::Lock lock(pulse_->Loop());
  if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return -1;
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return -1;
  const int32_t align = std::max(1, format_.BlockAlign());
  int64_t frames = negative ? 0 : static_cast<int64_t>(usec * static_cast<uint64_t>(format_.rate) / 1000000);
  if (sentFrom_ >= 0) {
    // No more can have been heard than the time since the first write.
    const double since = qx::MonotonicSeconds() - sentFrom_;
    if (since < kStartBoundSeconds)
      frames = std::max(frames, static_cast<int64_t>(sent_ / static_cast<uint64_t>(align)) -
                                    static_cast<int64_t>(since * format_.rate));
  }
  size_t offset = offset_;
  for (const WaveHeader* h : queue_) {
    const auto length = static_cast<size_t>(std::max(0, h->bytesRecorded));
    frames += static_cast<int64_t>(length > offset ? length - offset : 0) / align;
    offset = 0;
  }
  return frames;
}

void PulseOutput::OnState(pa_stream* /*s*/, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->pulse_->Loop(), 0);
}

void PulseOutput::OnWrite(pa_stream* /*s*/, size_t nbytes, void* self) {
  auto* me = static_cast<PulseOutput*>(self);
  me->asked_ += nbytes;
  me->Pump();
}

void PulseOutput::Pump() {
  while (!queue_.empty() && asked_ > 0) {
    WaveHeader* h = queue_.front();
    const size_t length = static_cast<size_t>(std::max(0, h->bytesRecorded));
    const size_t n = std::min(length - offset_, asked_);
    if (n > 0 && pa_stream_write(stream_, h->data + offset_, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    if (n > 0 && sentFrom_ < 0) sentFrom_ = qx::MonotonicSeconds();
    sent_ += n;
    offset_ += n;
    asked_ -= n;
    if (offset_ < length) return;
    queue_.pop_front();
    offset_ = 0;
    if (done_) done_(instance_, h);
  }
}

bool PulseOutput::Reset() {
  PulseContext::Lock lock(pulse_->Loop());
  if (!stream_) return false;
  if (pulse_->Good() && pa_stream_get_state(stream_) == PA_STREAM_READY)
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
  std::deque<WaveHeader*> back;
  back.swap(queue_);
  offset_ = 0;
  sentFrom_ = -1;
  sent_ = 0;
  for (WaveHeader* h : back)
    if (done_) done_(instance_, h);
  return true;
}

bool PulseOutput::Write(WaveHeader* header) {
  PulseContext::Lock lock(pulse_->Loop());
  if (!stream_ || !header || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
  queue_.push_back(header);
  Pump();
  return true;
}

int PulseOutput::Close() {
  if (!stream_) return 0;
  PulseContext::Lock lock(pulse_->Loop());
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  queue_.clear();  // abandoned: no callback after Close
  return 0;
}

class PulseBackend : public Backend {
 public:
  explicit PulseBackend(std::shared_ptr<PulseContext> pulse) : pulse_(std::move(pulse)) {}
  const char* Name() const override { return "pulse"; }
  bool HasEnumerator() const override { return true; }

  std::vector<std::string> EndpointNames(bool render) override {
    std::vector<std::string> names;
    if (render)
      for (const DeviceEntry& s : pulse_->Sinks()) names.push_back(s.description);
    else
      for (const DeviceEntry& s : pulse_->CaptureSources()) names.push_back(s.description);
    return names;
  }

  std::unique_ptr<CaptureStream> OpenCapture(bool render, int32_t index, int64_t fragmentUsec) override {
    DeviceSound sound;
    std::string device;
    if (render) {
      const std::vector<DeviceEntry> sinks = pulse_->Sinks();
      const DeviceEntry* sink = nullptr;
      if (index == -1) {
        const std::string name = pulse_->DefaultSinkName();
        for (const DeviceEntry& s : sinks)
          if (s.name == name) sink = &s;
      } else if (index >= 0 && static_cast<size_t>(index) < sinks.size()) {
        sink = &sinks[static_cast<size_t>(index)];
      }
      if (!sink || sink->monitor.empty()) return nullptr;
      sound = SoundOf(sink->spec, sink->map);
      device = sink->monitor;
    } else {
      const std::vector<DeviceEntry> sources = pulse_->CaptureSources();
      if (index < 0 || static_cast<size_t>(index) >= sources.size()) return nullptr;
      const DeviceEntry& source = sources[static_cast<size_t>(index)];
      sound = SoundOf(source.spec, source.map);
      device = source.name;
    }
    auto stream = std::make_unique<PulseCapture>(pulse_, sound);
    if (!stream->Connect(sound, device, fragmentUsec)) return nullptr;
    return stream;
  }

  std::vector<std::string> OutputNames() override { return EndpointNames(true); }

  std::unique_ptr<AudioSink> CreateOutput(const std::string& name) override {
    std::string device;
    for (const DeviceEntry& s : pulse_->Sinks())
      if (s.description == name) {
        device = s.name;
        break;
      }
    return std::make_unique<PulseOutput>(pulse_, device);
  }

 private:
  std::shared_ptr<PulseContext> pulse_;
};

}  // namespace

std::shared_ptr<Backend> ConnectPulseBackend() {
  auto pulse = std::make_shared<PulseContext>();
  if (!pulse->Connect()) return nullptr;
  return std::make_shared<PulseBackend>(std::move(pulse));
}

}  // namespace qx::endpoint
