/*
 * Encodes pictures to H.264 and 16-bit PCM to AAC, and muxes them into MP4-family files through
 * FFmpeg. CMfWriter holds the settings, the running times and a PCM ring, and creates the
 * MfSinkWriter, whose Impl owns the output file and the encoders. With a video stream, samples
 * pass through a bounded queue to a feeder thread that does the encoding; a sound-only writer
 * encodes on the caller's thread. An encoding failure stays with the output file and is returned
 * by later calls. Finalize lets the owner empty its ring, stops the feeder, drains the encoders
 * and finishes the file; Release must come after it.
 */
#include "engine/media/avout/mf_writer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/media/avout/output_internal.h"
#include "engine/pixel/colour.h"
#include "platform/sync.h"
#include "platform/thread.h"

using qx::avout::EncodeFrame;
using qx::avout::EncoderFrame;
using qx::avout::OutputFile;
using qx::avout::SoundEncoder;

namespace {

constexpr int32_t kMaxSide = 16384;
constexpr int32_t kAacFrameSamples = 1024;

// Both sides must be even because 4:2:0 chroma has half the width and half the height; the plane
// offsets below rely on it.
bool ValidPictureSize(int32_t w, int32_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && (w & 1) == 0 && (h & 1) == 0;
}
// NaN fails the first comparison and infinity the second, so 1e7 / fps is a usable duration for
// each rate accepted.
bool ValidFps(double fps) {
  return fps > 0 && fps <= 1000 && std::isfinite(fps);
}

// Every rate but 44100 becomes 48000, for example 22050. Nothing here resamples: the PCM handed
// over later is timed and encoded as if it were already at the rate returned.
int32_t NormaliseRate(int32_t rate) {
  return rate == 44100 ? 44100 : 48000;
}
int32_t NormaliseChannels(int32_t channels) {
  return channels == 1 ? 1 : 2;
}
// Takes bits per second and compares whole bytes per second: 128000 / 8 is 16000 and gives 128000.
// A rate that is not listed, such as 320000 or 0, gives 192000.
int32_t NormaliseAacBitRate(int32_t bitRate) {
  switch (bitRate / 8) {
    case 12000: return 96000;
    case 16000: return 128000;
    case 20000: return 160000;
    case 24000: return 192000;
    default: return 192000;
  }
}

}  // namespace

const char* MfH264Preset(int32_t hardware) {
  return hardware ? "superfast" : "veryfast";
}

// YV12 stores the whole V plane before the U plane, while NV12 wants interleaved pairs with U
// first, so the planes are swapped as they are merged. nv12 needs width x height x 3 / 2 bytes and
// must not overlap the source.
void Yv12ToNv12(const uint8_t* yv12, int32_t width, int32_t height, uint8_t* nv12) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  std::memcpy(nv12, yv12, luma);
  const uint8_t* v = yv12 + luma;
  const uint8_t* u = v + chroma;
  uint8_t* pairs = nv12 + luma;
  for (size_t i = 0; i < chroma; ++i) {
    pairs[2 * i] = u[i];
    pairs[2 * i + 1] = v[i];
  }
}

// --- the sink writer

// The sink writer's feed: with a video stream every sample reaches the
// encoders on a thread of its own, in the order written, so that the owner
// makes its next picture while this one is encoded. Pictures come from a pool
// of buffers that are used again (no fresh memory to fault in per picture);
// at most kFeedPictures wait, and the owner waits for room beyond them.
constexpr int kFeedPictures = 3;
// Bounds the whole queue, sound included, so that a slow encoder cannot make the queued PCM grow
// without limit.
constexpr size_t kFeedSamples = 64;

// One queued picture or piece of sound. The picture is a plain pointer that a move does not clear
// and no destructor frees: whoever holds the sample last must pass it to Encode, which releases
// the frame.
struct FeedSample {
  int stream = -1;
  int64_t time = 0;
  AVFrame* picture = nullptr;  // video
  std::vector<uint8_t> pcm;    // sound
};

