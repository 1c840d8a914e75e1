/*
 * Holds the picture resampler to exact bytes, using a slow oracle written here from the arithmetic
 * alone. Noise makes a repeatable source, Reference runs ReferenceTap along the rows and then
 * along the columns, and the tests compare that with the library's output on several thread
 * counts. The oracle has no nearest mode, so nearest results are held against short literal lists
 * or another run of the library. Partial and windowed outputs are compared with a whole picture
 * made on one thread. The exact-average mode rounds differently and has expectations of its own.
 */
#include "picture/core/util/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "picture/core/util/system_info.h"
#include "platform/system.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

std::vector<uint32_t> Flat(int w, int h, uint32_t v) {
  return std::vector<uint32_t>(size_t(w) * h, v);
}

// The C++ standard fixes the output of mt19937 for a given seed, so a failing case gives the same
// pixels again on another machine.
std::vector<uint32_t> Noise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(size_t(w) * h);
  for (uint32_t& v : p) v = rng();
  return p;
}

// Byte c of a pixel counted from the lowest, so c = 3 is alpha in the 0xFF...... constants used
// here.
uint8_t B(uint32_t v, int c) {
  return static_cast<uint8_t>(v >> (8 * c));
}

// One direction of the resampler computed pixel by pixel from the rules,
// without tables: the oracle the banded code must match.
uint8_t ReferenceTap(const std::vector<uint8_t>& line, int s, int d, int k, bool twoPlus, bool areaPlus) {
  // Float and not double on purpose of matching: the truncations below turn a tiny difference in
  // the ratio into another step, and with it other bytes.
  const float ratio = float(d) / float(s);
  if (ratio >= 1.0f) {
    // Positions are in 1/4096 of a source pixel, but the enlarging step is first cut to 1/256.
    // Going from 50 to 100 gives int(256 / 2) * 16 = 2048, half a source pixel. The whole part of
    // k * step is the left pixel and the next 8 bits are the weight of the right one.
    const long long step = (long long)(int)(256.0f / ratio) * 16;
    const long long p = k * step;
    const int i = int(p >> 12);
    const int w = int((p >> 4) & 0xFF);
    // The last source pixel has no right neighbour to mix with, so it is copied. With 50 to 100, k
    // = 99 lands on 49.5 and yields pixel 49 unchanged.
    if (i + 1 >= s) return line[size_t(std::min(i, s - 1))];
    return uint8_t((line[size_t(i)] * (256 - w) + line[size_t(i) + 1] * w) >> 8);
  }
  // When reducing, destination pixel k covers the source span from k * step to (k + 1) * step. The
  // ratio is below 1, so the step is at least 4096 and a span reaches into a second pixel unless
  // it is clamped at the end of the line.
  const long long step = (long long)(4096.0f / ratio);
  const long long start = k * step, end = (k + 1) * step;
  const int a = int(std::min<long long>(start / 4096, s - 1));
  const int b = int(std::min<long long>(end / 4096, s - 1));
  if (b <= a) return line[size_t(a)];
  // How much of the first and the last pixel the span covers, in 1/4096. A step of 6144 at k = 0
  // gives a = 0 and b = 1, with ca = 4096 and cb = 2048.
  const long long ca = (a + 1) * 4096LL - start, cb = end - b * 4096LL;
  if (b == a + 1) {
    // Two pixels are weighted by coverage in units of 1/128. For coverages 4096 and 2048 the
    // weights are 128 and 64 and the factor is 65536 / 192 = 341; two bytes of 100 then give 19200
    // * 341 >> 16 = 99, and the added 1 brings back 100. Where the division leaves no remainder,
    // the same 1 makes the result too bright by one, which the flat test below expects.
    const unsigned w1 = unsigned(ca / 32), w2 = unsigned(cb / 32);
    const unsigned weighted = (line[size_t(a)] * w1 + line[size_t(b)] * w2) & 0xFFFF;
    const unsigned factor = (65536 / (w1 + w2)) & 0xFFFF;
    return uint8_t(std::min<unsigned>(((weighted * factor) >> 16) + (twoPlus ? 1 : 0), 255));
  }
  // From three pixels on there are no weights: the inner pixels count whole, and an edge pixel
  // counts whole if at least half of it is covered, otherwise not at all. The loop takes at least
  // one inner pixel, so n is never 0 in the division. The sum is wide because 257 * 255 = 65535 is
  // the last that fits 16 bits.
  unsigned long long sum = 0;
  int n = 0;
  for (int i = a + 1; i <= b - 1; ++i, ++n) sum += line[size_t(i)];
  if (ca >= 2048) sum += line[size_t(a)], ++n;
  if (cb >= 2048) sum += line[size_t(b)], ++n;
  // The added 1 can lift a full byte to 256: with n = 2, 510 * 32768 >> 16 is 255 before it. The
  // clamp keeps that from wrapping to 0.
  const unsigned long long v = ((sum * (65536 / n)) >> 16) + (areaPlus ? 1 : 0);
  return uint8_t(std::min<unsigned long long>(v, 255));
}

