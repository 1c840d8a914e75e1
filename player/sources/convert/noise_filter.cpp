// The conversion noise filter: an edge-keeping (bilateral) smoothing over a
// (2r+1) x (2r+1) window, each pixel the mean of its neighbours weighted by
// their distance and by their difference in value. Rows are split into
// bands on threads of their own for each call; the weight tables and the
// work picture live in the job and are rebuilt only when a setting or the
// picture size changes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/bands.h"
#include "platform/system.h"
#include "player/sources/convert/conversion_job.h"
#include "player/sources/player_settings.h"

namespace qx::player {

namespace {

// Three channels of at most 255 each differ by 765 at the most, so a diff stays inside the table's
// 0..767.
constexpr int32_t kRangeEntries = 768;  // |dB| + |dG| + |dR| of 8-bit channels
constexpr int32_t kMaxNoiseBands = 8;

// Shared by the bands of one call, which only read the fields. source and work must be different
// buffers: a band reads r rows beyond its own on either side, and filtering in place would mix
// finished pixels into its neighbours' sums.
struct NoiseBands {
  int32_t r = 0;
  int32_t width = 0;
  const uint8_t* source = nullptr;
  uint8_t* work = nullptr;
  const float* spatial = nullptr;
  const float* range = nullptr;
};

// Rows first .. first + count - 1 of the filtered area (counted from row r).
void FilterRgb32Band(void* context, int32_t, int64_t first, int64_t count) {
  const NoiseBands& b = *static_cast<const NoiseBands*>(context);
  const int32_t r = b.r, w = b.width, side = 2 * r + 1;
  // With r = 2 and 10 rows, first 0 and count 6 filter rows 2..7 and read rows 0..9, so the window
  // stays inside the picture.
  for (int64_t y = r + first; y < r + first + count; ++y) {
    for (int32_t x = r; x < w - r; ++x) {
      const uint8_t* c = b.source + (size_t(y) * w + x) * 4;
      float sb = 0, sg = 0, sr = 0, sw = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        const uint8_t* row = b.source + (size_t(y + dy) * w + x - r) * 4;
        const float* spatial = b.spatial + (dy + r) * side;
        for (int32_t i = 0; i < side; ++i) {
          const uint8_t* n = row + i * 4;
          // One weight from the summed difference serves all three channels, so they are blended
          // in the same proportions.
          const int32_t diff = std::abs(n[0] - c[0]) + std::abs(n[1] - c[1]) + std::abs(n[2] - c[2]);
          const float weight = b.range[diff] * spatial[i];
          sb += weight * n[0];
          sg += weight * n[1];
          sr += weight * n[2];
          sw += weight;
        }
      }
      uint8_t* out = b.work + (size_t(y) * w + x) * 4;
      // The centre pixel has weight 1 (both exponents are 0), so sw is at least 1 and the division
      // needs no test. The cast drops the fraction.
      out[0] = static_cast<uint8_t>(sb / sw);
      out[1] = static_cast<uint8_t>(sg / sw);
      out[2] = static_cast<uint8_t>(sr / sw);
      out[3] = c[3];
    }
  }
}

// The same mean over one byte per pixel; differences reach 255, so only the table's first 256
// entries are used.
void FilterLumaBand(void* context, int32_t, int64_t first, int64_t count) {
  const NoiseBands& b = *static_cast<const NoiseBands*>(context);
  const int32_t r = b.r, w = b.width, side = 2 * r + 1;
  for (int64_t y = r + first; y < r + first + count; ++y) {
    for (int32_t x = r; x < w - r; ++x) {
      const int32_t c = b.source[size_t(y) * w + x];
      float sy = 0, sw = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        const uint8_t* row = b.source + size_t(y + dy) * w + x - r;
        const float* spatial = b.spatial + (dy + r) * side;
        for (int32_t i = 0; i < side; ++i) {
          const float weight = b.range[std::abs(row[i] - c)] * spatial[i];
          sy += weight * row[i];
          sw += weight;
        }
      }
      b.work[size_t(y) * w + x] = static_cast<uint8_t>(sy / sw);
    }
  }
}

}  // namespace

