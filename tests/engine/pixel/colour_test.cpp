#include "engine/pixel/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/pixel/yuv_math.h"
#include "tests/engine/pixel/pixel_test_util.h"

using pixeltest::Bytes;
using pixeltest::Random;
using pixeltest::Solid;

namespace {

struct Yuv {
  int y, u, v;
  bool operator==(const Yuv&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Yuv& x) {
  return o << x.y << "/" << x.u << "/" << x.v;
}

// YUV of a 2x2 picture of one colour in the standard flavour (YV12) and in
// the codec flavour (I420).
Yuv Standard(const Bytes& px) {
  Bytes out(6);
  ConvertRgb32ToPlanar420Simple(px.data(), 2, 2, out.data(), 0);
  return {out[0], out[5], out[4]};
}
Yuv Codec(const Bytes& px) {
  Bytes out(6);
  ConvertRgb32ToPlanar420(px.data(), 2, 2, out.data(), 0);
  return {out[0], out[4], out[5]};
}

TEST(Colour, GoldenEncodings) {
  struct Case {
    uint8_t b, g, r;
    Yuv standard, codec;
  } cases[] = {
      {255, 255, 255, {235, 128, 128}, {235, 128, 128}},
      {0, 0, 0, {16, 128, 128}, {16, 128, 128}},
      {255, 0, 0, {40, 239, 110}, {81, 91, 239}},  // pure blue in a bitmap
  };
  for (const auto& c : cases) {
    const Bytes px = Solid(2, 2, c.b, c.g, c.r);
    EXPECT_EQ(Standard(px), c.standard) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    EXPECT_EQ(Codec(px), c.codec) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    // The 2x2-block layout carries the codec flavour: Y x4, V, U.
    Bytes block(6);
    EXPECT_EQ(ConvertRgb32ToBlock420(px.data(), 2, 2, block.data(), 0), 6);
    EXPECT_EQ(block, (Bytes{uint8_t(c.codec.y), uint8_t(c.codec.y), uint8_t(c.codec.y), uint8_t(c.codec.y),
                            uint8_t(c.codec.v), uint8_t(c.codec.u)}));
  }
  EXPECT_EQ(yuv::T16(-65536), 0) << "an exact negative multiple of 65536 rounds up by one";
  EXPECT_EQ(yuv::T16(-65537), -1);
}

// Decodes one 2x2 planar picture of (y, u, v) in the standard flavour.
Bytes DecodeStandard(uint8_t y, uint8_t u, uint8_t v) {
  const Bytes yv12 = {y, y, y, y, v, u};
  Bytes out(16);
  ConvertPlanar420ToRgb32(yv12.data(), out.data(), 2, 2, 0);
  return out;
}

TEST(Colour, GoldenDecodingsClamp) {
  EXPECT_EQ(DecodeStandard(235, 128, 128), Solid(2, 2, 253, 253, 253, 0)) << "74 * 219 >> 6 = 253; alpha 0";
  EXPECT_EQ(DecodeStandard(16, 128, 128), Solid(2, 2, 0, 0, 0, 0));
  EXPECT_EQ(DecodeStandard(255, 128, 128), Solid(2, 2, 255, 255, 255, 0)) << "276 clamps to 255";
  // Codec planes put red into byte 0.
  const Bytes i420 = {81, 81, 81, 81, 91, 239};
  Bytes out(16);
  ConvertPlanar420ToRgb32Banded(i420.data(), i420.data() + 4, i420.data() + 5, out.data(), 2, 2, 2, 2, 0);
  for (int p = 0; p < 4; ++p) {
    EXPECT_GE(out[4 * p], 250) << "blue comes back into byte 0";
    EXPECT_LE(out[4 * p + 2], 5);
  }
}

TEST(Colour, Yuy2) {
  // Y0 U Y1 V: two pixels sharing one chroma pair.
  Bytes out(8);
  const Bytes greys = {235, 128, 16, 128};
  ConvertYuy2ToRgb32(greys.data(), out.data(), 2, 1, 0);
  EXPECT_EQ(out, (Bytes{253, 253, 253, 255, 0, 0, 0, 255}));
  // Full-range input (Y 255, U 255) saturates like the other decoders: blue
  // 255, not a wrapped 0.
  const Bytes bright = {255, 255, 255, 128};
  ConvertYuy2ToRgb32(bright.data(), out.data(), 2, 1, 0);
  int r, g, b;
  yuv::Decode(255, 255, 128, &r, &g, &b);
  EXPECT_GT(b, 255);
  EXPECT_EQ(out, (Bytes{255, yuv::Clamp255(g), yuv::Clamp255(r), 255, 255, yuv::Clamp255(g), yuv::Clamp255(r), 255}));
  // Flip: two rows, the second lands in row 0.
  const Bytes two = {16, 128, 16, 128, 235, 128, 235, 128};
  Bytes flipped(16);
  ConvertYuy2ToRgb32(two.data(), flipped.data(), 2, 2, 1);
  EXPECT_EQ(flipped[0], 253);
  EXPECT_EQ(flipped[8], 0);
}

// A picture whose rows carry their index in every channel (rows 0..h-1).
Bytes RowRamp(int w, int h) {
  Bytes p(static_cast<size_t>(w) * h * 4);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) memset(&p[(static_cast<size_t>(r) * w + x) * 4], 40 + 8 * r, 4);
  return p;
}

TEST(Colour, BlockRowOrder) {
  const int w = 4, h = 6;
  const Bytes pic = RowRamp(w, h);
  for (int flip : {0, 1}) {
    Bytes block(w * h * 3 / 2), back(w * h * 4);
    ConvertRgb32ToBlock420(pic.data(), w, h, block.data(), flip);
    ConvertBlock420ToRgb32(block.data(), back.data(), w, h, flip);
    for (int r = 0; r < h; ++r)
      EXPECT_NEAR(back[static_cast<size_t>(r) * w * 4], pic[static_cast<size_t>(r) * w * 4], 3)
          << "row " << r << " flip " << flip << ": the same flag both ways keeps the row order";
  }
  // Flip 0 then the split: plane row 0 is the picture's last row.
  Bytes block(w * h * 3 / 2), y(w * h), u(w * h / 4), v(w * h / 4);
  ConvertRgb32ToBlock420(pic.data(), w, h, block.data(), 0);
  SplitBlock420(block.data(), y.data(), u.data(), v.data(), w, h);
  EXPECT_EQ(y[0], yuv::Luma(40 + 8 * (h - 1), 40 + 8 * (h - 1), 40 + 8 * (h - 1)));
  EXPECT_EQ(y[static_cast<size_t>(w) * (h - 1)], yuv::Luma(40, 40, 40));
}

TEST(Colour, BlockPictureConversionsAgree) {
  // One coloured picture through the block paths: NV12 -> block -> NV12,
  // YV12 -> block -> YV12 and I420 -> block -> split all keep the picture.
  const int w = 16, h = 8;
  Bytes pic(w * h * 4);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pic[(r * w + x) * 4];
      p[0] = uint8_t(20 + 12 * x), p[1] = uint8_t(30 + 20 * r), p[2] = uint8_t(200 - 10 * x), p[3] = 255;
    }
  Bytes nv12(w * h * 3 / 2), block(w * h * 3 / 2), back(w * h * 4), viaNv12(w * h * 4);
  ConvertRgb32ToNv12(pic.data(), w, h, nv12.data(), nv12.data() + w * h);
  EXPECT_EQ(ConvertNv12ToBlock420(nv12.data(), w, h, block.data()), w * h * 3 / 2);
  ConvertBlock420ToRgb32(block.data(), back.data(), w, h, 0);
  Bytes nv12Back(w * h * 3 / 2);
  ConvertBlock420ToNv12(block.data(), nv12Back.data(), nv12Back.data() + w * h, w, h);
  Bytes rgb24(w * h * 3);
  ConvertNv12ToRgb24(nv12Back.data(), nv12Back.data() + w * h, rgb24.data(), w, h);
  for (int i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Flavour exchange twice loses a little precision; the picture and its
      // row order survive.
      EXPECT_NEAR(back[4 * i + c], pic[4 * i + c], 24) << "pixel " << i << " channel " << c;
      EXPECT_NEAR(rgb24[3 * i + c], pic[4 * i + c], 40) << "pixel " << i << " channel " << c;
    }
  }
  Bytes yv12(w * h * 3 / 2), block2(w * h * 3 / 2), y(w * h), v(w * h / 4), u(w * h / 4);
  ConvertRgb32ToPlanar420Simple(pic.data(), w, h, yv12.data(), 1);  // top-down YV12
  EXPECT_EQ(ConvertPlanar420ToBlock420(yv12.data(), w, h, block2.data()), w * h * 3 / 2);
  ConvertBlock420ToRgb32(block2.data(), back.data(), w, h, 0);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[4 * i + c], pic[4 * i + c], 24) << "YV12 pixel " << i;
  ConvertBlock420ToPlanar420(block2.data(), y.data(), v.data(), u.data(), w, h);
  Bytes yv12Back(w * h * 3 / 2);
  memcpy(yv12Back.data(), y.data(), w * h);
  memcpy(yv12Back.data() + w * h, v.data(), w * h / 4);
  memcpy(yv12Back.data() + w * h * 5 / 4, u.data(), w * h / 4);
  Bytes fromYv12(w * h * 4);
  ConvertPlanar420ToRgb32(yv12Back.data(), fromYv12.data(), w, h, 1);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(fromYv12[4 * i + c], pic[4 * i + c], 40) << "YV12 back " << i;
  // Codec I420 (rows bottom-up) -> block without arithmetic.
  Bytes i420(w * h * 3 / 2), block3(w * h * 3 / 2), i420Split(w * h * 3 / 2);
  ConvertRgb32ToPlanar420(pic.data(), w, h, i420.data(), 1);
  EXPECT_EQ(ConvertFlippedPlanar420ToBlock420(i420.data(), w, h, block3.data()), w * h * 3 / 2);
  Bytes direct(w * h * 3 / 2);
  ConvertRgb32ToBlock420(pic.data(), w, h, direct.data(), 0);
  EXPECT_EQ(block3, direct) << "flip twice is the identity";
  (void)i420Split;
}

