// The desktop overlay on the one offscreen screen: the desktop's own
// coordinates, no offset.
#include "tests/picture/ui/transparent_desktop_cases.h"

namespace qx::picture {
namespace {

TEST(PictureTransparentDesktop, SelectsOnOneScreenInDesktopCoordinates) {
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  ASSERT_EQ(screens.size(), 1u);
  CheckOverlaySelections(screens.front().rect, qxui::Point{screens.front().rect.left, screens.front().rect.top},
                         "overlay_one_screen.png");
}

}  // namespace
}  // namespace qx::picture
