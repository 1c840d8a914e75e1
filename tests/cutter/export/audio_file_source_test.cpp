// The audio file source: which reader takes a file, the format it gives and
// the length it measures, over files sox and ffmpeg made; and the sound it
// delivers against ffmpeg's decoding of the same file.
#include "cutter/export/audio_file_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/que.h"
#include "tests/cutter/export/audio_track_support.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

using namespace tracktest;

// A QXV movie of a few small pictures and no sound.
std::string SoundlessQxv() {
  // The lock covers only threads of this process. Another test process may build the same fixture
  // at the same time, which the temporary name and the rename below allow for.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-tracks-silent.qxv";
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The process id keeps two processes from writing one temporary file, and lying beside the
  // target lets the rename swap it in whole. The exists check above therefore never finds a
  // half-written movie.
  const std::string temp = path + ".part" + std::to_string(::getpid());
  CMovieFile mf;
  if (!mf.Writer().CreateQxv(temp.c_str(), 64, 48, 6, 90, 0, 0, 0, 0, 0, 1, 25.0)) return {};
  std::vector<uint8_t> frame(64 * 48 * 4, 0x40);
  for (int i = 0; i < 10; ++i) mf.Writer().WriteVideoFrame(frame.data(), i == 0);
  // The result is kept before the encoder is freed, so the encoder goes on both outcomes. An empty
  // path then tells the caller that no fixture was made.
  const bool ok = mf.Close() == 1;
  mf.Writer().FreeEncoder(1);
  if (!ok) return {};
  std::filesystem::rename(temp, path);
  return path;
}

std::string Junk() {
  // The name says wave but the bytes are random, so the table's expected refusal has to come from
  // the content, not the extension.
  return qxtest::MakeFixture("cutter-tracks", "junk.wav", "head -c 5000 /dev/urandom > \"$OUT\"");
}

// Walks a table of files: each is opened, measured, closed and opened again on one source object.
// Refused files share the checks of the accepted ones, with zeros as the expected format and
// length.
TEST(AudioFileSource, TakesEachFileWithTheFirstReaderThatGivesItsSound) {
  if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
  // Stops right after the equals sign because each case appends its own rate and length, such as
  // 48000:duration=1.5.
  const std::string ff = "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=";
  struct Case {
    std::string name, path;
    int32_t reader, ok;
    int channels, rate, bits;
    double duration, slack;
  } cases[] = {
      // 88200 sample frames exactly: 2 s.
      {"wav", SoxFixture("exact.wav", "44100 2 16", "88200s sine 440 vol 0.5"), kAudioReaderSystem, 1, 2, 44100, 16,
       2.0, 0.0005},
      {"m4a",
       qxtest::MakeFixture("cutter-tracks", "tone.m4a", ff + "48000:duration=1.5 -ac 2 -c:a aac -f ipod \"$OUT\""),
       kAudioReaderSystem, 1, 2, 48000, 16, 1.5, 0.05},
      {"mp3",
       qxtest::MakeFixture("cutter-tracks", "tone.mp3",
                           ff + "44100:duration=1.5 -ac 1 -c:a libmp3lame -f mp3 \"$OUT\""),
       kAudioReaderSystem, 1, 1, 44100, 16, 1.5, 0.06},
      {"qxv with pcm", exporttest::QxvFixture(), kAudioReaderEngine, 1, 2, 48000, 16, 2.0, 0.001},
      {"qxv without sound", SoundlessQxv(), kAudioReaderNone, 0, 0, 0, 0, 0.0, 0.0},
      {"junk", Junk(), kAudioReaderNone, 0, 0, 0, 0, 0.0, 0.0},
      {"missing", "/no/such/file.wav", kAudioReaderNone, 0, 0, 0, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty());
    // Opened without a ring, as the measuring users do: never started.
    CAudioFileSource s;
    EXPECT_EQ(s.Open(c.path, nullptr), c.ok);
    EXPECT_EQ(s.ActiveReader(), c.reader);
    const WaveFormatEx& f = s.Format();
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(static_cast<int>(f.nSamplesPerSec), c.rate);
    EXPECT_EQ(f.wBitsPerSample, c.bits);
    // Bytes of one frame over all channels: 2 x 16 / 8 = 4 for stereo, 1 x 16 / 8 = 2 for the mono
    // MP3, 0 for a refused file.
    EXPECT_EQ(f.nBlockAlign, c.channels * c.bits / 8);
    // The slack is wide for AAC and MP3, which code whole frames (1024 / 48000 = 0.021 s, 1152 /
    // 44100 = 0.026 s) and so lengthen the sound. It is 0 for a refused file, which must measure
    // exactly 0.
    EXPECT_NEAR(s.GetDuration(), c.duration, c.slack);
    if (!c.ok) {
      EXPECT_EQ(f.wFormatTag, 0);
      EXPECT_EQ(f.nAvgBytesPerSec, 0u);
    }
    // Closed, it can be opened again; a closed source measures 0.
    s.Close();
    EXPECT_EQ(s.ActiveReader(), kAudioReaderNone);
    EXPECT_EQ(s.GetDuration(), 0.0);
    EXPECT_EQ(s.Open(c.path, nullptr), c.ok);
  }
}

