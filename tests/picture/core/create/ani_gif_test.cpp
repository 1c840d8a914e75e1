// The animated GIF creator's core on pictures made in code: the files its
// writers make as gifsicle and ImageMagick read them (loop blocks, delays,
// disposal, crops, transparency, fitted pages), a stop and a failed write
// keeping the user's file, the palette work, and the preview box and its
// composition. The files stay under build/test-artifacts/picture/create/gif/.
#include "picture/core/create/ani_gif.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "picture/core/create/frame_choice.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

std::string ArtifactDir() {
  const fs::path dir = fs::path(qxtest::BuildDir()) / "test-artifacts/picture/create/gif";
  fs::create_directories(dir);
  return dir.string();
}

// A picture of one colour (B, G, R, A bytes) with an optional square.
CreatorPicture Solid(int32_t w, int32_t h, uint32_t colour) {
  return {w, h, std::vector<uint32_t>(size_t(w) * h, colour)};
}
CreatorPicture WithSquare(CreatorPicture p, int32_t x, int32_t y, int32_t side, uint32_t colour) {
  for (int32_t r = y; r < y + side; ++r)
    for (int32_t c = x; c < x + side; ++c) p.pixels[size_t(r) * p.width + c] = colour;
  return p;
}

class PictureList : public CreatorSource {
 public:
  std::vector<CreatorPicture> items;
  int32_t fetches = 0;
  int32_t ItemCount() const override { return int32_t(items.size()); }
  int32_t PageCount(int32_t i) const override { return i >= 0 && i < ItemCount() ? 1 : 0; }
  int32_t ShownItem() const override { return 0; }
  int32_t ShownPage() const override { return 0; }
  std::vector<int32_t> Selection() const override { return {}; }
  CreatorPicture PagePixels(int32_t i, int32_t page) override {
    ++fetches;
    if (i < 0 || i >= ItemCount() || page != 0) return {};
    return items[i];
  }
};

class Progress : public CreatorProgress {
 public:
  int32_t stopAt = -1;  // the position at which the user stops
  int32_t pos = -1;
  std::vector<std::string> texts;
  bool Stopped() const override { return stopAt >= 0 && pos >= stopAt; }
  void SetRange(int32_t) override {}
  void SetPos(int32_t p) override { pos = p; }
  void SetText(const std::string& t) override { texts.push_back(t); }
};

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;

std::string Write(PictureList& list, const std::string& name, int32_t independent, int32_t loop,
                  std::vector<int32_t> delays = {}) {
  AniGifCreator c(list, kChoiceAllFiles, 0);
  c.Open();
  c.independent = independent;
  c.loopCount = loop;
  for (size_t k = 0; k < delays.size() && k < c.frames.size(); ++k) c.frames[k].delay = delays[k];
  const std::string path = ArtifactDir() + "/" + name;
  Progress progress;
  EXPECT_EQ(c.Write(path, progress), AniGifCreator::kWritten) << name;
  return path;
}

TEST(AniGifWriteTest, LoopBlockByLoopCount) {
  PictureList list;
  list.items = {Solid(16, 12, kRed), Solid(16, 12, kBlue)};
  struct Case {
    int32_t loop;
    const char* want;
    const char* absent;
  } cases[] = {{0, "loop forever", "loop count"}, {1, nullptr, "loop"}, {3, "loop count 2", "forever"}};
  for (const Case& c : cases) {
    const std::string info =
        Shell("gifsicle --info '" + Write(list, "plays" + std::to_string(c.loop) + ".gif", 1, c.loop) + "'");
    if (c.want) {
      EXPECT_NE(info.find(c.want), std::string::npos) << c.loop << info;
    }
    EXPECT_EQ(info.find(c.absent), std::string::npos) << c.loop << info;
    EXPECT_NE(info.find("2 images"), std::string::npos) << info;
  }
}

