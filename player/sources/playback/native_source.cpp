#include "player/sources/playback/native_source.h"

#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "player/sources/playback/program_clock.h"

namespace qx::player {

namespace {

// The engine's output picture format for 32-bit pixels with rows top-down.
constexpr int32_t kTopDownRgb32 = 3;

}  // namespace

CNativeSource::CNativeSource() : clock_(ProgramMovieClock()) {}

CNativeSource::~CNativeSource() {
  Close();
}

int32_t CNativeSource::Open(const std::string& path, CQue* queue, CRingBuffer* ring, int32_t peer) {
  Close();
  queue_ = queue;
  ring_ = ring;
  if (peer) return 0;
  if (!IsQxvFile(path.c_str())) return 0;
  if (movie.OpenRead(0, 0, path.c_str(), kTopDownRgb32, 0) != 0) return 0;
  if (movie.FindVideoStream() < 0 || !movie.VideoFormat()) {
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
  playing = 1;
  movie.SetPlaybackClock(&clock_);
  if (!movie.StartPlayback(queue_, ring_, 1, kTopDownRgb32, -1, -1, -1, 0, 0)) playing = 0;
}

void CNativeSource::Stop() {
  if (playing) movie.StopPlayback();
  playing = 0;
}

void CNativeSource::Close() {
  Stop();
  if (isOpen) movie.Close();
  isOpen = 0;
}

double CNativeSource::GetPosition() const {
  return static_cast<int64_t>(double(movie.VideoIndex()) * movie.MicroSecPerFrame() * 0.001) * 0.001;
}

void DeleteNativeSource(CNativeSource* source) {
  delete source;
}

}  // namespace qx::player
