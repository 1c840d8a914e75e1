// The capture tools' estimate texts, preview box, seek targets and the
// movie probe.
#include "picture/capture/capture_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "picture/capture/movie_reader.h"
#include "tests/picture/capture/capture_fixtures.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// The unit is picked from the byte count before rounding, so one byte short of 1024 x 1024 is
// still KB, though its 1023.999 prints as 1024.00. GB is the last step: 2048 GB stays in GB.
TEST(CaptureTexts, DataSizeLadder) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "データサイズ: 0B"},
      {1023, "データサイズ: 1023B"},
      {1024, "データサイズ: 1.00KB"},
      {1536, "データサイズ: 1.50KB"},
      {1024.0 * 1024 - 1, "データサイズ: 1024.00KB"},
      {1024.0 * 1024, "データサイズ: 1.00MB"},
      {1024.0 * 1024 * 1024 * 3.25, "データサイズ: 3.25GB"},
      {1024.0 * 1024 * 1024 * 2048, "データサイズ: 2048.00GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataSizeText(c.bytes), c.text) << c.bytes;
}

TEST(CaptureTexts, MovieEstimate) {
  // 2 s of 64 x 48.
  const int64_t twoSeconds = 20000000;
  // The size counts three bytes a pixel: 64 x 48 x 3 = 9216 bytes, which is 9.00KB. A single frame
  // spans no time, so the time text is dashes.
  MovieEstimate e = EstimateMovieCapture(64, 48, twoSeconds, 10, 1, 100);
  EXPECT_EQ(e.count, 1);
  EXPECT_FALSE(e.countCut);
  EXPECT_EQ(e.sizeText, "データサイズ: 9.00KB");
  EXPECT_EQ(e.timeText, "時間: ----");
  EXPECT_EQ(e.outputText, "64 x 48");

  // Scale is in percent and applies to both sides: 32 x 24 x 3 x 5 frames = 11520 bytes, or
  // 11.25KB, and 5 frames at 10 a second last 0.50 s.
  e = EstimateMovieCapture(64, 48, twoSeconds, 10, 5, 50);
  EXPECT_EQ(e.count, 5);
  EXPECT_EQ(e.sizeText, "データサイズ: 11.25KB");
  EXPECT_EQ(e.timeText, "時間: 0.50秒");
  EXPECT_EQ(e.outputText, "32 x 24");

  // More than the movie holds at the rate: cut to what 2 s give, counted
  // from the start of the movie.
  e = EstimateMovieCapture(64, 48, twoSeconds, 29.97, 1000, 100);
  EXPECT_TRUE(e.countCut);
  // 2 s x 29.97 = 59.94, cut to 59 whole frames. The time then follows the cut count: 59 / 29.97 =
  // 1.97 s, not the 1000 frames asked for.
  EXPECT_EQ(e.count, 59);
  EXPECT_EQ(e.timeText, "時間: 1.97秒");

  // Sides not rounded in the size, truncated in the output text.
  e = EstimateMovieCapture(1920, 1080, twoSeconds * 100, 30, 100, 33.3);
  EXPECT_EQ(e.outputText, "639 x 359");
  // 639.36 x 359.64 x 3 x 100 bytes gives 65.79MB; the truncated sides 639 x 359 would give
  // 65.63MB, so this line tells the two apart.
  EXPECT_EQ(e.sizeText, "データサイズ: 65.79MB");
  e = EstimateMovieCapture(1920, 1080, twoSeconds * 100, 30, 2, 10);
  EXPECT_EQ(e.sizeText, "データサイズ: 121.50KB");
  e = EstimateMovieCapture(8, 8, twoSeconds, 30, 1, 100);
  EXPECT_EQ(e.sizeText, "データサイズ: 192B");
}

