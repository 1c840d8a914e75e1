#include "engine/pixel/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/pixel/band_pool.h"
#include "engine/pixel/kernels.h"
#include "tests/engine/pixel/pixel_test_util.h"

using pixeltest::Bytes;
using pixeltest::Random;
using pixeltest::Solid;

namespace {

Bytes Resize(const Bytes& src, int sw, int sh, int w, int h) {
  Bytes out(static_cast<size_t>(w) * h * 4, 0xCD);
  ResizeRgb32(src.data(), sw, sh, out.data(), w, h);
  return out;
}

uint8_t At(const Bytes& p, int w, int x, int y, int c = 0) {
  return p[(static_cast<size_t>(y) * w + x) * 4 + c];
}

TEST(Scale, HalvingPathChoice) {
  const Bytes flat = Solid(640, 480, 100, 100, 100, 100);
  const Bytes half = Resize(flat, 640, 480, 320, 240);
  EXPECT_TRUE(std::all_of(half.begin(), half.end(), [](uint8_t v) { return v == 100; })) << "2x2 average";
  const Bytes random = Random(640 * 480 * 4, 3);
  Bytes halved(320 * 240 * 4);
  HalveRgb32(random.data(), 640, 480, halved.data());
  EXPECT_EQ(Resize(random, 640, 480, 320, 240), halved);
  // 241 rows: the scale is not exactly 0.5, so two passes, which keep it flat.
  const Bytes passes = Resize(flat, 640, 480, 320, 241);
  EXPECT_TRUE(std::all_of(passes.begin(), passes.end(), [](uint8_t v) { return v == 100; }));
}

TEST(Scale, AreaPassGoldenValues) {
  // Horizontal: 640 -> 320 gives 100, the last pixel of each row too (its
  // span is clamped: two taps).
  const Bytes wide = Resize(Solid(640, 4, 100, 100, 100, 100), 640, 4, 320, 4);
  EXPECT_TRUE(std::all_of(wide.begin(), wide.end(), [](uint8_t v) { return v == 100; }));
  // Vertical: 640 rows -> 320 rows.
  const Bytes tall = Resize(Solid(2, 640, 100, 100, 100, 100), 2, 640, 2, 320);
  EXPECT_TRUE(std::all_of(tall.begin(), tall.end(), [](uint8_t v) { return v == 100; }));
  // 10 -> 4: step 10240, three counted pixels, q = 21846 (rounded up).
  const Bytes ten = Resize(Solid(10, 1, 100, 100, 100, 100), 10, 1, 4, 1);
  EXPECT_TRUE(std::all_of(ten.begin(), ten.end(), [](uint8_t v) { return v == 100; }));
  // More than 257 pixels per destination pixel: 32-bit sums do not wrap.
  const Bytes huge = Resize(Solid(600, 1, 255, 255, 255, 255), 600, 1, 2, 1);
  EXPECT_TRUE(std::all_of(huge.begin(), huge.end(), [](uint8_t v) { return v == 255; }));
}

// Shrinks by more than 257 times along an axis (16-bit sums would wrap):
// every destination pixel takes the average of its block of a bright/dark
// checkerboard (rounded down), plain and banded, in either direction.
TEST(Scale, AreaShrinkBeyond257TimesAverages) {
  // Destination pixel k's block alternates between two colours of cell k % 4.
  struct Cell {
    uint8_t bright[3], dark[3];  // B, G, R; alpha 255
  };
  const Cell cells[4] = {
      {{255, 200, 30}, {235, 100, 10}},  // averages 245, 150, 20
      {{10, 255, 130}, {0, 245, 70}},    // 5, 250, 100
      {{128, 61, 255}, {126, 1, 1}},     // 127, 31, 128
      {{90, 180, 240}, {60, 140, 200}},  // 75, 160, 220
  };
  struct Case {
    int sw, sh, w, h;
  } cases[] = {
      {4, 600, 4, 2},     // 300 rows to a pixel
      {600, 600, 2, 2},   // 300 x 300
      {600, 2, 2, 2},     // 300 columns: the horizontal pass alone
      {3, 1200, 3, 2},    // 600 rows
      {600, 1200, 2, 2},  // 300 x 600
  };
  for (const Case& c : cases) {
    Bytes src(static_cast<size_t>(c.sw) * c.sh * 4);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) {
        const Cell& cell = cells[((y * c.h / c.sh) * c.w + x * c.w / c.sw) % 4];
        uint8_t* p = &src[(static_cast<size_t>(y) * c.sw + x) * 4];
        for (int ch = 0; ch < 3; ++ch) p[ch] = (x + y) % 2 ? cell.dark[ch] : cell.bright[ch];
        p[3] = 255;
      }
    Bytes banded(static_cast<size_t>(c.w) * c.h * 4, 0xCD);
    ResizeRgb32Banded(src.data(), c.sw, c.sh, banded.data(), c.w, c.h);
    const Bytes plain = Resize(src, c.sw, c.sh, c.w, c.h);
    EXPECT_EQ(banded, plain) << c.sw << "x" << c.sh;
    for (int k = 0; k < c.w * c.h; ++k) {
      const Cell& cell = cells[k % 4];
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(plain[4 * k + ch], (cell.bright[ch] + cell.dark[ch]) / 2)
            << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " pixel " << k << " byte " << ch;
      EXPECT_EQ(plain[4 * k + 3], 255) << c.sw << "x" << c.sh << " pixel " << k;
    }
  }
}

