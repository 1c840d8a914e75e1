// The codec against outside tools: files written by ImageMagick, gifsicle,
// giflib and Pillow read to the pixels those tools decode, and our files read
// back by them to our pixels, delays and loop count.
#include <gtest/gtest.h>

#include <memory>

#include "engine/gif/gif_codec.h"
#include "tests/engine/gif/gif_test_util.h"
#include "tests/support/test_support.h"

using giftest::FromRgb;
using giftest::FromRgba;
using giftest::ReadBytes;
using giftest::ToRgba;
using giftest::WriteBytes;

namespace {

using giftest::Swap;

// Debian's own interpreter, which has Pillow (python3-pil).
const char kPython[] = "/usr/bin/python3";
const int kW = 48, kH = 32;

class GifTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"convert-im6.q16", "identify-im6.q16", "gifsicle", "gif2rgb", "giftool"})
      ASSERT_TRUE(qxtest::HaveProgram(tool)) << tool << " is missing (see scripts/packages.txt)";
    ASSERT_EQ(qxtest::RunCommand(std::string(kPython) + " -c 'import PIL'"), 0) << "python3-pil is missing";
  }

  std::string F(const std::string& name) const { return dir_.File(name); }

  static void Run(const std::string& command, std::string* out = nullptr) {
    ASSERT_EQ(qxtest::RunCommand(command, out), 0) << command;
  }

  // Every frame composed on the logical screen.
  static std::vector<std::vector<uint32_t>> ComposeAll(CGifCodec& gif) {
    std::vector<std::vector<uint32_t>> frames;
    for (int i = 0; i < gif.frameCount; ++i) {
      frames.emplace_back(size_t(gif.screenWidth) * gif.screenHeight);
      int32_t alpha;
      EXPECT_TRUE(gif.ComposeFrame(i, frames.back().data(), &alpha));
    }
    return frames;
  }

  static std::unique_ptr<CGifCodec> Read(const std::string& path) {
    auto gif = std::make_unique<CGifCodec>();
    EXPECT_EQ(gif->ReadFile(path.c_str()), 0) << path;
    return gif;
  }

  // ImageMagick's decoding: every frame coalesced on the screen.
  std::vector<std::vector<uint32_t>> MagickFrames(const std::string& gif, int w, int h) {
    Run("convert-im6.q16 '" + gif + "' -coalesce -depth 8 'rgba:" + F("magick.raw") + "'");
    return Split(FromRgba(ReadBytes(F("magick.raw"))), w, h);
  }

  // Runs a Python script with Debian's interpreter.
  void RunPython(const std::string& script, const std::string& args, std::string* out = nullptr) {
    WriteBytes(F("script.py"), script.data(), script.size());
    Run(std::string(kPython) + " '" + F("script.py") + "' " + args, out);
  }

  // Pillow's decoding of every frame; *info gets "loop durations...".
  std::vector<std::vector<uint32_t>> PillowFrames(const std::string& gif, int w, int h, std::string* info) {
    const std::string script =
        "import sys\nfrom PIL import Image, ImageSequence\nim = Image.open(sys.argv[1])\n"
        "out = open(sys.argv[2], 'wb')\nd = []\n"
        "for f in ImageSequence.Iterator(im):\n  out.write(f.convert('RGBA').tobytes())\n  "
        "d.append(f.info.get('duration', 0))\n"
        "print(im.info.get('loop', -1), *d)\n";
    RunPython(script, "'" + gif + "' '" + F("pillow.raw") + "'", info);
    return Split(FromRgba(ReadBytes(F("pillow.raw"))), w, h);
  }

  static std::vector<std::vector<uint32_t>> Split(const std::vector<uint32_t>& all, int w, int h) {
    std::vector<std::vector<uint32_t>> frames;
    for (size_t at = 0; at + size_t(w) * h <= all.size(); at += size_t(w) * h)
      frames.emplace_back(all.begin() + at, all.begin() + at + size_t(w) * h);
    return frames;
  }

  // Three frames that share most of their content: a photo with a square
  // that moves and changes colour.
  static std::vector<std::vector<uint32_t>> MovingSquare() {
    std::vector<std::vector<uint32_t>> frames;
    const std::vector<uint32_t> base = giftest::PhotoLike(kW, kH, 3);
    for (int k = 0; k < 3; ++k) {
      std::vector<uint32_t> f = base;
      for (int y = 8; y < 20; ++y)
        for (int x = 6 + 10 * k; x < 18 + 10 * k; ++x) f[y * kW + x] = 0xFF2040E0u + uint32_t(k) * 0x300000u;
      frames.push_back(f);
    }
    return frames;
  }

  qxtest::ScratchDir dir_{"gif-tools"};
};