// A 2x2-block picture of odd size carries no samples for its last luma
// column or row: the planar and NV12 outputs repeat the neighbours there and
// agree with the even-sized picture everywhere else.
TEST(Colour, BlockPictureOfOddSize) {
  const struct { int w, h; } sizes[] = {{7, 5}, {7, 4}, {6, 5}, {3, 3}};
  for (const auto& sz : sizes) {
    const int w = sz.w, h = sz.h, w2 = w & ~1, h2 = h & ~1, cw = w / 2, ch = h / 2;
    Bytes block(size_t(cw) * ch * 6);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(37 * i + 11);
    Bytes y(w * h), v(cw * ch), u(cw * ch), y2(w2 * h2), v2(cw * ch), u2(cw * ch);
    ConvertBlock420ToPlanar420(block.data(), y.data(), v.data(), u.data(), w, h);
    ConvertBlock420ToPlanar420(block.data(), y2.data(), v2.data(), u2.data(), w2, h2);
    Bytes nvY(w * h), nvC(cw * ch * 2), nvY2(w2 * h2), nvC2(cw * ch * 2);
    ConvertBlock420ToNv12(block.data(), nvY.data(), nvC.data(), w, h);
    ConvertBlock420ToNv12(block.data(), nvY2.data(), nvC2.data(), w2, h2);
    // Rows come out reversed, so a repeated last row comes first and takes the
    // first chroma row (its exchange sees that row's luma); the rest follow.
    const int shift = h - h2;
    for (int r = shift; r < ch; ++r) {
      EXPECT_EQ(0, memcmp(&v[r * cw], &v2[(r - shift) * cw], cw)) << w << "x" << h << " row " << r;
      EXPECT_EQ(0, memcmp(&u[r * cw], &u2[(r - shift) * cw], cw)) << w << "x" << h << " row " << r;
      EXPECT_EQ(0, memcmp(&nvC[r * cw * 2], &nvC2[(r - shift) * cw * 2], cw * 2)) << w << "x" << h << " row " << r;
    }
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int r2 = std::max(r - shift, 0), c2 = std::min(c, w2 - 1);
        ASSERT_EQ(y[r * w + c], y2[r2 * w2 + c2]) << w << "x" << h << " at " << c << "," << r;
        ASSERT_EQ(nvY[r * w + c], nvY2[r2 * w2 + c2]) << w << "x" << h << " at " << c << "," << r;
      }
  }
}

