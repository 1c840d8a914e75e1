// The movie-frame tool's runs over every reader kind, against ffmpeg's own
// decode of the same frames, and the files they leave.
#include "picture/capture/capture_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "tests/picture/capture/capture_fixtures.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

using capturetest::kHeight;
using capturetest::kWidth;

// Records what a run hands its window and keeps its files.
class RecordingHost : public MovieRunHost {
 public:
  explicit RecordingHost(const std::string& folder) : folder_(folder) {}
  void ShowPosition(int64_t ms) override {
    std::lock_guard<std::mutex> lock(m_);
    positions.push_back(ms);
  }
  void RunEnded(int32_t startMs) override {
    std::lock_guard<std::mutex> lock(m_);
    endedAt = startMs;
  }
  void DrawNumberedFrame(const uint8_t*, int32_t number, uint32_t background) override {
    std::lock_guard<std::mutex> lock(m_);
    numbers.push_back(number);
    backgrounds.push_back(background);
  }
  std::string NewTempFilePath() override {
    std::lock_guard<std::mutex> lock(m_);
    // The names are Tmp0, Tmp1 and so on, without an extension. The saved-forms test expects the
    // paths that reach AddTempFile to end in .bmp or .jpg, so adding that is the run's part.
    return folder_ + "/Tmp" + std::to_string(next_++);
  }
  void AddTempFile(const std::string& path) override {
    std::lock_guard<std::mutex> lock(m_);
    files.push_back(path);
  }

  std::vector<int64_t> positions;
  std::vector<int32_t> numbers;
  std::vector<uint32_t> backgrounds;
  std::vector<std::string> files;
  // -1 means that RunEnded has not been called. Zero could not serve, because a run from the start
  // of the movie reports 0.
  int32_t endedAt = -1;

 private:
  // Held by each callback while it touches the records. It is not recursive, so an override that
  // extends a callback must not hold it while calling the base. The test bodies read the records
  // without it, after the run call has returned.
  std::mutex m_;
  std::string folder_;
  int32_t next_ = 0;
};

// Mean absolute difference of B, G, R between a decoded file and a frame.
double MeanError(const DecodedPicture& pic, const uint8_t* frame) {
  double sum = 0;
  // The frame must hold at least as many pixels as the picture, in rows of the same width, since
  // both are read with the same index. The fourth byte of each pixel is left out, so alpha never
  // counts.
  const size_t n = static_cast<size_t>(pic.width) * pic.height;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) sum += std::abs(int(pic.pixels[i * 4 + c]) - int(frame[i * 4 + c]));
  // A picture whose blue is off by 3 throughout, with green and red exact, gives 3 / 3 = 1. A
  // picture without pixels would give 0 / 0, a NaN, which fails EXPECT_LE instead of passing.
  return sum / (n * 3.0);
}

// The name does three jobs: it picks the movie in SourcePath, picks the reference in
// ExpectedFrames and becomes the test's suffix, so it may hold only letters, digits and
// underscores.
struct Source {
  const char* name;
  int32_t kind;
  double tolerance;  // mean error allowed against ffmpeg's decode
};

std::string SourcePath(const std::string& name) {
  if (name == "qxv1") return capturetest::QxvMovie(1);
  return capturetest::Movie(name);
}

// Frames of the QXV movies are the colours written; others ffmpeg's decode.
std::vector<uint8_t> ExpectedFrames(const std::string& name, const std::string& path, int32_t w, int32_t h) {
  // rfind with position 0 tests for a prefix, so any name that starts with "qxv" takes the
  // computed colours.
  if (name.rfind("qxv", 0) != 0) return capturetest::FfmpegFrames(path, w, h);
  std::vector<uint8_t> frames(static_cast<size_t>(w) * h * 4 * capturetest::kFrames);
  for (int32_t n = 0; n < capturetest::kFrames; ++n) {
    uint8_t bgr[3];
    capturetest::FrameColour(n, bgr);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      // Same layout as FfmpegFrames: frames follow one another without headers. Frame 2 of a 64 x
      // 48 movie starts at 2 * 3072 * 4 = byte 24576.
      uint8_t* p = &frames[(static_cast<size_t>(n) * w * h + i) * 4];
      p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2], p[3] = 0xFF;
    }
  }
  return frames;
}

