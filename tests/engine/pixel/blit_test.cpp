/*
 * Checks the routines that put one picture onto another or copy a part of it, using small pictures
 * whose expected bytes can be worked out by hand. The first tests blend and paste 32-bit pixels,
 * including upside-down destinations and positions outside the picture; one turns the hue of
 * single pixels. The last two copy rows and planar 4:2:0 windows from sources whose bytes equal
 * their own offsets, so a wrong byte tells where it was read. Filler values around the buffers
 * reveal stray reads and writes.
 */
#include "engine/pixel/blit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/pixel/pixel_test_util.h"

using pixeltest::Bytes;
using pixeltest::Random;
using pixeltest::Solid;

namespace {

// Rows are tightly packed at 4 bytes a pixel, and y counts in memory order, also for a bottom-up
// destination.
const uint8_t* Px(const Bytes& p, int w, int x, int y) {
  return &p[(static_cast<size_t>(y) * w + x) * 4];
}

TEST(Blit, AlphaBlendRounding) {
  Bytes dst = Solid(4, 4, 0, 0, 0, 0);
  const Bytes src = {200, 200, 200, 255, 200, 100, 50, 128, 9, 9, 9, 0};  // 3 x 1
  // The three source pixels land at x = 1 to 3 of row 2. The destination is black, so the blended
  // pixel shows the source's share alone: 200, 100, 50 at alpha 128 become 100, 50, 25. Its alpha
  // ends as 255, not 128.
  AlphaBlendRgb32(src.data(), 3, 1, 1, 2, dst.data(), 4, 4);
  EXPECT_EQ(Bytes(Px(dst, 4, 1, 2), Px(dst, 4, 1, 2) + 4), (Bytes{200, 200, 200, 255})) << "alpha 255 copies";
  EXPECT_EQ(Bytes(Px(dst, 4, 2, 2), Px(dst, 4, 2, 2) + 4), (Bytes{100, 50, 25, 255})) << "200*128 >> 8 = 100";
  EXPECT_EQ(Bytes(Px(dst, 4, 3, 2), Px(dst, 4, 3, 2) + 4), (Bytes{0, 0, 0, 0})) << "alpha 0 leaves it";
}

TEST(Blit, AlphaBlendBottomUpMirrorsEveryRow) {
  const int w = 2, h = 3;
  Bytes src(w * h * 4);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      uint8_t* p = &src[(i * w + j) * 4];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(10 * (i + 1));
      p[3] = j == 0 ? 255 : 128;  // one opaque, one blended pixel per row
    }
  Bytes dst = Solid(5, 6, 0, 0, 0, 0);
  // The negative height marks a destination of 6 rows stored bottom-up.
  AlphaBlendRgb32(src.data(), w, h, 1, 1, dst.data(), 5, -6);
  for (int i = 0; i < h; ++i) {
    // Height 6, less 1 for the last index, less y = 1, less the source row: rows 0, 1, 2 land in
    // memory rows 4, 3, 2.
    const int row = 6 - 1 - 1 - i;
    EXPECT_EQ(Px(dst, 5, 1, row)[0], 10 * (i + 1)) << "opaque pixel of source row " << i;
    EXPECT_EQ(Px(dst, 5, 2, row)[0], (10 * (i + 1) * 128) >> 8) << "blended pixel of source row " << i;
  }
}

TEST(Blit, ClipsToTheDestination) {
  const Bytes src = Solid(4, 4, 1, 2, 3, 255);
  // The positions leave a 2 x 2 overlap, a single corner pixel, and twice no overlap at all, once
  // to the left and once below.
  for (auto [x, y] : {std::pair{-2, -2}, {3, 3}, {-10, 0}, {0, 50}}) {
    // A guard band around a 4 x 4 destination catches writes outside it.
    Bytes canvas = Solid(4, 12, 7, 7, 7, 7);
    // Skips four guard rows of 4 pixels, 64 bytes; four more guard rows follow the destination.
    uint8_t* dst = canvas.data() + 4 * 4 * 4;
    AlphaBlendRgb32(src.data(), 4, 4, x, y, dst, 4, 4);
    // The paste runs second and clears what it does not cover, so pixels outside the overlap must
    // read 0 below, not the 7 they began with. The guards answer for both calls.
    PasteRgb32Opaque(src.data(), 4, 4, x, y, dst + 0, 4, 4);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(canvas[4 * i], 7) << "guard before, " << x << "," << y;
      EXPECT_EQ(canvas[canvas.size() - 1 - 4 * i], 7) << "guard after, " << x << "," << y;
    }
    int painted = 0;
    for (int py = 0; py < 4; ++py)
      for (int px = 0; px < 4; ++px) {
        const bool inside = px - x >= 0 && px - x < 4 && py - y >= 0 && py - y < 4;
        const uint8_t* p = dst + (py * 4 + px) * 4;
        EXPECT_EQ(p[0], inside ? 1 : 0) << px << "," << py;
        painted += inside;
      }
    (void)painted;
  }
}