struct MfSinkWriter::Impl {
  // Declared before the sound encoder, which keeps being used with this file's address, so that it
  // is destroyed after it.
  OutputFile out;
  // Video (stream number videoNumber; -1 none)
  int videoNumber = -1;
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  AVRational rate{30, 1};
  int width = 0, height = 0;
  AVPixelFormat inputFormat = AV_PIX_FMT_YUV420P;
  // Updated by FramePts inside Encode, hence touched only by the thread that encodes.
  int64_t lastPts = INT64_MIN;  // the feeder's
  AVBufferPool* pool = nullptr;
  AVFrame* last = nullptr;  // the last picture written (the owner's), for a repeat
  // Sound
  int audioNumber = -1;
  SoundEncoder sound;
  int sampleRate = 48000, channels = 2;
  bool soundStarted = false;
  bool finalized = false;
  // The feed (above); guarded by feedMutex.
  std::mutex feedMutex;
  std::condition_variable feedChanged;
  std::deque<FeedSample> feed;
  // Pictures in the queue plus the one being encoded; FeedMain lowers it only after Encode
  // returns.
  int picturesWaiting = 0;
  // Set once and never cleared, so a stopped feed cannot be started again.
  bool feedEnd = false;
  qx::Thread feeder;
  bool feeding = false;  // the feeder runs (the owner's)

  // The feeder must end first, because it uses the encoder and the file until its queue is empty.
  // The frees accept null, so an Impl whose opening failed halfway is released here too. This does
  // not finish the file; Finalize does.
  ~Impl() {
    StopFeed();
    av_frame_free(&last);
    av_buffer_pool_uninit(&pool);
    avcodec_free_context(&video);
  }

