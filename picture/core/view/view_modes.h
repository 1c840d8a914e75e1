// Full screen's monitor: the window-free choice of where the frame goes.
#pragma once

#include <cstdint>

#include "common/suite/suite.h"

namespace qx::picture {

// The rectangle full screen fills: with fewer than two monitors the
// desktop's; otherwise the first monitor of the table holding the frame's
// centre (edges included), else the desktop's.
qx::MonitorRect FullScreenTarget(const qx::MonitorTable& monitors, const qx::MonitorRect& frame,
                                 const qx::MonitorRect& desktop);

// The width a frame gets when its menu bar is shown again: at least 630.
inline constexpr int32_t kMenuBarFrameWidth = 630;

}  // namespace qx::picture
