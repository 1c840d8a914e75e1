/*
 * Checks which monitor rectangle full screen takes for a given frame. Each case passes a monitor
 * table, the frame and a desktop fallback to the function and compares all four edges.
 */
#include "picture/core/view/view_modes.h"

#include <gtest/gtest.h>

namespace qx::picture {
namespace {

bool Same(const qx::MonitorRect& a, const qx::MonitorRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(PictureViewModes, FullScreenMonitorByTheFramesCentre) {
  const qx::MonitorRect primary{0, 0, 1920, 1080};
  const qx::MonitorRect second{1920, 0, 3200, 1024};
  qx::MonitorTable one;
  one.Add(primary);
  qx::MonitorTable two;
  two.Add(primary);
  two.Add(second);
  const qx::MonitorRect desktop = primary;
  struct Case {
    const char* name;
    const qx::MonitorTable* table;
    qx::MonitorRect frame;
    qx::MonitorRect want;
  };
  // With two monitors the centre decides, not the left edge: 1800 to 2600 centres on 2200, the
  // second monitor. The frame 1820 to 2020 centres on 1920, where both monitors meet, and the
  // first must win.
  const Case cases[] = {
      {"one monitor: the desktop", &one, {2000, 100, 2600, 500}, desktop},
      {"centre on the second", &two, {1800, 100, 2600, 500}, second},
      {"centre on the first", &two, {100, 100, 900, 700}, primary},
      {"centre on the shared edge: the first", &two, {1820, 0, 2020, 100}, primary},
      {"centre off every monitor", &two, {1900, 1200, 2100, 1400}, desktop},
  };
  for (const Case& c : cases) EXPECT_TRUE(Same(FullScreenTarget(*c.table, c.frame, desktop), c.want)) << c.name;
}

}  // namespace
}  // namespace qx::picture
