// The desktop overlay on two offscreen screens (tests/ui/screens/
// two_screens.json): it spans the virtual rectangle, and a selection is
// reported from its top-left plus one pixel.
#include "tests/picture/ui/transparent_desktop_cases.h"

namespace qx::picture {
namespace {

TEST(PictureTransparentDesktopScreens, SpansTwoScreensAndReportsFromTheVirtualOriginPlusOne) {
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  ASSERT_EQ(screens.size(), 2u);
  const qxui::Rect all{0, 0, 3200, 1080};
  CheckOverlaySelections(all, qxui::Point{all.left + 1, all.top + 1}, "overlay_two_screens.png");
}

}  // namespace
}  // namespace qx::picture