// One reader kind a case, so that the kinds run side by side.
class MovieCaptureKinds : public ::testing::TestWithParam<Source> {};

// One reader serves all four runs in turn, so the test also covers going back to an earlier time
// after a run has ended.
TEST_P(MovieCaptureKinds, FramesMatchTheDecodeOfTheirTimes) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const Source& src = GetParam();
  struct RunCase {
    const char* what;
    double startSeconds;
    double rate;
    int32_t count;
    std::vector<int32_t> frames;  // the decoded frame each saved file shows
  };
  // Picture k is due at start + k / rate seconds. At 20 a second the times 0.05 and 0.15 fall
  // halfway between two movie frames and the later one is expected, hence 0, 1, 1, 2, 2. From 1.5
  // s the movie has frames 15 to 19 left; the other five pictures repeat 19 and still count as
  // saved.
  const RunCase runs[] = {
      {"five at the movie's rate", 0, 10, 5, {0, 1, 2, 3, 4}},
      {"double rate repeats", 0, 20, 5, {0, 1, 1, 2, 2}},
      {"half rate skips", 0, 5, 3, {0, 2, 4}},
      {"past the end repeats the last", 1.5, 10, 10, {15, 16, 17, 18, 19, 19, 19, 19, 19, 19}},
  };
  {
    const std::string path = SourcePath(src.name);
    ASSERT_FALSE(path.empty()) << src.name;
    MovieCaptureReader reader;
    ASSERT_EQ(reader.Open(path), 1) << src.name;
    EXPECT_EQ(reader.Kind(), src.kind) << src.name;
    ASSERT_EQ(reader.Width(), kWidth);
    ASSERT_EQ(reader.Height(), kHeight);
    // Duration is in units of 100 ns, so 1e7 of them make a second. The 0.06 s of play is a little
    // over half a frame.
    EXPECT_NEAR(reader.Duration() / 1e7, 2.0, 0.06) << src.name;
    const std::vector<uint8_t> expected = ExpectedFrames(src.name, path, kWidth, kHeight);
    // The runs index up to frame 19, so all 20 frames of 12288 bytes, 245760 in total, must be
    // there before the loop reads them.
    ASSERT_GE(expected.size(), static_cast<size_t>(kWidth) * kHeight * 4 * capturetest::kFrames) << src.name;
    for (const RunCase& run : runs) {
      SCOPED_TRACE(std::string(src.name) + ": " + run.what);
      qxtest::ScratchDir dir("capture-run-kinds");
      RecordingHost host(dir.path());
      // The run before leaves the reader at a later time, perhaps with frames waiting. Without
      // both steps the next run could begin with pictures that belong to the last one.
      reader.Seek(run.startSeconds);
      reader.DropQueued();
      std::atomic<int32_t> stop{0};
      std::atomic<int32_t> busy{0};
      const MovieRunResult r = RunMovieCapture(reader, run.rate, run.count, MovieSaveSettings{}, stop, host, &busy);
      EXPECT_EQ(busy.load(), 0);
      EXPECT_EQ(r.saved, run.count);
      EXPECT_FALSE(r.writeFailed);
      // An assertion that ends the test, because the loop below uses one index for both lists.
      ASSERT_EQ(host.files.size(), run.frames.size());
      // The run reports where it began, not where it stopped: 1.5 s gives 1500 even though ten
      // pictures were taken.
      EXPECT_EQ(host.endedAt, static_cast<int32_t>(run.startSeconds * 1000));
      for (size_t i = 0; i < run.frames.size(); ++i) {
        DecodedPicture pic;
        ASSERT_EQ(DecodePicture(host.files[i], &pic), kPictureOk) << host.files[i];
        ASSERT_EQ(pic.width, kWidth);
        ASSERT_EQ(pic.height, kHeight);
        const uint8_t* frame = &expected[static_cast<size_t>(run.frames[i]) * kWidth * kHeight * 4];
        EXPECT_LE(MeanError(pic, frame), src.tolerance)
            << "file " << i << " against frame " << run.frames[i] << ": " << int(pic.pixels[0]) << ","
            << int(pic.pixels[1]) << "," << int(pic.pixels[2]) << " want " << int(frame[0]) << "," << int(frame[1])
            << "," << int(frame[2]);
      }
      // The preview numbers every taken frame in red.
      std::vector<int32_t> wantNumbers;
      // Numbering starts at 1 for each run and follows the order of taking, repeated frames
      // included.
      for (int32_t n = 1; n <= run.count; ++n) wantNumbers.push_back(n);
      EXPECT_EQ(host.numbers, wantNumbers);
      for (uint32_t bg : host.backgrounds) EXPECT_EQ(bg, kCaptureNumberBackground);
    }
  }
}

