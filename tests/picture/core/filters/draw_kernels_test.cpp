// The draw palette's pixel rules: the key colour, the taking of a drawing
// into the picture, and the flood fill against ImageMagick's floodfill.
#include "picture/core/filters/draw_kernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/picture/core/filters/filter_test_pixels.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

std::vector<uint32_t> ReadRaw(const std::string& path, size_t count) {
  std::vector<uint32_t> v(count);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const size_t got = std::fread(v.data(), 4, count, f);
  std::fclose(f);
  if (got != count) return {};
  return v;
}

bool WriteRaw(const std::string& path, const std::vector<uint32_t>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const size_t put = std::fwrite(v.data(), 4, v.size(), f);
  std::fclose(f);
  return put == v.size();
}

struct Seed {
  int32_t x, y;
};

// The picture `make` gives ImageMagick (made opaque) and its floodfill with
// #c81e5a at each seed, in one run, as our pixels.
bool MagickFills(const qxtest::ScratchDir& dir, const std::string& make, int32_t w, int32_t h,
                 const std::vector<Seed>& seeds, std::vector<uint32_t>* picture,
                 std::vector<std::vector<uint32_t>>* filled) {
  std::string command = "convert-im6.q16 " + make +
                        " -alpha off \\( +clone -depth 8 -write 'bgra:" + dir.File("src.bgra") + "' +delete \\)";
  for (size_t i = 0; i < seeds.size(); ++i)
    command += " \\( +clone -fill '#c81e5a' -draw 'color " + std::to_string(seeds[i].x) + "," +
               std::to_string(seeds[i].y) +
               " floodfill' -depth 8 -write 'bgra:" + dir.File(std::to_string(i) + ".bgra") + "' +delete \\)";
  if (qxtest::RunCommand(command + " null:") != 0) return false;
  const size_t n = size_t(w) * size_t(h);
  *picture = ReadRaw(dir.File("src.bgra"), n);
  filled->clear();
  for (size_t i = 0; i < seeds.size(); ++i) filled->push_back(ReadRaw(dir.File(std::to_string(i) + ".bgra"), n));
  return !picture->empty();
}

// A square spiral of dark wall on light ground, one-pixel corridors: the
// fill has to turn back on itself many times.
std::vector<uint32_t> Spiral(int32_t n) {
  std::vector<uint32_t> p(size_t(n) * n, filter_test::Px(230, 230, 210));
  const uint32_t wall = filter_test::Px(20, 40, 60);
  int32_t x = 0, y = 0, dx = 1, dy = 0, len = n - 1, turns = 0;
  while (len > 0) {
    for (int32_t i = 0; i < len; ++i) {
      p[size_t(y) * n + x] = wall;
      x += dx;
      y += dy;
    }
    const int32_t t = dx;
    dx = -dy;
    dy = t;
    if (++turns >= 2 && turns % 2 == 0) len -= 2;
    if (turns == 1) len = n - 1;
  }
  return p;
}

TEST(DrawKernels, FloodFillIsImageMagicksFloodfill) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  qxtest::ScratchDir dir("draw_kernels_fill");
  // Random pictures of two colours: corridors and islands of every shape.
  std::vector<uint32_t> twoColour = filter_test::Noise(50, 40, 4242);
  for (uint32_t& v : twoColour) v = (v & 0x300) ? filter_test::Px(255, 255, 255) : filter_test::Px(0, 0, 0);
  ASSERT_TRUE(WriteRaw(dir.File("two.bgra"), twoColour));
  ASSERT_TRUE(WriteRaw(dir.File("spiral.bgra"), Spiral(41)));
  struct Case {
    const char* name;
    std::string make;
    int32_t w, h;
    std::vector<Seed> seeds;
  };
  const Case cases[] = {
      {"shapes",
       "-size 64x48 xc:white +antialias -fill '#3050a0' -draw 'circle 20,20 20,34' -fill black -draw "
       "'rectangle 30,5 60,40' -fill white -draw 'rectangle 40,15 50,30' -stroke '#3050a0' -draw 'line 0,47 63,0'",
       64,
       48,
       {{2, 2}, {20, 20}, {45, 20}, {35, 10}, {62, 46}}},
      {"one-pixel checkerboard", "-size 16x12 pattern:gray50", 16, 12, {{0, 0}, {1, 0}, {5, 7}}},
      {"spiral", "-size 41x41 -depth 8 'bgra:" + dir.File("spiral.bgra") + "'", 41, 41, {{1, 1}, {20, 20}, {0, 0}}},
      {"two colours", "-size 50x40 -depth 8 'bgra:" + dir.File("two.bgra") + "'", 50, 40, {{0, 0}, {25, 20}, {49, 39}}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> picture;
    std::vector<std::vector<uint32_t>> theirs;
    ASSERT_TRUE(MagickFills(dir, c.make, c.w, c.h, c.seeds, &picture, &theirs)) << c.name;
    for (size_t i = 0; i < c.seeds.size(); ++i) {
      std::vector<uint32_t> ours = picture;
      const int64_t filled =
          FillRegionOfColour(ours.data(), c.w, c.h, size_t(c.w), c.seeds[i].x, c.seeds[i].y, 0xC81E5A);
      ASSERT_EQ(theirs[i].size(), ours.size()) << c.name;
      size_t differing = 0, changed = 0;
      for (size_t k = 0; k < ours.size(); ++k) {
        differing += ours[k] != theirs[i][k];
        changed += ours[k] != picture[k];
      }
      EXPECT_EQ(differing, 0u) << c.name << " seed " << i;
      EXPECT_EQ(size_t(filled), changed) << c.name << " seed " << i;
      EXPECT_GT(filled, 0) << c.name << " seed " << i;
    }
  }
}

