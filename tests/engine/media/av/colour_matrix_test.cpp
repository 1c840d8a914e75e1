/*
 * Tests the integer maps that bring planar and packed 4:2:2 pictures to BT.601 colour, and the
 * quarter and half turns of pictures. The colour tests take a map from MapToBt601, run it over
 * pixel buffers and recompute each result with the same fixed-point formula. The random buffers
 * use fixed seeds, so a failing pixel comes back on the next run. The turn tests rely on round
 * trips and on comparing packed luma with a separately turned plane.
 */
#include "engine/media/av/colour_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/media/av/picture_turn.h"

namespace {

using qx::av::Bt601Map;
using qx::av::YuvMatrix;

// Codes 1, 5, 6 and 9 decide the matrix whatever the size, so 1920x1080 with code 6 is still
// BT.601. With code 2 the size decides: 1279x576 stays BT.601, while 1024x768 goes to BT.709 on
// its height although it is narrower.
TEST(ColourMatrix, MatrixOfThePicture) {
  struct Case {
    int space, w, h;
    YuvMatrix want;
  } cases[] = {
      {1, 640, 480, YuvMatrix::kBt709},    {6, 1920, 1080, YuvMatrix::kBt601}, {5, 1920, 1080, YuvMatrix::kBt601},
      {9, 3840, 2160, YuvMatrix::kBt2020}, {2, 1280, 720, YuvMatrix::kBt709},  {2, 1920, 1080, YuvMatrix::kBt709},
      {2, 720, 576, YuvMatrix::kBt601},    {2, 1024, 768, YuvMatrix::kBt709},  {2, 1279, 576, YuvMatrix::kBt601},
      {0, 640, 360, YuvMatrix::kBt601},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qx::av::MatrixOfPicture(c.space, c.w, c.h), c.want) << c.space << " " << c.w << "x" << c.h;
}

// The BT.709 -> BT.601 map is the textbook one (Y' = Y + 0.0996 Cb + 0.1917 Cr
// in 8-bit steps, chroma 0.9899 / -0.1106 and -0.0724 / 0.9834).
TEST(ColourMatrix, Bt709MapAndGreys) {
  // Coefficients are integers with 14 fraction bits, so 16384 stands for 1.0.
  const Bt601Map m = qx::av::MapToBt601(YuvMatrix::kBt709);
  EXPECT_NEAR(m.yu / 16384.0, 0.0993, 0.001);
  EXPECT_NEAR(m.yv / 16384.0, 0.1917, 0.001);
  EXPECT_NEAR(m.uu / 16384.0, 0.9899, 0.001);
  EXPECT_NEAR(m.uv / 16384.0, -0.1107, 0.001);
  EXPECT_NEAR(m.vu / 16384.0, -0.0725, 0.001);
  EXPECT_NEAR(m.vv / 16384.0, 0.9834, 0.001);
  const Bt601Map same = qx::av::MapToBt601(YuvMatrix::kBt601);
  EXPECT_EQ(same.uu, 16384);
  EXPECT_EQ(same.yu, 0);
  // Greys keep their values exactly.
  std::vector<uint8_t> y(64 * 4), u(32 * 2, 128), v(32 * 2, 128);
  // The 256 luma bytes hold each value from 0 to 255 once. With both chromas at 128 the
  // differences are zero, and the rounding term alone shifts down to 0, so no value may move.
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> y0 = y;
  qx::av::MapPlanarToBt601(m, y.data(), 64, u.data(), 32, v.data(), 32, y.data(), 64, u.data(), 32, v.data(), 32, 64,
                           4);
  EXPECT_EQ(y, y0);
  EXPECT_EQ(u, std::vector<uint8_t>(64, 128));
}

// Every size (odd ones too), in place and not, gives the formula's bytes.
TEST(ColourMatrix, PlanesFollowTheFormula) {
  const Bt601Map m = qx::av::MapToBt601(YuvMatrix::kBt709);
  std::mt19937 rng(7);
  auto clamp = [](int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); };
  for (int w : {1, 2, 15, 16, 17, 33, 64, 101}) {
    for (int h : {1, 2, 3, 8}) {
      // Chroma sizes round up, so a width of 15 has 8 chroma columns. The source strides are wider
      // than the rows while the output is tight, which exposes any mix-up of stride and width.
      const int cw = (w + 1) / 2, ch = (h + 1) / 2, ys = w + 3, cs = cw + 1;
      std::vector<uint8_t> y(ys * h), u(cs * ch), v(cs * ch);
      for (auto* p : {&y, &u, &v})
        for (auto& b : *p) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> oy(w * h), ou(cw * ch), ov(cw * ch);
      qx::av::MapPlanarToBt601(m, y.data(), ys, u.data(), cs, v.data(), cs, oy.data(), w, ou.data(), cw, ov.data(), cw,
                               w, h);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
          const int du = u[cs * (r / 2) + x / 2] - 128, dv = v[cs * (r / 2) + x / 2] - 128;
          // Adding 8192, half of 16384, before the shift rounds to nearest. With yu about 1627, du
          // 100 and dv 0, the sum 162700 + 8192 shifts down to 10; without the rounding term it
          // would be 9.
          ASSERT_EQ(oy[w * r + x], clamp(y[ys * r + x] + ((m.yu * du + m.yv * dv + 8192) >> 14)))
              << w << "x" << h << " at " << x << "," << r;
          if (r % 2 == 0 && x % 2 == 0) {
            ASSERT_EQ(ou[cw * (r / 2) + x / 2], clamp(128 + ((m.uu * du + m.uv * dv + 8192) >> 14)));
            ASSERT_EQ(ov[cw * (r / 2) + x / 2], clamp(128 + ((m.vu * du + m.vv * dv + 8192) >> 14)));
          }
        }
      // In place gives the same.
      qx::av::MapPlanarToBt601(m, y.data(), ys, u.data(), cs, v.data(), cs, y.data(), ys, u.data(), cs, v.data(), cs, w,
                               h);
      // Luma needs the unmapped chroma, and two rows share each chroma row. An in-place run that
      // overwrites U and V before both rows are done fails here. This pass comes last because it
      // destroys the source planes.
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) ASSERT_EQ(y[ys * r + x], oy[w * r + x]) << "in place " << w << "x" << h;
    }
  }
}

