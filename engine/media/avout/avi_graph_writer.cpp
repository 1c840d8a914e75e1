#include "engine/media/avout/avi_graph_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/media/avout/avi_internal.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/time.h"

extern "C" {
#include <libswscale/swscale.h>
}

using qx::avout::EncodeFrame;

namespace {
constexpr uint32_t kReadyWaitMs = 10000;
constexpr uint32_t kSliceMs = 100;
}  // namespace

// The output file with its encoders.
struct AviGraph {
  qx::avout::OutputFile out;
  bool rawRgb = false;
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  AVRational rate{30, 1};
  SwsContext* sws = nullptr;
  AVFrame* picture = nullptr;
  int64_t nextPts = 0;
  // Sound
  bool withAudio = false;
  const AviCompressor* audioCompressor = nullptr;  // read at Run: the caller sets its format after OpenAudioSource
  int32_t rate_ = 0, channels = 0;
  qx::avout::SoundEncoder sound;
  bool begun = false;
  std::string path;

  ~AviGraph() {
    sws_freeContext(sws);
    av_frame_free(&picture);
    avcodec_free_context(&video);
  }

  // Encodes one 32-bit picture (rows bottom-up).
  void EncodePicture(const uint8_t* pixels, int w, int h) {
    if (!begun || out.error()) return;
    int r = av_frame_make_writable(picture);
    if (r < 0) return out.SetError(r);
    // Uncompressed RGB is stored bottom-up as it comes; the encoders take
    // top-down pictures.
    const uint8_t* src[1] = {rawRgb ? pixels : pixels + static_cast<size_t>(h - 1) * w * 4};
    const int stride[1] = {rawRgb ? w * 4 : -w * 4};
    sws_scale(sws, src, stride, 0, h, picture->data, picture->linesize);
    picture->pts = nextPts++;
    r = EncodeFrame(video, picture, &out, videoStream);
    if (r < 0) out.SetError(r);
  }
};

// The video source: takes each frame handed over and encodes it.
class AviVideoSource {
 public:
  explicit AviVideoSource(CAviGraphWriter* w) : w_(w) {
    pixels_.resize(static_cast<size_t>(w->width) * w->height * 4 + 16);
    w_->ready->Set();  // the record is read
  }
  bool Start() { return thread_.Start(&AviVideoSource::Main, this, qx::ThreadPriority::BelowNormal); }
  void Join() {
    if (thread_.Started()) thread_.Wait(qx::kInfinite);
  }
  std::atomic<int32_t>* stopping = nullptr;

 private:
  static uint32_t Main(void* self) {
    static_cast<AviVideoSource*>(self)->Loop();
    return 0;
  }
  void Loop() {
    const size_t bytes = static_cast<size_t>(w_->width) * w_->height * 4 + (w_->frameMode >= 100 ? 4 : 0);
    for (;;) {
      w_->frameAvailable->Wait(kSliceMs);
      bool taken = false;
      {
        qx::MutexLock lock(*w_->frameMutex);
        if (w_->framesTaken != w_->framesPushed) {
          std::memcpy(pixels_.data(), w_->frameBuffer, bytes);
          w_->framesTaken = w_->framesPushed;
          taken = true;
        }
      }
      if (taken) {
        w_->ready->Set();
        w_->graph->EncodePicture(pixels_.data(), w_->width, w_->height);
        continue;
      }
      if (stopping->load(std::memory_order_acquire)) break;
    }
  }
  CAviGraphWriter* w_;
  std::vector<uint8_t> pixels_;
  qx::Thread thread_;
};

// The audio source: asks for sound in tenths of a second and encodes what it
// gets until the end flag.
class AviAudioSource {
 public:
  AviAudioSource(AviGraph* g, AudioSourceBlock* b) : graph_(g), block_(*b) {
    block_.request->Set();  // the record is read
  }
  bool Start() { return thread_.Start(&AviAudioSource::Main, this, qx::ThreadPriority::BelowNormal); }
  void Join() {
    if (thread_.Started()) thread_.Wait(qx::kInfinite);
  }
  std::atomic<int32_t>* stopping = nullptr;

