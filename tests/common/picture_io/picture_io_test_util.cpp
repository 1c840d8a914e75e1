/*
 * Makes the fixture pictures by running ImageMagick and reads pictures back through it for
 * comparison with the project's own decoder. The first call that needs the folder creates both
 * source pictures; later calls reuse them.
 */
#include "tests/common/picture_io/picture_io_test_util.h"

#include <cstdlib>
#include <memory>

#include "tests/support/test_support.h"

namespace qxtest {

namespace {

std::string Path(const std::string& file) {
  return file.empty() || file[0] == '/' ? file : PictureFixtureDir() + "/" + file;
}

}  // namespace

const std::string& PictureFixtureDir() {
  // One folder per test process (the cases run in parallel), removed at exit.
  static const ScratchDir scratch("picture_io_fixtures");
  // Calls RunCommand directly because Convert calls this function, which would re-enter the
  // static's initialisation.
  static const std::string dir = [] {
    const std::string d = scratch.path();
    const std::string c = "convert-im6.q16 ";
    // The "!" forces exactly 97 x 61, ignoring the original's proportions.
    RunCommand(c + "rose: -resize 97x61! '" + d + "/src.png'");
    // Alpha from a ramp, with a transparent corner.
    RunCommand(c + "'" + d +
               "/src.png' \\( -size 97x61 gradient:white-black -fill black -draw 'rectangle 0,0 9,5' \\) " +
               "-alpha off -compose CopyOpacity -composite '" + d + "/src_alpha.png'");
    return d;
  }();
  return dir;
}

bool Convert(const std::string& args) {
  std::string out;
  return RunCommand("cd '" + PictureFixtureDir() + "' && convert-im6.q16 " + args, &out) == 0;
}

bool ImageMagickRgba(const std::string& file, std::vector<uint8_t>* rgba, const std::string& extra) {
  std::string out;
  // 16-bit samples rounded here: ImageMagick's own 8-bit output truncates
  // some colour maps.
  if (RunCommand("convert-im6.q16 '" + Path(file) + "' " + extra + " -depth 16 -endian LSB rgba:-", &out) != 0)
    return false;
  rgba->resize(out.size() / 2);
  for (size_t i = 0; i < rgba->size(); ++i) {
    // Little-endian sample, then rounded division by 257, which maps 65535 to 255. A sample of 255
    // becomes 1, where dropping the low byte would give 0.
    const unsigned v = static_cast<unsigned char>(out[2 * i]) | static_cast<unsigned char>(out[2 * i + 1]) << 8;
    (*rgba)[i] = static_cast<uint8_t>((v + 128) / 257);
  }
  return true;
}

int MaxDifference(const qx::DecodedPicture& ours, const std::vector<uint8_t>& rgba) {
  if (!ours.pixels || rgba.size() != ours.Bytes()) return -1;
  int worst = 0;
  const uint8_t* p = ours.pixels.get();
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // Swaps B and R to line up both orders.
    const int d[4] = {p[i + 2] - rgba[i], p[i + 1] - rgba[i + 1], p[i] - rgba[i + 2], p[i + 3] - rgba[i + 3]};
    for (int v : d) worst = std::max(worst, std::abs(v));
  }
  return worst;
}

// Borrows the pixels, so the picture must outlive the view.
qx::PixelsView ViewOf(const qx::DecodedPicture& p) {
  qx::PixelsView v;
  v.pixels = p.pixels.get();
  v.width = p.width;
  v.height = p.height;
  return v;
}

}  // namespace qxtest