// The order of the passes matters, since each one truncates: rows first into a dw x sh picture,
// then columns of that. The rectangle form differs in the row pass alone, where two-pixel spans
// get no added 1; the column pass adds it in both forms. Channels are computed apart and joined
// with |=, which relies on the vectors starting at zero.
std::vector<uint32_t> Reference(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh, bool rect) {
  std::vector<uint32_t> mid(size_t(dw) * sh), out(size_t(dw) * dh);
  for (int c = 0; c < 4; ++c) {
    for (int y = 0; y < sh; ++y) {
      std::vector<uint8_t> line(static_cast<size_t>(sw));
      for (int x = 0; x < sw; ++x) line[size_t(x)] = B(src[size_t(y) * sw + x], c);
      for (int k = 0; k < dw; ++k)
        mid[size_t(y) * dw + k] |= uint32_t(ReferenceTap(line, sw, dw, k, !rect, false)) << (8 * c);
    }
    for (int x = 0; x < dw; ++x) {
      std::vector<uint8_t> line(static_cast<size_t>(sh));
      for (int y = 0; y < sh; ++y) line[size_t(y)] = B(mid[size_t(y) * dw + x], c);
      for (int k = 0; k < dh; ++k)
        out[size_t(k) * dw + x] |= uint32_t(ReferenceTap(line, sh, dh, k, true, true)) << (8 * c);
    }
  }
  return out;
}

TEST(PictureResize, HalvingAFlatPicture) {
  const std::vector<uint32_t> src = Flat(100, 100, 0xFF646464u);  // every colour byte 100
  std::vector<uint32_t> dst(50 * 50);
  // Along a row, a span of two whole pixels averages to 100, but the last one is clamped to pixels
  // 98 and 99, takes the weighted path and becomes 101. The column pass then adds 1 everywhere,
  // giving 101 (0x65) and 102 (0x66) in the last column. Alpha stays at 255 through the clamp.
  ASSERT_EQ(ResizePixels(src.data(), 100, 100, dst.data(), 50, 50, 0), 1);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(dst[size_t(y) * 50 + x], x == 49 ? 0xFF666666u : 0xFF656565u) << x << "," << y;
  // The rectangle form adds no 1 across where two pixels meet.
  std::vector<uint32_t> rect(50 * 50);
  // The rectangle's right and bottom edges are inclusive, so 0 to 99 is the full 100 pixels.
  ASSERT_EQ(ResizeRectPixels(src.data(), 100, 100, PixelRect{0, 0, 99, 99}, rect.data(), 50.0, 50.0, 0), 1);
  for (uint32_t v : rect) ASSERT_EQ(v, 0xFF656565u);
}