TEST(AudioFileSource, DeliversTheSoundFfmpegDecodesFromTheSoughtPosition) {
  if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
  qxtest::ScratchDir scratch("track-source");
  struct Case {
    std::string name, path;
    double seek;
  } cases[] = {
      {"wav", ChordWav(), 0.75},
      {"qxv", exporttest::QxvFixture(), 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRingBuffer ring;
    // One second of 16-bit stereo at 44100 Hz (44100 x 4 bytes), more than the quarter second each
    // pass reads.
    ring.Allocate(176400);
    ring.Reset();
    CAudioFileSource s;
    ASSERT_EQ(s.Open(c.path, &ring), 1);
    const WaveFormatEx f = s.Format();
    const std::string raw = scratch.File(c.name + ".raw");
    // Decoded at the source's own rate and channel count, so no resampling or remixing by ffmpeg
    // enters the comparison.
    qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + c.path + "' -vn -f s16le -ac " +
                       std::to_string(f.nChannels) + " -ar " + std::to_string(f.nSamplesPerSec) + " '" + raw + "'");
    const std::vector<int16_t> ref = ReadS16(raw);
    // Rounded to whole frames before the channels are multiplied in, so the index stays on a left
    // sample: 0.5 s at 48000 Hz stereo is frame 24000, sample 48000.
    const size_t skip = static_cast<size_t>(c.seek * f.nSamplesPerSec + 0.5) * f.nChannels;
    // Started twice from the sought position: the same sound both times.
    for (int pass = 0; pass < 2; ++pass) {
      s.Seek(c.seek);
      // Started after the seek: with -1.0 passed, the sound is expected to begin at the position
      // sought, not at the file's head.
      s.Start(-1.0);
      std::vector<int16_t> got(f.nSamplesPerSec / 4 * f.nChannels);
      const int32_t bytes = static_cast<int32_t>(got.size() * 2);
      int32_t n = 0;
      ASSERT_TRUE(qxtest::WaitUntil([&] {
        // A read may give less than asked, so n gathers the bytes over the polls and serves as the
        // write offset; bytes - n keeps the last read inside the buffer.
        n += ring.Read(reinterpret_cast<uint8_t*>(got.data()) + n, bytes - n, 20);
        return n == bytes;
      }));
      s.Stop();
      // Emptied only after the source has stopped. Sound left over from this pass would otherwise
      // come out at the head of the next one and shift its comparison.
      ring.Reset();
      // Guards the index skip + i below, should the reference come out short.
      ASSERT_GE(ref.size(), skip + got.size());
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[skip + i]));
      EXPECT_LE(worst, 1) << "pass " << pass;
    }
  }
}

}  // namespace
}  // namespace qx::cutter

namespace qx::cutter {
namespace {

TEST(TrackFileKind, EachFileGetsTheInformationKindOfItsReader) {
  if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("ffmpeg, sox");
  qxtest::ScratchDir scratch("track-file-kind");
  const std::string text = scratch.File("notes.txt");
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before a reader opens it.
  std::ofstream(text) << "no sound here";
  const struct {
    std::string path;
    int32_t kind;
  } cases[] = {
      {exporttest::QxvFixture(), 3},      // a QXV6 movie: the engine's
      {exporttest::Fixture("b.avi"), 2},  // another RIFF AVI
      {exporttest::Fixture("c.wmv"), 4},  // Windows Media with a picture
      {exporttest::Fixture("a.mp4"), 5},  // the media reader's picture
      {tracktest::ToneWav(), 5},          // sound only
      {text, -1},
  };
  for (const auto& c : cases) {
    // New readers for each case, so that nothing a reader kept from the previous file can decide
    // the kind of this one.
    CDShowReader system;
    CMfReader media;
    EXPECT_EQ(TrackFileKind(c.path, &system, &media), c.kind) << c.path;
  }
}

}  // namespace
}  // namespace qx::cutter