TEST(Colour, PlanarFlavourExchangeRoundTrip) {
  const int w = 8, h = 4;
  // One colour per 2x2 block, so that only the flavour exchange loses detail.
  Bytes pic(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) pic[(y * w + x) * 4 + c] = uint8_t(60 + ((x / 2) * 37 + (y / 2) * 53 + c * 71) % 120);
  Bytes i420(w * h * 3 / 2), nv12(w * h * 3 / 2), planes(w * h * 3 / 2), back(w * h * 4);
  ConvertRgb32ToPlanar420(pic.data(), w, h, i420.data(), 0);
  ConvertPlanar420ToNv12(i420.data(), i420.data() + w * h, i420.data() + w * h * 5 / 4, nv12.data(), w, h, w, h);
  // NV12 -> codec planes of a wider stride: the padding columns are black.
  const int stride = 12, plane = 6;
  Bytes y(stride * plane, 7), u(stride / 2 * plane / 2, 7), v(stride / 2 * plane / 2, 7);
  ConvertNv12ToPlanar420(nv12.data(), y.data(), u.data(), v.data(), w, h, stride, plane);
  for (int r = 0; r < h; ++r)
    for (int x = w; x < stride; ++x) EXPECT_EQ(y[r * stride + x], 16);
  for (int r = 0; r < h / 2; ++r)
    for (int x = w / 2; x < stride / 2; ++x) EXPECT_EQ(u[r * stride / 2 + x], 128);
  EXPECT_EQ(y[h * stride], 7) << "rows beyond the source are not written";
  ConvertPlanar420ToRgb32Banded(y.data(), u.data(), v.data(), back.data(), stride, plane, w, h, 0);
  for (size_t i = 0; i < back.size(); i += 4)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[i + c], pic[i + c], 30) << "pixel " << i / 4;
}

