/*
 * Turns a slide show into a movie: a run prepares the show's engine, settles the number of frames
 * and hands the writer two sources to pull from, one for pictures and one for sound. A thread
 * entry goes through Begin, the writer's entry for the format and End, in that order, because
 * Begin creates the writer and End takes its result and restores the engine. The picture source
 * moves the engine's clock on as it is pulled, so frames have to be asked for in order from 0. The
 * sound source wraps one play of the music at a time and opens it again when that play is over.
 */
#include "picture/slideshow/slideshow_movie.h"

#include <algorithm>
#include <cmath>

#include "engine/media/av/av_source.h"
#include "engine/media/io/media_source.h"

namespace qx::picture {

namespace {

// The part of the music not played before it starts again: the writers
// taking one block at a time (QXV, MP4) stop 0.2 s before its end, those
// taking 0.1 s at a time (AVI, WMV) 0.1 s before.
double RestartMargin(MovieFormat format) {
  return format == MovieFormat::kQxv || format == MovieFormat::kMp4 ? 0.2 : 0.1;
}

}  // namespace

int32_t SlideMovieFrameCount(int32_t slideFrames, const SlideMovieChoice& choice, bool music, int64_t durationHns,
                             double fps) {
  if (!music) return slideFrames;
  // A track of 10.5 s is 105,000,000 units, which at 30 fps gives 315 frames. The clamp comes
  // before the cast because converting a double outside the range of int32_t is undefined.
  const int32_t musicFrames =
      durationHns > 0 ? int32_t(std::clamp(std::trunc(double(durationHns) * fps / 10000000.0), 0.0, 2147483647.0))
                      : slideFrames;
  int32_t frames = slideFrames;
  switch (choice.lengthRule) {
    case 1: frames = musicFrames; break;
    case 2: frames = std::min(slideFrames, musicFrames); break;
    case 3: frames = std::max(slideFrames, musicFrames); break;
    default: break;
  }
  // Applied after the rule, so it also limits rules 1 and 3: 300 slide frames and 450 music frames
  // give 300 here. It can only shorten the movie.
  if (choice.noSlideLoop && slideFrames < frames) frames = slideFrames;
  return frames;
}

int64_t SlideMusicDuration(const std::string& path) {
  std::unique_ptr<MediaSource> s = MediaSource::Open(path.c_str(), MediaOpen::kSound);
  MediaAudioFacts facts;
  if (s && s->Audio(&facts)) {
    const double seconds = s->Duration();
    // Zero, infinite or NaN seconds fall through to the general reader instead of reaching the
    // cast.
    if (std::isfinite(seconds) && seconds > 0) return int64_t(seconds * 10000000.0);
  }
  return GetMediaDuration(path.c_str());
}

// ---- The music

LoopingMusicSound::LoopingMusicSound(std::string path, int64_t durationHns, double restartMargin, bool noLoop)
    : path_(std::move(path)), noLoop_(noLoop) {
  // A track of 5 s with a margin of 0.1 restarts at 4.9 s. An unknown length, or one within the
  // margin, gives 0, which Fetch takes as no early restart.
  restartAt_ = std::max(0.0, double(durationHns) / 10000000.0 - restartMargin);
}

// Opens one play in the format that Start stored, so Start has to come first. A failure leaves
// music_ null; Ended then reports true and Fetch gives 0 bytes.
bool LoopingMusicSound::Open() {
  played_ = 0;
  music_ = OpenMovieSound(path_);
  if (music_ && !music_->Start(rate_, channels_, bits_)) music_.reset();
  return music_ != nullptr;
}

bool LoopingMusicSound::Start(int32_t rate, int32_t channels, int32_t bits) {
  rate_ = rate;
  channels_ = channels;
  bits_ = bits;
  // 44,100 Hz with 2 channels of 16 bits gives 176,400 bytes a second. Fetch divides by this
  // value, which is why nothing is opened unless it is above 0.
  bytesPerSecond_ = double(rate) * channels * bits / 8.0;
  halfFrame_ = rate > 0 ? 0.5 / rate : 0;
  return bytesPerSecond_ > 0 && Open();
}

void LoopingMusicSound::PlayEnded() {
  if (noLoop_) {
    music_.reset();
    playedOut_ = true;
    return;
  }
  ++restarts_;
  // If this fails, Fetch gives nothing more, but playedOut_ stays false, so EndsTrack does not end
  // the track.
  Open();
}

int32_t LoopingMusicSound::Fetch(void* buffer, int32_t bytes) {
  if (!music_) return 0;
  const int32_t got = music_->Fetch(buffer, bytes);
  if (got > 0) {
    // A chunk shorter than asked for also counts as the end of the play. Its bytes are still
    // returned, and the next Fetch reads from the reopened music.
    played_ += double(got) / bytesPerSecond_;
    // Within half a sample frame: 49 chunks of 0.1 s reach 4.9 s.
    if (got < bytes || (restartAt_ > 0 && played_ + halfFrame_ >= restartAt_)) PlayEnded();
    return got;
  }
  if (!music_->Ended()) return 0;
  // A play that gave nothing at all would never give anything: silence.
  if (played_ <= 0) {
    // Bypasses PlayEnded, which would reopen empty music again and again. playedOut_ stays false
    // here too.
    music_.reset();
    return 0;
  }
  PlayEnded();
  return 0;
}

bool LoopingMusicSound::Ended() {
  return music_ == nullptr;
}

void LoopingMusicSound::Wait(uint32_t timeoutMs) {
  if (music_) music_->Wait(timeoutMs);
}

// ---- The frames

SlideShowMovieFrames::SlideShowMovieFrames(SlideShowEngine& engine, int32_t frames, uint32_t seed,
                                           CreatorProgress* progress)
    : engine_(engine), frames_(std::max(frames, 0)), seed_(seed), progress_(progress) {}

SlideShowMovieFrames::~SlideShowMovieFrames() {
  if (started_) engine_.EndSlideShowOutput();
}

// Ends a running show before starting the next and hands in the same seed each time. Clearing
// iteration_ lets the progress of a second pass begin at 0 again.
void SlideShowMovieFrames::Restart() {
  if (started_) engine_.EndSlideShowOutput();
  engine_.BuildStepAssignment(seed_);
  started_ = engine_.StartSlideShowOutput();
  iteration_ = 0;
}

void SlideShowMovieFrames::RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) {
  // The index matters only when it is 0; other calls give whatever comes next on the clock. A
  // start that failed is tried again at the next frame.
  if (index == 0 || !started_) Restart();
  const size_t w = size_t(std::max(width, 0)), h = size_t(std::max(height, 0));
  // The copy at the end uses the requested width as the row length of outputFrame, so a different
  // size must not get that far. The frame becomes opaque black and the clock stands still.
  if (!started_ || engine_.Width() != width || engine_.Height() != height) {
    std::fill_n(out, w * h, 0xFF000000u);
    return;
  }
  // The simulated clock up to the next frame period: one millisecond an
  // iteration, a frame each time the accumulator reaches the period.
  const double p = engine_.msPerFrame;
  // With a period of 33.4 ms and an accumulator of 0, the first frame takes 34 iterations and
  // leaves 0.6; the second takes 33 and leaves 0.2. Carrying the remainder keeps the frames from
  // drifting off the period.
  do {
    ++iteration_;
    engine_.accumulator += 1.0;
  } while (engine_.accumulator < p);
  engine_.StepSlideShowOutput();
  engine_.accumulator -= p;
  if (progress_) {
    // 300 frames of 40 ms make 12,000 iterations, so iteration 3,000 gives position 16,384. The
    // minimum of 1 avoids dividing by zero, and the cap is needed because whole iterations can run
    // slightly past the truncated total.
    const double m = std::max(1.0, std::trunc(double(frames_) * p));
    progress_->SetPos(int32_t(std::min(65536.0, std::trunc(double(iteration_) / m * 65536.0))));
  }
  const uint32_t* frame = engine_.outputFrame.data();
  for (size_t y = 0; y < h; ++y) std::copy_n(frame + y * w, w, out + (h - 1 - y) * w);
}

