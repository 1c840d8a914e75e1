// Time placement through the converter, judged by ffmpeg's decoding of the
// results: pictures that carry their own number (dropped and doubled
// frames), and sound placed against its picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/converter/converter_test_util.h"
#include "tests/support/test_support.h"

using convtest::Quote;
using convtest::Result;
using convtest::Shell;

namespace {

// Pictures of 160x64 whose eight columns of 20 pixels show the bits of the
// source frame number N (white: set), at 60 frames a second: the number is
// the picture's time in sixtieths of a second.
const char kNumbered[] =
    "color=black:size=160x64:rate=60:duration=1,format=gray,"
    "geq=lum='if(bitand(N\\,pow(2\\,floor(X/20)))\\,235\\,16)'";

std::string Recipe(const std::string& name) {
  const std::string ff = "ffmpeg -nostdin -y -loglevel error ";
  const std::string numbered = std::string("-f lavfi -i \"") + kNumbered;
  // Matroska keeps whole milliseconds: 60 fps times are 0, 17, 33, 50 ...
  if (name == "num60.mkv")
    return ff + numbered + "\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f matroska \"$OUT\"";
  // Every other picture: 30 fps WebM (VP9, the second reader's path).
  if (name == "num30.webm")
    return ff + numbered +
           ",select='not(mod(n\\,2))'\" -r 30 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -f webm \"$OUT\"";
  // 24000/1001 fps Matroska: the numbers are those of 60 fps pictures
  // nearest each time.
  if (name == "num24.mkv")
    return ff + numbered + ",fps=24000/1001\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f matroska \"$OUT\"";
  // A phone-like variable rate: the first half second at 30 fps, the rest at 60.
  if (name == "vfr.mp4")
    return ff + numbered +
           ",select='gte(n\\,30)+not(mod(n\\,2))'\" -fps_mode vfr -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f "
           "mp4 "
           "\"$OUT\"";
  return "false";
}

std::string Fixture(const std::string& name) {
  return qxtest::MakeFixture("converter-timing-2", name, Recipe(name));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The numbers of a movie's pictures as ffmpeg decodes them.
std::vector<int> PictureNumbers(const std::string& movie) {
  const std::string raw = movie + ".gray";
  Shell("ffmpeg -nostdin -v error -y -i " + Quote(movie) + " -f rawvideo -pix_fmt gray -s 160x64 " + Quote(raw));
  const std::string bytes = ReadFile(raw);
  std::vector<int> numbers;
  for (size_t at = 0; at + 160 * 64 <= bytes.size(); at += 160 * 64) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (static_cast<unsigned char>(bytes[at + 32 * 160 + 20 * bit + 10]) > 128) n |= 1 << bit;
    numbers.push_back(n);
  }
  return numbers;
}

class ConverterTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!convtest::HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, sox or ImageMagick");
  }
  std::string Out(const std::string& name) const { return dir_.File(name); }
  qxtest::ScratchDir dir_{"converter-timing"};
};

// Each output frame shows the last source picture whose time lies no later
// than half a frame after the frame's own time: at the source's own rate
// every picture once, also when the container rounds its times to the
// millisecond; a variable-rate source at the rate of its fastest stretch,
// every picture kept and the slower stretch's pictures held.
TEST_F(ConverterTiming, EveryPictureInItsFrame) {
  struct Case {
    std::string source;
    std::vector<std::string> args;
    // Output frame n shows source picture expected(source pictures, n); -1
    // ends the output.
    int (*expected)(const std::vector<int>& source, int n);
  };
  auto same = [](const std::vector<int>& src, int n) { return n < int(src.size()) ? src[n] : -1; };
  auto twice = [](const std::vector<int>& src, int n) { return n < 30 ? src[n / 2] : -1; };
  // Numbers are sixtieths of a second: frame n of 60 fps shows the last
  // picture numbered n or less.
  auto held = [](const std::vector<int>& src, int n) {
    if (n >= 60) return -1;
    int shown = src.front();
    for (int s : src)
      if (s <= n) shown = s;
    return shown;
  };
  const std::vector<Case> cases = {
      {"num60.mkv", {}, same},
      {"num30.webm", {}, same},
      {"num24.mkv", {}, same},
      {"vfr.mp4", {}, held},  // written at 60 fps
      {"num30.webm", {"-r", "60", "-t", "0.5"}, twice},
  };
  for (const Case& c : cases) {
    std::string line = c.source;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const std::vector<int> source = PictureNumbers(Fixture(c.source));
    ASSERT_GT(source.size(), 20u);
    const std::string out = Out("placed.mp4");
    std::vector<std::string> args = {"-y", "-i", Fixture(c.source), "-an"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    const Result r = convtest::RunProgram(args);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<int> got = PictureNumbers(out);
    std::vector<int> expected;
    for (int n = 0; c.expected(source, n) >= 0; ++n) expected.push_back(c.expected(source, n));
    int dropped = 0, doubled = 0;
    for (int s : source)
      if (s <= expected.back() && std::find(got.begin(), got.end(), s) == got.end()) ++dropped;
    for (size_t i = 1; i < got.size(); ++i) doubled += got[i] == got[i - 1];
    EXPECT_EQ(got, expected) << "dropped " << dropped << ", doubled " << doubled;
    EXPECT_EQ(dropped, 0);
  }
}

}  // namespace