  // Opens the H.264 encoder and its stream, then the picture pool. The hardware flag does not
  // select another encoder: libx264 is used either way, and the flag changes only the preset and
  // the input layout, NV12 instead of planar 4:2:0. On failure the caller drops the Impl, whose
  // destructor frees what was made.
  int OpenVideo(int w, int h, double fps, int64_t bitRate, int profile, int hardware) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    video = avcodec_alloc_context3(codec);
    if (!video) return AVERROR(ENOMEM);
    width = w;
    height = h;
    rate = qx::avout::SnapFrameRate(fps);
    inputFormat = hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    video->width = w;
    video->height = h;
    video->pix_fmt = inputFormat;
    // One tick is one frame, so the pts values that Encode sets are counted in frames of the
    // snapped rate, not in the callers' time units.
    video->time_base = av_inv_q(rate);
    video->framerate = rate;
    video->sample_aspect_ratio = AVRational{1, 1};
    video->bit_rate = bitRate;
    video->thread_count = 0;  // as many as the machine has
    // The stream is tagged as BT.601 colour in limited range. WriteVideo copies its planes
    // unchanged, so what it is given must already be in that form.
    video->colorspace = AVCOL_SPC_SMPTE170M;
    video->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(video->priv_data, "preset", MfH264Preset(hardware), 0);
    // 0 is baseline, 1 is main, and every other value is high.
    av_opt_set(video->priv_data, "profile", profile == 0 ? "baseline" : profile == 1 ? "main" : "high", 0);
    const int r = qx::avout::OpenEncoder(video, &out, &videoStream, nullptr);
    if (r < 0) return r;
    pool = av_buffer_pool_init(PictureBytes(), av_buffer_alloc);
    return pool ? 0 : AVERROR(ENOMEM);
  }

  int OpenSound(int r, int ch, int64_t bitRate) {
    sampleRate = r;
    channels = ch;
    return sound.Open("aac", r, ch, bitRate, &out);
  }

  // Full-size luma plus two quarter-size chroma planes: 1920 x 1080 gives 3110400 bytes. The
  // pool's buffers have exactly this size, so the rows carry no padding.
  size_t PictureBytes() const { return static_cast<size_t>(width) * height * 3 / 2; }

  // A picture of the pool in the stream's layout, rows of width bytes: Y,
  // then U and V planes or the (U, V) pairs of NV12. Null when out of memory.
  AVFrame* NewPicture() {
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    // The frame holds the one reference to the buffer; when the last frame sharing it is freed,
    // the buffer goes back to the pool.
    f->buf[0] = av_buffer_pool_get(pool);
    if (!f->buf[0]) {
      av_frame_free(&f);
      return nullptr;
    }
    const size_t luma = static_cast<size_t>(width) * height;
    f->format = inputFormat;
    f->width = width;
    f->height = height;
    f->data[0] = f->buf[0]->data;
    f->linesize[0] = width;
    f->data[1] = f->data[0] + luma;
    if (inputFormat == AV_PIX_FMT_NV12) {
      f->linesize[1] = width;
    } else {
      // Even sides make luma / 4 exactly the size of one chroma plane. Plane 1 is U and plane 2 is
      // V, the reverse of YV12.
      f->data[2] = f->data[1] + luma / 4;
      f->linesize[1] = f->linesize[2] = width / 2;
    }
    return f;
  }

  // Hands a picture of the pool to the feed; it becomes the last picture.
  int QueuePicture(int64_t time, AVFrame* f) {
    // Takes ownership of f, also on failure. The clone shares the pixels by reference, so keeping
    // it for WriteRepeat costs no copy, and the pts later set on f does not touch it.
    av_frame_free(&last);
    last = av_frame_clone(f);
    if (!last) {
      av_frame_free(&f);
      return AVERROR(ENOMEM);
    }
    FeedSample s;
    s.stream = videoNumber;
    s.time = time;
    s.picture = f;
    return Queue(std::move(s));
  }

  // A planar 4:2:0 picture of the stream's layout (YV12 or NV12, rows of
  // width bytes) copied into a picture of the pool.
  int WriteVideo(int64_t time, const uint8_t* data, int32_t bytes) {
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = luma / 4;
    // More bytes than a picture needs are accepted and ignored; fewer are refused, so the copies
    // below stay inside the source.
    if (!data || bytes < 0 || static_cast<size_t>(bytes) < luma + 2 * chroma) return AVERROR(EINVAL);
    AVFrame* f = NewPicture();
    if (!f) return AVERROR(ENOMEM);
    std::memcpy(f->data[0], data, luma);
    if (inputFormat == AV_PIX_FMT_NV12) {
      std::memcpy(f->data[1], data + luma, 2 * chroma);
    } else {  // YV12: the V plane comes first
      std::memcpy(f->data[2], data + luma, chroma);
      std::memcpy(f->data[1], data + luma + chroma, chroma);
    }
    return QueuePicture(time, f);
  }

  // A 32-bit picture converted straight into a picture of the pool.
  int WriteRgb32(int64_t time, const uint8_t* rgb32, int bottomUp) {
    if (!rgb32) return AVERROR(EINVAL);
    AVFrame* f = NewPicture();
    if (!f) return AVERROR(ENOMEM);
    const int flip = bottomUp ? 1 : 0;
    // Both branches write straight into the pool's planes. The planar call passes data[2] before
    // data[1], because its chroma arguments come in YV12 order, V first.
    if (inputFormat == AV_PIX_FMT_NV12)
      ConvertRgb32ToNv12(rgb32, width, height, f->data[0], f->data[1], flip);
    else
      Rgb32ToPlanar420(rgb32, width, height, f->data[0], f->data[2], f->data[1], flip);
    return QueuePicture(time, f);
  }

  // Queues the previous picture again at a new time, without copying pixels. It fails when no
  // picture has been written yet, as there is nothing to repeat.
  int WriteRepeat(int64_t time) {
    if (!last) return AVERROR(EINVAL);
    FeedSample s;
    s.stream = videoNumber;
    s.time = time;
    s.picture = av_frame_clone(last);
    if (!s.picture) return AVERROR(ENOMEM);
    return Queue(std::move(s));
  }

  int WriteSound(int64_t time, const uint8_t* data, int32_t bytes) {
    if (!data || bytes < 0) return AVERROR(EINVAL);
    FeedSample s;
    s.stream = audioNumber;
    s.time = time;
    // Copied, because the caller may reuse its buffer at once while the sample still waits in the
    // queue.
    s.pcm.assign(data, data + bytes);
    return Queue(std::move(s));
  }

  // --- the feed

  // Starts the feeder; without one the samples are encoded as they come.
  void StartFeed() { feeding = feeder.Start(&Impl::FeedMain, this, qx::ThreadPriority::Normal); }

  // Waits until the feeder has encoded every sample queued, then stops it.
  void StopFeed() {
    // Makes a second call harmless: Finalize stops the feed, and the destructor calls this again.
    if (!feeding) return;
    {
      std::lock_guard<std::mutex> lock(feedMutex);
      feedEnd = true;
    }
    feedChanged.notify_all();
    feeder.Wait(qx::kInfinite);
    feeding = false;
  }

  // Takes over the sample and returns the file's error as it stands now. With a feeder running, a
  // failure of this very sample usually shows only in a later call or in Finalize.
  int Queue(FeedSample s) {
    if (!feeding) {
      Encode(s);
      return out.error();
    }
    const bool picture = s.picture != nullptr;
    {
      std::unique_lock<std::mutex> lock(feedMutex);
      // Sound waits only for room in the queue; a picture also waits until fewer than
      // kFeedPictures are queued or being encoded. The feeder wakes this after each sample.
      feedChanged.wait(lock,
                       [&] { return feed.size() < kFeedSamples && (!picture || picturesWaiting < kFeedPictures); });
      if (picture) ++picturesWaiting;
      feed.push_back(std::move(s));
    }
    feedChanged.notify_all();
    return out.error();
  }

  // Encodes one sample and writes what comes out; a failure is kept as the
  // file's error, which later writes and Finalize report.
  void Encode(FeedSample& s) {
    int r = 0;
    // After the first failure samples are no longer encoded, but they still pass through here so
    // that their frames are freed and the queue keeps draining.
    if (!out.error()) {
      if (s.picture) {
        s.picture->pts = qx::avout::FramePts(s.time, rate, &lastPts);
        r = EncodeFrame(video, s.picture, &out, videoStream);
      } else {
        // Only the first sound sample's time counts: if above zero, it is converted to a sample
        // position where the sound starts. Later samples are simply appended, so gaps between
        // their times do not become silence.
        if (!soundStarted) {
          soundStarted = true;
          if (s.time > 0)
            sound.SetStartSample(std::llround(static_cast<double>(s.time) * sampleRate / qx::avout::kUnitsPerSecond));
        }
        r = sound.Push(s.pcm.data(), static_cast<int>(s.pcm.size()));
      }
    }
    if (r < 0) out.SetError(r);
    av_frame_free(&s.picture);
  }

  // The feeder thread: takes samples in order and encodes them without holding the lock, so that
  // the owner can go on queuing meanwhile.
  static uint32_t FeedMain(void* arg) {
    Impl& self = *static_cast<Impl*>(arg);
    for (;;) {
      FeedSample s;
      {
        std::unique_lock<std::mutex> lock(self.feedMutex);
        self.feedChanged.wait(lock, [&] { return !self.feed.empty() || self.feedEnd; });
        // Reached with an empty queue only once feedEnd is set, so whatever was queued before the
        // stop has been encoded by then.
        if (self.feed.empty()) return 0;
        s = std::move(self.feed.front());
        self.feed.pop_front();
      }
      self.Encode(s);
      // Tests the stream number because Encode has already freed the picture and set its pointer
      // to null. Counting down only now makes the limit include the picture in the encoder.
      if (s.stream == self.videoNumber) {
        std::lock_guard<std::mutex> lock(self.feedMutex);
        --self.picturesWaiting;
      }
      self.feedChanged.notify_all();
    }
  }
};