// ImageMagick's encoder, one file per case (its quantiser takes a while, so
// the cases run as tests of their own).
struct MagickCase {
  const char* name;
  const char* options;
  bool holed;  // with a transparent hole
  friend void PrintTo(const MagickCase& c, std::ostream* os) { *os << c.name; }
};
class GifMagick : public GifTools, public ::testing::WithParamInterface<MagickCase> {};

TEST_P(GifMagick, ReadsWhatImageMagickWrites) {
  const MagickCase& c = GetParam();
  std::vector<uint32_t> photo = giftest::PhotoLike(kW, kH);
  if (c.holed) {
    for (int y = 10; y < 20; ++y)
      for (int x = 5; x < 30; ++x) photo[y * kW + x] = 0;
  }
  const std::vector<uint8_t> rgba = ToRgba(photo);
  WriteBytes(F("in.raw"), rgba.data(), rgba.size());
  Run("convert-im6.q16 -size " + std::to_string(kW) + "x" + std::to_string(kH) + " -depth 8 'rgba:" + F("in.raw") +
      "' " + c.options + " '" + F("magick.gif") + "'");
  auto gif = Read(F("magick.gif"));
  ASSERT_EQ(gif->frameCount, 1);
  EXPECT_EQ(gif->frames[0]->interlaced, std::string(c.options).find("interlace") != std::string::npos ? 1 : 0);
  if (c.holed) {
    EXPECT_GE(gif->frames[0]->transparentIndex, 0);
  }
  const auto ours = ComposeAll(*gif);
  const auto theirs = MagickFrames(F("magick.gif"), kW, kH);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(ours[0], theirs[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, GifMagick,
                         ::testing::Values(MagickCase{"full", "", false},
                                           MagickCase{"interlaced", "-colors 16 -interlace GIF", false},
                                           MagickCase{"two", "-colors 2", false},
                                           MagickCase{"transparent", "-colors 16", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GifTools, ReadsGifsicleOptimisedAnimations) {
  // Frames of few colours made by giflib's encoder, merged and optimised by
  // gifsicle into sub-rectangles with transparency, then given each
  // disposal method or interlacing.
  auto frames = MovingSquare();
  std::string inputs;
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> rgb;
    for (uint32_t p : frames[k])
      rgb.insert(rgb.end(), {uint8_t(p >> 16 & 0xC0), uint8_t(p >> 8 & 0xC0), uint8_t(p & 0xC0)});
    const std::string name = F("f" + std::to_string(k));
    WriteBytes(name + ".rgb", rgb.data(), rgb.size());
    Run("gif2rgb -c 8 -1 -s " + std::to_string(kW) + " " + std::to_string(kH) + " '" + name + ".rgb' > '" + name +
        ".gif'");
    inputs += " '" + name + ".gif'";
  }
  Run("gifsicle --delay 7 --loopcount=1" + inputs + " -o '" + F("anim.gif") + "'");
  Run("gifsicle -O3 '" + F("anim.gif") + "' -o '" + F("opt.gif") + "'");
  std::string info;
  Run("gifsicle --info '" + F("opt.gif") + "'", &info);
  ASSERT_NE(info.find("image #1 22x12 at 6,8 transparent"), std::string::npos) << info;
  // Frame 0 keeps its disposal: how a canvas starts out before the first
  // frame is where decoders differ, not what is tested here.
  for (const char* options : {"", "--disposal previous", "--disposal background", "--interlace"}) {
    Run("gifsicle '" + F("opt.gif") + "' '#0' " + options + " '" + F("opt.gif") + "' '#1-2' -o '" + F("variant.gif") +
        "'");
    auto gif = Read(F("variant.gif"));
    ASSERT_EQ(gif->frameCount, 3) << options;
    EXPECT_EQ(gif->loopCount, 2) << options;  // one repeat: two plays
    EXPECT_EQ(gif->frames[1]->delay, 7);
    const auto ours = ComposeAll(*gif);
    const auto theirs = MagickFrames(F("variant.gif"), kW, kH);
    ASSERT_EQ(theirs.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ours[k], theirs[k]) << options << ", frame " << k;
    // Stepping back to frame 1 gives the same canvas again.
    std::vector<uint32_t> again(size_t(kW) * kH);
    ASSERT_TRUE(gif->ComposeFrame(1, again.data(), nullptr));
    EXPECT_EQ(again, ours[1]) << options;
  }
}

TEST_F(GifTools, ReadsPillowAnimations) {
  const auto frames = MovingSquare();
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> rgba = ToRgba(frames[k]);
    WriteBytes(F("p" + std::to_string(k) + ".raw"), rgba.data(), rgba.size());
  }
  const std::string script =
      "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
      "fr = [Image.frombytes('RGBA', (48, 32), open(d + '/p%d.raw' % k, 'rb').read()).convert('RGB') for k in "
      "range(3)]\n"
      "fr[0].save(d + '/pil.gif', save_all=True, append_images=fr[1:], loop=3, duration=[70, 120, 30], disposal=2)\n"
      "fr[0].save(d + '/pil-opt.gif', save_all=True, append_images=fr[1:], loop=0, duration=50, optimize=True)\n";
  RunPython(script, "'" + dir_.path() + "'");
  struct Case {
    const char* file;
    int32_t loopCount;
    std::vector<int32_t> delays;
  } cases[] = {{"pil.gif", 4, {7, 12, 3}}, {"pil-opt.gif", 0, {5, 5, 5}}};
  for (const Case& c : cases) {
    auto gif = Read(F(c.file));
    ASSERT_EQ(gif->frameCount, 3) << c.file;
    EXPECT_EQ(gif->loopCount, c.loopCount) << c.file;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(gif->frames[k]->delay, c.delays[k]) << c.file << " frame " << k;
    const auto ours = ComposeAll(*gif);
    std::string info;
    const auto theirs = PillowFrames(F(c.file), kW, kH, &info);
    ASSERT_EQ(theirs.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ours[k], theirs[k]) << c.file << ", frame " << k;
  }
}

TEST_F(GifTools, ReadsGiflibFiles) {
  const std::vector<uint32_t> photo = giftest::PhotoLike(kW, kH, 9);
  std::vector<uint8_t> rgb;
  for (uint32_t p : photo) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  WriteBytes(F("photo.rgb"), rgb.data(), rgb.size());
  const std::string size = std::to_string(kW) + " " + std::to_string(kH);
  Run("gif2rgb -c 8 -1 -s " + size + " '" + F("photo.rgb") + "' > '" + F("lib.gif") + "'");
  Run("giftool -i 1 < '" + F("lib.gif") + "' > '" + F("lib-laced.gif") + "'");
  for (const char* name : {"lib.gif", "lib-laced.gif"}) {
    auto gif = Read(F(name));
    ASSERT_EQ(gif->frameCount, 1) << name;
    Run("gif2rgb -1 -o '" + F("ref.rgb") + "' '" + F(name) + "'");
    EXPECT_EQ(ComposeAll(*gif)[0], FromRgb(ReadBytes(F("ref.rgb")))) << name;
  }
  EXPECT_EQ(Read(F("lib-laced.gif"))->frames[0]->interlaced, 1);
}

// Our animation: a reduced global table; frame 1 a moving square with its
// own table, transparency and restore-to-background; frame 2 interlaced and
// restore-to-previous; frame 3 drawn over it; four plays.
TEST_F(GifTools, ToolsReadOurFiles) {
  const std::vector<uint32_t> photo = giftest::PhotoLike(kW, kH, 4);
  std::vector<uint32_t> fileOrder(photo.size());
  std::transform(photo.begin(), photo.end(), fileOrder.begin(), Swap);
  CGifCodec gif;
  gif.Reset();
  gif.screenWidth = kW;
  gif.screenHeight = kH;
  gif.loopCount = 4;
  gif.ReducePalette(fileOrder.data(), kW, kH, 8, 0);
  gif.AddFrame();
  gif.QuantizeFrame(fileOrder.data(), kW, kH, 0);
  gif.frames[0]->delay = 10;

  // Frame 1: 16 x 12 at (20, 10), a disc on transparent ground.
  std::vector<uint32_t> disc(16 * 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      disc[y * 16 + x] = (x - 8) * (x - 8) + (y - 6) * (y - 6) < 30 ? 0xFF20C040u + uint32_t(x) * 0x0A0000u : 0;
  const int f1 = gif.AddFrame();
  {
    PaletteBuilder builder;
    for (int i = 0; i < 16; ++i) builder.colors[i].color = Swap(0xFF20C040u + uint32_t(i) * 0x0A0000u);
    builder.colors[16].color = 0xFF000000u;
    builder.count = 17;
    gif.frames[f1]->localPalette.SetFromBuilder(builder);
  }
  gif.SetFramePixels(f1, disc.data(), 16, 12, 0);
  gif.AssignTransparentIndex(f1, disc.data(), 16, 12);
  GifFrame& one = *gif.frames[f1];
  one.left = 20;
  one.top = 10;
  one.disposalBits = 8;
  one.delay = 20;

  // Frame 2: interlaced, 30 x 20 at (4, 6), the photo's inverse dithered
  // against the global table, restored to the previous canvas afterwards.
  const int f2 = gif.AddFrame();
  std::vector<uint32_t> part(30 * 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) part[y * 30 + x] = photo[(y + 6) * kW + x + 4] ^ 0x00FFFFFFu;
  gif.SetFramePixels(f2, part.data(), 30, 20, 1);
  GifFrame& two = *gif.frames[f2];
  two.left = 4;
  two.top = 6;
  two.interlaced = 1;
  two.disposalBits = 12;
  two.delay = 30;
  // Frame 3: a copy of the square of frame 1 elsewhere, no delay.
  const int f3 = gif.AddFrame();
  *gif.frames[f3] = one;
  gif.frames[f3]->left = 2;
  gif.frames[f3]->top = 2;
  gif.frames[f3]->disposalBits = 4;
  gif.frames[f3]->delay = 0;

  ASSERT_EQ(gif.WriteFile(F("ours.gif").c_str()), 0);
  const auto ours = ComposeAll(gif);

  const auto magick = MagickFrames(F("ours.gif"), kW, kH);
  ASSERT_EQ(magick.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ours[k], magick[k]) << "ImageMagick, frame " << k;
  std::string info;
  const auto pillow = PillowFrames(F("ours.gif"), kW, kH, &info);
  ASSERT_EQ(pillow.size(), 4u);
  // Pillow fills a restored-to-background area with the background colour
  // where the others leave it transparent; everything else must agree.
  for (int k = 0; k < 4; ++k) {
    int differ = 0;
    for (int i = 0; i < kW * kH; ++i) {
      const int x = i % kW, y = i / kW;
      const bool disposed = k >= 2 && x >= 20 && x < 36 && y >= 10 && y < 22 && ours[k][i] == 0;
      differ += !disposed && ours[k][i] != pillow[k][i];
    }
    EXPECT_EQ(differ, 0) << "Pillow, frame " << k;
  }
  EXPECT_EQ(info, "3 100 200 300 0\n") << "Pillow's loop count is the repeat count";

  Run("gifsicle --info '" + F("ours.gif") + "'", &info);
  EXPECT_NE(info.find("loop count 3"), std::string::npos) << info;
  EXPECT_NE(info.find("image #2 30x20 at 4,6 interlaced"), std::string::npos) << info;
  EXPECT_NE(info.find("disposal previous"), std::string::npos) << info;
  Run("identify-im6.q16 -verbose '" + F("ours.gif") + "' | grep -m1 Iterations", &info);
  EXPECT_NE(info.find("Iterations: 4"), std::string::npos) << info;

  // A single picture saved as the document saves it, decoded by giflib.
  CGifCodec single;
  single.screenWidth = kW;
  single.screenHeight = kH;
  single.ReducePalette(fileOrder.data(), kW, kH, 8, 0);
  single.AddFrame();
  single.QuantizeFrame(fileOrder.data(), kW, kH, 0);
  ASSERT_EQ(single.WriteFile(F("single.gif").c_str()), 0);
  Run("gif2rgb -1 -o '" + F("single.rgb") + "' '" + F("single.gif") + "'");
  std::vector<uint32_t> mine(size_t(kW) * kH);
  ASSERT_TRUE(single.GetFramePixels(0, mine.data()));
  EXPECT_EQ(mine, FromRgb(ReadBytes(F("single.rgb"))));
}

}  // namespace
