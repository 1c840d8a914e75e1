/*
 * Plays a QXV movie into the caller's queue and ring, either straight from the reader or with a
 * transcoder between the reader and the queue. Until Open has succeeded, Play, StartTranscoder and
 * GetPicture return without doing anything. Play chooses the reader's destination and pixel format
 * from transcoder_, so a transcoder added during playback takes effect through a stop and a new
 * Play. restartPending_ tells that next Play to start the transcoder's thread.
 */
#include "player/sources/playback/native_source.h"

#include <cstring>

#include "engine/media/qxv/qxv_format.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/scale.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "player/sources/playback/program_clock.h"

namespace qx::player {

namespace {

// The engine's output picture formats: 32-bit pixels with rows top-down,
// contiguous I420 (codec YUV) top-down.
constexpr int32_t kTopDownRgb32 = 3;
constexpr int32_t kPlanarI420 = 1;

}  // namespace

CNativeSource::CNativeSource() : clock_(ProgramMovieClock()) {}

CNativeSource::~CNativeSource() {
  Close();
}

int32_t CNativeSource::Open(const std::string& path, CQue* queue, CRingBuffer* ring, int32_t peer) {
  Close();
  queue_ = queue;
  ring_ = ring;
  restartPending_ = 0;
  (void)peer;  // a peer's playback differs only once a transcoder is started
  if (!IsQxvFile(path.c_str())) return 0;
  if (movie.OpenRead(0, 0, path.c_str(), kTopDownRgb32, 0) != 0) return 0;
  if (movie.FindVideoStream() < 0 || !movie.VideoFormat()) {
    // Closed directly because isOpen is still 0, and Close() would skip the movie.
    movie.Close();
    return 0;
  }
  const int32_t result = movie.AudioFormat() ? 3 : 1;
  duration = movie.GetFileDuration();
  if (const WaveFormatEx* wf = movie.AudioFormat()) {
    audioFormat = *wf;
  } else {
    audioFormat = WaveFormatEx{};
    audioFormat.wFormatTag = 1;
    audioFormat.wBitsPerSample = 16;
  }
  videoFormat = *movie.VideoFormat();
  formatTag = audioFormat.wFormatTag;
  fourcc = videoFormat.biCompression;
  isOpen = 1;
  return result;
}

void CNativeSource::Play() {
  if (!isOpen) return;
  // Whatever an earlier playback left is dropped, each record freed.
  if (queue_) {
    while (queue_->GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(queue_->Pop(0)));
  }
  if (ring_) ring_->Reset();
  // Comes after the queue is drained: the transcoder puts its output in the same queue, and a
  // later drain would throw away fresh pictures.
  if (transcoder_ && restartPending_) {
    transcoder_->Start(queue_);
    restartPending_ = 0;
  }
  playing = 1;
  movie.Playback().SetPlaybackClock(&clock_);
  CQue* frames = transcoder_ ? transcoder_->Input() : queue_;
  const int32_t format = transcoder_ && planarInput_ ? kPlanarI420 : kTopDownRgb32;
  if (!movie.Playback().StartPlayback(frames, ring_, 1, format, -1, -1, -1, 0, 0)) playing = 0;
}

void CNativeSource::Stop() {
  if (playing) movie.Playback().StopPlayback();
  // Tested apart from playing, since the transcoder can be running although StartPlayback failed
  // and set playing back to 0.
  if (transcoder_ && (transcoder_->Running() || transcoder_->Stalled())) {
    transcoder_->Stop();
    restartPending_ = 1;
  }
  playing = 0;
}

int32_t CNativeSource::StartTranscoder(int32_t codecType, int32_t quality, int32_t height, int32_t rateLimit) {
  if (!isOpen) return 0;
  StopTranscoder();
  // Init is told this layout and Play picks the reader's output format by the same flag, so the
  // two must agree.
  planarInput_ = fourcc == QxvFourCC(0) || fourcc == QxvFourCC(4) ? 0 : 1;
  auto t = std::make_unique<SlotTranscoder>();
  // On failure the source is left without a transcoder, as the former one is already gone.
  if (!t->Init(videoFormat.biWidth, std::abs(videoFormat.biHeight), codecType, quality, height, planarInput_)) return 0;
  t->SetRateLimit(rateLimit);
  transcoder_ = std::move(t);
  // The thread starts with the playback (at once when it runs already).
  restartPending_ = 1;
  if (playing) {
    movie.Playback().StopPlayback();
    playing = 0;
    Play();
  }
  return 1;
}

void CNativeSource::StopTranscoder() {
  if (!transcoder_) return;
  transcoder_->Stop();
  transcoder_.reset();
  restartPending_ = 0;
}

int32_t CNativeSource::GetPicture(uint32_t* out) {
  if (!isOpen || !out) return 0;
  if (!transcoder_) return movie.GetFrame(out);
  const int32_t w = videoFormat.biWidth, h = std::abs(videoFormat.biHeight);
  if (w <= 0 || h <= 0) return 0;
  const size_t bytes = size_t(w) * size_t(h) * 4;
  picture_.resize(bytes);
  // The reader's own format decides here, not planarInput_, which StartTranscoder may set well
  // before the next Play.
  if (movie.OutputFormat() == kPlanarI420) {
    // The reader gives the transcoder planar pictures.
    planar_.resize(bytes);
    if (!movie.GetFrame(planar_.data())) return 0;
    const uint8_t* y = planar_.data();
    // For 640 by 480 the Y plane takes 307200 bytes, so U starts there and V 76800 bytes later, at
    // 384000.
    const uint8_t* u = y + size_t(w) * size_t(h);
    const uint8_t* v = u + size_t(w / 2) * size_t(h / 2);
    ConvertPlanar420ToRgb32Banded(y, u, v, picture_.data(), w, h, w, h, 0);
  } else if (!movie.GetFrame(picture_.data())) {
    return 0;
  }
  const int32_t ow = transcoder_->Width(), oh = transcoder_->Height();
  if (ow == w && oh == h) {
    std::memcpy(out, picture_.data(), bytes);
  } else {
    ResizeRgb32(picture_.data(), w, h, reinterpret_cast<uint8_t*>(out), ow, oh);
  }
  return 1;
}

// Also runs from Open and the destructor on a source that was never opened, so each step tests its
// own state. Playback stops before the movie under it is closed.
void CNativeSource::Close() {
  Stop();
  StopTranscoder();
  if (isOpen) movie.Close();
  isOpen = 0;
}

double CNativeSource::GetPosition() const {
  // The cast cuts to whole milliseconds: frame 100 at 33367 us is 3336.7 ms, which gives 3.336 s.
  return static_cast<int64_t>(double(movie.VideoIndex()) * movie.MicroSecPerFrame() * 0.001) * 0.001;
}

void DeleteNativeSource(CNativeSource* source) {
  delete source;
}

}  // namespace qx::player
