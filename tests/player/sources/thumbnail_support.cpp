/*
 * Makes the QXV clip that thumbnail tests use and names the frame a thumbnail shows. It renders
 * each candidate picture again, turns it top-down, fits it to the thumbnail's size and keeps the
 * one with the highest PSNR. The 64 x 36 of the clip and of the search must stay equal.
 */
#include "tests/player/sources/thumbnail_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "engine/pixel/scale.h"
#include "tests/engine/media/qxv/qxv_test_util.h"

using qx::player::CThumbImage;

namespace thumbtest {

double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
  double sum = 0;
  for (size_t i = 0; i < pixels * 4; ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(pixels * 3);
  // Equal pictures would divide by zero, so they count as 100 dB. A mean squared error of 65.025
  // gives 30 dB.
  return mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::string QxvMovie(const qxtest::ScratchDir& dir) {
  const std::string path = dir.File("clip.qxv");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.w = 64;
  m.h = 36;
  m.frames = 75;
  m.fps = 30;
  m.quality = 95;
  m.keys = {30, 60};
  EXPECT_TRUE(qxvtest::WriteTestMovie(path, m));
  return path;
}

int32_t BestQxvFrame(const CThumbImage& t, int32_t first, int32_t last, double* psnr) {
  int32_t best = -1;
  *psnr = 0;
  for (int32_t f = first; f <= last; ++f) {
    // The writer takes its pictures bottom-up; the thumbnail is top-down.
    const std::vector<uint8_t> bottomUp = qxvtest::MoviePicture(f, 64, 36);
    std::vector<uint8_t> source(bottomUp.size());
    for (int32_t y = 0; y < 36; ++y)
      std::copy_n(bottomUp.begin() + (35 - y) * 64 * 4, 64 * 4, source.begin() + y * 64 * 4);
    std::vector<uint8_t> fitted(size_t(t.width) * size_t(t.height) * 4);
    ResizeRgb32(source.data(), 64, 36, fitted.data(), t.width, t.height);
    const double p = Psnr(fitted.data(), t.pixels.data(), size_t(t.width) * size_t(t.height));
    // Of equal candidates the earliest wins; best stays -1 if none scores above 0 dB.
    if (p > *psnr) {
      *psnr = p;
      best = f;
    }
  }
  return best;
}

}  // namespace thumbtest