// The flavour exchange gives the other flavour of the same picture: on
// pictures of one colour per 2x2 block (so that 4:2:0 loses nothing) every
// exchange comes within 2 steps of the YUV computed from the pixels, a grey
// keeps its luma and chroma 128 exactly, and a double exchange stays within
// 3 steps.
TEST(Colour, FlavourExchangeIsTheOtherFlavour) {
  const int w = 64, h = 16, n = w * h, c = n / 4;
  struct Case {
    const char* name;
    bool grey;
  };
  for (const Case& k : {Case{"colours", false}, Case{"greys", true}}) {
    SCOPED_TRACE(k.name);
    Bytes pic(n * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &pic[(y * w + x) * 4];
        const int block = (y / 2) * (w / 2) + x / 2;
        if (k.grey) {
          // Every level from 0 to 255 (a different one per pixel).
          p[0] = p[1] = p[2] = uint8_t((y * w + x) * 255 / (n - 1));
        } else {
          const Bytes rgb = Random(3, 1000 + block);
          p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
        }
        p[3] = 255;
      }
    // The pixels' own YUV in both flavours: standard planes and NV12 (rows
    // reversed), codec I420.
    Bytes sy(n), su(c), sv(c), nv12(n * 3 / 2), codec(n * 3 / 2);
    Rgb32ToPlanar420(pic.data(), w, h, sy.data(), sv.data(), su.data(), 0);
    ConvertRgb32ToNv12(pic.data(), w, h, nv12.data(), nv12.data() + n);
    ConvertRgb32ToPlanar420(pic.data(), w, h, codec.data(), 0);
    const uint8_t *cy = codec.data(), *cu = cy + n, *cv = cu + c;
    auto near = [&](const uint8_t* got, const uint8_t* want, int count, int step, int limit, const char* what) {
      int worst = 0;
      for (int i = 0; i < count; ++i) worst = std::max(worst, std::abs(got[i * step] - want[i]));
      EXPECT_LE(worst, limit) << what;
    };
    const int limit = k.grey ? 0 : 2;
    // Standard planes -> codec planes.
    Bytes y(n), u(c), v(c);
    ConvertPlanar420Planes(sy.data(), su.data(), sv.data(), y.data(), u.data(), v.data(), w, h, w, h, 0);
    near(y.data(), cy, n, 1, limit, "planar luma");
    near(u.data(), cu, c, 1, limit, "planar U");
    near(v.data(), cv, c, 1, limit, "planar V");
    if (k.grey) {
      EXPECT_EQ(y, sy) << "a grey keeps its luma";
    }
    // Back: a double exchange.
    Bytes y2(n), u2(c), v2(c);
    ConvertPlanar420Planes(y.data(), u.data(), v.data(), y2.data(), u2.data(), v2.data(), w, h, w, h, 0);
    near(y2.data(), sy.data(), n, 1, k.grey ? 0 : 2, "double exchange luma");
    near(u2.data(), su.data(), c, 1, k.grey ? 0 : 3, "double exchange U");
    near(v2.data(), sv.data(), c, 1, k.grey ? 0 : 3, "double exchange V");
    // NV12 -> codec planes (both reverse the rows).
    Bytes ny(n), nu(c), nv(c);
    ConvertNv12ToPlanar420(nv12.data(), ny.data(), nu.data(), nv.data(), w, h, w, h);
    near(ny.data(), cy, n, 1, limit, "NV12 in luma");
    near(nu.data(), cu, c, 1, limit, "NV12 in U");
    near(nv.data(), cv, c, 1, limit, "NV12 in V");
    // Codec planes -> NV12.
    Bytes out(n * 3 / 2);
    ConvertPlanar420ToNv12(cy, cu, cv, out.data(), w, h, w, h);
    near(out.data(), nv12.data(), n, 1, limit, "NV12 out luma");
    Bytes pairsU(c), pairsV(c);
    for (int i = 0; i < c; ++i) pairsU[i] = nv12[n + 2 * i], pairsV[i] = nv12[n + 2 * i + 1];
    near(out.data() + n, pairsU.data(), c, 2, limit, "NV12 out U");
    near(out.data() + n + 1, pairsV.data(), c, 2, limit, "NV12 out V");
  }
}