TEST(PictureResize, EnlargingInterpolates) {
  // Green grows by 4 per column and blue by 1 per row, so each direction can be read from its own
  // byte. The largest green, 4 * 49 = 196, still fits its byte.
  std::vector<uint32_t> src(50 * 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) src[size_t(y) * 50 + x] = 0xFF000000u | uint32_t(4 * x) << 8 | uint32_t(y);
  std::vector<uint32_t> dst(100 * 100);
  ASSERT_EQ(ResizePixels(src.data(), 50, 50, dst.data(), 100, 100, 0), 1);
  for (int x = 0; x < 100; ++x) {
    // Odd columns lie halfway between greens that differ by 4, hence the + 2. Row 10 falls exactly
    // on source row 5, so the column pass does not change it.
    const uint32_t g = x == 99 ? 196 : x % 2 == 0 ? 4 * (x / 2) : 4 * (x / 2) + 2;
    EXPECT_EQ((dst[size_t(10) * 100 + x] >> 8) & 0xFF, g) << x;
  }
  for (int y = 0; y < 100; ++y) {
    // Rows step by half a source row: y / 2 truncated, the last one copied.
    const uint32_t b = y == 99 ? 49 : uint32_t(y % 2 == 0 ? y / 2 : (2 * (y / 2) + 1) / 2);
    EXPECT_EQ(dst[size_t(y) * 100 + 7] & 0xFF, b) << y;
  }
}

TEST(PictureResize, NearestAndThreadCount) {
  std::vector<uint32_t> src(4 * 4);
  for (uint32_t i = 0; i < 16; ++i) src[i] = i;
  std::vector<uint32_t> dst(2 * 2);
  // Nearest takes source index k * s / d rounded down, without centring: 4 to 2 picks columns and
  // rows 0 and 2. In the 2 to 5 case below, the positions 0, 0.4, 0.8, 1.2 and 1.6 give the first
  // pixel three times and the second twice.
  ASSERT_EQ(ResizePixels(src.data(), 4, 4, dst.data(), 2, 2, 1), 1);
  EXPECT_EQ(dst, (std::vector<uint32_t>{0, 2, 8, 10}));
  const uint32_t two[] = {1, 2};
  std::vector<uint32_t> five(5);
  ASSERT_EQ(ResizePixels(two, 2, 1, five.data(), 5, 1, 1), 1);
  EXPECT_EQ(five, (std::vector<uint32_t>{1, 1, 1, 2, 2}));

  // A side below 64 keeps the work on one thread, whichever side it is. From 64 x 64 on, the count
  // follows the processors up to 32 and the thread setting, where 0 means no limit.
  EXPECT_EQ(ResizeThreadCount(63, 500), 1);
  EXPECT_EQ(ResizeThreadCount(500, 63), 1);
  SetMaxThreadsSetting(0);
  EXPECT_EQ(ResizeThreadCount(64, 64), int32_t(std::min<uint32_t>(ProcessorCount(), 32)));
  SetMaxThreadsSetting(1);
  EXPECT_EQ(ResizeThreadCount(64, 64), 1);
  // Back to no limit, as the setting outlasts this block and later calls would see it.
  SetMaxThreadsSetting(0);

  // Input that cannot be resized returns 0: a null source, a zero width, a rectangle wholly
  // outside the 4 x 4 picture, and a zero fractional size.
  EXPECT_EQ(ResizePixels(nullptr, 4, 4, dst.data(), 2, 2, 0), 0);
  EXPECT_EQ(ResizePixels(src.data(), 4, 4, dst.data(), 0, 2, 0), 0);
  EXPECT_EQ(ResizeRectPixels(src.data(), 4, 4, PixelRect{5, 5, 9, 9}, dst.data(), 2, 2, 0), 0);
  EXPECT_EQ(ResizeRectPixels(src.data(), 4, 4, PixelRect{0, 0, 3, 3}, dst.data(), 0.0, 2, 0), 0);
}