// A flat picture stays flat through every size and way of resizing: the
// areas of a shrink, the linear passes of a growth, both mixed, nearest
// sampling, and the banded resize.
TEST(Scale, FlatPicturesStayFlat) {
  const int sizes[][2] = {{20, 20}, {1, 1},    {2, 2},     {3, 3},     {7, 5},    {31, 33}, {33, 31},
                          {63, 64}, {65, 65},  {100, 100}, {128, 128}, {129, 64}, {40, 90}, {13, 64},
                          {64, 13}, {200, 30}, {500, 500}, {21, 19},   {32, 32},  {64, 64}};
  for (const int fast : {0, 1}) {
    SetFastScaling(fast);
    for (const int value : {0, 1, 10, 128, 254, 255}) {
      const Bytes flat = Solid(64, 64, uint8_t(value), uint8_t(value), uint8_t(value), uint8_t(value));
      for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const Bytes plain = Resize(flat, 64, 64, w, h);
        ASSERT_TRUE(std::all_of(plain.begin(), plain.end(), [&](uint8_t v) { return v == value; }))
            << "fast " << fast << ", " << value << " to " << w << "x" << h << ": "
            << int(*std::min_element(plain.begin(), plain.end())) << ".."
            << int(*std::max_element(plain.begin(), plain.end()));
        if (fast) continue;
        Bytes banded(plain.size(), 0xCD);
        ResizeRgb32Banded(flat.data(), 64, 64, banded.data(), w, h);
        ASSERT_EQ(banded, plain) << value << " to " << w << "x" << h;
      }
    }
  }
  SetFastScaling(0);
}

TEST(Scale, EnlargeBilinear) {
  // 2 -> 8 pixels: step 64; the last four pixels interpolate between columns
  // 0 and 1 again with fractions 0, 64, 128, 192.
  Bytes src = {0, 0, 0, 0, 200, 200, 200, 200};
  Bytes out(8 * 4);
  EnlargeRgb32Bilinear(src.data(), 2, 1, out.data(), 8, 1);
  for (int x = 0; x < 8; ++x) {
    const int g = (x * 64) & 255;
    const int want = ((256 - g) * 0 >> 16) + ((g * (256 * 200)) >> 16);
    EXPECT_EQ(out[4 * x], want) << x;
  }
  // One source column: both taps are that column (no column -1).
  const Bytes column = {10, 20, 30, 40, 50, 60, 70, 80};  // 1 x 2
  Bytes big(4 * 4 * 4);
  EnlargeRgb32Bilinear(column.data(), 1, 2, big.data(), 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Each tap is truncated apart, so a flat row may lose 1.
      EXPECT_NEAR(At(big, 4, x, y), At(big, 4, 0, y), 1) << "row " << y << " is flat";
      EXPECT_GE(At(big, 4, x, y), 9);
      EXPECT_LE(At(big, 4, x, y), 50);
    }
  // Through ResizeRgb32 only the width grows: the linear pass, which stops at
  // the last source pixel instead of folding back.
  const Bytes linear = Resize(src, 2, 1, 8, 1);
  const int want[8] = {0, 50, 100, 150, 200, 200, 200, 200};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(linear[4 * x], want[x]) << x;
}

// The general resize runs the row primitives' taps through a ring of rows:
// it must give the bytes of the two whole passes, for shrinks of every
// kind (two taps, counted spans, clamped ends), mixed sizes and one-axis
// resizes, on pictures with extreme values.
TEST(Scale, TapPathMatchesPasses) {
  std::mt19937 rng(5);
  for (int i = 0; i < 120; ++i) {
    const int sw = 4 + rng() % 90, sh = 4 + rng() % 60;
    int w = 1 + rng() % (sw * 2), h = 1 + rng() % (sh * 2);
    if (i % 3 == 0) w = sw * 2 / 3 + 1, h = sh * 2 / 3 + 1;
    if (i % 5 == 0) h = sh;
    if (i % 7 == 0) w = sw;
    Bytes src = Random(sw * sh * 4, i);
    if (i % 2) std::transform(src.begin(), src.end(), src.begin(), [](uint8_t v) { return v & 1 ? 255 : 0; });
    if ((w == sw && h == sh) || (2 * w == sw && 2 * h == sh)) continue;  // other paths
    Bytes want(w * h * 4, 0xCD), got(w * h * 4, 0xCD);
    pixelrows::ResizeRgb32Passes(src.data(), sw, sh, want.data(), w, h);
    ResizeRgb32(src.data(), sw, sh, got.data(), w, h);
    ASSERT_EQ(got, want) << sw << "x" << sh << " -> " << w << "x" << h;
  }
}