// ---- The run

// The progress as the writer's skeleton sees it: its range and positions
// are the frames', which the show's clock replaces.
class SlideMovieRun::Progress : public CreatorProgress {
 public:
  explicit Progress(CreatorProgress& p) : p_(p) {}
  bool Stopped() const override { return p_.Stopped(); }
  void SetRange(int32_t) override {}
  void SetPos(int32_t) override {}
  void SetText(const std::string& text) override { p_.SetText(text); }

 private:
  CreatorProgress& p_;
};

SlideMovieRun::SlideMovieRun(SlideHost& host, const SlideMovieRequest& request, CreatorProgress& progress)
    : host_(host), request_(request), engine_(host) {
  progress_ = std::make_unique<Progress>(progress);
  outer_ = &progress;
}

SlideMovieRun::~SlideMovieRun() = default;

MovieWriter& SlideMovieRun::Begin(const char* text) {
  outer_->SetRange(65536);
  outer_->SetText(text);
  // The options go in before the step assignment, and both before the frames are counted.
  engine_.options = request_.options;
  engine_.BuildStepAssignment(request_.seed);
  slideFrames_ = engine_.SlideShowFrameCount();
  const SlideShowSettings& settings = host_.Settings();
  const double fps = SlideShowEngine::FrameRate(settings);
  const bool musicFound = request_.music && !request_.musicPath.empty();
  // request_ is the run's own copy, so the length found here also serves the sound factory below.
  if (musicFound && request_.musicDurationHns <= 0) request_.musicDurationHns = SlideMusicDuration(request_.musicPath);
  movieFrames_ = SlideMovieFrameCount(slideFrames_, request_.choice, musicFound, request_.musicDurationHns, fps);
  // The slides repeat to fill a movie longer than the show.
  savedLoop_ = engine_.options.loop;
  // This also switches the loop off when the options had it on but the slides already fill the
  // movie.
  engine_.options.loop = slideFrames_ < movieFrames_;
  engine_.keepTransparency = request_.format == MovieFormat::kQxv;
  // The frames report to the caller's progress directly, while the writer gets the wrapper that
  // drops positions, so only one of them moves the bar.
  frames_ = std::make_unique<SlideShowMovieFrames>(engine_, movieFrames_, request_.seed, outer_);

  MovieJob job;
  job.format = request_.format;
  job.path = request_.path;
  job.width = std::clamp(settings.outputWidth, 1, 9999);
  job.height = std::clamp(settings.outputHeight, 1, 9999);
  job.fps = fps;
  job.sound = request_.music;
  job.settings = request_.settings;
  job.keepStopped = true;
  job.wmvPassTexts[0] = kSlideMovieWmvPass1Text;
  job.wmvPassTexts[1] = kSlideMovieWmvPass2Text;
  MovieSoundFactory sound;
  if (musicFound) {
    const std::string path = request_.musicPath;
    const int64_t duration = request_.musicDurationHns;
    const double margin = RestartMargin(request_.format);
    const bool noLoop = request_.choice.noMusicLoop != 0;
    // Copies are captured, and each call makes a new sound that begins at the start of the music.
    sound = [path, duration, margin, noLoop]() -> std::unique_ptr<MovieSound> {
      return std::make_unique<LoopingMusicSound>(path, duration, margin, noLoop);
    };
  }
  writer_ = std::make_unique<MovieWriter>(job, *frames_, std::move(sound), *progress_);
  return *writer_;
}