// Every case gives the oracle's pixels, on 1, 3 and 32 band threads alike.
TEST(PictureResize, MatchesTheRulesOnAnyNumberOfThreads) {
  // The list mixes both directions of scaling, a single source pixel, and sides just over the 64
  // limit. In the last case a row span covers 1200 / 3 = 400 pixels, whose sum can reach 102000,
  // and 32 threads meet a destination of two rows.
  struct Case {
    int sw, sh, dw, dh;
  };
  // The last case's spans cover more than 257 pixels each way: sums beyond 16 bits.
  const Case cases[] = {{100, 100, 50, 50},  {50, 50, 100, 100}, {200, 90, 64, 130}, {97, 211, 300, 66},
                        {320, 240, 80, 60},  {65, 65, 64, 64},   {150, 150, 7, 151}, {1, 1, 80, 70},
                        {129, 64, 128, 128}, {1000, 70, 70, 70}, {1200, 700, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const std::vector<uint32_t> src = Noise(c.sw, c.sh, uint32_t(c.sw * 31 + c.dh));
    const std::vector<uint32_t> want = Reference(src, c.sw, c.sh, c.dw, c.dh, false);
    for (int threads : {1, 3, 32}) {
      std::vector<uint32_t> got(size_t(c.dw) * c.dh);
      ASSERT_EQ(ResizePixelsOn(threads, src.data(), c.sw, c.sh, got.data(), c.dw, c.dh, 0), 1);
      ASSERT_EQ(got, want) << threads << " threads";
      // The oracle knows no nearest mode, so here the one-thread result serves as the expected
      // one.
      std::vector<uint32_t> nearest1(got.size()), nearestN(got.size());
      ResizePixelsOn(1, src.data(), c.sw, c.sh, nearest1.data(), c.dw, c.dh, 1);
      ResizePixelsOn(threads, src.data(), c.sw, c.sh, nearestN.data(), c.dw, c.dh, 1);
      ASSERT_EQ(nearestN, nearest1) << threads << " threads, nearest";
    }
  }
}

// A direction kept at its size is taken as it is while the other one is
// resampled; the source rows are then read where they lie.
TEST(PictureResize, OneDirectionKeptAtItsSize) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // In the first two cases the width stays and in the last two the height. The oracle still runs
  // both passes: at ratio 1 its step is 4096 and the weight 0, which copies the line.
  const Case cases[] = {{90, 70, 90, 31}, {90, 70, 90, 150}, {90, 70, 40, 70}, {33, 70, 101, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const std::vector<uint32_t> src = Noise(c.sw, c.sh, uint32_t(c.sw + c.dh));
    const std::vector<uint32_t> want = Reference(src, c.sw, c.sh, c.dw, c.dh, false);
    for (int threads : {1, 3, 32}) {
      std::vector<uint32_t> got(size_t(c.dw) * c.dh);
      ASSERT_EQ(ResizePixelsOn(threads, src.data(), c.sw, c.sh, got.data(), c.dw, c.dh, 0), 1);
      ASSERT_EQ(got, want) << threads << " threads";
    }
  }
}

// The SSE2 kernels, taken where the processor has no AVX2, give the same
// bytes: taps of 2, 4, 6, 8 and more pixels, with and without weights other
// than 1, and destination widths that leave taps over after groups of eight.
TEST(PictureResize, Sse2KernelsMatchTheRules) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // None of the destination widths is a multiple of 8; 101 leaves five taps over and 83 leaves
  // three. The reductions run from just under 2 to about 17 source pixels per destination pixel.
  const Case cases[] = {{37, 29, 101, 83}, {400, 240, 100, 60}, {300, 70, 100, 23},
                        {333, 90, 83, 45}, {500, 500, 29, 31},  {130, 64, 67, 64}};
  AllowResizeAvx2(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const std::vector<uint32_t> src = Noise(c.sw, c.sh, uint32_t(c.sw * 7 + c.dw));
    const std::vector<uint32_t> want = Reference(src, c.sw, c.sh, c.dw, c.dh, false);
    std::vector<uint32_t> got(size_t(c.dw) * c.dh);
    ASSERT_EQ(ResizePixelsOn(3, src.data(), c.sw, c.sh, got.data(), c.dw, c.dh, 0), 1);
    EXPECT_EQ(got, want);
  }
  // Nothing undoes the switch by itself, so it is turned on again here for the tests that follow.
  AllowResizeAvx2(true);
}