// The stream numbers must be set in impl before this, since videoNumber decides whether a feeder
// is started.
MfSinkWriter::MfSinkWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  if (impl_->videoNumber >= 0) impl_->StartFeed();
}
MfSinkWriter::~MfSinkWriter() = default;

// The writer must have been created with new, as the Create methods do, and must not be used
// afterwards.
void MfSinkWriter::Release() {
  delete this;
}

// Picks the path by stream number. An earlier encoding failure is returned before anything is
// copied or queued, and nothing is accepted once Finalize has begun its shutdown.
int32_t MfSinkWriter::WriteSample(uint32_t stream, int64_t time, const uint8_t* data, int32_t bytes) {
  Impl& s = *impl_;
  if (s.finalized) return AVERROR(EINVAL);
  if (s.out.error()) return s.out.error();
  if (static_cast<int>(stream) == s.videoNumber) return s.WriteVideo(time, data, bytes);
  if (static_cast<int>(stream) == s.audioNumber) return s.WriteSound(time, data, bytes);
  return AVERROR(EINVAL);
}

int32_t MfSinkWriter::WriteRgb32(uint32_t stream, int64_t time, const uint8_t* rgb32, int32_t bottomUp) {
  Impl& s = *impl_;
  if (s.finalized || static_cast<int>(stream) != s.videoNumber) return AVERROR(EINVAL);
  if (s.out.error()) return s.out.error();
  return s.WriteRgb32(time, rgb32, bottomUp);
}

