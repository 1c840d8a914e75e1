// An outside oracle: libswscale's BT.601 limited-range conversions of the
// standard flavour must agree with ours within +-3 per channel. Self-made
// vectors would not catch swapped planes or flipped rows; this does.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/pixel/colour.h"
#include "tests/engine/pixel/pixel_test_util.h"

using pixeltest::Bytes;

namespace {

constexpr int kW = 64, kH = 48, kBlock = 8;

// Blocks of 8x8 pixels of random colours: inside a block every resampling
// filter agrees, so only pixels away from block edges are compared.
Bytes BlockPicture(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(kW * kH * 4);
  for (int by = 0; by < kH / kBlock; ++by)
    for (int bx = 0; bx < kW / kBlock; ++bx) {
      const uint8_t c[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255};
      for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x < kBlock; ++x) memcpy(&p[((by * kBlock + y) * kW + bx * kBlock + x) * 4], c, 4);
    }
  return p;
}

bool Interior(int x, int y) {
  const int ix = x % kBlock, iy = y % kBlock;
  return ix >= 2 && ix < kBlock - 2 && iy >= 2 && iy < kBlock - 2;
}

Bytes FlipRows(const Bytes& p, int rowBytes, int rows) {
  Bytes f(p.size());
  for (int r = 0; r < rows; ++r) memcpy(&f[r * rowBytes], &p[(rows - 1 - r) * rowBytes], rowBytes);
  return f;
}

// One swscale conversion of a kW x kH picture between packed or planar buffers.
void Scale(AVPixelFormat from, const uint8_t* const src[], const int srcStride[], AVPixelFormat to,
           uint8_t* const dst[], const int dstStride[]) {
  SwsContext* ctx =
      sws_getContext(kW, kH, from, kW, kH, to, SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  sws_scale(ctx, src, srcStride, 0, kH, dst, dstStride);
  sws_freeContext(ctx);
}

// Compares two sample planes of `cols` x `rows` at pixels that lie inside a
// block (scale: pixels per sample along each axis).
void ExpectPlaneNear(const char* what, const uint8_t* got, const uint8_t* want, int cols, int rows, int scale,
                     int step = 1) {
  int bad = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (!Interior(x * scale / step, y * scale)) continue;
      const int d = std::abs(int(got[y * cols + x]) - int(want[y * cols + x]));
      if (d > 3 && bad++ < 5)
        ADD_FAILURE() << what << " at " << x << "," << y << ": ours " << int(got[y * cols + x]) << ", swscale "
                      << int(want[y * cols + x]);
    }
  EXPECT_EQ(bad, 0) << what;
}

TEST(Oracle, Rgb32ToNv12AndYv12) {
  const Bytes pic = BlockPicture(1);
  // Ours: the 32-bit picture is bottom-up, NV12 comes out top-down.
  Bytes nv12(kW * kH * 3 / 2), yv12(kW * kH * 3 / 2);
  ConvertRgb32ToNv12(pic.data(), kW, kH, nv12.data(), nv12.data() + kW * kH);
  ConvertRgb32ToPlanar420Simple(pic.data(), kW, kH, yv12.data(), 1);
  const Bytes topDown = FlipRows(pic, kW * 4, kH);
  Bytes wantNv12(kW * kH * 3 / 2), wantI420(kW * kH * 3 / 2);
  {
    const uint8_t* src[1] = {topDown.data()};
    const int srcStride[1] = {kW * 4};
    uint8_t* dst[2] = {wantNv12.data(), wantNv12.data() + kW * kH};
    const int dstStride[2] = {kW, kW};
    Scale(AV_PIX_FMT_BGRA, src, srcStride, AV_PIX_FMT_NV12, dst, dstStride);
    uint8_t* dst3[3] = {wantI420.data(), wantI420.data() + kW * kH, wantI420.data() + kW * kH * 5 / 4};
    const int dstStride3[3] = {kW, kW / 2, kW / 2};
    Scale(AV_PIX_FMT_BGRA, src, srcStride, AV_PIX_FMT_YUV420P, dst3, dstStride3);
  }
  ExpectPlaneNear("NV12 luma", nv12.data(), wantNv12.data(), kW, kH, 1);
  ExpectPlaneNear("NV12 pairs", nv12.data() + kW * kH, wantNv12.data() + kW * kH, kW, kH / 2, 2, 1);
  ExpectPlaneNear("YV12 luma", yv12.data(), wantI420.data(), kW, kH, 1);
  ExpectPlaneNear("YV12 V", yv12.data() + kW * kH, wantI420.data() + kW * kH * 5 / 4, kW / 2, kH / 2, 2);
  ExpectPlaneNear("YV12 U", yv12.data() + kW * kH * 5 / 4, wantI420.data() + kW * kH, kW / 2, kH / 2, 2);
  // The codec flavour is the standard one of the picture read as R, G, B, A.
  Bytes i420(kW * kH * 3 / 2), wantSwapped(kW * kH * 3 / 2);
  ConvertRgb32ToPlanar420(pic.data(), kW, kH, i420.data(), 0);
  {
    const uint8_t* src[1] = {pic.data()};
    const int srcStride[1] = {kW * 4};
    uint8_t* dst3[3] = {wantSwapped.data(), wantSwapped.data() + kW * kH, wantSwapped.data() + kW * kH * 5 / 4};
    const int dstStride3[3] = {kW, kW / 2, kW / 2};
    Scale(AV_PIX_FMT_RGBA, src, srcStride, AV_PIX_FMT_YUV420P, dst3, dstStride3);
  }
  ExpectPlaneNear("codec I420", i420.data(), wantSwapped.data(), kW, kH, 1);
  ExpectPlaneNear("codec U", i420.data() + kW * kH, wantSwapped.data() + kW * kH, kW / 2, kH / 2, 2);
  ExpectPlaneNear("codec V", i420.data() + kW * kH * 5 / 4, wantSwapped.data() + kW * kH * 5 / 4, kW / 2, kH / 2, 2);
}