TEST(PictureResize, RectangleOfAPicture) {
  const int sw = 120, sh = 90;
  const std::vector<uint32_t> src = Noise(sw, sh, 7);
  const PixelRect rect{10, 20, 109, 69};  // 100 x 50
  std::vector<uint32_t> part(100 * 50);
  // Cuts the rectangle out by hand, 400 bytes being 100 pixels of 4 bytes. Resizing the rectangle
  // in place must equal resizing this copy, so pixels beyond its edges may not bleed in.
  for (int y = 0; y < 50; ++y) std::memcpy(&part[size_t(y) * 100], &src[size_t(20 + y) * sw + 10], 400);
  const std::vector<uint32_t> want = Reference(part, 100, 50, 40, 80, true);
  for (int threads : {1, 3, 32}) {
    std::vector<uint32_t> got(40 * 80);
    ASSERT_EQ(ResizeRectPixelsOn(threads, src.data(), sw, sh, rect, got.data(), 40.0, 80.0, 0), 1);
    ASSERT_EQ(got, want) << threads;
  }
  // A fractional size is rounded up; the scale is the given one.
  std::vector<uint32_t> got(34 * 17);
  // 33.3 by 16.2 needs room for 34 x 17 pixels. The return value is checked here, not the pixels.
  ASSERT_EQ(ResizeRectPixels(src.data(), sw, sh, rect, got.data(), 33.3, 16.2, 0), 1);
  // A rectangle reaching outside is clipped to the picture.
  std::vector<uint32_t> clipped(20 * 20), inside(20 * 20);
  // With inclusive edges, clipping to 120 x 90 leaves columns 100 to 119 and rows 80 to 89, the
  // same 20 x 10 pixels that the next call names directly.
  ASSERT_EQ(ResizeRectPixels(src.data(), sw, sh, PixelRect{100, 80, 200, 200}, clipped.data(), 20, 20, 0), 1);
  ASSERT_EQ(ResizeRectPixels(src.data(), sw, sh, PixelRect{100, 80, 119, 89}, inside.data(), 20, 20, 0), 1);
  EXPECT_EQ(clipped, inside);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// The Into forms make the first width x height pixels of the destination in
// rows of another stride, leaving the rest of those rows alone; with an
// opaque source the pixels get alpha 255 (a reduction's sums may leave 254).
TEST(PictureResize, IntoAStridedPartOfALargerPicture) {
  // sw to dh describe the full scaling, while ow and oh are the size of the part really made from
  // its top left corner. The fourth case keeps the size, so it is a plain copy cut short.
  struct Case {
    int sw, sh, dw, dh, ow, oh;
    bool nearest;
  };
  const Case cases[] = {{60, 40, 480, 320, 200, 150, false},
                        {60, 40, 480, 320, 200, 150, true},
                        {600, 400, 162, 108, 162, 100, false},
                        {90, 70, 90, 70, 50, 30, false},
                        {97, 61, 33, 200, 33, 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " part " << c.ow << "x"
                                    << c.oh << (c.nearest ? " nearest" : ""));
    std::vector<uint32_t> src = Noise(c.sw, c.sh, uint32_t(c.sw + c.oh));
    for (uint32_t& v : src) v |= 0xff000000u;
    std::vector<uint32_t> whole(size_t(c.dw) * c.dh);
    ASSERT_EQ(ResizePixelsOn(1, src.data(), c.sw, c.sh, whole.data(), c.dw, c.dh, c.nearest), 1);
    // The 13 spare pixels per row become 5 on the left and 8 on the right. Together with one spare
    // row on top they keep the filler value, which shows up a write outside the part.
    const int stride = c.ow + 13;
    for (int threads : {1, 3}) {
      std::vector<uint32_t> out(size_t(stride) * (c.oh + 1), 0x12345678u);
      const ResizeTarget target{out.data() + stride + 5, stride, c.ow, c.oh, true};
      ASSERT_EQ(ResizePixelsInto(threads, src.data(), c.sw, c.sh, c.dw, c.dh, target, c.nearest), 1);
      for (int y = 0; y < c.oh + 1; ++y) {
        for (int x = 0; x < stride; ++x) {
          const uint32_t got = out[size_t(y) * stride + x];
          const bool inside = y >= 1 && x >= 5 && x < 5 + c.ow;
          // Alpha is forced in the expectation because the whole picture was made without the
          // opaque flag and may hold 254 there.
          const uint32_t want = inside ? whole[size_t(y - 1) * c.dw + (x - 5)] | 0xff000000u : 0x12345678u;
          ASSERT_EQ(got, want) << threads << " threads at " << x << "," << y;
        }
      }
    }
  }
}

// A window of the whole destination from an origin has the whole's bytes
// there, enlarged, reduced, nearest or copied, cut where the whole ends.
TEST(PictureResize, WindowFromAnOriginMatchesTheWhole) {
  struct Case {
    int sw, sh, dw, dh, ox, oy, ow, oh;
    bool nearest;
  };
  const Case cases[] = {{60, 40, 480, 320, 117, 33, 200, 150, false}, {60, 40, 480, 320, 401, 250, 200, 150, true},
                        {600, 400, 162, 108, 30, 7, 100, 90, false},  {90, 70, 90, 70, 11, 20, 50, 30, false},
                        {97, 61, 33, 200, 1, 199, 33, 5, false},      {7, 5, 700, 500, 650, 0, 64, 80, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " window at " << c.ox
                                    << "," << c.oy << (c.nearest ? " nearest" : ""));
    const std::vector<uint32_t> src = Noise(c.sw, c.sh, uint32_t(c.sw * 7 + c.oy));
    std::vector<uint32_t> whole(size_t(c.dw) * c.dh);
    ASSERT_EQ(ResizePixelsOn(1, src.data(), c.sw, c.sh, whole.data(), c.dw, c.dh, c.nearest), 1);
    // The window may reach past the whole: at origin 401 of 480, 79 of the 200 columns exist, and
    // at row 250 of 320, 70 of the 150 rows. The rest must keep the filler.
    const int madeW = std::min(c.ow, c.dw - c.ox), madeH = std::min(c.oh, c.dh - c.oy);
    for (int threads : {1, 3}) {
      std::vector<uint32_t> out(size_t(c.ow) * c.oh, 0x12345678u);
      ResizeTarget target{out.data(), c.ow, c.ow, c.oh, false};
      // Positions have to be counted from the whole's corner, not the window's. In the first case
      // column 117 has step 512, so it lies at 59904 / 4096 = 14.625: source pixel 14 with weight
      // 160 for the next one.
      target.originX = c.ox;
      target.originY = c.oy;
      ASSERT_EQ(ResizePixelsInto(threads, src.data(), c.sw, c.sh, c.dw, c.dh, target, c.nearest), 1);
      for (int y = 0; y < c.oh; ++y)
        for (int x = 0; x < c.ow; ++x) {
          const bool made = x < madeW && y < madeH;
          const uint32_t want = made ? whole[size_t(y + c.oy) * c.dw + x + c.ox] : 0x12345678u;
          ASSERT_EQ(out[size_t(y) * c.ow + x], want) << threads << " threads at " << x << "," << y;
        }
    }
  }
}

// Two callers at once (a paint and the render thread): one has the helper
// threads, the other works alone; both get the rules' pixels.
TEST(PictureResize, TwoCallersAtOnce) {
  const std::vector<uint32_t> a = Noise(300, 200, 5), b = Noise(120, 90, 6);
  const std::vector<uint32_t> wantA = Reference(a, 300, 200, 110, 70, false);
  const std::vector<uint32_t> wantB = Reference(b, 120, 90, 250, 180, false);
  // Each caller has its own destination and its own mismatch counter, so the two threads share
  // nothing writable here. Twenty rounds make it likely that the calls overlap.
  auto run = [](const std::vector<uint32_t>* src, int sw, int sh, int dw, int dh, const std::vector<uint32_t>* want,
                int* mismatches) {
    std::vector<uint32_t> got(size_t(dw) * dh);
    for (int i = 0; i < 20; ++i) {
      ResizePixelsOn(4, src->data(), sw, sh, got.data(), dw, dh, 0);
      if (got != *want) ++*mismatches;
    }
  };
  int badA = 0, badB = 0;
  std::thread other(run, &b, 120, 90, 250, 180, &wantB, &badB);
  run(&a, 300, 200, 110, 70, &wantA, &badA);
  // The join must come before badB is read, and before the vectors the thread points to go out of
  // scope.
  other.join();
  EXPECT_EQ(badA, 0);
  EXPECT_EQ(badB, 0);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// The exact-average mode keeps flat areas flat at every ratio, with alpha:
// transparent stays 0, opaque 255, grey 100 100.
TEST(PictureResizeExact, FlatAreasStayFlat) {
  // The last level has full colour under zero alpha. It must come through unchanged, so the colour
  // bytes may not be multiplied by alpha or cleared along the way.
  const uint32_t levels[] = {0x00000000u, 0x64646464u, 0xFF646464u, 0xFFFFFFFFu, 0x00FFFFFFu};
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {{120, 90, 60, 45}, {120, 90, 40, 30},     {120, 90, 80, 60}, {1000, 7, 333, 7},
                        {7, 1000, 7, 333}, {1000, 999, 333, 333}, {45, 30, 97, 61},  {300, 20, 101, 59}};
  for (uint32_t level : levels)
    for (const Size& s : sizes) {
      const std::vector<uint32_t> src = Flat(s.sw, s.sh, level);
      // The filler equals none of the levels, so a pixel that was never written fails the
      // comparison too.
      std::vector<uint32_t> dst(size_t(s.dw) * s.dh, 0x12345678u);
      ASSERT_EQ(ResizePixelsExact(src.data(), s.sw, s.sh, dst.data(), s.dw, s.dh, 0), 1);
      for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], level) << std::hex << level << std::dec << " " << s.sw << "x" << s.sh << " to " << s.dw << "x"
                                 << s.dh << " at " << i;
    }
}