// A fill with the colour already there, or at a point outside, changes
// nothing; only the low 24 bits decide the region, and filled pixels are
// opaque.
TEST(DrawKernels, FloodFillEdges) {
  const int32_t w = 6, h = 3;
  std::vector<uint32_t> p = {0x00102030u, 0xFF102030u, 0x80102030u, 0xFF000000u, 0xFF102030u, 0xFF102030u,
                             0xFF000000u, 0xFF000000u, 0x00102030u, 0xFF000000u, 0xFF102030u, 0xFF000000u,
                             0xFF102030u, 0xFF102030u, 0xFF102030u, 0xFF000000u, 0xFF000000u, 0xFF102030u};
  const std::vector<uint32_t> before = p;
  EXPECT_EQ(FillRegionOfColour(p.data(), w, h, w, 1, 0, 0x102030), 0);
  for (const Seed s : {Seed{-1, 0}, Seed{6, 0}, Seed{0, 3}, Seed{0, -1}})
    EXPECT_EQ(FillRegionOfColour(p.data(), w, h, w, s.x, s.y, 0x445566), 0);
  EXPECT_EQ(p, before);
  EXPECT_EQ(FillRegionOfColour(p.data(), w, h, w, 0, 0, 0x445566), 7);
  const std::vector<uint32_t> want = {0xFF445566u, 0xFF445566u, 0xFF445566u, 0xFF000000u, 0xFF102030u, 0xFF102030u,
                                      0xFF000000u, 0xFF000000u, 0xFF445566u, 0xFF000000u, 0xFF102030u, 0xFF000000u,
                                      0xFF445566u, 0xFF445566u, 0xFF445566u, 0xFF000000u, 0xFF000000u, 0xFF102030u};
  EXPECT_EQ(p, want);
  // A stride wider than the picture leaves the padding alone.
  std::vector<uint32_t> padded(size_t(4) * 2, 0xFF0000FFu);
  EXPECT_EQ(FillRegionOfColour(padded.data(), 3, 2, 4, 2, 1, 0x00FF00), 6);
  EXPECT_EQ(padded[3], 0xFF0000FFu);
  EXPECT_EQ(padded[7], 0xFF0000FFu);
}

TEST(DrawKernels, KeyColourIsTheFirstFreeFromRed) {
  struct Case {
    uint32_t fore, back, key;
  };
  const Case cases[] = {
      {0x000000, 0xFFFFFF, 0x0000FF}, {0x0000FF, 0xFFFFFF, 0x000100}, {0x0000FF, 0x000000, 0x000100},
      {0x0000FF, 0x000100, 0x000101}, {0x000100, 0x0000FF, 0x000101}, {0xFF0000FF, 0x12000100, 0x000101},
      {0x000101, 0x0000FF, 0x000100}, {0xFFFFFF, 0xFFFFFE, 0x0000FF},
  };
  for (const Case& c : cases) EXPECT_EQ(DrawKeyColour(c.fore, c.back), c.key) << std::hex << c.fore << " " << c.back;
}

// Shapes: the key's pixels come from the backup (alpha included), every
// other drawn pixel goes in opaque. Fills: pixels whose colour the fill did
// not change come from the backup.
TEST(DrawKernels, TakingTheResult) {
  const uint32_t key = 0x000100;  // as a pixel
  const std::vector<uint32_t> backup = {0x11223344u, 0x00556677u, 0x80808080u, 0xFFABCDEFu};
  // The drawing: a stride of 3 with one pixel of padding a row.
  const std::vector<uint32_t> drawing = {0xFF000100u, 0x00FF0000u, 0xDEADBEEFu, 0x00000100u, 0xFF000000u, 0u};
  std::vector<uint32_t> picture(4, 0u);
  TakeDrawnPixels(picture.data(), drawing.data(), 3, backup.data(), 2, 2, key);
  EXPECT_EQ(picture, (std::vector<uint32_t>{0x11223344u, 0xFFFF0000u, 0x80808080u, 0xFF000000u}));

  const std::vector<uint32_t> before = {0xFF102030u, 0xFF102030u, 0xFF405060u, 0xFF000000u};
  const std::vector<uint32_t> filled = {0x00102030u, 0xFFC81E5Au, 0xDEADBEEFu, 0xFF405060u, 0xFFC81E5Au, 0u};
  TakeFilledPixels(picture.data(), filled.data(), 3, before.data(), backup.data(), 2, 2);
  EXPECT_EQ(picture, (std::vector<uint32_t>{0x11223344u, 0xFFC81E5Au, 0x80808080u, 0xFFC81E5Au}));
}

}  // namespace
}  // namespace qx::picture
