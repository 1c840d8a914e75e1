/*
 * Works out bar heights and docking order from plain numbers and rectangles.
 */
#include "picture/core/view/bar_rules.h"

#include <algorithm>
#include <cmath>

#include "picture/core/view/frame_logic.h"

namespace qx::picture {

int32_t DialogBarHeight(int32_t layoutHeight, int32_t dpi, double startScale) {
  if (layoutHeight < 1) return 1;
  // Written as a negated comparison so that a NaN scale is refused too.
  if (dpi < 1 || !(startScale > 0.0)) return layoutHeight;
  // For example, 40 pixels laid out at scale 1.25 become 40 * 1.5 / 1.25 = 48 at 144 dpi.
  const double h = std::round(layoutHeight * (dpi / 96.0) / startScale);
  return static_cast<int32_t>(std::clamp(h, 1.0, 32767.0));
}

int32_t FirstOfSharedSide(int32_t side, const BandRect& a, const BandRect& b) {
  if (side == kDockLeft || side == kDockRight) return b.bottom < a.bottom ? 1 : 0;
  return b.right < a.right ? 1 : 0;
}

bool OnOneLineOfSide(int32_t side, const BandRect& a, const BandRect& b) {
  if (side == kDockLeft || side == kDockRight) return a.left == b.left;
  return a.top == b.top;
}

}  // namespace qx::picture