int32_t MfSinkWriter::WriteRepeat(uint32_t stream, int64_t time) {
  Impl& s = *impl_;
  if (s.finalized || static_cast<int>(stream) != s.videoNumber) return AVERROR(EINVAL);
  if (s.out.error()) return s.out.error();
  return s.WriteRepeat(time);
}

// Can succeed only once; a second call returns an error.
int32_t MfSinkWriter::Finalize() {
  Impl& s = *impl_;
  if (s.finalized) return AVERROR(EINVAL);
  // The hook must run while finalized is still false, because it writes the ring's last sound
  // through WriteSample, which refuses samples afterwards. It is cleared first so that it runs
  // once.
  if (beforeFinalize) {
    auto hook = std::move(beforeFinalize);
    beforeFinalize = nullptr;
    hook();
  }
  s.finalized = true;
  // Waits for the feeder to work through its queue; from here on this thread alone uses the
  // encoders.
  s.StopFeed();
  if (s.video) {
    // A null frame drains the pictures the encoder still holds back; without it the end of the
    // video would be missing.
    const int r = EncodeFrame(s.video, nullptr, &s.out, s.videoStream);
    if (r < 0) s.out.SetError(r);
  }
  if (s.sound.IsOpen()) {
    const int r = s.sound.Flush();
    if (r < 0) s.out.SetError(r);
  }
  return s.out.Finish();
}

// --- CMfWriter

// The hook a sink writer calls before it finalises: writes the sound left in
// the owner's ring, unless the owner is gone.
struct MfWriterCell {
  CMfWriter* writer;
};

CMfWriter::CMfWriter() {
  pcmRing.Allocate(kRingBytes);
}

// Hooks in sink writers that outlive this object share the cell and see the null, so they do not
// call into freed memory.
CMfWriter::~CMfWriter() {
  if (cell_) cell_->writer = nullptr;
}

// A set videoBitRate wins. Otherwise quality 0 to 100 gives 0.05 to 0.225 bits per pixel: quality
// 50 is 0.1375, which for 1920 x 1080 at 30 fps is about 8.55 Mbit/s.
int64_t CMfWriter::VideoBitRate(int32_t quality) const {
  if (videoBitRate > 0) return videoBitRate;
  const int32_t q = std::clamp<int32_t>(quality, 0, 100);
  return static_cast<int64_t>((q * 0.00175 + 0.05) * width * height * framesPerSecond);
}