 private:
  static uint32_t Main(void* self) {
    static_cast<AviAudioSource*>(self)->Loop();
    return 0;
  }
  void Loop() {
    const int32_t frameBytes = block_.channels * 2;
    const int32_t want = std::min(std::max(block_.rate / 10, 1) * frameBytes, kAviSoundBufferBytes);
    for (;;) {
      if (stopping->load(std::memory_order_acquire)) return;
      block_.requested->store(want, std::memory_order_release);
      block_.request->Set();
      bool answered = false;
      while (!(answered = block_.dataReady->Wait(kSliceMs)))
        if (stopping->load(std::memory_order_acquire)) return;
      // Taking the count clears it, so that the end signal, which may come
      // right after an answer, never makes an answer count twice.
      const int32_t n = std::clamp(block_.delivered->exchange(0, std::memory_order_acq_rel), 0, want);
      if (n > 0 && graph_->begun && !graph_->out.error()) {
        const int r = graph_->sound.Push(block_.buffer, n - n % frameBytes);
        if (r < 0) graph_->out.SetError(r);
      }
      if (block_.endFlag->load(std::memory_order_acquire)) {
        block_.endAcknowledged->store(1, std::memory_order_release);
        block_.request->Set();  // the feeder waits for the acknowledgement on it
        return;
      }
    }
  }
  AviGraph* graph_;
  AudioSourceBlock block_;  // a copy: the pointers stay valid until Free
  qx::Thread thread_;
};

void AudioSourceBlock::Free() {
  delete dataReady;
  delete request;
  delete[] buffer;
  delete requested;
  delete delivered;
  delete endFlag;
  delete endAcknowledged;
  dataReady = request = nullptr;
  buffer = nullptr;
  requested = delivered = endFlag = endAcknowledged = nullptr;
  source = nullptr;
}

CAviGraphWriter::CAviGraphWriter() = default;

CAviGraphWriter::~CAviGraphWriter() {
  if (running_)
    Close();
  else
    ReleaseAll();
}

int32_t CAviGraphWriter::OpenVideoSource() {
  ReleaseAll();
  if (width <= 0 || height <= 0 || frameDuration <= 0 || static_cast<int64_t>(width) * height * 4 + 16 > INT32_MAX)
    return 0;
  frameBuffer = new (std::nothrow) uint8_t[(static_cast<size_t>(width) * height + 4) * 4]();
  if (!frameBuffer) return 0;
  frameMutex = new qx::Mutex();
  frameAvailable = new qx::Event(qx::kAutoReset);
  ready = new qx::Event(qx::kAutoReset);
  framesPushed = framesTaken = framesRefused = 0;
  stopping_.store(0);
  videoSource = new AviVideoSource(this);
  videoSource->stopping = &stopping_;
  ready->Wait(qx::kInfinite);  // the source's first signal
  ready->Set();                // so that the first push does not wait
  return 1;
}

int32_t CAviGraphWriter::BuildGraph(const char* outputPath, const AviCompressor* videoCompressor) {
  if (!videoSource || graph) return 0;
  graph = new AviGraph();
  AviGraph& g = *graph;
  if (!outputPath || g.out.Open(outputPath, "avi") < 0) return 0;
  g.path = outputPath;
  g.rate = qx::avout::SnapFrameRate(1e7 / frameDuration);
  g.video = qx::avout::NewAviVideoEncoder(videoCompressor, width, height, g.rate, false);
  if (!g.video) return 0;  // the compressor does not take this picture
  g.videoStream = g.out.AddStream(g.video);
  if (!g.videoStream) return 0;
  g.rawRgb = g.video->codec_id == AV_CODEC_ID_RAWVIDEO;
  g.picture = av_frame_alloc();
  if (!g.picture) return 0;
  g.picture->format = g.video->pix_fmt;
  g.picture->width = width;
  g.picture->height = height;
  if (av_frame_get_buffer(g.picture, 0) < 0) return 0;
  g.sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, g.video->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                         nullptr);
  if (!g.sws) return 0;
  // BT.601, limited range except for the full-range JPEG layouts.
  const int full = g.video->pix_fmt == AV_PIX_FMT_YUVJ420P ? 1 : 0;
  sws_setColorspaceDetails(g.sws, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), full, 0,
                           1 << 16, 1 << 16);
  return 1;
}

