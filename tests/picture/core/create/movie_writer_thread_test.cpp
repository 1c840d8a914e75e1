// The movie writer's threads: a slowly fed sound source, a stop, a full
// file system, an output that cannot start, and the two WMV passes with the
// sound opened again. These run in the thread sanitizer's pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/media/avout/wmv_writer.h"
#include "picture/core/create/movie_writer.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/core/create/movie_writer_test_util.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
using namespace qxtest::movie;
using namespace movietest;

// A source that hands its sound over slowly (a little at a time, with waits
// in between) keeps all of it: only a source that ends gives silence.
class SlowSound : public MovieSound {
 public:
  bool Start(int32_t rate, int32_t channels, int32_t bits) override {
    bytesPerSecond_ = rate * channels * bits / 8;
    return true;
  }
  int32_t Fetch(void* buffer, int32_t bytes) override {
    // Every other call finds nothing ready.
    if ((++calls_ & 1) == 0) return 0;
    const int64_t total = bytesPerSecond_ * 2;
    if (given_ >= total) return 0;
    auto* p = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < bytes / 2; ++i) p[i] = 8000;
    given_ += bytes;
    return bytes;
  }
  bool Ended() override { return given_ >= bytesPerSecond_ * 2; }
  void Wait(uint32_t) override { usleep(1000); }

 private:
  int64_t bytesPerSecond_ = 0, given_ = 0;
  int32_t calls_ = 0;
};

TEST(MovieWriterSoundTest, SlowlyFedSourceKeepsItsSound) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("movie_slow");
  const std::string out = dir.File("slow.avi");
  SolidFrames frames(20, {0xFF000000u});
  ASSERT_EQ(Write(Job(MovieFormat::kAvi, out, 32, 32, 10, true), frames, [] { return std::make_unique<SlowSound>(); }),
            MovieWriteResult::kWritten);
  const std::vector<int16_t> s = DecodeSound(out);
  ASSERT_GE(s.size(), size_t(2 * 44100 * 2 - 100));
  EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 2 * 44100 * 2 - 100, [](int16_t v) { return v == 8000; }));
}

// ---- stops and failures

TEST(MovieWriterFailureTest, StopAndFailuresKeepAnExistingFileAndNoTemporary) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("movie_keep");
  const std::string old(5000, 'o');
  for (MovieFormat f : {MovieFormat::kQxv, MovieFormat::kWmv, MovieFormat::kAvi, MovieFormat::kMp4}) {
    SCOPED_TRACE(Extension(f));
    const std::string out = dir.File(std::string("old") + Extension(f));
    { std::ofstream(out, std::ios::binary) << old; }
    // Stopped at frame 5.
    TestProgress progress;
    progress.onPos = [&](int32_t pos) {
      if (pos == 5) progress.stop = true;
    };
    SolidFrames frames(40, {0xFF0000FFu, 0xFF00FF00u});
    EXPECT_EQ(Write(Job(f, out, 64, 48, 10, true), frames, nullptr, &progress), MovieWriteResult::kStopped);
    EXPECT_EQ(FileBytes(out), old);
    // The file system refuses the growth: above what an open writes (a QXV
    // file starts with more than 100 KB), well below what the 30 noise
    // pictures make. The MP4 at its 159 kbit/s comes to about 220 KB when
    // the encoder has one thread (one core), more with more threads.
    const uint64_t limit = f == MovieFormat::kMp4 ? 100000 : 300000;
    bool failed = false;
    ASSERT_TRUE(qxtest::UnderFileSizeLimit(limit, [&] {
      NoiseFrames big(30);
      TestProgress p;
      MovieWriter w(Job(f, out, 320, 240, 10, true), big, nullptr, p);
      failed = w.Run() == MovieWriteResult::kWriteFailed && std::string(w.FailureText()) == kMovieWriteFailedText;
    }));
    EXPECT_TRUE(failed);
    EXPECT_EQ(FileBytes(out), old);
  }
  // Only the four old files are there: no temporary was left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old.avi", "old.mp4", "old.qxv", "old.wmv"}));
}

TEST(MovieWriterFailureTest, FullDeviceFailsTheWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  SolidFrames frames(30, {0xFF0000FFu});
  TestProgress p;
  MovieWriter w(Job(MovieFormat::kQxv, "/dev/full", 64, 48, 10, false), frames, nullptr, p);
  const MovieWriteResult r = w.Run();
  EXPECT_TRUE(r == MovieWriteResult::kWriteFailed || r == MovieWriteResult::kOpenFailed) << int(r);
  EXPECT_NE(std::string(w.FailureText()), "");
}

TEST(MovieWriterFailureTest, OddSizedMp4CannotStart) {
  qxtest::ScratchDir dir("movie_odd");
  const std::string out = dir.File("odd.mp4");
  SolidFrames frames(3, {0xFF0000FFu});
  TestProgress p;
  MovieWriter w(Job(MovieFormat::kMp4, out, 63, 47, 10, false), frames, nullptr, p);
  EXPECT_EQ(w.Run(), MovieWriteResult::kOpenFailed);
  EXPECT_STREQ(w.FailureText(), kMovieOpenFailedText);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MovieWriterFailureTest, StoppingTheFirstWmvPassSkipsTheSecond) {
  qxtest::ScratchDir dir("movie_wmv2");
  const std::string out = dir.File("two.wmv");
  MovieJob job = Job(MovieFormat::kWmv, out, 64, 48, 10, true);
  job.settings.wmvMode = kWmvTwoPassCbr;
  SolidFrames frames(20, {0xFF0000FFu});
  TestProgress progress;
  progress.onPos = [&](int32_t pos) {
    if (pos == 3) progress.stop = true;
  };
  CWmvWriter wmv;
  MovieWriter w(job, frames, nullptr, progress, &wmv);
  EXPECT_EQ(w.Run(), MovieWriteResult::kStopped);
  EXPECT_EQ(progress.texts, std::vector<std::string>{kWmvPass1Text});
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MovieWriterFailureTest, TwoPassWmvRunsBothPassesAndOpensTheSoundAgain) {
  NEED_TOOLS();
  const std::string tone = SoxFixture("tone05.wav", "synth 0.5 sine 1000 vol 0.5");
  qxtest::ScratchDir dir("movie_wmv2ok");
  const std::string out = dir.File("two.wmv");
  MovieJob job = Job(MovieFormat::kWmv, out, 64, 48, 10, true);
  job.settings.wmvMode = kWmvPeakVbr;
  SolidFrames frames(10, {0xFF0000FFu});
  TestProgress progress;
  int opens = 0;
  CWmvWriter wmv;
  MovieWriter w(
      job, frames,
      [&] {
        ++opens;
        return OpenMovieSound(tone);
      },
      progress, &wmv);
  ASSERT_EQ(w.Run(), MovieWriteResult::kWritten);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(progress.texts, (std::vector<std::string>{kWmvPass1Text, kWmvPass2Text}));
  EXPECT_EQ(Fact(FirstStream(ProbeStreams(out, true), "video"), "nb_read_frames"), "10");
  const std::vector<int16_t> s = DecodeSound(out);
  EXPECT_GT(Rms(s, 44100 * 2 / 10, 44100 * 2 * 4 / 10), 3000);
}

}  // namespace
}  // namespace qx::picture