// Callers check size and rate first, since fps is a divisor here. Durations are in 100-ns units,
// cut to whole ones: 30 fps gives 333333, 25 fps gives 400000. Both running times start again at
// zero.
void CMfWriter::SetVideoFields(int32_t w, int32_t h, int32_t profile, int32_t hardware, double fps) {
  width = w;
  height = h;
  h264Profile = profile;
  hardwareEncoding = hardware;
  framesPerSecond = fps;
  frameRateNumerator = static_cast<int32_t>(fps * 1000);
  frameDuration = static_cast<uint64_t>(1e7 / fps);
  frameBuffer.assign(static_cast<size_t>(w) * h * 4, 0);
  videoTime = 0;
  audioTime = 0;
}

void CMfWriter::Hook(MfSinkWriter* writer) {
  if (!cell_) cell_ = std::make_shared<MfWriterCell>(MfWriterCell{this});
  std::shared_ptr<MfWriterCell> cell = cell_;
  writer->beforeFinalize = [cell, writer] {
    // FlushRing writes to the owner's current sinkWriter, so a writer created through another
    // pointer must not trigger it: the sound would go into the wrong file.
    if (cell->writer && cell->writer->sinkWriter == writer) cell->writer->FlushRing();
  };
}

// Unfragmented files use the muxer's defaults. Fragmented ones get an empty index at the start and
// then fragments that begin at key frames or after one second (1000000 microseconds), so the file
// does not depend on an index written at the end.
int32_t CMfWriter::BeginMp4(qx::avout::OutputFile* out) const {
  if (!fragmented) return out->Begin();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+empty_moov+default_base_moof+frag_keyframe", 0);
  av_dict_set(&options, "frag_duration", "1000000", 0);
  // Fragments carry no edit list: shifting every time by the sound
  // encoder's priming would hold the first picture that much longer. The
  // pictures keep their exact times; the sound's priming plays at its start.
  av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
  const int r = out->Begin(&options);
  av_dict_free(&options);
  return r;
}

int32_t CMfWriter::CreateAudioWriter(const char* path, MfSinkWriter** writer, uint32_t* audioStream) {
  if (!writer) return AVERROR(EINVAL);
  *writer = nullptr;
  if (audioRate <= 0 || audioChannels < 1 || audioChannels > 2) return AVERROR(EINVAL);
  auto impl = std::make_unique<MfSinkWriter::Impl>();
  int r = impl->out.Open(path, nullptr, "ipod");
  if (r >= 0) r = impl->OpenSound(audioRate, audioChannels, aacBitRate);
  if (r >= 0) r = impl->out.Begin();
  if (r < 0) return r;
  // The sound is the only stream added, hence number 0. videoNumber stays -1, so no feeder starts.
  impl->audioNumber = 0;
  *writer = new MfSinkWriter(std::move(impl));
  if (audioStream) *audioStream = 0;
  Hook(*writer);
  return kMfOk;
}

int32_t CMfWriter::CreateVideoWriter(const char* path, MfSinkWriter** writer, uint32_t* videoStream, int32_t quality) {
  if (!writer) return AVERROR(EINVAL);
  *writer = nullptr;
  if (!ValidPictureSize(width, height) || !ValidFps(framesPerSecond)) return AVERROR(EINVAL);
  auto impl = std::make_unique<MfSinkWriter::Impl>();
  int r = impl->out.Open(path, nullptr, "mp4");
  if (r >= 0) r = impl->OpenVideo(width, height, framesPerSecond, VideoBitRate(quality), h264Profile, hardwareEncoding);
  if (r >= 0) r = BeginMp4(&impl->out);
  // The unique_ptr releases the file and encoders opened so far, and the caller's pointer is
  // already null.
  if (r < 0) return r;
  impl->videoNumber = 0;
  *writer = new MfSinkWriter(std::move(impl));
  if (videoStream) *videoStream = 0;
  return kMfOk;
}