TEST(AniGifWriteTest, WholeFramesKeepDelaysDisposalAndFitPagesOfAnotherAspect) {
  PictureList list;
  // The first page sets the size 40 x 40; the second, 40 x 20, is centred
  // with transparent margins; the third has a transparent hole.
  CreatorPicture hole = Solid(40, 40, kGreen);
  hole = WithSquare(hole, 5, 5, 4, 0);
  list.items = {Solid(40, 40, kRed), Solid(40, 20, kBlue), hole};
  const std::string path = Write(list, "whole.gif", 1, 0, {7, 0, 123});
  const std::string info = Shell("gifsicle --info --color-info '" + path + "'");
  EXPECT_NE(info.find("3 images"), std::string::npos) << info;
  for (const char* delay : {"delay 0.07s", "delay 1.23s"}) EXPECT_NE(info.find(delay), std::string::npos) << info;
  EXPECT_NE(info.find("disposal background"), std::string::npos) << info;
  EXPECT_NE(info.find("transparent"), std::string::npos) << info;

  // ImageMagick's pages, coalesced: exact where opaque, alpha 0 in the margins.
  const std::string rgba = Shell("convert-im6.q16 '" + path + "' -coalesce -depth 8 rgba:-");
  ASSERT_EQ(rgba.size(), size_t(3 * 40 * 40 * 4));
  auto at = [&](int32_t page, int32_t x, int32_t y) {
    const size_t o = (size_t(page) * 1600 + size_t(y) * 40 + x) * 4;
    return uint32_t(uint8_t(rgba[o])) << 16 | uint32_t(uint8_t(rgba[o + 1])) << 8 | uint32_t(uint8_t(rgba[o + 2])) |
           uint32_t(uint8_t(rgba[o + 3])) << 24;
  };
  EXPECT_EQ(at(0, 20, 20), kRed);
  EXPECT_EQ(at(1, 20, 20), kBlue);
  EXPECT_EQ(at(1, 20, 5) >> 24, 0u);   // top margin
  EXPECT_EQ(at(1, 20, 35) >> 24, 0u);  // bottom margin
  EXPECT_EQ(at(2, 6, 6) >> 24, 0u);    // the hole
  EXPECT_EQ(at(2, 20, 20), kGreen);
}

// The image lines of gifsicle's report.
std::vector<std::string> ImageLines(const std::string& info) {
  std::istringstream lines(info);
  std::vector<std::string> images;
  for (std::string line; std::getline(lines, line);)
    if (line.find("+ image #") != std::string::npos) images.push_back(line);
  return images;
}

TEST(AniGifWriteTest, DifferenceFramesAreCroppedToWhatChanged) {
  // On a patterned picture the unchanged pixels made transparent encode
  // shorter: a repeated picture becomes 1 x 1 at (0, 0), a changed 10 x 10
  // square a 10 x 10 frame at its place.
  CreatorPicture pattern = Solid(64, 48, kWhite);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      pattern.pixels[size_t(y) * 64 + x] = 0xFF000000u | uint32_t((x * 37 + y * 91) % 251) * 0x010101u;
  PictureList list;
  list.items = {pattern, pattern, WithSquare(pattern, 30, 20, 10, kRed)};
  const std::string path = Write(list, "difference.gif", 0, 0);
  const std::string info = Shell("gifsicle --info '" + path + "'");
  const std::vector<std::string> images = ImageLines(info);
  ASSERT_EQ(images.size(), 3u) << info;
  EXPECT_NE(images[0].find("64x48"), std::string::npos) << info;
  EXPECT_NE(images[1].find("1x1"), std::string::npos) << info;
  EXPECT_NE(images[1].find("transparent"), std::string::npos) << info;
  EXPECT_NE(images[2].find("10x10 at 30,20"), std::string::npos) << info;
  EXPECT_NE(info.find("disposal asis"), std::string::npos) << info;
  EXPECT_EQ(info.find("disposal background"), std::string::npos) << info;

  // ImageMagick's coalesced pages are the pictures through the table.
  AniGifCreator c(list, kChoiceAllFiles, 0);
  c.Open();
  const std::string rgba = Shell("convert-im6.q16 '" + path + "' -coalesce -depth 8 rgba:-");
  ASSERT_EQ(rgba.size(), size_t(3 * 64 * 48 * 4));
  for (int32_t page = 0; page < 3; ++page) {
    const CreatorPicture want = c.MakePreview(page, 0, 64, 48, 8, 0, nullptr);
    for (size_t i = 0; i < want.pixels.size(); ++i) {
      const size_t o = (size_t(page) * want.pixels.size() + i) * 4;
      const uint32_t got = uint32_t(uint8_t(rgba[o])) << 16 | uint32_t(uint8_t(rgba[o + 1])) << 8 |
                           uint32_t(uint8_t(rgba[o + 2])) | uint32_t(uint8_t(rgba[o + 3])) << 24;
      ASSERT_EQ(got, want.pixels[i]) << page << " " << i;
    }
  }
}