// A legal YUV picture: the standard-flavour encoding of a block picture.
Bytes LegalYv12(uint32_t seed) {
  const Bytes pic = BlockPicture(seed);
  Bytes yv12(kW * kH * 3 / 2);
  ConvertRgb32ToPlanar420Simple(pic.data(), kW, kH, yv12.data(), 0);
  return yv12;
}

void ExpectPixelsNear(const char* what, const Bytes& got, const Bytes& want, int bytesPerPixel) {
  int bad = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!Interior(x, y)) continue;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * kW + x) * bytesPerPixel + c;
        if (std::abs(int(got[i]) - int(want[i])) > 3 && bad++ < 5)
          ADD_FAILURE() << what << " at " << x << "," << y << " channel " << c << ": ours " << int(got[i])
                        << ", swscale " << int(want[i]);
      }
    }
  EXPECT_EQ(bad, 0) << what;
}

TEST(Oracle, Yv12Nv12Yuy2ToRgb) {
  const Bytes yv12 = LegalYv12(2);
  const uint8_t* y = yv12.data();
  const uint8_t* v = y + kW * kH;
  const uint8_t* u = v + kW * kH / 4;
  // YV12 -> BGRA, rows kept.
  Bytes ours(kW * kH * 4), want(kW * kH * 4);
  ConvertPlanar420ToRgb32(yv12.data(), ours.data(), kW, kH, 0);
  const uint8_t* src3[3] = {y, u, v};
  const int stride3[3] = {kW, kW / 2, kW / 2};
  uint8_t* dst[1] = {want.data()};
  const int dstStride[1] = {kW * 4};
  Scale(AV_PIX_FMT_YUV420P, src3, stride3, AV_PIX_FMT_BGRA, dst, dstStride);
  ExpectPixelsNear("YV12", ours, want, 4);

  // NV12 -> 24-bit, rows reversed.
  Bytes nv12(kW * kH * 3 / 2);
  memcpy(nv12.data(), y, kW * kH);
  for (int i = 0; i < kW * kH / 4; ++i) nv12[kW * kH + 2 * i] = u[i], nv12[kW * kH + 2 * i + 1] = v[i];
  Bytes ours24(kW * kH * 3), want24(kW * kH * 3);
  ConvertNv12ToRgb24(nv12.data(), nv12.data() + kW * kH, ours24.data(), kW, kH);
  const uint8_t* srcNv[2] = {nv12.data(), nv12.data() + kW * kH};
  const int strideNv[2] = {kW, kW};
  uint8_t* dst24[1] = {want24.data()};
  const int stride24[1] = {kW * 3};
  Scale(AV_PIX_FMT_NV12, srcNv, strideNv, AV_PIX_FMT_BGR24, dst24, stride24);
  ExpectPixelsNear("NV12", ours24, FlipRows(want24, kW * 3, kH), 3);

  // YUY2 -> BGRA, rows kept; chroma of each pixel pair from the row's samples.
  Bytes yuy2(kW * kH * 2);
  for (int r = 0; r < kH; ++r)
    for (int x = 0; x < kW; x += 2) {
      uint8_t* p = &yuy2[(r * kW + x) * 2];
      p[0] = y[r * kW + x], p[1] = u[(r / 2) * kW / 2 + x / 2], p[2] = y[r * kW + x + 1],
      p[3] = v[(r / 2) * kW / 2 + x / 2];
    }
  ConvertYuy2ToRgb32(yuy2.data(), ours.data(), kW, kH, 0);
  const uint8_t* srcY[1] = {yuy2.data()};
  const int strideY[1] = {kW * 2};
  Scale(AV_PIX_FMT_YUYV422, srcY, strideY, AV_PIX_FMT_BGRA, dst, dstStride);
  ExpectPixelsNear("YUY2", ours, want, 4);
}

}  // namespace