int32_t CMfWriter::CreateVideoAudioWriter(const char* path, MfSinkWriter** writer, uint32_t* videoStream,
                                          uint32_t* audioStream, int32_t quality) {
  if (!writer) return AVERROR(EINVAL);
  *writer = nullptr;
  if (!ValidPictureSize(width, height) || !ValidFps(framesPerSecond) || audioRate <= 0 || audioChannels < 1 ||
      audioChannels > 2)
    return AVERROR(EINVAL);
  auto impl = std::make_unique<MfSinkWriter::Impl>();
  int r = impl->out.Open(path, nullptr, "mp4");
  if (r >= 0) r = impl->OpenVideo(width, height, framesPerSecond, VideoBitRate(quality), h264Profile, hardwareEncoding);
  if (r >= 0) r = impl->OpenSound(audioRate, audioChannels, aacBitRate);
  if (r >= 0) r = BeginMp4(&impl->out);
  if (r < 0) return r;
  // The numbers follow the order in which the streams were opened above, video and then sound; the
  // two must change together.
  impl->videoNumber = 0;
  impl->audioNumber = 1;
  *writer = new MfSinkWriter(std::move(impl));
  if (videoStream) *videoStream = 0;
  if (audioStream) *audioStream = 1;
  Hook(*writer);
  return kMfOk;
}

// Returns 1 or 0, unlike the Create methods, which return error codes. The ring is emptied so that
// sound left from an earlier file does not enter this one.
int32_t CMfWriter::OpenAudio(const char* path, int32_t rate, int32_t channels, int32_t bitRate) {
  audioRate = NormaliseRate(rate);
  audioChannels = NormaliseChannels(channels);
  aacBitRate = NormaliseAacBitRate(bitRate);
  audioTime = 0;
  if (CreateAudioWriter(path, &sinkWriter, &audioStreamIndex) < 0) return 0;
  pcmRing.Reset();
  return 1;
}

int32_t CMfWriter::OpenVideo(const char* path, int32_t quality, int32_t w, int32_t h, int32_t profile, int32_t hardware,
                             double fps) {
  if (!ValidPictureSize(w, h) || !ValidFps(fps)) return 0;
  SetVideoFields(w, h, profile, hardware, fps);
  return CreateVideoWriter(path, &sinkWriter, &videoStreamIndex, quality) < 0 ? 0 : 1;
}

int32_t CMfWriter::Open(double fps, const char* path, int32_t quality, int32_t w, int32_t h, int32_t rate,
                        int32_t channels, int32_t blockBytes, int32_t bitRate, int32_t profile, int32_t hardware) {
  if (!ValidPictureSize(w, h) || !ValidFps(fps)) return 0;
  SetVideoFields(w, h, profile, hardware, fps);
  audioRate = NormaliseRate(rate);
  audioChannels = NormaliseChannels(channels);
  aacBitRate = NormaliseAacBitRate(bitRate);
  audioBlockBytes = blockBytes;
  // In floating point: a block shorter than a second still has a duration.
  audioBlockDuration = static_cast<uint64_t>(static_cast<double>(blockBytes) / (audioRate * audioChannels * 2) * 1e7);
  if (CreateVideoAudioWriter(path, &sinkWriter, &videoStreamIndex, &audioStreamIndex, quality) < 0) return 0;
  pcmRing.Reset();
  return 1;
}

// Expects a YV12 picture of the current size and converts it when the stream was opened for NV12.
// The time is read but not advanced; that is left to the caller. At the largest size allowed the
// byte count still fits in 32 bits.
int32_t CMfWriter::WriteVideoSample(MfSinkWriter* writer, uint32_t stream, int64_t* time, const void* frame) {
  if (!writer || !time || !frame) return AVERROR(EINVAL);
  const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
  const uint8_t* data = static_cast<const uint8_t*>(frame);
  if (hardwareEncoding) {
    nv12_.resize(bytes);
    Yv12ToNv12(data, width, height, nv12_.data());
    data = nv12_.data();
  }
  return writer->WriteSample(stream, *time, data, static_cast<int32_t>(bytes));
}

int32_t CMfWriter::WriteAudioSample(MfSinkWriter* writer, uint32_t stream, int64_t* time, const void* pcm,
                                    int32_t bytes) {
  if (!writer || !time) return AVERROR(EINVAL);
  return writer->WriteSample(stream, *time, static_cast<const uint8_t*>(pcm), bytes);
}

