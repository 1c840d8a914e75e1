/*
 * Tests the frame's midpoint against the monitor table.
 */
#include "picture/core/view/view_modes.h"

namespace qx::picture {

qx::MonitorRect FullScreenTarget(const qx::MonitorTable& monitors, const qx::MonitorRect& frame,
                                 const qx::MonitorRect& desktop) {
  if (monitors.Count() < 2) return desktop;
  // A frame spanning 1900 to 2500 has its centre at 2200, on the monitor holding most of it.
  const int32_t x = frame.left + (frame.right - frame.left) / 2;
  const int32_t y = frame.top + (frame.bottom - frame.top) / 2;
  const int32_t i = monitors.MonitorHolding(x, y);
  return i >= 0 ? monitors.At(i) : desktop;
}

}  // namespace qx::picture