TEST(Colour, Nv12IsThePlanarConversionInterleaved) {
  // The one-pass NV12 conversion holds Rgb32ToPlanar420's bytes exactly, in
  // both row orders, at chroma widths with and without a part of 16 left.
  for (const int w : {2, 30, 32, 34, 66})
    for (const int h : {2, 6})
      for (const int flip : {0, 1}) {
        const int n = w * h, c = n / 4;
        const Bytes pic = Random(n * 4, 7 + w + h);
        Bytes y(n), u(c), v(c), nv12(n + 2 * c);
        Rgb32ToPlanar420(pic.data(), w, h, y.data(), v.data(), u.data(), flip);
        ConvertRgb32ToNv12(pic.data(), w, h, nv12.data(), nv12.data() + n, flip);
        Bytes want = y;
        for (int i = 0; i < c; ++i) want.insert(want.end(), {u[i], v[i]});
        EXPECT_EQ(nv12, want) << w << "x" << h << " flip " << flip;
      }
}

TEST(Colour, PadPlanar420) {
  const int w = 1280, h = 720, stride = 1280, plane = 736;
  Bytes source(w * h * 3 / 2);
  for (int r = 0; r < h; ++r) memset(&source[r * w], r & 255, w);
  memset(&source[w * h], 90, w * h / 4);
  memset(&source[w * h * 5 / 4], 170, w * h / 4);
  Bytes y(stride * plane, 1), u(stride / 2 * plane / 2, 1), v(stride / 2 * plane / 2, 1);
  PadPlanar420(y.data(), u.data(), v.data(), source.data(), w, h, stride, plane);
  for (int r = h; r < plane; ++r) EXPECT_EQ(y[r * stride + 5], 16) << "row " << r;
  for (int r = h / 2; r < plane / 2; ++r) EXPECT_EQ(u[r * stride / 2 + 5], 128) << "chroma row " << r;
  EXPECT_EQ(y[0], (h - 1) & 255) << "rows reversed";
  EXPECT_EQ(y[(h - 1) * stride], 0);
  EXPECT_EQ(u[0], 90);
  EXPECT_EQ(v[0], 170);
}

