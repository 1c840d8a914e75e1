#include "picture/core/filters/mosaic_kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/picture/core/filters/filter_test_pixels.h"

namespace qx::picture {
namespace {

using filter_test::Px;

std::vector<uint32_t> Noise(int32_t w, int32_t h, uint32_t seed) {
  return filter_test::Noise(w, h, seed, 3);
}

std::vector<uint32_t> Transposed(const std::vector<uint32_t>& p, int32_t w, int32_t h) {
  std::vector<uint32_t> t(p.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) t[size_t(x) * size_t(h) + size_t(y)] = p[size_t(y) * size_t(w) + size_t(x)];
  return t;
}

// A pass on a given number of threads into a fresh buffer: along the rows,
// or down the columns (a, b, c, d = W, H, H, W).
std::vector<uint32_t> Pass(bool columns, const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t n,
                           int32_t threads) {
  PixelOpRunner runner;
  runner.params.p1 = n;
  std::vector<uint32_t> out(in.size(), 0xDEADBEEFu);
  if (columns)
    runner.RunPixelOpOn(threads, in.data(), out.data(), w, h, h, w, MosaicColumnKernel);
  else
    runner.RunPixelOpOn(threads, in.data(), out.data(), w, h, w, h, MosaicRowKernel);
  return out;
}
std::vector<uint32_t> RowPass(const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t n, int32_t threads) {
  return Pass(false, in, w, h, n, threads);
}
std::vector<uint32_t> ColumnPass(const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t n, int32_t threads) {
  return Pass(true, in, w, h, n, threads);
}

TEST(MosaicKernels, GoldenRowsFromTheFormula) {
  struct Case {
    int32_t n;
    std::vector<uint32_t> in, out;
  };
  const Case cases[] = {
      // Block of 3 with one transparent pixel: the other two are averaged
      // (R (10 + 41) / 2 = 25, G 20 / 2 = 10, B 31 / 2 = 15), every pixel
      // keeps its alpha; the short last block is all transparent and kept.
      {3,
       {Px(10, 20, 30), Px(200, 40, 60, 0), Px(41, 0, 1, 0x80), Px(7, 7, 7, 0)},
       {Px(25, 10, 15), Px(25, 10, 15, 0), Px(25, 10, 15, 0x80), Px(7, 7, 7, 0)}},
      // Blocks of 2 from x = 0, the last one short.
      {2,
       {Px(1, 2, 3), Px(4, 6, 8, 1), Px(255, 255, 255), Px(0, 0, 0), Px(9, 8, 7, 0x33)},
       {Px(2, 4, 5), Px(2, 4, 5, 1), Px(127, 127, 127), Px(127, 127, 127), Px(9, 8, 7, 0x33)}},
      // A block wider than the row is the whole row.
      {128, {Px(0, 0, 0), Px(1, 1, 1), Px(3, 3, 3, 0)}, {Px(0, 0, 0), Px(0, 0, 0), Px(0, 0, 0, 0)}},
      {2147483647, {Px(0, 0, 0), Px(1, 1, 1), Px(3, 3, 3, 0)}, {Px(0, 0, 0), Px(0, 0, 0), Px(0, 0, 0, 0)}},
      // Size 1 (and below it) changes nothing.
      {1, {Px(1, 2, 3, 4), Px(5, 6, 7, 0)}, {Px(1, 2, 3, 4), Px(5, 6, 7, 0)}},
      {0, {Px(1, 2, 3, 4), Px(5, 6, 7, 8)}, {Px(1, 2, 3, 4), Px(5, 6, 7, 8)}},
  };
  for (const Case& c : cases) {
    const int32_t w = int32_t(c.in.size());
    EXPECT_EQ(RowPass(c.in, w, 1, c.n, 1), c.out) << "n " << c.n;
    // The column pass does the same down a column.
    EXPECT_EQ(ColumnPass(c.in, 1, w, c.n, 1), c.out) << "n " << c.n;
  }
}

TEST(MosaicKernels, ColumnPassIsTheRowPassTransposedOnEveryThreadCount) {
  const int32_t w = 37, h = 23;
  const std::vector<uint32_t> in = Noise(w, h, 7);
  for (int32_t n : {1, 2, 5, 16, 40}) {
    const std::vector<uint32_t> rows = RowPass(in, w, h, n, 1);
    const std::vector<uint32_t> columns = ColumnPass(in, w, h, n, 1);
    EXPECT_EQ(columns, Transposed(RowPass(Transposed(in, w, h), h, w, n, 1), h, w)) << n;
    if (n == 1) {
      EXPECT_EQ(rows, in);
      EXPECT_EQ(columns, in);
    }
    for (int32_t threads : {3, 8, 32}) {
      EXPECT_EQ(RowPass(in, w, h, n, threads), rows) << n << " " << threads;
      EXPECT_EQ(ColumnPass(in, w, h, n, threads), columns) << n << " " << threads;
    }
    // In place gives the same bytes.
    std::vector<uint32_t> inPlace = in;
    PixelOpRunner runner;
    runner.params.p1 = n;
    runner.RunPixelOpOn(8, inPlace.data(), inPlace.data(), w, h, w, h, MosaicRowKernel);
    EXPECT_EQ(inPlace, rows) << n;
    inPlace = in;
    runner.RunPixelOpOn(8, inPlace.data(), inPlace.data(), w, h, h, w, MosaicColumnKernel);
    EXPECT_EQ(inPlace, columns) << n;
  }
}

TEST(MosaicKernels, BothPassesGiveTheAverageOfTheRowAveragesInEachBlock) {
  // 4 x 2 picture, n = 2: rows average first (truncated), then columns.
  const std::vector<uint32_t> in = {Px(10, 0, 0), Px(21, 0, 0), Px(0, 0, 0, 0), Px(100, 50, 25, 0),
                                    Px(0, 0, 0),  Px(3, 0, 0),  Px(9, 9, 9, 0), Px(80, 40, 20)};
  const std::vector<uint32_t> both = ColumnPass(RowPass(in, 4, 2, 2, 1), 4, 2, 2, 1);
  // Left block: rows give 15 and 1, the column 8. Right block: the top row
  // is all transparent and kept; the bottom row's one opaque pixel gives
  // its colour to both. Down column 2 every pixel is transparent, so it is
  // kept as the row pass left it; column 3 takes the opaque pixel's colour.
  const std::vector<uint32_t> want = {Px(8, 0, 0), Px(8, 0, 0), Px(0, 0, 0, 0),    Px(80, 40, 20, 0),
                                      Px(8, 0, 0), Px(8, 0, 0), Px(80, 40, 20, 0), Px(80, 40, 20)};
  EXPECT_EQ(both, want);
}

}  // namespace
}  // namespace qx::picture