// Any range of rows is made as the whole picture has it, on every path.
TEST(Scale, RowRangeEqualsTheWholePicturesRows) {
  const struct {
    int sw, sh, w, h;
  } sizes[] = {{64, 48, 32, 24}, {30, 20, 97, 61}, {90, 60, 61, 41}, {90, 60, 90, 31}, {90, 60, 45, 60},
               {1000, 12, 3, 5}, {40, 40, 90, 20}, {40, 40, 20, 90}, {33, 17, 33, 17}, {1, 1, 50, 70}};
  for (int fast = 0; fast < 2; ++fast) {
    SetFastScaling(fast);
    for (const auto& z : sizes) {
      const Bytes src = Random(z.sw * z.sh * 4, z.sw + z.h);
      const Bytes whole = Resize(src, z.sw, z.sh, z.w, z.h);
      const int ranges[][2] = {{0, z.h - 1}, {0, 0}, {z.h - 1, z.h - 1}, {z.h / 3, z.h / 2}, {1, z.h - 2}};
      for (const auto& [first, last] : ranges) {
        if (first > last || last >= z.h) continue;
        const size_t rowBytes = static_cast<size_t>(z.w) * 4;
        Bytes got((last - first + 1) * rowBytes, 0xCD);
        ResizeRgb32RowRange(src.data(), z.sw, z.sh, got.data(), z.w, z.h, first, last);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + first * rowBytes))
            << z.sw << "x" << z.sh << " -> " << z.w << "x" << z.h << " rows " << first << ".." << last << " fast "
            << fast;
      }
    }
  }
  SetFastScaling(0);
}

TEST(Scale, RowsOnlyAndFastScaling) {
  const Bytes src = Random(200 * 50 * 4, 9);
  Bytes out(100 * 80 * 4, 0xCD);
  ResizeRgb32Rows(src.data(), 200, 50, out.data(), 100, 80);
  EXPECT_EQ(out[100 * 50 * 4], 0xCD) << "only 100 x 50 written";
  EXPECT_NE(out[100 * 50 * 4 - 1], 0xCD);
  SetFastScaling(1);
  ResizeRgb32Rows(src.data(), 200, 50, out.data(), 100, 80);
  Bytes nearest(100 * 80 * 4);
  ResizeRgb32(src.data(), 200, 50, nearest.data(), 100, 80);
  SetFastScaling(0);
  EXPECT_EQ(out, nearest) << "nearest in both axes, 100 x 80";
  EXPECT_EQ(At(out, 100, 3, 79), At(src, 200, 6, 49)) << "row 79 samples row 49";
}

TEST(Scale, Rgb32TableKeepAndRebuild) {
  Rgb32ScaleTable* t = nullptr;
  EXPECT_EQ(BuildRgb32ScaleTable(100, 100, 100, 100, &t), 1);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t->columnWeight0[i], 128);
  Rgb32ScaleTable* first = t;
  EXPECT_EQ(BuildRgb32ScaleTable(100, 100, 100, 100, &t), 1);
  EXPECT_EQ(t, first) << "kept";
  EXPECT_EQ(BuildRgb32ScaleTable(100, 100, 101, 100, &t), 0);
  EXPECT_EQ(t, nullptr);
  // A shrink: identity for equal sizes, a blend of neighbours otherwise.
  const Bytes src = Random(100 * 100 * 4, 4);
  Bytes same(100 * 100 * 4);
  ASSERT_EQ(BuildRgb32ScaleTable(100, 100, 100, 100, &t), 1);
  ApplyRgb32ScaleTable(src.data(), same.data(), t);
  EXPECT_EQ(same, src);
  ASSERT_EQ(BuildRgb32ScaleTable(100, 100, 40, 30, &t), 1);
  Bytes small(40 * 30 * 4);
  ApplyRgb32ScaleTable(src.data(), small.data(), t);
  // Destination (1, 1): x = 2.5, y = 3.333..; weights 64/64 and 85/43.
  for (int c = 0; c < 4; ++c) {
    const int top = (64 * At(src, 100, 2, 3, c) + 64 * At(src, 100, 3, 3, c)) >> 7;
    const int bottom = (64 * At(src, 100, 2, 4, c) + 64 * At(src, 100, 3, 4, c)) >> 7;
    EXPECT_EQ(At(small, 40, 1, 1, c), (85 * top + 43 * bottom) >> 7);
  }
  FreeRgb32ScaleTable(&t);
  EXPECT_EQ(t, nullptr);
}