TEST(Colour, Rgb24Layouts) {
  const Bytes pic = Random(3 * 2 * 4, 5);
  Bytes packed(12 * 2, 0xEE), plain(9 * 2 + 4, 0xEE);
  PackRgb32ToRgb24(pic.data(), 3, 2, packed.data());
  EXPECT_EQ(ConvertRgb32ToRgb24(pic.data(), 3, 2, plain.data(), 0), 18);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(packed[r * 12 + x * 3 + c], pic[(r * 3 + x) * 4 + c]);
        EXPECT_EQ(plain[r * 9 + x * 3 + c], pic[(r * 3 + x) * 4 + c]);
      }
  EXPECT_EQ(plain[18], 0xEE) << "nothing beyond w*h*3";
  Bytes flipped(18), back(24);
  ConvertRgb32ToRgb24(pic.data(), 3, 2, flipped.data(), 1);
  EXPECT_TRUE(std::equal(flipped.begin(), flipped.begin() + 9, plain.begin() + 9));
  EXPECT_EQ(ConvertRgb24ToRgb32(flipped.data(), 3, 2, back.data(), 1), 18);
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back[4 * i + c], pic[4 * i + c]);
}

TEST(Colour, CopyPlanar420) {
  const int stride = 8, w = 4, h = 4;
  const Bytes y = Random(stride * h, 1), u = Random(stride / 2 * h / 2, 2), v = Random(stride / 2 * h / 2, 3);
  Bytes out(w * h * 3 / 2);
  CopyPlanar420(y.data(), u.data(), v.data(), out.data(), stride, w, h, 1);
  EXPECT_EQ(out[0], y[(h - 1) * stride]);
  EXPECT_EQ(out[w * h], u[(h / 2 - 1) * stride / 2]);
  EXPECT_EQ(out[w * h + 4], v[(h / 2 - 1) * stride / 2]) << "third plane after the second";
}

