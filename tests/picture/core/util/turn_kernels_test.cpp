#include "picture/core/util/turn_kernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::picture {
namespace {

using Kernel = void (*)(int32_t, int32_t, const uint32_t*, uint32_t*, int32_t, int32_t, int32_t, int32_t);

// A picture whose every pixel names its own place.
std::vector<uint32_t> Numbered(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = 0x80000000u | uint32_t(y) << 12 | uint32_t(x);
  return p;
}

// Runs a kernel over the source's rows cut into bands of the given height.
std::vector<uint32_t> RunBandsOf(Kernel k, const std::vector<uint32_t>& src, int32_t w, int32_t h, int32_t band) {
  std::vector<uint32_t> dst(src.size(), 0);
  for (int32_t first = 0; first < h; first += band) k(first, band, src.data(), dst.data(), w, h, 0, h);
  return dst;
}

TEST(TurnKernels, EachPixelGoesWhereItsRuleSays) {
  struct Case {
    const char* name;
    Kernel kernel;
    bool turns;  // the result is H wide and W high
    // Where source (x, y) lands, as (column, row) of the result.
    void (*land)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* cx, int32_t* cy);
  };
  const Case cases[] = {
      {"mirror", FlipHorizontalKernel, false,
       [](int32_t x, int32_t y, int32_t w, int32_t, int32_t* cx, int32_t* cy) { *cx = w - 1 - x, *cy = y; }},
      {"flip", FlipVerticalKernel, false,
       [](int32_t x, int32_t y, int32_t, int32_t h, int32_t* cx, int32_t* cy) { *cx = x, *cy = h - 1 - y; }},
      {"left", RotateLeftKernel, true,
       [](int32_t x, int32_t y, int32_t w, int32_t, int32_t* cx, int32_t* cy) { *cx = y, *cy = w - 1 - x; }},
      {"right", RotateRightKernel, true,
       [](int32_t x, int32_t y, int32_t, int32_t h, int32_t* cx, int32_t* cy) { *cx = h - 1 - y, *cy = x; }},
  };
  // Sizes below, at and across the kernels' 32-pixel tiles; bands of one row,
  // an uneven band and the whole picture give the same pixels.
  const int32_t sizes[][2] = {{1, 1}, {1, 5}, {7, 1}, {5, 3}, {32, 32}, {70, 33}, {33, 97}};
  for (const Case& c : cases) {
    for (const auto& s : sizes) {
      const int32_t w = s[0], h = s[1];
      const std::vector<uint32_t> src = Numbered(w, h);
      const std::vector<uint32_t> whole = RunBandsOf(c.kernel, src, w, h, h);
      const int32_t rw = c.turns ? h : w;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          int32_t cx, cy;
          c.land(x, y, w, h, &cx, &cy);
          ASSERT_EQ(whole[size_t(cy) * rw + cx], src[size_t(y) * w + x]) << c.name << " " << w << "x" << h;
        }
      EXPECT_EQ(RunBandsOf(c.kernel, src, w, h, 1), whole) << c.name;
      EXPECT_EQ(RunBandsOf(c.kernel, src, w, h, 7), whole) << c.name;
    }
  }
}

TEST(TurnKernels, TurnsUndoEachOther) {
  const int32_t w = 45, h = 38;
  const std::vector<uint32_t> src = Numbered(w, h);
  // Four right turns give the picture back; a left turn undoes a right one;
  // each flip undoes itself.
  std::vector<uint32_t> p = src;
  for (int i = 0; i < 4; ++i) p = RunBandsOf(RotateRightKernel, p, i % 2 ? h : w, i % 2 ? w : h, 5);
  EXPECT_EQ(p, src);
  EXPECT_EQ(RunBandsOf(RotateLeftKernel, RunBandsOf(RotateRightKernel, src, w, h, 9), h, w, 4), src);
  EXPECT_EQ(RunBandsOf(FlipHorizontalKernel, RunBandsOf(FlipHorizontalKernel, src, w, h, 3), w, h, 3), src);
  EXPECT_EQ(RunBandsOf(FlipVerticalKernel, RunBandsOf(FlipVerticalKernel, src, w, h, 3), w, h, 3), src);
}

TEST(TurnKernels, BandsOutsideThePictureAreLeftOut) {
  const std::vector<uint32_t> src = Numbered(4, 3);
  std::vector<uint32_t> dst(src.size(), 0);
  // Rows past the end, negative rows and empty bands write nothing; a band
  // reaching past the end stops at the last row.
  RotateRightKernel(3, 10, src.data(), dst.data(), 4, 3, 0, 3);
  FlipVerticalKernel(-5, 5, src.data(), dst.data(), 4, 3, 0, 3);
  FlipHorizontalKernel(0, 0, src.data(), dst.data(), 4, 3, 0, 3);
  RotateLeftKernel(0, 3, nullptr, dst.data(), 4, 3, 0, 3);
  EXPECT_EQ(dst, std::vector<uint32_t>(src.size(), 0));
  FlipVerticalKernel(2, 100, src.data(), dst.data(), 4, 3, 0, 3);
  EXPECT_EQ(std::vector<uint32_t>(dst.begin(), dst.begin() + 4), std::vector<uint32_t>(src.begin() + 8, src.end()));
}

}  // namespace
}  // namespace qx::picture
