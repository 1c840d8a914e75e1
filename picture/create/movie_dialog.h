// Dialog 216 "動画ファイルの作成": the movie creator of command kCreateMovie. The
// chosen pages become the frames of a movie of one size and rate, letterboxed
// in black, with a sound track from a sound file or silence; the frames are
// previewed and played as a test, and OK writes the movie as QXV, WMV, AVI
// or MP4 on the writer thread (picture/core/create/movie_writer.h) under the
// progress dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/avout/wmv_writer.h"
#include "picture/core/create/movie_writer.h"
#include "picture/ui/movie_output.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::picture {

class CDreampaintboxDoc;
class PictureDocument;

inline constexpr int kIddMakeMovie = 216;
inline constexpr int kIdcMovieFrame = 1101, kIdcMovieFrameSpin = 1102;
inline constexpr int kIdcMovieItemLabel = 1167, kIdcMoviePageLabel = 1017;
inline constexpr int kIdcMovieFrameCount = 1165;
inline constexpr int kIdcMovieInput = 1042;
inline constexpr int kIdcMovieWidth = 1104, kIdcMovieWidthSpin = 1105;
inline constexpr int kIdcMovieHeight = 1107, kIdcMovieHeightSpin = 1108;
inline constexpr int kIdcMovieRate = 1062;
inline constexpr int kIdcMovieSound = 1219;
inline constexpr int kIdcMovieSoundPath = 1215, kIdcMovieSoundBrowse = 1216;
inline constexpr int kIdcMoviePlayTest = 1061;
// After a spin change: the frame number applied.
inline constexpr uint32_t kWmApplyMovieFrame = qxui::kWmApp + 21;

inline constexpr const char* kMovieBadSoundText = "正しいオーディオファイルを指定して下さい";
inline constexpr const char* kMovieUnsupportedSoundText = "指定されたオーディオファイルはサポートされません";
inline constexpr const char* kMovieCannotWriteText = "出力ファイルに書き込めません";

class CDlgMakeMovie : public qxui::Dialog {
 public:
  // source outlives the dialog; settings: the writers' stored settings;
  // noSmoothing: scale with nearest neighbour.
  CDlgMakeMovie(CreatorSource& source, int32_t choice, int32_t noSmoothing, const MovieOutputSettings& settings,
                qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // Frame index as width x height pixels, rows bottom-up (the writers').
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out);

  int32_t FrameCount() const { return frames_.FrameCount(); }
  int32_t ShownFrame() const { return shownFrame_; }
  bool PlayTestRunning() const { return playing_; }
  int32_t PlayPosition() const { return playPos_; }
  double PreviewScale() const { return scale_; }
  // The preview bitmap as last built (frame over the hatch).
  const qxui::Canvas& PreviewPicture() const { return preview_; }
  // What the last OK wrote, and its outcome.
  const MovieJob& Job() const { return job_; }
  MovieWriteResult Result() const { return result_; }
  // The filter index the save dialog offers first (kept for the run).
  static int LastFilterIndex();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnTimer(int id) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void ShowFrameLabels(int32_t frame);
  void ApplyFrame();
  void BuildPreview();
  void RedrawPreview();
  void TogglePlayTest();
  void EnableControls();
  uint32_t PlayIntervalMs() const;
  // OK steps 2 to 7: false leaves the dialog open.
  bool CheckSound();
  bool ChooseOutput(std::string* path, MovieFormat* format);

  ChoiceMovieFrames frames_;
  MovieOutputSettings settings_;
  CWmvWriter wmvWriter_;  // the WMV threads' writer
  MovieJob job_;
  MovieWriteResult result_ = MovieWriteResult::kStopped;
  double scale_ = 1.0;
  bool rebuild_ = true;
  bool initialised_ = false;
  bool playing_ = false;
  int32_t playPos_ = 0;
  int32_t shownFrame_ = 0;
  qxui::Canvas preview_;
  int previewBoxWidth_ = 320, previewBoxHeight_ = 240;
  // exchanged values
  int frame_ = 0, width_ = 1, height_ = 1, sound_ = 0;
  double fps_ = 29.97;
  std::string soundPath_;
};

// The movie writers' stored settings of the document's program.
MovieOutputSettings DocumentMovieSettings(PictureDocument& doc);

// Runs the creator on the document's frame choice (command kCreateMovie).
void RunMovieCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