// Packed 4:2:2 rows of every width: each pixel by the formula with its
// pair's U and V; an odd width's last pixel, Y and U alone, with the V of
// the pair before it.
TEST(ColourMatrix, Yuy2RowsFollowTheFormula) {
  const Bt601Map m = qx::av::MapToBt601(YuvMatrix::kBt709);
  std::mt19937 rng(11);
  auto clamp = [](int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); };
  for (int w : {1, 2, 3, 5, 16, 17}) {
    const int h = 3, stride = w * 2 + 6;
    std::vector<uint8_t> p(static_cast<size_t>(stride) * h);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    // The map works in place, so the formula needs this copy of the input.
    const std::vector<uint8_t> in = p;
    qx::av::MapYuy2ToBt601(m, p.data(), stride, w, h);
    for (int r = 0; r < h; ++r) {
      const uint8_t* row = in.data() + stride * r;
      const uint8_t* out = p.data() + stride * r;
      for (int x = 0; x < w; ++x) {
        const int pair = x / 2 * 4;
        const int du = row[pair + 1] - 128;
        // At width 5, pixel 4 has pair 8 and its V would be byte 11, past the 10 bytes of the row,
        // so byte 7 is used. Width 1 has no earlier pair and takes a V difference of 0.
        const int dv = pair + 3 < w * 2 ? row[pair + 3] - 128 : (pair >= 4 ? row[pair - 1] - 128 : 0);
        ASSERT_EQ(out[x * 2], clamp(row[x * 2] + ((m.yu * du + m.yv * dv + 8192) >> 14))) << w << " at " << x;
        if (x % 2 == 0) {
          ASSERT_EQ(out[x * 2 + 1], clamp(128 + ((m.uu * du + m.uv * dv + 8192) >> 14))) << w;
        }
        if (x % 2 == 0 && x + 1 < w) {
          ASSERT_EQ(out[x * 2 + 3], clamp(128 + ((m.vu * du + m.vv * dv + 8192) >> 14))) << w;
        }
      }
      // Nothing past the row's pixels is touched.
      for (int b = w * 2; b < stride; ++b) ASSERT_EQ(out[b], row[b]) << w;
    }
  }
}

