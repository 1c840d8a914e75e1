// Files as a new user brings them: the last picture of a clip, a GIF with
// very short and very long delays, a recording whose writer was killed
// before it finished the file, a 5.1 24-bit sound, and the quality of a
// still picture. Fixtures are made with ffmpeg, sox, ImageMagick and the
// movie engine; the results are read with ffprobe and ImageMagick.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "tests/converter/converter_test_util.h"

using convtest::Quote;
using convtest::Result;
using convtest::RunParser;
using convtest::Shell;

namespace {

const std::string kFfmpeg = "ffmpeg -nostdin -y -loglevel error ";

class RealFiles : public convtest::ConverterRun {
 protected:
  RealFiles() : ConverterRun("converter-real-files") {}
};

// A 5 s clip at 30 fps: a start inside the last picture's time (4.967 s to
// 5 s) gives that picture, as ffmpeg shows it; a start at the end fails and
// leaves nothing.
TEST_F(RealFiles, LastPictureOfAClip) {
  const std::string clip = Out("clip5.mp4");
  Shell(kFfmpeg +
        "-f lavfi -i testsrc2=size=160x120:rate=30:duration=5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
        Quote(clip));
  const std::string reference = Out("last-ref.png");
  Shell(kFfmpeg + "-i " + Quote(clip) + " -vf 'select=eq(n\\,149)' -frames:v 1 " + Quote(reference));
  for (const char* start : {"4.97", "4.99"}) {
    SCOPED_TRACE(start);
    const std::string still = Out("last.png");
    Convert({"-y", "-i", clip, "-ss", start, still});
    EXPECT_GT(convtest::Psnr(still, reference), 40);
  }
  const Result r = RunParser({"-y", "-i", clip, "-ss", "5", Out("end.png")});
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.out.find("Can't Get Video ("), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(Out("end.png")));
}

// A GIF's own delays survive a GIF output without -r; a delay under 2/100 s
// plays as 2/100 s. A movie output without -r shows each picture for its
// delay (within a frame of the 50 fps the delays give).
TEST_F(RealFiles, GifKeepsItsDelays) {
  const std::string gif = Out("delays.gif");
  Shell("convert -size 32x24 -delay 5 xc:red -delay 50 xc:lime -delay 1 xc:blue -delay 200 xc:yellow gif:" +
        Quote(gif));
  const std::string out = Out("out.gif");
  Convert({"-y", "-i", gif, out});
  EXPECT_EQ(Shell(convtest::Identify() + " -format '%T ' " + Quote(out)), "5 50 2 200 ");
  const std::string mp4 = Out("out.mp4");
  Convert({"-y", "-i", gif, mp4});
  EXPECT_EQ(convtest::Probe(mp4, "v:0", "stream=r_frame_rate"), "50/1");
  const double seconds = std::atof(convtest::Probe(mp4, "", "format=duration").c_str());
  EXPECT_NEAR(seconds, 2.57, 0.021);
}

// Writes a QXV3-DCT+ recording of `frames` 64x48 pictures the way a
// recorder leaves it when it is killed: every chunk on the disk, neither
// the index nor the headers' totals written.
void WriteKilledRecording(const std::string& path, int frames) {
  const std::string live = path + ".live";
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().CreateQxv(live.c_str(), 64, 48, 7, 90, 0, 0, 0, 0, 0, 1, 10.0), 1);
  std::vector<uint32_t> picture(64 * 48);
  for (int n = 0; n < frames; ++n) {
    for (int i = 0; i < 64 * 48; ++i) picture[i] = 0xFF000000u | uint32_t((i % 64 + n * 8) & 0xFF) << 8;
    movie.Writer().WriteVideoFrame(picture.data(), n % 5 == 0);
  }
  ASSERT_EQ(movie.Writer().FlushWriteBuffer(), 1);
  std::filesystem::copy_file(live, path, std::filesystem::copy_options::overwrite_existing);
  movie.Close();
  movie.Writer().FreeEncoder(1);
  std::filesystem::remove(live);
}

