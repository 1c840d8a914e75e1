/*
 * Paints a two-channel meter into a pixel vector and, separately, computes just the lit rectangle
 * of a single bar; the two functions share no state.
 */
#include "engine/pixel/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

std::vector<uint32_t> DrawLevelMeterBitmap(int32_t w, int32_t h, int32_t leftPercent, int32_t rightPercent) {
  if (w <= 0 || h <= 0) return {};
  constexpr uint32_t kWhite = 0xFFFFFF, kGreen = 0x00FF00, kYellow = 0xFFFF00, kRed = 0xFF0000;
  std::vector<uint32_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  auto put = [&](int x, int y, uint32_t c) {
    // Tiny sizes rely on this clipping: w = 1 gives w2 = 0, so the right frame column falls at x =
    // -1 and is dropped.
    if (x >= 0 && x < w && y >= 0 && y < h) rgb[static_cast<size_t>(y) * w + x] = c;
  };
  const int w2 = w / 2 * 2;
  for (int x = 0; x < w2; ++x) {
    put(x, 0, kWhite);
    put(x, h - 1, kWhite);
  }
  for (int y = 0; y < h; ++y) {
    put(0, y, kWhite);
    put(w2 - 1, y, kWhite);
  }
  const int barWidth = (w2 - 4) / 2 - 1;
  const int c = h - 2;
  // For h = 102, c is 100: rows 1-50 are green, 51-80 yellow, 81-100 red.
  const int green = c * 50 / 100, yellow = c * 30 / 100;
  const int lit[2] = {std::clamp(leftPercent, 0, 100) * c / 100, std::clamp(rightPercent, 0, 100) * c / 100};
  const int left[2] = {2, barWidth + 4};
  for (int b = 0; b < 2; ++b) {
    for (int row = 1; row <= std::min(lit[b], c); ++row) {
      const uint32_t colour = row <= green ? kGreen : (row <= green + yellow ? kYellow : kRed);
      for (int i = 0; i < barWidth; ++i) put(left[b] + i, row, colour);
    }
  }
  // Alpha comes last because a zero pixel still marks the unlit background here.
  for (uint32_t& p : rgb) p = p != 0 ? (p | 0xA0000000u) : 0x80000000u;
  return rgb;
}

MeterBarRect MeterBarFill(int32_t w, int32_t h, double level) {
  // Infinity also counts as 0, not as a full bar.
  const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
  MeterBarRect r;
  r.x = 2;
  r.width = std::max(0, w - 4);
  r.height = std::max(0, static_cast<int32_t>((h - 4) * l));
  r.y = h - 2 - r.height;
  return r;
}