int32_t SlideMovieRun::End(int32_t code) {
  // Destroying the frames ends the engine's output before its settings are put back. The writer
  // was given these frames, so from here on only its result is read.
  frames_.reset();
  engine_.keepTransparency = false;
  engine_.options.loop = savedLoop_;
  result_ = writer_->Result();
  return code;
}

// The entries' return codes are dropped; the outcome is what End stored in result_.
MovieWriteResult SlideMovieRun::Run() {
  switch (request_.format) {
    case MovieFormat::kQxv: SlideShowQxvThread(*this); break;
    case MovieFormat::kWmv: SlideShowWmvThread(*this); break;
    case MovieFormat::kAvi: SlideShowAviThread(*this); break;
    case MovieFormat::kMp4: SlideShowMp4Thread(*this); break;
  }
  return result_;
}

const char* SlideMovieRun::FailureText() const {
  switch (result_) {
    case MovieWriteResult::kOpenFailed:
      return request_.format == MovieFormat::kAvi || request_.format == MovieFormat::kWmv ? kSlideMovieCodecFailedText
                                                                                          : kMovieOpenFailedText;
    case MovieWriteResult::kWriteFailed: return kMovieWriteFailedText;
    default: return "";
  }
}

int32_t SlideShowQxvThread(SlideMovieRun& run) {
  return run.End(MovieWriter::WriteQxvThread(run.Begin(kSlideMovieQxvText)));
}

int32_t SlideShowAviThread(SlideMovieRun& run) {
  return run.End(MovieWriter::WriteAviThread(run.Begin(kSlideMovieAviText)));
}

int32_t SlideShowMp4Thread(SlideMovieRun& run) {
  return run.End(MovieWriter::WriteMp4Thread(run.Begin(kSlideMovieMp4Text)));
}

int32_t SlideShowWmvThread(SlideMovieRun& run) {
  // Begin has to run first, since both callbacks use the writer it creates.
  MovieWriter& w = run.Begin(kSlideMovieWmvText);
  return run.End(MovieWriter::WriteWmvThread(
      w, [&run](int32_t pass) { return SlideShowWmvPass(run, pass); }, [&run] { return SlideShowWmvOnePass(run); }));
}

// The second pass starts the show (its frame 0) and the music (the sound
// is opened again) from the beginning.
int32_t SlideShowWmvPass(SlideMovieRun& run, int32_t pass) {
  return MovieWriter::WriteWmvPass(*run.writer_, pass);
}

int32_t SlideShowWmvOnePass(SlideMovieRun& run) {
  return MovieWriter::WriteWmvOnePass(*run.writer_);
}

}  // namespace qx::picture
