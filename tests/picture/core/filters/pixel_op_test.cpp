#include "picture/core/filters/pixel_op.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "picture/core/filters/colour_filters.h"

namespace qx::picture {
namespace {

TEST(PixelOpBands, SplitOverDWithTheRemainderInTheLastBand) {
  struct Case {
    int32_t d, threads;
    std::vector<PixelOpBand> bands;
  };
  const Case cases[] = {
      {100, 8, {{0, 12}, {12, 12}, {24, 12}, {36, 12}, {48, 12}, {60, 12}, {72, 12}, {84, 16}}},
      {5, 8, {{0, 5}}},  // fewer indices than threads: one band
      {0, 8, {{0, 0}}},  // nothing: one empty band
      {7, 1, {{0, 7}}},
      {8, 8, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
      {10, 0, {{0, 10}}},  // a count below 1 is one thread
  };
  for (const Case& c : cases) {
    PixelOpBand got[kMaxPixelOpThreads];
    const int32_t n = SplitPixelOpBands(c.d, c.threads, got);
    ASSERT_EQ(n, int32_t(c.bands.size())) << c.d << "/" << c.threads;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(got[i].first, c.bands[size_t(i)].first) << c.d << "/" << c.threads << " band " << i;
      EXPECT_EQ(got[i].count, c.bands[size_t(i)].count) << c.d << "/" << c.threads << " band " << i;
    }
  }
  PixelOpBand many[kMaxPixelOpThreads];
  EXPECT_EQ(SplitPixelOpBands(1000, 100, many), kMaxPixelOpThreads);  // at most 32 bands
  EXPECT_EQ(many[31].first + many[31].count, 1000);
}

std::atomic<int32_t> g_pixelOpCalls{0};

// Writes each row's band (first x 1000 + count) into its one-pixel row and
// the four ints into the parameters it was given; counts its calls.
void RecordingPixelOpKernel(const KernelParams&, int32_t first, int32_t count, const uint32_t*, uint32_t* destination,
                            int32_t a, int32_t b, int32_t c, int32_t d) {
  g_pixelOpCalls.fetch_add(1);
  for (int32_t row = first; row < first + count; ++row)
    destination[row] = uint32_t(first * 1000 + count) ^ uint32_t(a + b * 7 + c * 31 + d * 131) << 20;
}

TEST(PixelOpRunnerRun, EveryBandRunsOnceOnItsRows) {
  PixelOpRunner runner;
  std::vector<uint32_t> rows(100, 0xDEADBEEFu);
  g_pixelOpCalls = 0;
  runner.RunPixelOpOn(8, nullptr, rows.data(), 1, 100, 1, 100, RecordingPixelOpKernel);
  EXPECT_EQ(g_pixelOpCalls.load(), 8);
  const uint32_t tag = uint32_t(1 + 100 * 7 + 31 + 100 * 131) << 20;
  for (int32_t row = 0; row < 100; ++row) {
    const int32_t first = row < 84 ? row / 12 * 12 : 84, count = row < 84 ? 12 : 16;
    EXPECT_EQ(rows[size_t(row)], (uint32_t(first * 1000 + count) ^ tag)) << row;
  }
  // No rows: the one empty band runs and the call completes.
  g_pixelOpCalls = 0;
  runner.RunPixelOpOn(8, nullptr, rows.data(), 1, 0, 1, 0, RecordingPixelOpKernel);
  EXPECT_EQ(g_pixelOpCalls.load(), 1);
  // The runner is used again and again, one run after the other.
  for (int32_t i = 0; i < 20; ++i) runner.RunPixelOpOn(3, nullptr, rows.data(), 1, 100, 1, 100, RecordingPixelOpKernel);
}

TEST(PixelOpRunnerRegion, OneByOneRegionRunsTheKernelOnOnePixel) {
  PixelOpRunner runner;
  std::vector<uint32_t> picture(4 * 3, 0);
  const PixelRect one{2, 1, 2, 1};
  g_pixelOpCalls = 0;
  ASSERT_TRUE(runner.RunKernelOnRegion(picture.data(), picture.data(), 4, 3, &one, RecordingPixelOpKernel, 8));
  EXPECT_EQ(g_pixelOpCalls.load(), 1);
  for (size_t i = 0; i < picture.size(); ++i)  // a, b, c, d = 1, 1, 1, 1
    EXPECT_EQ(picture[i], i == 1 * 4 + 2 ? (1u ^ uint32_t(1 + 7 + 31 + 131) << 20) : 0u) << i;
}

// A picture whose pixels name their place and carry varied alpha.
std::vector<uint32_t> PixelOpPlaces(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = uint32_t(x * 37 + y) << 24 | uint32_t(y) << 12 | uint32_t(x);
  return p;
}

// A column kernel: every pixel of its columns becomes the source pixel of
// the mirrored column (a neighbour read from the source), so a wrong split
// or a region border shows.
void MirrorColumnsKernel(const KernelParams&, int32_t first, int32_t count, const uint32_t* source,
                         uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  for (int32_t x = first; x < first + count; ++x)
    for (int32_t y = 0; y < b; ++y) destination[size_t(y) * a + x] = source[size_t(y) * a + (a - 1 - x)];
}

TEST(PixelOpRunnerRegion, RegionsAreClippedAndOnlyTheirPixelsChange) {
  PixelOpRunner runner;
  struct Case {
    PixelRect region;
    int32_t left, top, right, bottom;  // the clipped rectangle; right < left: nothing
  };
  const Case cases[] = {
      {{10, 10, 19, 19}, 10, 10, 14, 14},  // clipped to the 15 x 15 picture
      {{-5, 3, 4, 6}, 0, 3, 4, 6},
      {{0, 0, 14, 14}, 0, 0, 14, 14},
      {{20, 20, 30, 30}, 1, 0, 0, 0},  // wholly outside
  };
  const std::vector<uint32_t> source = PixelOpPlaces(15, 15);
  for (const Case& c : cases) {
    for (int32_t threads : {1, 3, 8}) {
      std::vector<uint32_t> inverted = source;
      ASSERT_TRUE(runner.RunKernelOnRegion(source.data(), inverted.data(), 15, 15, &c.region, InvertKernel, threads));
      std::vector<uint32_t> mirrored = source;
      ASSERT_TRUE(runner.RunColumnKernelOnRegion(source.data(), mirrored.data(), 15, 15, &c.region, MirrorColumnsKernel,
                                                 threads));
      for (int32_t y = 0; y < 15; ++y)
        for (int32_t x = 0; x < 15; ++x) {
          const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
          const uint32_t was = source[size_t(y) * 15 + x];
          EXPECT_EQ(inverted[size_t(y) * 15 + x], inside ? was ^ 0x00FFFFFFu : was) << x << "," << y;
          const int32_t mx = c.left + c.right - x;  // the mirror inside the rectangle
          EXPECT_EQ(mirrored[size_t(y) * 15 + x], inside ? source[size_t(y) * 15 + mx] : was) << x << "," << y;
        }
    }
  }
  // Without a region the whole picture is the kernel's.
  std::vector<uint32_t> whole = source;
  ASSERT_TRUE(runner.RunColumnKernelOnRegion(source.data(), whole.data(), 15, 15, nullptr, MirrorColumnsKernel, 4));
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 15; ++x) EXPECT_EQ(whole[size_t(y) * 15 + x], source[size_t(y) * 15 + 14 - x]);
}

}  // namespace
}  // namespace qx::picture