TEST(Blit, PasteOpaqueClearsAndForcesAlpha) {
  const Bytes src = {1, 2, 3, 0, 4, 5, 6, 9};  // 2 x 1
  Bytes dst = Solid(3, 2, 9, 9, 9, 9);
  // The whole destination is cleared first, alpha included, so the 9s vanish even where nothing is
  // pasted. Source alphas 0 and 9 both become 255.
  PasteRgb32Opaque(src.data(), 2, 1, 1, 1, dst.data(), 3, 2);
  EXPECT_EQ(dst, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(Blit, ShiftHue) {
  // Takes the pixel by value because ShiftHue works in place; the caller's copy stays as the
  // reference. Bytes are in the order blue, green, red, alpha.
  auto shift = [](int deg, Bytes px) {
    ShiftHue(deg, px.data());
    return px;
  };
  EXPECT_EQ(shift(120, {0, 0, 255, 0}), (Bytes{0, 255, 0, 255})) << "red -> green";
  EXPECT_EQ(shift(-120, {0, 0, 255, 0}), (Bytes{255, 0, 0, 255})) << "red -> blue";
  // A grey has no hue to turn, so its colour stays at any angle, and only the alpha is set to 255.
  for (int deg : {0, 45, 200, -300}) EXPECT_EQ(shift(deg, {77, 77, 77, 3}), (Bytes{77, 77, 77, 255}));
  const Bytes colours = Random(4 * 200, 8);
  for (size_t i = 0; i < colours.size(); i += 4) {
    Bytes px(colours.begin() + i, colours.begin() + i + 4);
    const Bytes back = shift(360, px);
    for (int c = 0; c < 3; ++c) {
      // Rounding may lose one level but must not add one: a channel of 100 may come back as 100 or
      // 99.
      EXPECT_LE(back[c], px[c]);
      EXPECT_GE(back[c] + 1, px[c]) << "within 1 after a full turn";
    }
  }
  uint8_t p[4] = {1, 2, 3, 4};
  EXPECT_EQ(ShiftHue(10, p), p);
}

TEST(Blit, RowAndPlanarCopies) {
  const uint16_t s16[] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint16_t d16[4];
  // The source stride counts pixels, not bytes: with stride 4 and width 2, the second row starts
  // at element 4, value 5.
  CopyRows16(s16, 4, d16, 2, 2);
  EXPECT_EQ((std::vector<uint16_t>(d16, d16 + 4)), (std::vector<uint16_t>{1, 2, 5, 6}));
  const uint32_t s32[] = {1, 2, 3, 4, 5, 6};
  uint32_t d32[2];
  CopyRows32(s32, 3, d32, 1, 2);
  EXPECT_EQ(d32[1], 4u);

  // An 8 x 6 I420 picture whose bytes are their own offsets.
  Bytes src(8 * 6 * 3 / 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  Bytes cropped(4 * 2 * 3 / 2);
  CopyPlanar420Cropped(src.data(), 8, 6, cropped.data(), 4, 2);
  // Luma fills offsets 0 to 47, the second plane starts at 48 and the third at 60. A 4 x 2 window
  // needs one chroma row of two samples from each.
  EXPECT_EQ(cropped, (Bytes{0, 1, 2, 3, 8, 9, 10, 11, 48, 49, 60, 61}));
  Bytes window(4 * 2 * 3 / 2);
  // x = 3, y = 5 round down to (2, 4).
  uint8_t* third = CropPlanar420(src.data(), 8, 6, window.data(), 3, 5, 4, 2);
  EXPECT_EQ(third, window.data() + 8 + 2);
  EXPECT_EQ(window,
            (Bytes{34, 35, 36, 37, 42, 43, 44, 45, 48 + 2 * 4 + 1, 48 + 2 * 4 + 2, 60 + 2 * 4 + 1, 60 + 2 * 4 + 2}));
}

// Windows that run past the right or bottom edge of the source are cut to
// it: the bytes inside come from the source, the rest of the destination
// keeps what it held, and nothing around the source is read (its guard
// bytes would show) or around the destination written. Odd positions round
// down to even; odd sizes give chroma of half the size, rounded down.
TEST(Blit, PlanarWindowsAreCutToTheSource) {
  // Both fillers lie above 71, the largest source byte, so neither can pass for picture data.
  constexpr uint8_t U = 0xDD;       // untouched destination byte
  constexpr uint8_t kGuard = 0xEE;  // around the source
  constexpr size_t kPad = 64;
  // An 8 x 6 I420 picture whose bytes are their own offsets: Y 0..47, U from
  // 48 (4 x 3), V from 60.
  Bytes guarded(kPad + 8 * 6 * 3 / 2 + kPad, kGuard);
  uint8_t* src = guarded.data() + kPad;
  for (int i = 0; i < 8 * 6 * 3 / 2; ++i) src[i] = static_cast<uint8_t>(i);

  // The destination's three planes, as expected, and the bytes behind them.
  const auto check = [&](const Bytes& dst, int w, int h, const Bytes& y, const Bytes& u, const Bytes& v) {
    // Halving each side before multiplying matters for odd sizes: 5 x 5 has 25 luma bytes and 2 x
    // 2 = 4 per chroma plane, not 25 / 4 = 6.
    const size_t ys = static_cast<size_t>(w) * h, cs = static_cast<size_t>(w / 2) * (h / 2);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + ys), y);
    EXPECT_EQ(Bytes(dst.begin() + ys, dst.begin() + ys + cs), u);
    EXPECT_EQ(Bytes(dst.begin() + ys + cs, dst.begin() + ys + 2 * cs), v);
    EXPECT_TRUE(std::all_of(dst.begin() + ys + 2 * cs, dst.end(), [](uint8_t b) { return b == U; }));
  };

  struct Crop {
    struct {
      int x, y, w, h;
    } at;  // the window asked for
    const char* what;
    // Rows keep the width asked for, so cut columns appear as U at the end of each row. At (6, 4)
    // luma starts at 4 * 8 + 6 = 38, and one chroma sample is left, 48 + 2 * 4 + 3 = 59.
    Bytes wantY, wantU, wantV;
  } crops[] = {
      {{5, 3, 4, 4},
       "at (4, 2): just fits",
       {20, 21, 22, 23, 28, 29, 30, 31, 36, 37, 38, 39, 44, 45, 46, 47},
       {54, 55, 58, 59},
       {66, 67, 70, 71}},
      {{7, 5, 4, 4},
       "at (6, 4): 2 x 2 inside",
       {38, 39, U, U, 46, 47, U, U, U, U, U, U, U, U, U, U},
       {59, U, U, U},
       {71, U, U, U}},
      {{2, 0, 8, 2},
       "6 columns inside",
       {2, 3, 4, 5, 6, 7, U, U, 10, 11, 12, 13, 14, 15, U, U},
       {49, 50, 51, U},
       {61, 62, 63, U}},
      {{5, 3, 5, 5},
       "odd size at (4, 2): 4 x 4 inside, 2 x 2 chroma",
       {20, 21, 22, 23, U, 28, 29, 30, 31, U, 36, 37, 38, 39, U, 44, 45, 46, 47, U, U, U, U, U, U},
       {54, 55, 58, 59},
       {66, 67, 70, 71}},
      {{3, 2, 3, 3}, "odd size inside, at (2, 2)", {18, 19, 20, 26, 27, 28, 34, 35, 36}, {53}, {65}},
      {{8, 0, 2, 2}, "right of the picture", {U, U, U, U}, {U}, {U}},
      {{0, 6, 2, 2}, "below the picture", {U, U, U, U}, {U}, {U}},
  };
  for (const Crop& c : crops) {
    const auto& r = c.at;
    SCOPED_TRACE(testing::Message() << "crop " << r.w << "x" << r.h << " at " << r.x << "," << r.y << ": " << c.what);
    Bytes dst(r.w * r.h * 3 / 2 + kPad, U);
    const uint8_t* third = CropPlanar420(src, 8, 6, dst.data(), r.x, r.y, r.w, r.h);
    // The third plane's place follows from the size asked for, not the part copied, so it holds
    // even for a window wholly outside the source.
    EXPECT_EQ(third, dst.data() + r.w * r.h + (r.w / 2) * (r.h / 2));
    check(dst, r.w, r.h, c.wantY, c.wantU, c.wantV);
  }

  struct Copy {
    struct {
      int w, h;
    } size;  // the window asked for, from (0, 0)
    const char* what;
    // Chroma is cut by its own size: 10 columns ask for 5 samples a row, the source has 4, and the
    // fifth stays U.
    Bytes wantY, wantU, wantV;
  } copies[] = {
      {{10, 2},
       "wider than the source: 8 columns copied",
       {0, 1, 2, 3, 4, 5, 6, 7, U, U, 8, 9, 10, 11, 12, 13, 14, 15, U, U},
       {48, 49, 50, 51, U},
       {60, 61, 62, 63, U}},
      {{2, 8},
       "taller: 6 rows copied",
       {0, 1, 8, 9, 16, 17, 24, 25, 32, 33, 40, 41, U, U, U, U},
       {48, 52, 56, U},
       {60, 64, 68, U}},
      {{3, 3}, "odd size", {0, 1, 2, 8, 9, 10, 16, 17, 18}, {48}, {60}},
  };
  for (const Copy& c : copies) {
    const auto& r = c.size;
    SCOPED_TRACE(testing::Message() << "copy " << r.w << "x" << r.h << ": " << c.what);
    Bytes dst(r.w * r.h * 3 / 2 + kPad, U);
    CopyPlanar420Cropped(src, 8, 6, dst.data(), r.w, r.h);
    check(dst, r.w, r.h, c.wantY, c.wantU, c.wantV);
  }
}

}  // namespace