// Cuts PCM of any length into blocks of 1024 samples per channel, 4096 bytes in stereo. From an
// empty ring, 10000 bytes give two blocks, and 1808 bytes stay for the next call or FlushRing. On
// a failure the rest of the input is not taken.
int32_t CMfWriter::WriteAudio(const void* pcm, int32_t bytes) {
  if (!sinkWriter || bytes < 0 || (bytes > 0 && !pcm)) return 0;
  const int32_t block = audioChannels * 2 * kAacFrameSamples;
  if (static_cast<int32_t>(audioBlockBuffer.size()) < block) audioBlockBuffer.resize(block);
  const double duration = static_cast<double>(block) / (audioRate * audioChannels * 2) * 1e7;
  const uint8_t* src = static_cast<const uint8_t*>(pcm);
  // The same thread empties the ring, so the PCM goes in as far as there is
  // room, and whole blocks come out, until all of it is through.
  while (bytes > 0 || pcmRing.GetUsed() >= block) {
    const int32_t n = std::min(bytes, pcmRing.GetFree());
    if (n > 0) {
      pcmRing.Write(src, n, kWaitInfinite);
      src += n;
      bytes -= n;
    }
    while (pcmRing.GetUsed() >= block) {
      pcmRing.Read(audioBlockBuffer.data(), block, 0);
      if (WriteAudioSample(sinkWriter, audioStreamIndex, &audioTime, audioBlockBuffer.data(), block) < 0) return 0;
      // Drops the fraction: a block at 48000 Hz lasts 213333.3 units and adds 213333. The loss
      // does not shift the sound, as only the first sample's time is used when encoding.
      audioTime += static_cast<int64_t>(duration);
    }
  }
  return 1;
}

// Writes what is left in the ring as one shorter sample. An empty ring or no writer counts as
// success.
int32_t CMfWriter::FlushRing() {
  const int32_t left = pcmRing.GetUsed();
  if (left <= 0 || !sinkWriter) return 1;
  if (static_cast<int32_t>(audioBlockBuffer.size()) < left) audioBlockBuffer.resize(left);
  const int32_t n = pcmRing.Read(audioBlockBuffer.data(), left, 0);
  if (WriteAudioSample(sinkWriter, audioStreamIndex, &audioTime, audioBlockBuffer.data(), n) < 0) return 0;
  audioTime += static_cast<int64_t>(static_cast<double>(n) / (audioRate * audioChannels * 2) * 1e7);
  return 1;
}

// Takes a 32-bit picture with its bottom row first. The time advances only after success, so a
// refused picture does not use up a frame's duration.
int32_t CMfWriter::WriteVideo(const void* rgb32) {
  if (!sinkWriter || !rgb32) return 0;
  if (sinkWriter->WriteRgb32(videoStreamIndex, videoTime, static_cast<const uint8_t*>(rgb32), 1) < 0) return 0;
  videoTime += static_cast<int64_t>(frameDuration);
  return 1;
}

// Goes round the ring and hands over the block as it is. Bytes that WriteAudio left in the ring
// would therefore come after this block.
int32_t CMfWriter::WriteAudioBlock(const void* pcm, int32_t bytes) {
  if (!sinkWriter || bytes <= 0) return 0;
  if (WriteAudioSample(sinkWriter, audioStreamIndex, &audioTime, pcm, bytes) < 0) return 0;
  audioTime += static_cast<int64_t>(static_cast<double>(bytes) / (audioRate * audioChannels * 2) * 1e7);
  return 1;
}

int32_t CMfWriter::Finish() {
  if (!sinkWriter) return 0;
  // sinkWriter must stay set during this call, because the hook compares it with the writer being
  // finalised before it flushes the ring.
  const int32_t r = sinkWriter->Finalize();
  sinkWriter->Release();
  sinkWriter = nullptr;
  frameBuffer.clear();
  frameBuffer.shrink_to_fit();
  return r >= 0 ? 1 : 0;
}