// The smallest of the three limits, but at least 1: 16 processors and a limit of 4 give 4 bands.
int32_t CQXVEncode::NoiseBandCount() const {
  const int32_t limit = ThreadLimitOf(EncodeFlags);
  return std::max(1, std::min({static_cast<int32_t>(qx::ProcessorCount()), limit, kMaxNoiseBands}));
}

// True only when the filter can run; the tables and NoiseWork then match the size and settings,
// and NoiseCachedType + 1 is the radius.
bool CQXVEncode::PrepareNoiseFilter(int32_t width, int32_t height) {
  const int32_t type = std::clamp(NoiseFilterType, 0, 3);
  if (type == 0 || width <= 0 || height <= 0) return false;
  const int32_t smoothing = std::clamp(NoiseSmoothing, 0, 100);
  const int32_t edge = std::clamp(NoiseEdgeKeep, 0, 100);
  // Four bytes per pixel are enough for either caller; FilterPlanar uses just the first quarter.
  if (width != NoiseWorkWidth || height != NoiseWorkHeight) {
    delete[] NoiseWork;
    NoiseWork = new uint8_t[size_t(width) * height * 4];
    NoiseWorkWidth = width;
    NoiseWorkHeight = height;
  }
  if (type - 1 != NoiseCachedType || smoothing != NoiseCachedSmoothing || edge != NoiseCachedEdge) {
    const int32_t side = 2 * type + 1;
    delete[] NoiseRangeTable;
    delete[] NoiseSpatialTable;
    NoiseRangeTable = new float[kRangeEntries];
    NoiseSpatialTable = new float[size_t(side) * side];
    // Edge keeping 0 gives 404, 100 gives 4. A difference of 12 then weighs about 0.9996 or 0.011,
    // so high values leave edges nearly unblended.
    const float sigmaRange = float(101 - edge) * 4.0f;
    for (int32_t j = 0; j < kRangeEntries; ++j)
      NoiseRangeTable[j] = std::exp(-float(j * j) / (2.0f * sigmaRange * sigmaRange));
    // Smoothing 0 gives 0.01, where even the nearest neighbour's weight underflows to 0 and the
    // picture stays as it was; 100 gives 2.01.
    const float sigmaSpace = float(smoothing) * 0.02f + 0.01f;
    for (int32_t dy = -type; dy <= type; ++dy)
      for (int32_t dx = -type; dx <= type; ++dx)
        NoiseSpatialTable[(dy + type) * side + dx + type] =
            std::exp(-float(dx * dx + dy * dy) / (2.0f * sigmaSpace * sigmaSpace));
    NoiseCachedType = type - 1;
    NoiseCachedSmoothing = smoothing;
    NoiseCachedEdge = edge;
  }
  // Type 3 has a 7 x 7 window and needs at least 7 pixels each way.
  return height > 2 * type && width > 2 * type;
}

void CQXVEncode::FilterRgb32(uint8_t* picture, int32_t width, int32_t height) {
  if (!PrepareNoiseFilter(width, height)) return;
  const int32_t r = NoiseCachedType + 1;
  NoiseBands b{r, width, picture, NoiseWork, NoiseSpatialTable, NoiseRangeTable};
  // b is on this stack and the copy below reads NoiseWork, so the bands must be done when RunBands
  // returns.
  qx::RunBands(height - 2 * r, NoiseBandCount(), FilterRgb32Band, &b);
  // The border of r pixels is never written in NoiseWork; copying it too would put stale bytes
  // into the picture.
  for (int32_t y = r; y < height - r; ++y) {
    const size_t at = (size_t(y) * width + r) * 4;
    std::memcpy(picture + at, NoiseWork + at, size_t(width - 2 * r) * 4);
  }
}

// Works on the first width * height bytes alone; chroma planes behind them are neither read nor
// changed.
void CQXVEncode::FilterPlanar(uint8_t* picture, int32_t width, int32_t height) {
  if (!PrepareNoiseFilter(width, height)) return;
  const int32_t r = NoiseCachedType + 1;
  NoiseBands b{r, width, picture, NoiseWork, NoiseSpatialTable, NoiseRangeTable};
  qx::RunBands(height - 2 * r, NoiseBandCount(), FilterLumaBand, &b);
  for (int32_t y = r; y < height - r; ++y) {
    const size_t at = size_t(y) * width + r;
    std::memcpy(picture + at, NoiseWork + at, size_t(width - 2 * r));
  }
}

}  // namespace qx::player