// Turning four times by 90 degrees, or twice by 180, gives the picture back;
// a 90-degree turn puts the bottom-left pixel at the top left.
TEST(PictureTurn, TurnsClockwise) {
  const int w = 5, h = 3;
  std::vector<uint8_t> p(w * h * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> a(p.size()), b(p.size());
  // A quarter turn swaps the sides, so the destination stride is h pixels, and the next call
  // passes h as width and w as height.
  qx::av::TurnPlane(p.data(), w * 4, w, h, 4, a.data(), h * 4, 90);
  EXPECT_EQ(0, memcmp(a.data(), &p[(h - 1) * w * 4], 4)) << "top left of the turned picture";
  qx::av::TurnPlane(a.data(), h * 4, h, w, 4, b.data(), w * 4, 90);
  qx::av::TurnPlane(b.data(), w * 4, w, h, 4, a.data(), h * 4, 90);
  qx::av::TurnPlane(a.data(), h * 4, h, w, 4, b.data(), w * 4, 90);
  EXPECT_EQ(b, p);
  qx::av::TurnPlane(p.data(), w * 4, w, h, 4, a.data(), w * 4, 180);
  qx::av::TurnPlane(a.data(), w * 4, w, h, 4, b.data(), w * 4, 180);
  EXPECT_EQ(b, p);
  qx::av::TurnPlane(p.data(), w * 4, w, h, 4, a.data(), h * 4, 270);
  qx::av::TurnPlane(a.data(), h * 4, h, w, 4, b.data(), w * 4, 90);
  EXPECT_EQ(b, p);
  // The sign is reversed and the result brought into 0 to 270. Angles a hair off a quarter turn
  // snap to it; others, NaN included, give 0.
  EXPECT_EQ(qx::av::ClockwiseTurn(-90), 90);
  EXPECT_EQ(qx::av::ClockwiseTurn(90), 270);
  EXPECT_EQ(qx::av::ClockwiseTurn(180.0001), 180);
  EXPECT_EQ(qx::av::ClockwiseTurn(45), 0);
  EXPECT_EQ(qx::av::ClockwiseTurn(NAN), 0);
}

// Packed 4:2:2 pictures of odd sizes (a scaled or cropped movie): the turn
// reads no byte past a row's 2w and writes every destination pixel, the
// luma where a plain turn of the Y plane puts it.
TEST(PictureTurn, TurnsOddSizedYuy2WithinItsRows) {
  struct Case {
    int w, h, turn;
  };
  const Case cases[] = {{3, 2, 180}, {3, 2, 90}, {5, 3, 270}, {1, 2, 90}, {1, 1, 180}, {4, 3, 90}, {2, 5, 270}};
  // 0xEE is 238, above every luma, U and V value written below, so an unwritten destination byte
  // or one read from beyond the last source row fails the checks.
  constexpr uint8_t kGuard = 0xEE;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " turned " << c.turn);
    const int dw = c.turn == 180 ? c.w : c.h, dh = c.turn == 180 ? c.h : c.w;
    std::vector<uint8_t> src(c.w * 2 * c.h + 8, kGuard), luma(c.w * c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint8_t* p = &src[y * c.w * 2 + x * 2];
        p[0] = luma[y * c.w + x] = static_cast<uint8_t>(10 + y * c.w + x);
        p[1] = static_cast<uint8_t>(x % 2 == 0 ? 100 + y : 150 + y);  // U, V
      }
    std::vector<uint8_t> dst(dw * 2 * dh, kGuard), turnedLuma(dw * dh);
    qx::av::TurnYuy2(src.data(), c.w * 2, c.w, c.h, dst.data(), dw * 2, c.turn);
    qx::av::TurnPlane(luma.data(), c.w, c.w, c.h, 1, turnedLuma.data(), dw, c.turn);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        const uint8_t* p = &dst[y * dw * 2 + x * 2];
        EXPECT_EQ(p[0], turnedLuma[y * dw + x]) << "luma at " << x << "," << y;
        // Chroma is checked by range, which tells U from V. Moving whole pixels would fail: in 3x2
        // turned 90, destination pixel 1,0 comes from source 0,0, which carries U where V belongs.
        // V may also be 128, since a source one pixel wide has none.
        if (x % 2 == 0)
          EXPECT_TRUE(p[1] >= 100 && p[1] < 150) << "U at " << x << "," << y << ": " << int(p[1]);
        else
          EXPECT_TRUE(p[1] == 128 || (p[1] >= 150 && p[1] < 200)) << "V at " << x << "," << y << ": " << int(p[1]);
      }
  }
}

}  // namespace