// The one-pass decode of any matrix and range against the formulas in
// floating point, over a grid of every luma and chroma level: within one
// level, and exact for most (greys exact: black, white and the mid grey).
TEST(Colour, MatrixDecodeFollowsTheFormulas) {
  struct Case {
    const char* name;
    double kr, kb;
  };
  for (const Case& c : {Case{"bt601", 0.299, 0.114}, Case{"bt709", 0.2126, 0.0722}, Case{"bt2020", 0.2627, 0.0593}}) {
    for (bool full : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (full ? " full" : " limited"));
      const pixelrows::YuvDecodeMatrix m = MakeYuvDecodeMatrix(c.kr, c.kb, full);
      const double kg = 1 - c.kr - c.kb, gain = full ? 1 : 255.0 / 219, black = full ? 0 : 16,
                   cs = full ? 1 : 255.0 / 224;
      // One row of 256 pixels per (u, v) pair: y = column, one chroma sample
      // per pixel pair, so the luma runs over the even levels then again.
      const int w = 256, h = 2;
      int worst = 0;
      long off = 0, total = 0;
      for (int u = 0; u < 256; u += 5) {
        for (int v = 0; v < 256; v += 5) {
          Bytes y(w * h), uu(w / 2 * (h / 2), static_cast<uint8_t>(u)), vv(w / 2 * (h / 2), static_cast<uint8_t>(v));
          for (int x = 0; x < w; ++x) y[x] = y[w + x] = static_cast<uint8_t>(x);
          Bytes out(w * h * 4);
          Planar420ToRgb32Matrix(y.data(), w, uu.data(), vv.data(), w / 2, h, out.data(), w, h, 0, m);
          for (int x = 0; x < w; ++x) {
            const double l = gain * (x - black), du = cs * (u - 128), dv = cs * (v - 128);
            const double want[3] = {l + 2 * (1 - c.kb) * du,
                                    l - 2 * (1 - c.kb) * c.kb / kg * du - 2 * (1 - c.kr) * c.kr / kg * dv,
                                    l + 2 * (1 - c.kr) * dv};  // blue, green, red
            for (int ch = 0; ch < 3; ++ch) {
              const int expect = static_cast<int>(std::clamp(std::lround(want[ch]), 0L, 255L));
              const int d = std::abs(out[4 * x + ch] - expect);
              worst = std::max(worst, d);
              off += d != 0;
              ++total;
            }
            ASSERT_EQ(out[4 * x + 3], 0);
          }
        }
      }
      EXPECT_LE(worst, 1);
      EXPECT_LT(off * 50, total) << "more than 2 % of the values a level off";
      // Greys: black, mid grey and white of the range exactly.
      for (int level : {0, 128, 255}) {
        const uint8_t yl = static_cast<uint8_t>(full ? level : 16 + (level * 219 + 127) / 255);
        Bytes y(4, yl), uu(1, 128), vv(1, 128), out(16);
        Planar420ToRgb32Matrix(y.data(), 2, uu.data(), vv.data(), 1, 2, out.data(), 2, 2, 0, m);
        const int want = static_cast<int>(std::lround(std::clamp(gain * (yl - black), 0.0, 255.0)));
        EXPECT_EQ(out[0], want) << level;
        EXPECT_EQ(out[1], want) << level;
        EXPECT_EQ(out[2], want) << level;
      }
    }
  }
}

// Odd sizes: the last column takes the sample before it, the last row of an
// odd height the last chroma row; the flip reverses the rows; chroma rows are
// read at their own stride.
TEST(Colour, MatrixDecodeWindowAndFlip) {
  const int w = 5, h = 3, ys = 16, cs = 8;
  const Bytes y = Random(ys * h, 7), u = Random(cs * 2, 8), v = Random(cs * 2, 9);
  const pixelrows::YuvDecodeMatrix m = MakeYuvDecodeMatrix(0.2126, 0.0722, false);
  Bytes top(w * h * 4), bottom(w * h * 4);
  Planar420ToRgb32Matrix(y.data(), ys, u.data(), v.data(), cs, h, top.data(), w, h, 0, m);
  Planar420ToRgb32Matrix(y.data(), ys, u.data(), v.data(), cs, h, bottom.data(), w, h, 1, m);
  for (int r = 0; r < h; ++r) {
    EXPECT_EQ(0, std::memcmp(top.data() + r * w * 4, bottom.data() + (h - 1 - r) * w * 4, w * 4)) << r;
    for (int x = 0; x < w; ++x) {
      const int cx = std::min(x / 2, w / 2 - 1), cy = std::min(r / 2, h / 2 - 1);
      Bytes one(16), yy(4, y[r * ys + x]), uu(1, u[cy * cs + cx]), vv(1, v[cy * cs + cx]);
      Planar420ToRgb32Matrix(yy.data(), 2, uu.data(), vv.data(), 1, 2, one.data(), 2, 2, 0, m);
      EXPECT_EQ(0, std::memcmp(one.data(), top.data() + (r * w + x) * 4, 4)) << r << "," << x;
    }
  }
}

}  // namespace
