// The conversion noise filter: off and without smoothing it changes nothing
// (off, it allocates nothing); its bands give the same bytes however many
// there are; on a noisy step edge it keeps the edge and quietens the flat
// areas; the luma variant leaves the chroma planes alone; a new size
// renews the work picture only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "player/sources/convert/conversion_job.h"

namespace qx::player {
namespace {

constexpr int kW = 320, kH = 240;

// A grey step (left 60, right 180) with noise of +-amplitude, the same on
// the three channels (grey) or each its own; alpha 200.
std::vector<uint8_t> NoisyStep(int w, int h, int amplitude = 12, bool grey = false) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-amplitude, amplitude);
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * w + x) * 4];
      const int base = x < w / 2 ? 60 : 180;
      const int n = noise(random);
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(base + (grey ? n : noise(random)));
      px[3] = 200;
    }
  return p;
}

void Settings(CQXVEncode& job, int type, int smoothing, int edge, int threads = 8) {
  job.NoiseFilterType = type;
  job.NoiseSmoothing = smoothing;
  job.NoiseEdgeKeep = edge;
  job.EncodeFlags = static_cast<uint8_t>((job.EncodeFlags & ~kEncodeThreadMask) | threads);
}

// Mean absolute deviation of the blue channel from its mean over a block.
double Deviation(const std::vector<uint8_t>& p, int x0, int x1, int y0, int y1) {
  double sum = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += p[(size_t(y) * kW + x) * 4], ++n;
  const double mean = sum / n;
  double dev = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) dev += std::abs(p[(size_t(y) * kW + x) * 4] - mean);
  return dev / n;
}

double ColumnMean(const std::vector<uint8_t>& p, int x) {
  double sum = 0;
  for (int y = 10; y < kH - 10; ++y) sum += p[(size_t(y) * kW + x) * 4 + 1];
  return sum / (kH - 20);
}

TEST(NoiseFilter, OffOrWithoutSmoothingChangesNothing) {
  const std::vector<uint8_t> original = NoisyStep(kW, kH);
  {
    CQXVEncode job;
    Settings(job, 0, 100, 0);
    std::vector<uint8_t> p = original;
    job.FilterRgb32(p.data(), kW, kH);
    job.FilterPlanar(p.data(), kW, kH);
    EXPECT_EQ(p, original);
    EXPECT_EQ(job.NoiseWork, nullptr);
    EXPECT_EQ(job.NoiseRangeTable, nullptr);
    EXPECT_EQ(job.NoiseSpatialTable, nullptr);
  }
  for (int type : {1, 2, 3}) {
    CQXVEncode job;
    Settings(job, type, 0, 50);
    std::vector<uint8_t> p = original;
    job.FilterRgb32(p.data(), kW, kH);
    EXPECT_EQ(p, original) << "type " << type;
    job.FilterPlanar(p.data(), kW, kH);
    EXPECT_EQ(p, original) << "type " << type;
  }
}

TEST(NoiseFilter, BandsGiveTheSameBytes) {
  const std::vector<uint8_t> original = NoisyStep(kW, kH);
  for (bool planar : {false, true}) {
    std::vector<uint8_t> reference;
    for (int threads : {1, 2, 8}) {
      CQXVEncode job;
      Settings(job, 2, 80, 60, threads);
      std::vector<uint8_t> p = original;
      if (planar)
        job.FilterPlanar(p.data(), kW, kH);
      else
        job.FilterRgb32(p.data(), kW, kH);
      if (reference.empty())
        reference = p;
      else
        EXPECT_EQ(p, reference) << threads << " bands, planar " << planar;
    }
    EXPECT_NE(reference, original);
  }
}