int32_t CAviGraphWriter::OpenAudioSource(const AviCompressor* audioCompressor, AudioSourceBlock* block, int32_t rate,
                                         int32_t channels) {
  if (!graph || !block || graph->withAudio || rate <= 0 || rate > 384000 || channels < 1 || channels > 2) return 0;
  if (qx::avout::OpenAviSoundEncoder(nullptr, audioCompressor, rate, channels, nullptr) < 0) return 0;
  block->dataReady = new qx::Event(qx::kAutoReset);
  block->request = new qx::Event(qx::kAutoReset);
  block->requested = new std::atomic<int32_t>(0);
  block->delivered = new std::atomic<int32_t>(0);
  block->endFlag = new std::atomic<int32_t>(0);
  block->endAcknowledged = new std::atomic<int32_t>(0);
  block->rate = rate;
  block->channels = channels;
  block->bits = 16;
  block->buffer = new (std::nothrow) uint8_t[kAviSoundBufferBytes];
  if (!block->buffer) {
    block->Free();
    return 0;
  }
  auto* source = new AviAudioSource(graph, block);
  source->stopping = &stopping_;
  block->request->Wait(qx::kInfinite);  // the source's first signal
  graph->withAudio = true;
  graph->audioCompressor = audioCompressor;
  graph->rate_ = rate;
  graph->channels = channels;
  block->source = source;
  audioSource_ = source;
  return 1;
}

bool CAviGraphWriter::WriteFailed() const {
  return graph && graph->out.error() != 0;
}

int32_t CAviGraphWriter::Run() {
  if (!graph || !videoSource || running_) return 0;
  AviGraph& g = *graph;
  int r = 0;
  if (g.withAudio) r = qx::avout::OpenAviSoundEncoder(&g.sound, g.audioCompressor, g.rate_, g.channels, &g.out);
  AVDictionary* options = nullptr;
  if (g.rawRgb) av_dict_set(&options, "flipped_raw_rgb", "1", 0);  // rows bottom-up, as the frames come
  if (r >= 0) r = g.out.Begin(&options);
  av_dict_free(&options);
  if (r < 0) g.out.SetError(r);
  g.begun = r >= 0;
  running_ = true;
  videoSource->Start();
  if (audioSource_) audioSource_->Start();
  return r >= 0 ? 1 : 0;
}

uint32_t CAviGraphWriter::PushVideoFrame(const void* pixels) {
  if (!frameBuffer || !pixels) return 0;
  const uint32_t t0 = qx::TickCount();
  if (waitFlag) ready->Wait(kReadyWaitMs);  // a source that does not answer is not awaited further
  frameMutex->Lock();
  const uint32_t t1 = qx::TickCount();
  if (framesTaken != framesPushed) {
    // The source has not taken the previous frame (it did not answer within
    // the wait, or no wait was asked for). Copying over it would lose that
    // frame and leave the file a frame short with nobody told: this frame is
    // refused instead, and Close reports the file as not complete.
    ++framesRefused;
    frameMutex->Unlock();
    return t1 - t0;
  }
  std::memcpy(frameBuffer, pixels, static_cast<size_t>(width) * height * 4 + (frameMode >= 100 ? 4 : 0));
  ++framesPushed;
  frameMutex->Unlock();
  frameAvailable->Set();
  return t1 - t0;
}

int32_t CAviGraphWriter::Close() {
  if (!running_) {
    CloseUnstarted();
    return 0;
  }
  stopping_.store(1, std::memory_order_release);
  frameAvailable->Set();
  videoSource->Join();
  if (audioSource_) audioSource_->Join();
  running_ = false;
  AviGraph& g = *graph;
  if (g.begun) {
    int r = EncodeFrame(g.video, nullptr, &g.out, g.videoStream);
    if (r < 0) g.out.SetError(r);
    if (g.withAudio) {
      r = g.sound.Flush();
      if (r < 0) g.out.SetError(r);
    }
  }
  const int result = g.out.Finish();
  int64_t refused;
  {
    qx::MutexLock lock(*frameMutex);
    refused = framesRefused;
  }
  ReleaseAll();
  return result < 0 || refused > 0 ? 0 : 1;
}

void CAviGraphWriter::CloseUnstarted() {
  std::string created;
  if (graph && graph->out.IsOpen() && !graph->begun) created = graph->path;
  ReleaseAll();
  if (!created.empty()) qx::RemoveRegularFile(created);  // never a device named as the output
}

void CAviGraphWriter::ReleaseAll() {
  delete videoSource;
  videoSource = nullptr;
  delete audioSource_;
  audioSource_ = nullptr;
  delete graph;
  graph = nullptr;
  delete frameMutex;
  delete frameAvailable;
  delete ready;
  frameMutex = nullptr;
  frameAvailable = ready = nullptr;
  delete[] frameBuffer;
  frameBuffer = nullptr;
  running_ = false;
}