TEST(AniGifWriteTest, DifferenceFrameStaysWholeWhenThatEncodesNoLonger) {
  // On one colour both variants encode alike: the changed frame keeps its
  // unchanged pixels and its box is the whole picture.
  PictureList list;
  const CreatorPicture base = Solid(64, 48, kWhite);
  list.items = {base, WithSquare(base, 30, 20, 10, kRed)};
  const std::vector<std::string> images =
      ImageLines(Shell("gifsicle --info '" + Write(list, "difference_whole.gif", 0, 0) + "'"));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NE(images[1].find("64x48"), std::string::npos) << images[1];
  EXPECT_EQ(images[1].find("transparent"), std::string::npos) << images[1];
}

TEST(AniGifWriteTest, ManyColoursThroughAnOptimisedDitheredTableStayClose) {
  // Over 256 colours: ImageMagick's pages within a PSNR bound of the pictures,
  // with the optimised table and Floyd-Steinberg, and with the fixed table.
  PictureList list;
  for (int32_t k = 0; k < 2; ++k) {
    CreatorPicture p = Solid(96, 64, 0);
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 96; ++x)
        p.pixels[size_t(y) * 96 + x] =
            0xFF000000u | uint32_t(x * 255 / 95) << 16 | uint32_t(y * 255 / 63) << 8 | uint32_t((x + y + 40 * k) % 256);
    list.items.push_back(p);
  }
  struct Case {
    int32_t optimize, dither;
    double minPsnr;
  } cases[] = {{1, 0, 30}, {1, 1, 28}, {0, 1, 20}};
  for (const Case& t : cases) {
    AniGifCreator c(list, kChoiceAllFiles, 0);
    c.Open();
    c.independent = 1;
    c.dither = t.dither;
    c.optimize = t.optimize;
    Progress progress;
    if (t.optimize) {
      ASSERT_TRUE(c.OptimizePalette(progress));
    }
    const std::string path =
        ArtifactDir() + "/colours_o" + std::to_string(t.optimize) + "_d" + std::to_string(t.dither) + ".gif";
    ASSERT_EQ(c.Write(path, progress), AniGifCreator::kWritten);
    const std::string rgba = Shell("convert-im6.q16 '" + path + "' -coalesce -depth 8 rgba:-");
    ASSERT_EQ(rgba.size(), size_t(2 * 96 * 64 * 4));
    double squared = 0;
    for (size_t i = 0; i < 2 * 96 * 64; ++i) {
      const uint32_t want = list.items[i / (96 * 64)].pixels[i % (96 * 64)];
      const int wr = int(want >> 16 & 255), wg = int(want >> 8 & 255), wb = int(want & 255);
      const int r = uint8_t(rgba[i * 4]), g = uint8_t(rgba[i * 4 + 1]), b = uint8_t(rgba[i * 4 + 2]);
      squared += double((r - wr) * (r - wr) + (g - wg) * (g - wg) + (b - wb) * (b - wb));
    }
    const double mse = squared / (2.0 * 96 * 64 * 3);
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    EXPECT_GE(psnr, t.minPsnr) << path;
  }
}