// FFV1 and the engine's RGB codec lose nothing, so their tolerance is 0. H.264 and MJPEG go
// through YUV, where two decoders may round differently, so they get a mean of 3 levels.
INSTANTIATE_TEST_SUITE_P(Readers, MovieCaptureKinds,
                         ::testing::Values(Source{"mkv", kMovieKindGraph, 0.0}, Source{"mp4", kMovieKindMedia, 3.0},
                                           Source{"avi", kMovieKindGraph, 3.0}, Source{"qxv1", kMovieKindEngine, 0.0}),
                         [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// The movie comes from the engine, so this test needs no ffmpeg and has no skip.
TEST(MovieCaptureRun, ConfirmRunNumbersFramesOnBlackAndWritesNothing) {
  const std::string path = capturetest::QxvMovie(1);
  ASSERT_FALSE(path.empty());
  MovieCaptureReader reader;
  ASSERT_EQ(reader.Open(path), 1);
  qxtest::ScratchDir dir("capture-run-confirm");
  RecordingHost host(dir.path());
  std::atomic<int32_t> stop{0};
  const MovieRunResult r = RunMovieConfirm(reader, 10, 3, stop, host);
  EXPECT_EQ(r.taken, 3);
  EXPECT_EQ(host.numbers, (std::vector<int32_t>{1, 2, 3}));
  for (uint32_t bg : host.backgrounds) EXPECT_EQ(bg, kConfirmNumberBackground);
  EXPECT_TRUE(host.files.empty());
  ASSERT_EQ(host.positions.size(), 3u);
  // At 10 a second the positions are 0, 100 and 200 ms, with 1 ms left for rounding.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(host.positions[i], 100 * i, 1);
}

TEST(MovieCaptureRun, SavedFormsFollowTheTable) {
  const std::string alpha = capturetest::QxvMovie(8);
  const std::string rgb = capturetest::QxvMovie(1);
  ASSERT_FALSE(alpha.empty());
  ASSERT_FALSE(rgb.empty());
  struct Case {
    const char* what;
    const std::string* path;
    bool jpeg;
    double scale;
    int32_t width, height;
    bool keepsAlpha;
    const char* file;
  };
  const Case cases[] = {
      {"QXV8 as BMP keeps its alpha", &alpha, false, 100, 64, 48, true, "qxv8_alpha"},
      {"QXV8 at half size keeps its alpha", &alpha, false, 50, 32, 24, true, "qxv8_alpha_half"},
      {"QXV8 as JPEG loses it", &alpha, true, 100, 64, 48, false, ""},
      {"RGB at half size", &rgb, false, 50, 32, 24, false, "rgb_half"},
      {"RGB as JPEG at 150 %", &rgb, true, 150, 96, 72, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieCaptureReader reader;
    ASSERT_EQ(reader.Open(*c.path), 1);
    qxtest::ScratchDir dir("capture-run-forms");
    RecordingHost host(dir.path());
    MovieSaveSettings settings;
    settings.jpeg = c.jpeg;
    settings.scale = c.scale;
    // Passed on for the JPEG case too, where the expected alpha is still 0xFF: JPEG stores none,
    // so the file must decode as opaque.
    settings.alphaCoding = reader.HasAlphaCoding();
    settings.quality = 67;
    std::atomic<int32_t> stop{0};
    reader.Seek(0.5);
    ASSERT_EQ(RunMovieCapture(reader, 10, 2, settings, stop, host).saved, 2);
    ASSERT_EQ(host.files.size(), 2u);
    EXPECT_EQ(host.files[0].substr(host.files[0].size() - 4), c.jpeg ? ".jpg" : ".bmp");
    DecodedPicture pic;
    ASSERT_EQ(DecodePicture(host.files[1], &pic), kPictureOk);
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, c.height);
    uint8_t bgr[3];
    // From 0.5 s at 10 a second the two files show frames 5 and 6, and the second is the one
    // decoded. Frame 6 is B 135, G 58, R 240 with alpha 183.
    capturetest::FrameColour(6, bgr);
    // One pixel stands for the whole solid frame; the middle is taken because it lies away from
    // edges that scaling could affect.
    const uint8_t* mid = &pic.pixels[(static_cast<size_t>(pic.height / 2) * pic.width + pic.width / 2) * 4];
    // An unscaled BMP must be exact, scaling may round by 1, and JPEG may differ by 4 whether
    // scaled or not.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(mid[ch], bgr[ch], c.jpeg ? 4 : c.scale != 100 ? 1 : 0) << "channel " << ch;
    EXPECT_EQ(mid[3], c.keepsAlpha ? capturetest::FrameAlpha(6) : 0xFF);
    if (!c.jpeg) {
      // Kept for a look with other readers.
      const std::string kept = qxtest::BuildDir() + "/test-artifacts/picture/capture/movie";
      std::filesystem::create_directories(kept);
      std::filesystem::copy_file(host.files[1], kept + "/" + c.file + ".bmp",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    // identify estimates the quality from the file's quantisation tables, which shows that the
    // setting reached the encoder. Without the program this check is left out and the rest of the
    // case still counts.
    if (c.jpeg && qxtest::HaveProgram("identify")) {
      std::string q;
      qxtest::RunCommand("identify -format %Q \"" + host.files[1] + "\"", &q);
      EXPECT_EQ(q, "67");
    }
  }
}

TEST(MovieCaptureRun, AFullDiskStopsTheRunAndOnlyWrittenFilesJoin) {
  const std::string path = capturetest::QxvMovie(1);
  ASSERT_FALSE(path.empty());
  MovieCaptureReader reader;
  ASSERT_EQ(reader.Open(path), 1);
  // The size limit plays the part of the full disk. A 24-bit row takes 64 * 3 = 192 bytes and
  // needs no padding, so the BMP is 48 * 192 + 54 = 9270 bytes, over the limit of 9000.
  const struct {
    bool jpeg;
    int32_t saved;
  } cases[] = {
      {false, 0},  // a 64 x 48 BMP takes 9270 bytes, past the limit
      {true, 8},   // the JPEGs fit
  };
  // The reader is not sent back between the cases. That does no harm, because only counts and
  // files are checked here, not which frames were saved.
  for (const auto& c : cases) {
    qxtest::ScratchDir dir("capture-run-full");
    RecordingHost host(dir.path());
    std::atomic<int32_t> stop{0};
    MovieSaveSettings settings;
    settings.jpeg = c.jpeg;
    MovieRunResult r;
    ASSERT_TRUE(qxtest::UnderFileSizeLimit(9000, [&] { r = RunMovieCapture(reader, 10, 8, settings, stop, host); }));
    EXPECT_EQ(r.writeFailed, c.saved == 0);
    EXPECT_EQ(r.saved, c.saved);
    EXPECT_EQ(host.files.size(), static_cast<size_t>(c.saved));
    if (r.writeFailed) {
      EXPECT_LT(r.taken, 8) << "the failure stops the run";
    }
    std::string listing;
    qxtest::RunCommand("ls \"" + dir.path() + "\" | wc -l", &listing);
    // Counts what is really in the folder, so a file that was begun but never reported to the host
    // would show up. atoi copes with the blanks and the newline wc may print.
    EXPECT_EQ(std::atoi(listing.c_str()), c.saved) << "no part-written file is left";
  }
}

TEST(MovieCaptureRun, AStreamThatGrowsIsTakenAtItsOpeningSize) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string path = capturetest::Movie("ts");
  ASSERT_FALSE(path.empty());
  MovieCaptureReader reader;
  ASSERT_EQ(reader.Open(path), 1);
  ASSERT_EQ(reader.Width(), kWidth);
  ASSERT_EQ(reader.Height(), kHeight);
  qxtest::ScratchDir dir("capture-run-grows");
  RecordingHost host(dir.path());
  std::atomic<int32_t> stop{0};
  // Sixteen pictures at 10 a second end at 1.5 s, well inside the second piece, which starts at 1
  // s.
  const MovieRunResult r = RunMovieCapture(reader, 10, 16, {}, stop, host);
  EXPECT_EQ(r.saved, 16);
  ASSERT_EQ(host.files.size(), 16u);
  DecodedPicture last;
  ASSERT_EQ(DecodePicture(host.files.back(), &last), kPictureOk);
  EXPECT_EQ(last.width, kWidth);
  EXPECT_EQ(last.height, kHeight);
  // The second piece is red.
  EXPECT_GT(last.pixels[2], 200);
  EXPECT_LT(last.pixels[1], 40);
}

TEST(MovieCaptureRun, ATurnedMovieWithWidePixelsMatchesWhatFfmpegShows) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string path = capturetest::Movie("turned");
  ASSERT_FALSE(path.empty());
  MovieCaptureReader reader;
  ASSERT_EQ(reader.Open(path), 1);
  // 64 x 48 with 4:3 pixels shows 85 x 48; a quarter turn stands it up.
  EXPECT_EQ(reader.Width(), 48);
  EXPECT_NEAR(reader.Height(), 85, 1);
  // Asked for at the reader's own size, so a height rounded to 85 or 86 still compares pixel by
  // pixel. This movie holds a test pattern and not solid colours, so a turn the wrong way would
  // raise the error.
  const std::vector<uint8_t> expected = capturetest::FfmpegFrames(path, reader.Width(), reader.Height());
  ASSERT_FALSE(expected.empty());
  qxtest::ScratchDir dir("capture-run-turned");
  RecordingHost host(dir.path());
  std::atomic<int32_t> stop{0};
  ASSERT_EQ(RunMovieCapture(reader, 10, 3, {}, stop, host).saved, 3);
  for (int32_t n = 0; n < 3; ++n) {
    DecodedPicture pic;
    ASSERT_EQ(DecodePicture(host.files[n], &pic), kPictureOk);
    // Looser than for the plain kinds, since the reader and ffmpeg each stretch the picture by
    // their own method on top of the lossy decode.
    EXPECT_LE(MeanError(pic, &expected[static_cast<size_t>(n) * pic.width * pic.height * 4]), 6.0) << n;
  }
}

TEST(MovieCaptureRun, AStopRequestEndsTheRunEarly) {
  const std::string path = capturetest::QxvMovie(1);
  ASSERT_FALSE(path.empty());
  MovieCaptureReader reader;
  ASSERT_EQ(reader.Open(path), 1);
  qxtest::ScratchDir dir("capture-run-stop");
  // The stop comes with the third picture's file.
  struct StoppingHost : RecordingHost {
    using RecordingHost::RecordingHost;
    // Set after construction, since the inherited constructor takes just the folder; it must point
    // to the run's own flag before the run starts.
    std::atomic<int32_t>* stop = nullptr;
    void AddTempFile(const std::string& p) override {
      // The base call records the file and gives up its lock before returning, so the count below
      // includes this file.
      RecordingHost::AddTempFile(p);
      if (files.size() == 3) stop->store(1);
    }
  } host(dir.path());
  std::atomic<int32_t> stop{0};
  host.stop = &stop;
  const MovieRunResult r = RunMovieCapture(reader, 10, 15, {}, stop, host);
  // Pictures already under way when the flag is set may still be saved, so the exact number is
  // left open between 3 and 14.
  EXPECT_GE(r.saved, 3);
  EXPECT_LT(r.saved, 15);
  // A stopped run still calls RunEnded with its start position; -1 here would mean the call never
  // came.
  EXPECT_EQ(host.endedAt, 0);
}

}  // namespace
}  // namespace qx::picture