// A recording killed before its index was written converts to a movie of
// its whole frames, or fails with a message and leaves nothing: never an
// empty file reported as done.
TEST_F(RealFiles, UnfinishedRecording) {
  const std::string qxv = Out("killed.qxv");
  WriteKilledRecording(qxv, 20);
  // The repair's scratch copies go to TMPDIR and are gone after each run.
  const std::string scratch = Out("tmp");
  std::filesystem::create_directory(scratch);
  const char* oldTmp = getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", scratch.c_str(), 1);
  for (const char* name : {"killed.mp4", "killed-again.qxv", "killed.gif"}) {
    SCOPED_TRACE(name);
    const std::string out = Out(name);
    std::filesystem::remove(out);
    const Result r = RunParser({"-y", "-i", qxv, out});
    if (r.code == 0) {
      EXPECT_EQ(convtest::Probe(out, "v:0", "stream=nb_read_packets"), "20") << r.out;
    } else {
      EXPECT_EQ(r.code, -1);
      EXPECT_FALSE(r.out.empty());
      EXPECT_FALSE(std::filesystem::exists(out)) << r.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
  }
  if (oldTmp) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// The listing names the sound the file holds, not what a conversion is
// handed; a still's JPEG takes -vq as its quality, as a movie does.
TEST_F(RealFiles, ListingAndStillQuality) {
  const std::string wav = Out("six.wav");
  Shell("sox -n -r 48000 -c 6 -b 24 " + Quote(wav) + " synth 1 sine 440");
  const Result listing = RunParser({"-i", wav});
  EXPECT_NE(listing.out.find(" Audio: 48000Hz 6Ch 24Bit\n"), std::string::npos) << listing.out;

  const std::string clip = Out("clip.mp4");
  Shell(kFfmpeg + "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -pix_fmt yuv420p " + Quote(clip));
  struct Case {
    const char* quality;
    const char* expected;
  } cases[] = {{"10", "10"}, {"100", "100"}, {nullptr, "75"}};
  for (const Case& c : cases) {
    const std::string jpg = Out("q.jpg");
    std::vector<std::string> args = {"-y", "-i", clip};
    if (c.quality) args.insert(args.end(), {"-vq", c.quality});
    args.push_back(jpg);
    Convert(args);
    EXPECT_EQ(Shell(convtest::Identify() + " -format '%Q' " + Quote(jpg)), c.expected);
  }
}

// A path of 904 bytes, 25 folders deep with Japanese names, through the
// program as a user runs it: listed, converted to QXV, the QXV back to MP4
// and copied, a still and a GIF, every output beside the input. (Paths are
// the system's to refuse; the program sets no length of its own.)
TEST_F(RealFiles, LongJapanesePath) {
  std::string folder = Out("");
  for (int level = 0; level < 25; ++level) folder += "動画の保存先フォルダ" + std::to_string(level) + "/";
  std::filesystem::create_directories(folder);
  const std::string stem = folder + "入力の動画";
  ASSERT_LT(stem.size() + 4, 904u);
  const std::string input = stem + std::string(904 - stem.size() - 4, 'x') + ".mp4";
  ASSERT_EQ(input.size(), 904u);
  std::filesystem::copy_file(convtest::Fixture("movie.mp4"), input);

  const Result listing = convtest::RunProgram({"-i", input});
  EXPECT_EQ(listing.code, 0);
  EXPECT_NE(listing.out.find(" Path: " + input + "\n"), std::string::npos) << listing.out;
  struct Case {
    std::string from, to;
    std::vector<std::string> args;
    std::string format;  // ffprobe's format name, or ImageMagick's for pictures
  };
  const std::vector<Case> cases = {
      {input, folder + "出力.qxv", {}, "avi"},
      {folder + "出力.qxv", folder + "再変換.mp4", {}, "mov,mp4,m4a,3gp,3g2,mj2"},
      {folder + "出力.qxv", folder + "複製.qxv", {"-vcodec", "copy"}, "avi"},
      {input, folder + "静止画.jpg", {"-ss", "1"}, "JPEG"},
      {input, folder + "動画.gif", {"-t", "0.5"}, "GIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::vector<std::string> args = {"-y", "-i", c.from};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.to);
    const Result r = convtest::RunProgram(args);
    ASSERT_EQ(r.code, 0) << r.out;
    if (c.format == "JPEG" || c.format == "GIF") {
      EXPECT_EQ(Shell(convtest::Identify() + " -format '%m\\n' " + Quote(c.to) + " | head -1"), c.format);
    } else {
      EXPECT_EQ(convtest::Probe(c.to, "", "format=format_name"), c.format);
      EXPECT_NEAR(std::atof(convtest::Probe(c.to, "v:0", "stream=duration").c_str()), 2.0, 0.05);
    }
  }
}

}  // namespace
