// Colour reduction and monotone on small pictures: how many colours are
// left, the exact grey levels and sepia tints, and that alpha never changes.
#include "picture/core/filters/colour_reduction.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/picture/core/filters/filter_test_pixels.h"

namespace qx::picture {
namespace {

std::set<uint32_t> Colours(const std::vector<uint32_t>& p) {
  std::set<uint32_t> s;
  for (uint32_t v : p) s.insert(v & 0xFFFFFF);
  return s;
}

// A failed ASSERT here leaves only this helper; the calling test runs on.
void ExpectAlphaKept(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i] >> 24, after[i] >> 24) << i;
}

// A smooth picture with many colours (a gradient in each channel) and
// random alpha, so that dithering has errors to spread.
std::vector<uint32_t> Gradient(int32_t w, int32_t h) {
  // Needs w and h of at least 2, because the ramps divide by w - 1 and h - 1. Each ramp runs from
  // 0 at the first pixel to 255 at the last.
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  const std::vector<uint32_t> alpha = filter_test::Noise(w, h, 7);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p[size_t(y) * w + x] =
          filter_test::Px(x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h - 2), alpha[y * w + x] >> 24);
  return p;
}

TEST(ColourReduction, LeavesAtMostTheColoursAskedForAndKeepsAlpha) {
  const std::vector<uint32_t> original = Gradient(48, 32);
  // Every one of the 1536 pixels has its own pair of red and green, so the limits below, at most
  // 256 colours, mean a real reduction.
  ASSERT_GT(Colours(original).size(), 1000u);
  struct Case {
    int32_t bits;
    bool dither, webSafe, fixed;
  };
  for (const Case c : {Case{1, false, false, true}, Case{1, true, false, true}, Case{1, false, false, false},
                       Case{4, false, false, false}, Case{4, true, false, false}, Case{4, false, false, true},
                       Case{8, false, true, true}, Case{8, true, true, false}, Case{3, true, true, true}}) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " dither " << c.dither << " web " << c.webSafe << " fixed "
                                    << c.fixed);
    std::vector<uint32_t> p = original;
    ASSERT_TRUE(ReduceColours(p.data(), 48, 32, ColourReduction{c.bits, c.dither, c.webSafe, c.fixed}));
    const size_t n = Colours(p).size();
    // With 1 bit this limit is 2 and meets the lower bound below, so exactly two colours must
    // remain.
    EXPECT_LE(n, size_t(1) << c.bits);
    EXPECT_GE(n, 2u);
    ExpectAlphaKept(original, p);
  }
}

TEST(ColourReduction, ChoosesAPaletteForEachPictureUnlessFixed) {
  // Two pictures of different colour sets: reds and blues.
  std::vector<uint32_t> reds(32 * 16), blues(32 * 16);
  for (size_t i = 0; i < reds.size(); ++i) {
    // Only red varies, over the levels 0 to 254; the other two channels stay put.
    reds[i] = filter_test::Px(int32_t(i * 255 / reds.size()), 20, 10);
    blues[i] = filter_test::Px(10, 30, int32_t(i * 255 / blues.size()));
  }
  std::vector<uint32_t> a = reds, b = blues;
  ASSERT_TRUE(ReduceColours(a.data(), 32, 16, ColourReduction{2, false, false, false}));
  ASSERT_TRUE(ReduceColours(b.data(), 32, 16, ColourReduction{2, false, false, false}));
  std::set<uint32_t> both = Colours(a);
  both.merge(Colours(b));
  // Two bits allow each picture at most four colours, so a union of more than four means the two
  // palettes differ.
  EXPECT_GT(both.size(), 4u) << "each picture has colours of its own";

  // a and b now hold reduced pixels, so both start again from the originals.
  a = reds;
  b = blues;
  ASSERT_TRUE(ReduceColours(a.data(), 32, 16, ColourReduction{2, false, false, true}));
  ASSERT_TRUE(ReduceColours(b.data(), 32, 16, ColourReduction{2, false, false, true}));
  both = Colours(a);
  both.merge(Colours(b));
  EXPECT_LE(both.size(), 4u) << "one fixed table of four";
}

TEST(Monotone, LevelsAreEvenlySpacedGreys) {
  const std::vector<uint32_t> original = Gradient(40, 24);
  for (const bool dither : {false, true}) {
    std::vector<uint32_t> p = original;
    ASSERT_TRUE(MakeMonotone(p.data(), 40, 24, Monotone{3, dither, false, false}));
    std::set<uint32_t> levels;
    for (uint32_t v : p) {
      const uint32_t g = v & 0xFF;
      ASSERT_EQ(v & 0xFFFFFF, g * 0x010101u);
      levels.insert(g);
    }
    // 3 bits give eight levels, and 255 / 7 is 36 in whole numbers, so the levels are 0, 36, 72
    // and so on up to 7 * 36 = 252.
    for (uint32_t g : levels) EXPECT_EQ(g % 36, 0u) << g;
    EXPECT_GE(levels.size(), 6u);
    // The set is sorted, so this is the brightest level. The gradient's last pixel is pure white,
    // and even that has to stay at or below 252.
    EXPECT_LE(*levels.rbegin(), 252u);
    ExpectAlphaKept(original, p);
  }
}

// Truncation and rounding part ways in the last case: (1, 2, 2) weighs 1.70 and gives 1, while its
// mean of 1.67 gives 2.
TEST(Monotone, WeightedGreyPlainAverageAndSepia) {
  struct Case {
    uint32_t in;
    uint32_t weighted, average;  // the grey level of each mode
  };
  // Weighted: R 0.298912, G 0.586611, B 0.114478, truncated; plain: the
  // grey nearest the mean.
  const Case cases[] = {
      {filter_test::Px(255, 255, 255), 255, 255}, {filter_test::Px(0, 0, 0), 0, 0},
      {filter_test::Px(255, 0, 0), 76, 85},       {filter_test::Px(0, 255, 0), 149, 85},
      {filter_test::Px(0, 0, 255), 29, 85},       {filter_test::Px(10, 20, 31), 18, 20},
      {filter_test::Px(200, 100, 50), 124, 117},  {filter_test::Px(1, 2, 2, 0x30), 1, 2},
  };
  std::vector<uint32_t> in;
  for (const Case& c : cases) in.push_back(c.in);
  for (const bool plain : {false, true})
    for (const bool sepia : {false, true}) {
      SCOPED_TRACE(testing::Message() << "plain " << plain << " sepia " << sepia);
      std::vector<uint32_t> p = in;
      ASSERT_TRUE(MakeMonotone(p.data(), int32_t(p.size()), 1, Monotone{8, false, plain, sepia}));
      for (size_t i = 0; i < p.size(); ++i) {
        const uint32_t g = plain ? cases[i].average : cases[i].weighted;
        // Both forms leave the top byte 0, so the input's alpha can be put in with a plain OR.
        const uint32_t want = sepia ? SepiaOf(g) : g * 0x010101u;
        EXPECT_EQ(p[i], (in[i] & 0xFF000000u) | want) << i;
      }
    }
  EXPECT_EQ(SepiaOf(255), uint32_t(filter_test::Px(240, 200, 148, 0)));
  // In step with the tint at 255: 240 * 128 / 255 is 120.47, giving 120, and 200 and 148 scale to
  // 100 and 74.
  EXPECT_EQ(SepiaOf(128), uint32_t(filter_test::Px(120, 100, 74, 0)));
}

}  // namespace
}  // namespace qx::picture