// A whole-factor reduction gives each byte the average of its k x k block,
// rounded to nearest; an enlargement rounds its interpolation to nearest.
TEST(PictureResizeExact, BlockAveragesAndRoundedInterpolation) {
  const std::vector<uint32_t> src = Noise(96, 72, 31);
  for (int k : {2, 3, 4}) {
    const int dw = 96 / k, dh = 72 / k;
    std::vector<uint32_t> dst(size_t(dw) * dh);
    ASSERT_EQ(ResizePixelsExact(src.data(), 96, 72, dst.data(), dw, dh, 0), 1);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) sum += B(src[size_t(y * k + j) * 96 + x * k + i], c);
          // Adding half the divisor before dividing rounds halves up: with k = 2, a sum of 10
          // gives (10 + 2) / 4 = 3 for an average of 2.5.
          ASSERT_EQ(B(dst[size_t(y) * dw + x], c), (sum + k * k / 2) / (k * k)) << k << ": " << x << "," << y;
        }
  }
  // Halfway between 0 and 255 is 128 here (the view's arithmetic gives 127).
  const uint32_t two[] = {0x00000000u, 0xFFFFFFFFu};
  std::vector<uint32_t> four(4);
  ASSERT_EQ(ResizePixelsExact(two, 2, 1, four.data(), 4, 1, 0), 1);
  // The four positions are 0, 0.5, 1 and 1.5. The last one has no right neighbour, so it repeats
  // the white pixel instead of fading.
  EXPECT_EQ(four, (std::vector<uint32_t>{0, 0x80808080u, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  ASSERT_EQ(ResizePixels(two, 2, 1, four.data(), 4, 1, 0), 1);
  EXPECT_EQ(four[1], 0x7F7F7F7Fu);
  // Nearest neighbour as the other mode.
  std::vector<uint32_t> near(size_t(40) * 30), other(near.size());
  ASSERT_EQ(ResizePixelsExact(src.data(), 96, 72, near.data(), 40, 30, 1), 1);
  ASSERT_EQ(ResizePixels(src.data(), 96, 72, other.data(), 40, 30, 1), 1);
  EXPECT_EQ(near, other);
  EXPECT_EQ(ResizePixelsExact(nullptr, 4, 4, near.data(), 2, 2, 0), 0);
  EXPECT_EQ(ResizePixelsExact(src.data(), 96, 72, near.data(), 0, 2, 0), 0);
}

// Whole-factor reductions of an opaque picture are within 1 of
// ImageMagick's -scale.
TEST(PictureResizeExact, WithinOneOfImageMagickScale) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  qxtest::ScratchDir dir("resize_exact_scale");
  const int w = 90, h = 60;
  std::vector<uint32_t> src = Noise(w, h, 77);
  // With alpha 255 everywhere, weighting colours by alpha makes no difference, so the two programs
  // can be compared byte by byte.
  for (uint32_t& v : src) v |= 0xFF000000u;
  const std::string raw = dir.File("in.bgra"), out = dir.File("out.bgra");
  FILE* f = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(src.data(), 4, src.size(), f), src.size());
  std::fclose(f);
  for (int k : {2, 3}) {
    const int dw = w / k, dh = h / k;
    // The size 90x60 is spelled out in the command and must change along with w and h. The ! makes
    // ImageMagick take the given size without keeping the proportions.
    ASSERT_EQ(qxtest::RunCommand("convert-im6.q16 -size 90x60 -depth 8 'bgra:" + raw + "' -scale " +
                                 std::to_string(dw) + "x" + std::to_string(dh) + "! -depth 8 'bgra:" + out + "'"),
              0);
    std::vector<uint32_t> theirs(size_t(dw) * dh), ours(theirs.size());
    f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(theirs.data(), 4, theirs.size(), f), theirs.size());
    std::fclose(f);
    ASSERT_EQ(ResizePixelsExact(src.data(), w, h, ours.data(), dw, dh, 0), 1);
    // B returns uint8_t, which is promoted to int before the subtraction, so a negative difference
    // reaches abs without wrapping.
    for (size_t i = 0; i < ours.size(); ++i)
      for (int c = 0; c < 4; ++c) ASSERT_LE(std::abs(B(ours[i], c) - B(theirs[i], c)), 1) << k << ": " << i;
  }
}

// The same bytes on 1, 3, 8 and 32 threads, reducing, enlarging and both.
TEST(PictureResizeExact, SameBytesOnAnyNumberOfThreads) {
  const std::vector<uint32_t> src = Noise(211, 157, 5);
  struct Size {
    int dw, dh;
  };
  // In order: smaller both ways, larger both ways, narrower but taller, and the width kept while
  // the height shrinks.
  for (const Size& s : {Size{70, 52}, Size{500, 400}, Size{90, 300}, Size{211, 64}}) {
    std::vector<uint32_t> one(size_t(s.dw) * s.dh);
    ASSERT_EQ(ResizePixelsExactOn(1, src.data(), 211, 157, one.data(), s.dw, s.dh, 0), 1);
    for (int threads : {3, 8, 32}) {
      std::vector<uint32_t> many(one.size());
      ASSERT_EQ(ResizePixelsExactOn(threads, src.data(), 211, 157, many.data(), s.dw, s.dh, 0), 1);
      EXPECT_TRUE(many == one) << s.dw << "x" << s.dh << " on " << threads;
    }
  }
}

}  // namespace
}  // namespace qx::picture