// Edge keeping 100 against a step of 120 levels with grey noise of +-2 (up
// to 12 levels apart over the three channels): the flat areas
// lose most of their noise, the step stays where it was and as high, and
// the pixels keep their alpha; the border of r pixels is left as it was.
TEST(NoiseFilter, KeepsTheEdgeAndQuietensTheFlat) {
  const std::vector<uint8_t> original = NoisyStep(kW, kH, 2, true);
  CQXVEncode job;
  Settings(job, 2, 100, 100);
  std::vector<uint8_t> p = original;
  job.FilterRgb32(p.data(), kW, kH);
  const double before = Deviation(original, 20, 140, 20, 220), after = Deviation(p, 20, 140, 20, 220);
  EXPECT_LT(after, before * 0.85) << before << " -> " << after;
  for (int x : {kW / 2 - 2, kW / 2 - 1}) EXPECT_NEAR(ColumnMean(p, x), ColumnMean(original, x), 2.0) << x;
  for (int x : {kW / 2, kW / 2 + 1}) EXPECT_NEAR(ColumnMean(p, x), ColumnMean(original, x), 2.0) << x;
  EXPECT_GT(ColumnMean(p, kW / 2) - ColumnMean(p, kW / 2 - 1), 115);
  for (size_t i = 3; i < p.size(); i += 4) ASSERT_EQ(p[i], 200) << "alpha of pixel " << i / 4;
  for (int x = 0; x < kW; ++x)
    for (int y : {0, 1, kH - 2, kH - 1}) ASSERT_EQ(p[(size_t(y) * kW + x) * 4], original[(size_t(y) * kW + x) * 4]);
  // Without edge keeping, the step is smeared.
  CQXVEncode plain;
  Settings(plain, 2, 100, 0);
  std::vector<uint8_t> q = original;
  plain.FilterRgb32(q.data(), kW, kH);
  EXPECT_LT(ColumnMean(q, kW / 2) - ColumnMean(q, kW / 2 - 1), 100);
}

TEST(NoiseFilter, LumaVariantLeavesChromaAlone) {
  // A planar 4:2:0 picture: the noisy step's blue bytes as luma, noise in
  // the chroma planes.
  const std::vector<uint8_t> step = NoisyStep(kW, kH);
  std::vector<uint8_t> planar(size_t(kW) * kH * 3 / 2);
  for (size_t i = 0; i < size_t(kW) * kH; ++i) planar[i] = step[i * 4];
  std::mt19937 random(3);
  for (size_t i = size_t(kW) * kH; i < planar.size(); ++i) planar[i] = static_cast<uint8_t>(100 + random() % 50);
  CQXVEncode job;
  Settings(job, 1, 100, 100);
  std::vector<uint8_t> p = planar;
  job.FilterPlanar(p.data(), kW, kH);
  EXPECT_TRUE(std::equal(p.begin() + kW * kH, p.end(), planar.begin() + kW * kH));
  EXPECT_FALSE(std::equal(p.begin(), p.begin() + kW * kH, planar.begin()));
}

TEST(NoiseFilter, NewSizeRenewsTheWorkPictureOnly) {
  CQXVEncode job;
  Settings(job, 1, 50, 50);
  std::vector<uint8_t> a = NoisyStep(kW, kH), b = NoisyStep(160, 120);
  job.FilterRgb32(a.data(), kW, kH);
  const float* range = job.NoiseRangeTable;
  const float* spatial = job.NoiseSpatialTable;
  EXPECT_EQ(job.NoiseWorkWidth, kW);
  job.FilterRgb32(b.data(), 160, 120);
  EXPECT_EQ(job.NoiseWorkWidth, 160);
  EXPECT_EQ(job.NoiseWorkHeight, 120);
  EXPECT_EQ(job.NoiseRangeTable, range);
  EXPECT_EQ(job.NoiseSpatialTable, spatial);
  // A new setting rebuilds the tables.
  job.NoiseEdgeKeep = 90;
  job.FilterRgb32(b.data(), 160, 120);
  EXPECT_EQ(job.NoiseCachedEdge, 90);
  // A picture no taller than the window is left as it is.
  std::vector<uint8_t> thin = NoisyStep(64, 2), before = thin;
  job.FilterRgb32(thin.data(), 64, 2);
  EXPECT_EQ(thin, before);
}

}  // namespace
}  // namespace qx::player