// At width 503 the picture is fitted into 320 x 240 with its aspect kept, and small movies are
// enlarged to fill it. For 48 x 85 the height is the limit: 240 x 48 / 85 = 135.5, truncated to
// 135.
TEST(CaptureTexts, PreviewBoxIsComputedInDoubles) {
  EXPECT_EQ(MoviePreviewBox(1920, 1080, 503).width, 320);
  EXPECT_EQ(MoviePreviewBox(1920, 1080, 503).height, 180);
  EXPECT_EQ(MoviePreviewBox(64, 48, 503).width, 320);
  EXPECT_EQ(MoviePreviewBox(64, 48, 503).height, 240);
  EXPECT_EQ(MoviePreviewBox(48, 85, 503).width, 135);
  EXPECT_EQ(MoviePreviewBox(48, 85, 503).height, 240);
  // A wider dialog grows the box.
  EXPECT_EQ(MoviePreviewBox(64, 48, 754).width, 479);
  // The expected sides match 320 and 240 scaled by 754 / 503: 479.68 and 359.76, both truncated.
  EXPECT_EQ(MoviePreviewBox(64, 48, 754).height, 359);
}

// Steps are clamped to 0 and to the duration minus 1 ms: 1950 + 100 would be 2050, so the target
// is 1999.
TEST(CaptureTexts, SeekTargets) {
  const int32_t durationMs = 2000;
  EXPECT_EQ(SeekStepTarget(SeekStep::kFrameOn, 0, 10, durationMs), 100);
  EXPECT_EQ(SeekStepTarget(SeekStep::kFrameOn, 1950, 10, durationMs), 1999);
  // 1000 / 29.97 = 33.37 ms, truncated to whole milliseconds.
  EXPECT_EQ(SeekStepTarget(SeekStep::kFrameOn, 0, 29.97, durationMs), 33);
  EXPECT_EQ(SeekStepTarget(SeekStep::kFrameBack, 50, 10, durationMs), 0);
  EXPECT_EQ(SeekStepTarget(SeekStep::kSecondOn, 1500, 10, durationMs), 1999);
  EXPECT_EQ(SeekStepTarget(SeekStep::kSecondOn, 500, 10, durationMs), 1500);
  EXPECT_EQ(SeekStepTarget(SeekStep::kSecondBack, 500, 10, durationMs), 0);
  EXPECT_EQ(SeekStepTarget(SeekStep::kSecondBack, 1500, 10, durationMs), 500);

  float shown = 0;
  // The typed position is in seconds and the duration in 100 ns units, so 20000000 is 2 s. The
  // value shown is written back after clamping.
  EXPECT_EQ(TypedPositionTarget(1.25f, 20000000, &shown), 1250);
  EXPECT_FLOAT_EQ(shown, 1.25f);
  EXPECT_EQ(TypedPositionTarget(-3, 20000000, &shown), 0);
  EXPECT_FLOAT_EQ(shown, 0);
  // Beyond the end: the last moment, shown in whole milliseconds.
  EXPECT_EQ(TypedPositionTarget(7.5f, 20000000, &shown), 1999);
  EXPECT_FLOAT_EQ(shown, 1.999f);
}

TEST(MovieProbe, KindsAndRefusals) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("capture-probe");
  const std::string text = dir.File("notes.txt");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // anything probes it.
  std::ofstream(text) << "not a movie\n";
  const struct {
    std::string path;
    int32_t probe;
    int32_t kind;
  } cases[] = {
      {capturetest::Movie("mp4"), 1, kMovieKindMedia},
      {capturetest::Movie("avi"), 1, kMovieKindGraph},  // MJPEG goes to the graph reader
      {capturetest::Movie("mkv"), 1, kMovieKindGraph},
      {capturetest::QxvMovie(1), 1, kMovieKindEngine},  // handler "QXV0"
      {capturetest::QxvMovie(8), 1, kMovieKindEngine},  // handler "QXV4"
      {text, 0, kMovieKindGraph},
  };
  MovieCaptureReader reader;
  for (const auto& c : cases) {
    ASSERT_FALSE(c.path.empty());
    EXPECT_EQ(reader.Probe(c.path), c.probe) << c.path;
    CMfReader probe;
    // The kind is chosen even for a file that fails the probe: the text file falls to the graph
    // kind, so a kind alone does not mean the file can be opened.
    EXPECT_EQ(ChooseMovieKind(probe, c.path.c_str()), c.kind) << c.path;
  }
  EXPECT_EQ(reader.Open(text), 0);
  EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
}  // namespace qx::picture
