// The 32-bit pictures of CMfReader against ffmpeg's own RGB picture of the
// same frame ("ffmpeg -i f -pix_fmt bgra" with its exact conversion: each
// pixel from its own chroma sample, accurate rounding): SMPTE HD bars coded
// losslessly in BT.709 and BT.601, limited and full range, tagged, plus
// untagged HD (which players, and the reader, take as BT.709; ffmpeg is told
// so). ffmpeg's default fast conversion is itself up to a level dark in
// limited range, so it is no reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/media/av/mf_reader.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/support/test_support.h"

namespace {

const std::string kFf = "ffmpeg -nostdin -y -loglevel error ";

struct ColourCase {
  const char* name;
  const char* size;
  const char* matrix;  // scale's out_color_matrix
  const char* range;   // tv or pc
  bool tagged;
  const char* referenceScale;  // how ffmpeg's reference is told the matrix of an untagged source
};

std::string BarsRecipe(const ColourCase& c) {
  std::string tags;
  if (c.tagged) {
    const std::string space = std::string(c.matrix) == "bt709" ? "bt709" : "smpte170m";
    tags = " -colorspace " + space + " -color_primaries " + space + " -color_trc " + space + " -color_range " + c.range;
  }
  return kFf + "-f lavfi -i smptehdbars=size=" + c.size +
         ":rate=10:duration=0.1 -vf scale=out_color_matrix=" + c.matrix + ":out_range=" + c.range +
         ",format=yuv420p -c:v libx264 -preset ultrafast -qp 0" + tags + " -f mp4 \"$OUT\"";
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Difference {
  double mean[3] = {0, 0, 0};
  int worst[3] = {0, 0, 0};
};

Difference Compare(const uint8_t* a, const uint8_t* b, size_t pixels) {
  Difference d;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int x = std::abs(a[4 * i + c] - b[4 * i + c]);
      d.mean[c] += x;
      d.worst[c] = std::max(d.worst[c], x);
    }
  }
  for (double& m : d.mean) m /= static_cast<double>(pixels);
  return d;
}

}  // namespace

// Every pixel within one level of ffmpeg's, nearly all equal, in every
// matrix and range. Through BT.601 YUV and the pixel library's 6-bit decode
// they were 0.8 to 1 level off on average, up to 3.
TEST(MfReaderColour, PicturesMatchFfmpegsRgbInEveryMatrixAndRange) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const ColourCase cases[] = {
      {"bars709tv.mp4", "1280x720", "bt709", "tv", true, ""},
      {"bars709pc.mp4", "1280x720", "bt709", "pc", true, ""},
      {"bars709untagged.mp4", "1280x720", "bt709", "tv", false, "-vf scale=in_color_matrix=bt709 "},
      {"bars601tv.mp4", "640x480", "bt601", "tv", true, ""},
      {"bars601pc.mp4", "640x480", "bt601", "pc", true, ""},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = qxtest::MakeFixture("av-colour", c.name, BarsRecipe(c));
    ASSERT_FALSE(movie.empty());
    const std::string reference = qxtest::MakeFixture(
        "av-colour", std::string(c.name) + ".exact.bgra",
        kFf + "-i \"" + movie + "\" -frames:v 1 " + c.referenceScale +
            "-sws_flags neighbor+accurate_rnd+full_chroma_int+full_chroma_inp -pix_fmt bgra -f rawvideo \"$OUT\"");
    const std::vector<uint8_t> want = ReadAll(reference);
    CMfReader r;
    ASSERT_NE(r.Open(-1, -1, movie.c_str(), nullptr, nullptr, 0, 0, 0), 0);
    const int w = r.videoHeader.biWidth, h = r.videoHeader.biHeight;
    ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> got(want.size());
    ASSERT_EQ(r.GetFrame(reinterpret_cast<uint32_t*>(got.data())), 1);
    // The reader's pictures are top-down here (no flip asked).
    const Difference d = Compare(got.data(), want.data(), static_cast<size_t>(w) * h);
    const char* names[3] = {"blue", "green", "red"};
    for (int ch = 0; ch < 3; ++ch) {
      std::printf("%-22s %-5s mean %.3f max %d\n", c.name, names[ch], d.mean[ch], d.worst[ch]);
      EXPECT_LE(d.worst[ch], 1) << names[ch];
      EXPECT_LT(d.mean[ch], 0.1) << names[ch];
    }
  }
}
