// The frame's bar rules on a DPI change: the height a dialog bar takes on
// a monitor of another DPI, and which of two tool bars sharing a side is
// docked first when they are put next to each other again.
#pragma once

#include <cstdint>

#include "picture/core/view/view_geometry.h"

namespace qx::picture {

// The bar was laid out layoutHeight pixels high at the display scale the
// program started with; on a monitor of dpi it is that height times
// (dpi / 96) / startScale, rounded, at least 1.
int32_t DialogBarHeight(int32_t layoutHeight, int32_t dpi, double startScale);

// Two docked bars on the same side (a frame side code, top 1, left 2,
// bottom 3, right 4) with their window rectangles: 0 when a goes first, 1
// when b does. Top and bottom: the one whose right edge lies further left;
// left and right: the one whose bottom edge lies higher; a on a tie.
int32_t FirstOfSharedSide(int32_t side, const BandRect& a, const BandRect& b);
// Two rectangles docked on the side lie on one line of it: the same top
// (top and bottom sides) or the same left (left and right sides).
bool OnOneLineOfSide(int32_t side, const BandRect& a, const BandRect& b);

}  // namespace qx::picture
