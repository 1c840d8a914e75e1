/*
 * Runs each alpha kernel over small 32-bit pictures and compares the pixels with results worked
 * out from the formulas, then compares runs on several thread counts with a single-threaded run.
 * The kernels change the picture in place, so most tests go through a helper that hands them a
 * copy and returns it, leaving the input there to compare with. The clip blend also takes a
 * position, and is called directly where its formula and its clipping are tested. Expected values
 * are exact, so a kernel that rounds where these tests truncate will fail.
 */
#include "picture/core/filters/alpha_kernels.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/picture/core/filters/filter_test_pixels.h"

namespace qx::picture {
namespace {

using filter_test::Px;

using Op = std::function<void(PixelOpRunner&, std::vector<uint32_t>&, int32_t w, int32_t h, int32_t threads)>;

// Takes the picture by value because the kernels overwrite it: the caller's input stays intact and
// can be used for the next thread count. Each call has a runner of its own, so no state passes
// from one run to the next.
std::vector<uint32_t> Applied(const Op& op, std::vector<uint32_t> p, int32_t w, int32_t h, int32_t threads = 1) {
  PixelOpRunner runner;
  op(runner, p, w, h, threads);
  return p;
}

// One row through each whole-picture kernel, against the formulas.
TEST(AlphaKernels, GoldenPixelsFromTheFormulas) {
  struct Case {
    const char* name;
    Op op;
    std::vector<uint32_t> in, out;
  };
  const Case cases[] = {
      {"half transparency 50",
       [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
         // The alpha is scaled by the part that remains and truncated: at 50, 255 gives 127, 101
         // gives 50 and 1 gives 0. The colours stay, even where the alpha reaches 0.
         ApplyHalfTransparentPixels(r, p.data(), w, h, 50, t);
       },
       {Px(1, 2, 3, 255), Px(9, 9, 9, 1), Px(4, 5, 6, 0), Px(7, 8, 9, 101)},
       {Px(1, 2, 3, 127), Px(9, 9, 9, 0), Px(4, 5, 6, 0), Px(7, 8, 9, 50)}},
      {"half transparency 100 and 0",
       [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
         // This case has two pixels and so runs as 1 wide and 2 high: the first row gets 100,
         // which clears its alpha, and the second gets 0, which must leave 77 as it is.
         ApplyHalfTransparentPixels(r, p.data(), w, 1, 100, t);
         ApplyHalfTransparentPixels(r, p.data() + w, w, h - 1, 0, t);
       },
       {Px(1, 2, 3, 255), Px(1, 2, 3, 77)},
       {Px(1, 2, 3, 0), Px(1, 2, 3, 77)}},
      // Background 0x00RRGGBB = (10, 200, 30): transparent gives it, opaque
      // keeps the colour, 128 is (x 128 + b 127) / 255 truncated.
      {"opaque",
       [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
         // For alpha 128 the red is (250 * 128 + 10 * 127) / 255 = 33270 / 255, so 130. At alpha 1
         // the red is 2795 / 255 = 10.96, which must give 10; rounding would give 11.
         ApplyOpaquePixels(r, p.data(), w, h, 0x0AC81Eu, t);
       },
       {Px(250, 0, 100, 0), Px(250, 0, 100, 255), Px(250, 0, 100, 128), Px(255, 255, 255, 1)},
       {Px(10, 200, 30), Px(250, 0, 100),
        Px((250 * 128 + 10 * 127) / 255, (200 * 127) / 255, (100 * 128 + 30 * 127) / 255),
        Px((255 + 10 * 254) / 255, (255 + 200 * 254) / 255, (255 + 30 * 254) / 255)}},
      {"brightness to alpha",
       [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
         // The brightness is the plain mean of the three colours, truncated: (10 + 20 + 31) / 3 =
         // 20 and (1 + 1 + 0) / 3 = 0. The alpha that was there plays no part, as 200 becomes 0.
         ApplyBrightnessAlphaPixels(r, p.data(), w, h, t);
       },
       {Px(255, 255, 255, 0), Px(1, 1, 0, 200), Px(10, 20, 31, 9)},
       {Px(255, 255, 255, 255), Px(1, 1, 0, 0), Px(10, 20, 31, 20)}},
      // Only the pixel equal in all four bytes matches the key.
      {"colour key",
       [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
         // A match only loses its alpha; its colour must remain.
         ApplyColorKeyPixels(r, p.data(), w, h, Px(255, 0, 0, 255), t);
       },
       {Px(255, 0, 0, 255), Px(255, 0, 0, 254), Px(255, 0, 1, 255), Px(255, 0, 0, 255)},
       {Px(255, 0, 0, 0), Px(255, 0, 0, 254), Px(255, 0, 1, 255), Px(255, 0, 0, 0)}},
  };
  for (const Case& c : cases) {
    // Three or more pixels form a single row, fewer form a column of width 1. Only the case that
    // treats its two rows differently needs the column.
    const int32_t w = int32_t(c.in.size()) > 2 ? int32_t(c.in.size()) : 1;
    const int32_t h = int32_t(c.in.size()) / w;
    EXPECT_EQ(Applied(c.op, c.in, w, h), c.out) << c.name;
  }
}

// A 3 x 2 grey picture on a 5 x 4 picture: its brightness is the alpha
// where it lies, 0 right of and below it; colours stay.
TEST(AlphaKernels, AlphaPasteLaysTheGreyPictureAtTheTopLeft) {
  const std::vector<uint32_t> grey = {Px(90, 90, 90), Px(0, 0, 3), Px(255, 255, 255),
                                      Px(10, 20, 30), Px(1, 1, 1), Px(200, 100, 0)};
  const std::vector<uint32_t> in = filter_test::Noise(5, 4, 7);
  const AlphaPastePicture g{grey.data(), 3, 2};
  const std::vector<uint32_t> out = Applied([&](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h,
                                                int32_t t) { ApplyAlphaPastePixels(r, p.data(), w, h, g, t); },
                                            in, 5, 4);
  // Means of the grey picture's pixels, truncated: (0, 0, 3) gives 1 and (200, 100, 0) gives 100.
  // The fourth and fifth columns and the last two rows lie outside the 3 x 2 picture, so their
  // alpha is 0.
  const uint32_t expected[4][5] = {{90, 1, 255, 0, 0}, {20, 1, 100, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const size_t i = size_t(y) * 5 + size_t(x);
      EXPECT_EQ(out[i] >> 24, expected[y][x]) << x << "," << y;
      EXPECT_EQ(out[i] & 0xFFFFFFu, in[i] & 0xFFFFFFu);
    }
}

// The clip blend at a = 128 over an opaque and a transparent target, a = 255
// replacing, a = 0 leaving the target; a clip partly outside (on every side)
// changes only the pixels under it inside the picture.
TEST(AlphaKernels, ClipBlendFormulaAndClipping) {
  // The two targets differ only in alpha. The expected colours are the same for both, so the
  // target's alpha must not weigh in the colour blend; only the resulting alpha differs, 255
  // against 128 * 128 / 255 = 64.
  const uint32_t opaqueTarget = Px(100, 0, 200, 255), clearTarget = Px(100, 0, 200, 0);
  const uint32_t half = Px(255, 255, 0, 128);
  struct Case {
    uint32_t clip, target, out;
  } cases[] = {
      {half, opaqueTarget, Px((100 * 127 + 255 * 128) / 255, (255 * 128) / 255, (200 * 127) / 255, 255)},
      {half, clearTarget, Px((100 * 127 + 255 * 128) / 255, (255 * 128) / 255, (200 * 127) / 255, 128 * 128 / 255)},
      {Px(1, 2, 3, 255), clearTarget, Px(1, 2, 3, 255)},
      {Px(1, 2, 3, 0), Px(9, 8, 7, 33), Px(9, 8, 7, 33)},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> p = {c.target};
    PixelOpRunner runner;
    ApplyClipBlendPixels(runner, p.data(), 1, 1, &c.clip, 1, 1, 0, 0, 1);
    EXPECT_EQ(p[0], c.out) << std::hex << c.clip << " on " << c.target;
  }

  const int32_t w = 7, h = 6, cw = 4, ch = 3;
  const std::vector<uint32_t> picture = filter_test::Noise(w, h, 11);
  // An opaque clip replaces what it covers, so the loop below tests position alone and needs no
  // blend arithmetic.
  const std::vector<uint32_t> clip(size_t(cw) * ch, Px(1, 2, 3, 255));
  for (const auto& [x, y] :
       std::vector<std::pair<int32_t, int32_t>>{{-2, -1}, {5, 4}, {-3, 4}, {2, 1}, {7, 0}, {-4, -3}}) {
    std::vector<uint32_t> p = picture;
    PixelOpRunner runner;
    ApplyClipBlendPixels(runner, p.data(), w, h, clip.data(), cw, ch, x, y, 3);
    for (int32_t ty = 0; ty < h; ++ty)
      for (int32_t tx = 0; tx < w; ++tx) {
        // Half-open ranges give the covered pixels: at (-2, -1) the 4 x 3 clip reaches only
        // columns 0 and 1 of rows 0 and 1. At (7, 0) and (-4, -3) it just misses the picture, and
        // nothing may change.
        const bool under = tx >= x && tx < x + cw && ty >= y && ty < y + ch;
        const size_t i = size_t(ty) * w + size_t(tx);
        EXPECT_EQ(p[i], under ? Px(1, 2, 3, 255) : picture[i])
            << "clip at " << x << "," << y << " pixel " << tx << "," << ty;
      }
  }
}

// Every kernel gives the same bytes on 1, 3, 8 and 32 threads.
TEST(AlphaKernels, SameBytesOnAnyThreadCount) {
  // 41 rows divide evenly by none of 3, 8 and 32, so equal shares of whole rows are impossible.
  const int32_t w = 67, h = 41;
  const std::vector<uint32_t> in = filter_test::Noise(w, h, 3, 4);
  const std::vector<uint32_t> grey = filter_test::Noise(50, 30, 5);
  const std::vector<uint32_t> clip = filter_test::Noise(40, 37, 9, 4);
  const AlphaPastePicture g{grey.data(), 50, 30};
  const Op ops[] = {
      [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
        ApplyHalfTransparentPixels(r, p.data(), w, h, 37, t);
      },
      [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
        ApplyOpaquePixels(r, p.data(), w, h, 0x123456, t);
      },
      [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
        ApplyBrightnessAlphaPixels(r, p.data(), w, h, t);
      },
      [&](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
        ApplyAlphaPastePixels(r, p.data(), w, h, g, t);
      },
      [&](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
        // The key is taken from the untouched input, so at least one pixel matches it. It is read
        // from there and not from p, which the kernel is rewriting.
        ApplyColorKeyPixels(r, p.data(), w, h, in[100], t);
      },
      [&](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
        // The clip hangs over the top and right edges: from (30, -5), its 40 x 37 pixels cover
        // columns 30 to 66 and rows 0 to 31.
        ApplyClipBlendPixels(r, p.data(), w, h, clip.data(), 40, 37, 30, -5, t);
      },
  };
  for (size_t k = 0; k < std::size(ops); ++k) {
    const std::vector<uint32_t> one = Applied(ops[k], in, w, h, 1);
    // A kernel that did nothing would agree with itself on every thread count, so the
    // single-threaded result must first differ from the input.
    EXPECT_NE(one, in) << "kernel " << k;
    for (int32_t threads : {3, 8, 32})
      EXPECT_EQ(Applied(ops[k], in, w, h, threads), one) << "kernel " << k << " on " << threads;
  }
}

}  // namespace
}  // namespace qx::picture