TEST(AniGifWriteTest, StopAndFailureKeepTheUsersFile) {
  PictureList list;
  list.items = {Solid(32, 32, kRed), Solid(32, 32, kBlue), Solid(32, 32, kGreen)};
  const fs::path dir = fs::path(ArtifactDir()) / "keep";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "old.gif").string();
  const std::string old(100000, 'x');
  std::ofstream(path, std::ios::binary) << old;
  auto content = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  AniGifCreator c(list, kChoiceAllFiles, 0);
  c.Open();
  Progress stop;
  stop.stopAt = 1;
  EXPECT_EQ(c.Write(path, stop), AniGifCreator::kStopped);
  EXPECT_EQ(content(), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A file size limit below the GIF's size: the write fails, the file stays.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  Progress run;
  const AniGifCreator::WriteResult result = c.Write(path, run);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(result, AniGifCreator::kWriteFailed);
  EXPECT_EQ(content(), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AniGifPaletteTest, OptimisedPaletteHoldsTheColoursAndAStopKeepsThePalette) {
  PictureList list;
  list.items = {Solid(8, 8, 0xFF123456u), Solid(8, 8, 0xFF654321u)};
  AniGifCreator c(list, kChoiceAllFiles, 0);
  c.Open();
  const PaletteBuilder fixed = *c.globalPalette;
  Progress stop;
  stop.stopAt = 1;
  EXPECT_FALSE(c.OptimizePalette(stop));
  EXPECT_EQ(c.globalPalette->count, fixed.count);
  for (int32_t i = 0; i < fixed.count; ++i) EXPECT_EQ(c.globalPalette->colors[i].color, fixed.colors[i].color);

  Progress run;
  EXPECT_TRUE(c.OptimizePalette(run));
  EXPECT_EQ(run.texts, (std::vector<std::string>{"カラーパレットの最適化中 - 1/2", "カラーパレットの最適化中 - 2/2"}));
  // Both colours exactly in the table (file order: red, green, blue bytes).
  std::vector<uint32_t> colours;
  for (int32_t i = 0; i < c.globalPalette->count; ++i) colours.push_back(c.globalPalette->colors[i].color & 0xFFFFFF);
  EXPECT_NE(std::find(colours.begin(), colours.end(), 0x563412u), colours.end());
  EXPECT_NE(std::find(colours.begin(), colours.end(), 0x214365u), colours.end());

  // The exact colours in the preview, through the optimised table.
  c.optimize = 1;
  const CreatorPicture p = c.MakePreview(1, 0, 8, 8, 8, 0, nullptr);
  EXPECT_EQ(p.pixels[0], 0xFF654321u);
  // A local palette for each frame; a stop leaves the rest without.
  Progress stopLocal;
  stopLocal.stopAt = 0;
  EXPECT_FALSE(c.MakeLocalPalettes(stopLocal));
  EXPECT_TRUE(c.frames[0].localPalette && !c.frames[1].localPalette);
}

TEST(AniGifPreviewTest, BoxFitsTheOutputAspectInto320By240) {
  struct Case {
    int32_t w, h;
    BoxSize want;
  } cases[] = {{640, 480, {320, 240}}, {100, 1000, {24, 240}}, {1000, 1, {320, 1}}, {1, 9999, {1, 240}}};
  for (const Case& c : cases) EXPECT_EQ(PreviewBox(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(AniGifPreviewTest, AccumulatedCompositionAndItsSkipRule) {
  PictureList list;
  // Frame 1 is red with a transparent left half; frame 2 covers everything.
  CreatorPicture half = Solid(32, 24, kRed);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 16; ++x) half.pixels[size_t(y) * 32 + x] = 0;
  list.items = {Solid(32, 24, kBlue), half, Solid(32, 24, kGreen), Solid(0, 0, 0)};
  AniGifCreator c(list, kChoiceAllFiles, 0);
  c.Open();
  const BoxSize box{32, 24};
  // Frame 1 over frame 0: blue shows through the hole.
  const CreatorPicture& one = c.ComposePreview(1, box, false, true);
  EXPECT_EQ(one.pixels[0], kBlue);
  EXPECT_EQ(one.pixels[31], kRed);
  EXPECT_EQ(c.ComposedIndex(), 1);
  // Alone: the hole stays transparent.
  EXPECT_EQ(c.ComposePreview(1, box, true, false).pixels[0], 0u);
  // Frame 2 straight from a reset: opaque and of the same size, so the
  // frames before it are skipped (a probe source counts the fetches).
  const int32_t before = list.fetches;
  const CreatorPicture& two = c.ComposePreview(2, box, false, true);
  EXPECT_EQ(two.pixels[0], kGreen);
  EXPECT_EQ(list.fetches - before, 2);  // its size, then its picture
  // Frame 1 has transparency: coming back to it composes 0 and 1 again.
  EXPECT_EQ(c.ComposePreview(1, box, false, false).pixels[0], kBlue);
  // A page the document cannot give: a transparent frame, not a fault.
  const CreatorPicture empty = c.MakePreview(3, 0, 10, 10, 0, 0, nullptr);
  EXPECT_EQ(empty.width, 10);
  EXPECT_EQ(std::count(empty.pixels.begin(), empty.pixels.end(), 0u), 100);
}

TEST(AniGifOpenTest, SizeFromTheFirstPageAndAnEmptyPageStartsAtOneByOne) {
  PictureList list;
  list.items = {Solid(0, 0, 0), Solid(5, 5, kRed)};
  AniGifCreator c(list, kChoiceAllFiles, 0);
  c.Open();
  EXPECT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.width, 1);
  EXPECT_EQ(c.height, 1);
  EXPECT_EQ(c.frames[0].delay, 10);
  list.items = {Solid(70, 46, kRed)};
  c.Open();
  EXPECT_EQ(c.width, 70);
  EXPECT_EQ(c.height, 46);
}

// A shown GIF as the document gives it: its codec and its composed frames.
class ShownGifSource : public CreatorSource {
 public:
  CGifCodec gif;
  int32_t ItemCount() const override { return 2; }
  int32_t PageCount(int32_t i) const override { return i == 1 ? gif.frameCount : 1; }
  int32_t ShownItem() const override { return 1; }
  int32_t ShownPage() const override { return 0; }
  std::vector<int32_t> Selection() const override { return {}; }
  CreatorPicture PagePixels(int32_t i, int32_t page) override {
    if (i != 1 || page < 0 || page >= gif.frameCount) return Solid(4, 4, kRed);
    CreatorPicture p{gif.screenWidth, gif.screenHeight, {}};
    p.pixels.resize(size_t(p.width) * p.height);
    int32_t alpha = 0;
    for (int32_t k = 0; k <= page; ++k) gif.ComposeFrame(k, p.pixels.data(), &alpha);
    return p;
  }
  const CGifCodec* ShownGif() const override { return &gif; }
};

TEST(AniGifOpenTest, ShownGifKeepsItsDelaysLocalTablesAndTable) {
  // ImageMagick's GIF: a 1-bit global table, local tables on frames 1 and 2.
  const std::string in = ArtifactDir() + "/shown.gif";
  ASSERT_EQ(std::system(("convert-im6.q16 -delay 20 -size 16x12 xc:green -delay 35 xc:yellow -delay 50 "
                         "gradient:red-blue '" +
                         in + "'")
                            .c_str()),
            0);
  ShownGifSource source;
  ASSERT_EQ(source.gif.ReadFile(in.c_str()), 0);
  ASSERT_EQ(source.gif.frameCount, 3);
  AniGifCreator c(source, kChoiceShownFile, 0);
  c.Open();
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.optimize, 1);
  EXPECT_EQ(c.colourRow, kColourRows - 1);  // fewer than 3 bits: "8色" with its own colours
  EXPECT_EQ(c.globalPalette->count, 2);
  std::vector<int32_t> delays;
  for (const AniGifFrame& f : c.frames) delays.push_back(f.delay);
  EXPECT_EQ(delays, (std::vector<int32_t>{20, 35, 50}));
  EXPECT_FALSE(c.frames[0].localPalette);
  EXPECT_TRUE(c.frames[1].localPalette && c.frames[2].localPalette);

  // Written whole: the local tables and delays are in the file.
  c.independent = 1;
  const std::string out = ArtifactDir() + "/from_shown.gif";
  Progress progress;
  ASSERT_EQ(c.Write(out, progress), AniGifCreator::kWritten);
  const std::string info = Shell("gifsicle --info --color-info '" + out + "'");
  const std::vector<std::string> images = ImageLines(info);
  ASSERT_EQ(images.size(), 3u) << info;
  size_t locals = 0;
  for (size_t at = 0; (at = info.find("local color table", at)) != std::string::npos; ++at) ++locals;
  EXPECT_EQ(locals, 2u) << info;
  for (const char* delay : {"delay 0.20s", "delay 0.35s", "delay 0.50s"})
    EXPECT_NE(info.find(delay), std::string::npos) << info;
  // The frames as ImageMagick reads them: the shown file's colours.
  const std::string rgba = Shell("convert-im6.q16 '" + out + "' -coalesce -depth 8 rgba:-");
  ASSERT_EQ(rgba.size(), size_t(3 * 16 * 12 * 4));
  EXPECT_EQ(uint8_t(rgba[1]), 0x80);            // green
  EXPECT_EQ(uint8_t(rgba[16 * 12 * 4]), 0xFF);  // yellow
  EXPECT_EQ(uint8_t(rgba[16 * 12 * 4 + 1]), 0xFF);
}

}  // namespace
}  // namespace qx::picture
