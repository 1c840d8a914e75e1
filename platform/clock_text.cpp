/*
 * Formats seconds as a clock, cutting off fractions: 3725.9 gives 01:02:05.
 */
#include "platform/clock_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qx {

std::string ClockText(double t) {
  // NaN fails t > 0, so it becomes 0 too.
  if (!(t > 0) || !std::isfinite(t)) t = 0;
  t = std::min(t, 3600.0 * 1e6);
  const int h = static_cast<int>(t / 3600);
  const int m = static_cast<int>(t - 3600.0 * h) / 60;
  const int sec = static_cast<int>(t - 3600.0 * h - 60.0 * m);
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, sec);
  return text;
}

}  // namespace qx