// The table resize against the formula written out per pixel.
TEST(Scale, Planar420TableMatchesFormula) {
  const int sw = 96, sh = 70, w = 50, h = 38;
  const Bytes src = Random(sw * sh * 3 / 2, 12);
  Planar420ScaleTable* t = nullptr;
  ASSERT_EQ(BuildPlanar420ScaleTable(sw, sh, w, h, &t), 1);
  Bytes out(w * h * 3 / 2);
  ResizePlanar420WithTable(src.data(), out.data(), t);
  auto check = [&](const uint8_t* s, int ssw, int ssh, const uint8_t* d, int dw, int dh, const int32_t* ci,
                   const int32_t* ri, const int16_t* cw, const int16_t* rw) {
    for (int i = 0; i < dh; ++i)
      for (int j = 0; j < dw; ++j) {
        const int c = ci[j], r = ri[i], c1 = std::min(c + 1, ssw - 1), r1 = std::min(r + 1, ssh - 1);
        const int want = (((s[r * ssw + c] * cw[2 * j] + s[r * ssw + c1] * cw[2 * j + 1]) * rw[2 * i] +
                           (s[r1 * ssw + c] * cw[2 * j] + s[r1 * ssw + c1] * cw[2 * j + 1]) * rw[2 * i + 1]) >>
                          6);
        ASSERT_EQ(d[i * dw + j], want) << j << "," << i;
      }
  };
  check(src.data(), sw, sh, out.data(), w, h, t->columnIndex, t->rowIndex, t->columnWeights, t->rowWeights);
  for (int p = 0; p < 2; ++p)
    check(src.data() + sw * sh + p * (sw / 2) * (sh / 2), sw / 2, sh / 2, out.data() + w * h + p * (w / 2) * (h / 2),
          w / 2, h / 2, t->chromaColumnIndex, t->chromaRowIndex, t->chromaColumnWeights, t->chromaRowWeights);
  for (int i = 0; i < w; ++i) EXPECT_EQ(t->columnWeights[2 * i] + t->columnWeights[2 * i + 1], 8);
  EXPECT_EQ(BuildPlanar420ScaleTable(sw, sh, sw + 2, sh, &t), 0);
  EXPECT_EQ(t, nullptr);
}

TEST(Scale, Planar420Resize) {
  // Same half sizes: a copy whose extra column and row repeat the last ones.
  const int sw = 64, sh = 48;
  const Bytes src = Random(sw * sh * 3 / 2, 21);
  Bytes out(65 * 49 + 2 * 32 * 24);
  ResizePlanar420(src.data(), sw, sh, out.data(), 65, 49);
  for (int y = 0; y < 49; ++y)
    for (int x = 0; x < 65; ++x)
      ASSERT_EQ(out[y * 65 + x], src[std::min(y, sh - 1) * sw + std::min(x, sw - 1)]) << x << "," << y;
  EXPECT_TRUE(std::equal(out.begin() + 65 * 49, out.end(), src.begin() + sw * sh));
  // Banded paths: a flat picture stays flat (within the float truncation of
  // the area average), for growing, shrinking and mixed sizes.
  Bytes flat(sw * sh * 3 / 2, 120);
  for (auto [w, h] : {std::pair{128, 96}, {32, 24}, {128, 24}, {40, 30}, {64, 60}}) {
    Bytes o(w * h * 3 / 2);
    ResizePlanar420(flat.data(), sw, sh, o.data(), w, h);
    for (uint8_t v : o) ASSERT_NEAR(v, 120, 1) << w << "x" << h;
  }
  // The banded result does not depend on how the rows are cut into bands.
  for (int type : {kBandScalePlane, kBandScalePlaneArea}) {
    const int w = type == kBandScalePlane ? 100 : 40, h = type == kBandScalePlane ? 70 : 34;
    Bytes viaPool(w * h * 3 / 2), direct(w * h * 3 / 2);
    ResizePlanar420(src.data(), sw, sh, viaPool.data(), w, h);
    BandJob job{};
    job.type = type;
    job.source = src.data();
    job.sourceWidth = sw;
    job.sourceHeight = sh;
    job.destination = direct.data();
    job.destinationWidth = w;
    job.destinationHeight = h;
    job.first = 0;
    job.last = h - 1;
    job.count = h;
    if (type == kBandScalePlane)
      ScalePlaneRows(job);
    else
      ScalePlaneAreaRows(job);
    EXPECT_EQ(viaPool, direct) << "job type " << type;
  }
}

}  // namespace
