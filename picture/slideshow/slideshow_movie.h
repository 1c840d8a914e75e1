// The slide show written as a movie: the off-line engine as the frame
// source of the movie creator's writer (picture/core/create), the
// background music as its sound, looped or not, and a movie length chosen
// by the user (the slides, the music, the shorter or the longer of them).
//
// The thread entries run on the export's worker: each sets its progress
// text, counts the show's frames, takes the movie length, sets the show's
// loop for a movie longer than the show and runs the writer's thread entry
// of its format, whose frame loop pulls the show one simulated frame period
// a frame. A stopped movie is finished and kept; a failure keeps an existing
// file and leaves no temporary one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "picture/core/create/movie_writer.h"
#include "picture/slideshow/slideshow_engine.h"

namespace qx::picture {

inline constexpr const char* kSlideMovieProgressText = "スライドショー動画ファイル作成中";
inline constexpr const char* kSlideMovieQxvText = "スライドショー動画作成中 (QXV)";
inline constexpr const char* kSlideMovieAviText = "スライドショー動画作成中 (AVI)";
inline constexpr const char* kSlideMovieMp4Text = "スライドショー動画作成中 (MP4)";
inline constexpr const char* kSlideMovieWmvText = "スライドショー動画作成中 (WMV)";
inline constexpr const char* kSlideMovieWmvPass1Text = "スライドショー動画作成中 (WMV PASS 1/2)";
inline constexpr const char* kSlideMovieWmvPass2Text = "スライドショー動画作成中 (WMV PASS 2/2)";
inline constexpr const char* kSlideMovieCodecFailedText =
    "選択されたビデオコーデックは正しく動作しません\nビデオコーデックを変更して下さい";

// Dialog 181's choice: the movie length (0 the slides, 1 the music, 2 the
// shorter, 3 the longer) and the two loop prohibitions.
struct SlideMovieChoice {
  int32_t lengthRule = 0;
  int32_t noSlideLoop = 0;
  int32_t noMusicLoop = 0;
};

// The movie's frames: slideFrames without music; with it, by the rule
// (music frames: trunc(duration x fps / 10,000,000)), then no more than the
// slides when their loop is prohibited. Music of unknown length (0) counts
// as the slides.
int32_t SlideMovieFrameCount(int32_t slideFrames, const SlideMovieChoice& choice, bool music, int64_t durationHns,
                             double fps);

// The music's length in 100-ns units: its decoder's when it has sound that
// decodes, else the file's duration as the general reader sees it; 0 when
// neither knows.
int64_t SlideMusicDuration(const std::string& path);

// The background music as a movie's sound: started again from its beginning
// once restartMargin seconds before its end have been taken (or when it
// runs out), unless its loop is prohibited; then the sound track ends
// there. Music that gives nothing at all leaves a silent track.
class LoopingMusicSound : public MovieSound {
 public:
  LoopingMusicSound(std::string path, int64_t durationHns, double restartMargin, bool noLoop);
  bool Start(int32_t rate, int32_t channels, int32_t bits) override;
  int32_t Fetch(void* buffer, int32_t bytes) override;
  bool Ended() override;
  void Wait(uint32_t timeoutMs) override;
  bool EndsTrack() const override { return playedOut_; }
  // The times the music was started from its beginning again.
  int32_t Restarts() const { return restarts_; }

 private:
  bool Open();
  // The end of one play: again from the beginning, or silence.
  void PlayEnded();

  std::string path_;
  double restartAt_ = 0;  // seconds taken of one play before it restarts; 0 only at its end
  bool noLoop_ = false;
  std::unique_ptr<MovieSound> music_;
  int32_t rate_ = 0, channels_ = 0, bits_ = 0;
  double bytesPerSecond_ = 0, played_ = 0, halfFrame_ = 0;
  int32_t restarts_ = 0;
  bool playedOut_ = false;  // played to its end with the loop prohibited
};

// What an export hands its worker.
struct SlideMovieRequest {
  MovieFormat format = MovieFormat::kQxv;
  std::string path;
  // Background music on; the music file that opened (empty: none did, the
  // movie gets a silent track) and its length (0: the worker takes it).
  bool music = false;
  std::string musicPath;
  int64_t musicDurationHns = 0;
  SlideMovieChoice choice;
  SlideShowOptions options;
  MovieOutputSettings settings;
  uint32_t seed = 1;
};

// The show as a movie's frames: frame 0 starts the off-line engine (again,
// for the second WMV pass: from the first slide), every frame runs the
// simulated clock to the next frame period and hands the output frame on
// with its rows reversed. The progress goes by the clock, 0..65536.
class SlideShowMovieFrames : public MovieFrameSource {
 public:
  SlideShowMovieFrames(SlideShowEngine& engine, int32_t frames, uint32_t seed, CreatorProgress* progress);
  ~SlideShowMovieFrames() override;
  int32_t FrameCount() const override { return frames_; }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override;

 private:
  void Restart();

  SlideShowEngine& engine_;
  int32_t frames_;
  uint32_t seed_;
  CreatorProgress* progress_;
  bool started_ = false;
  int64_t iteration_ = 0;
};

// One export on its worker thread.
class SlideMovieRun {
 public:
  SlideMovieRun(SlideHost& host, const SlideMovieRequest& request, CreatorProgress& progress);
  ~SlideMovieRun();

  // Runs the format's thread entry.
  MovieWriteResult Run();
  MovieWriteResult Result() const { return result_; }
  // The message to show after the run (empty when there is none).
  const char* FailureText() const;

  // After the start of a thread: the show's frames S and the movie's F.
  int32_t SlideFrames() const { return slideFrames_; }
  int32_t MovieFrames() const { return movieFrames_; }

  friend int32_t SlideShowQxvThread(SlideMovieRun& run);
  friend int32_t SlideShowAviThread(SlideMovieRun& run);
  friend int32_t SlideShowMp4Thread(SlideMovieRun& run);
  friend int32_t SlideShowWmvThread(SlideMovieRun& run);
  friend int32_t SlideShowWmvPass(SlideMovieRun& run, int32_t pass);
  friend int32_t SlideShowWmvOnePass(SlideMovieRun& run);

  class Progress;

 private:
  // The start every thread shares: its text, the counts, the show's loop,
  // the writer; then its end: the engine freed, the loop given back.
  MovieWriter& Begin(const char* text);
  int32_t End(int32_t code);

  SlideHost& host_;
  SlideMovieRequest request_;
  CreatorProgress* outer_ = nullptr;
  std::unique_ptr<Progress> progress_;
  SlideShowEngine engine_;
  std::unique_ptr<SlideShowMovieFrames> frames_;
  std::unique_ptr<MovieWriter> writer_;
  bool savedLoop_ = false;
  int32_t slideFrames_ = 0, movieFrames_ = 0;
  MovieWriteResult result_ = MovieWriteResult::kStopped;
};

// The thread entries (0 written, -1 stopped or failed).
int32_t SlideShowQxvThread(SlideMovieRun& run);
int32_t SlideShowAviThread(SlideMovieRun& run);
int32_t SlideShowMp4Thread(SlideMovieRun& run);
int32_t SlideShowWmvThread(SlideMovieRun& run);
// The WMV forms: pass 0 (analysis) or 1 (writing) of two, or one pass.
int32_t SlideShowWmvPass(SlideMovieRun& run, int32_t pass);
int32_t SlideShowWmvOnePass(SlideMovieRun& run);

}  // namespace qx::picture
