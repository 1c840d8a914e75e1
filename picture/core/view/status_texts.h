// The view's status texts besides the zoom text: the thumbnail view's
// hovered item or selection count, the region drag's points and the paste
// picture's corners.
#pragma once

#include <cstdint>
#include <string>

#include "picture/core/view/view_geometry.h"

namespace qx::picture {

// The hovered item: "一時ファイル" for a temporary one, "<zip>\<name>" for
// one taken from a zip folder (zipContext the zip file), else its path.
std::string ThumbnailHoverText(const std::string& path, bool temporary, const std::string& zipContext);
// No hovered item: "<n>ファイル選択中" while n >= 1 are selected, else empty.
std::string SelectionCountText(int32_t selected);
// A region drag: armed (the picture point under the cursor), or dragging
// from one corner to the other (picture points, in any order).
std::string RegionArmedText(ViewPoint cursor);
std::string RegionDragText(ViewPoint a, ViewPoint b);
// Paste mode: the paste picture's position and far corner.
std::string PasteStatusText(int32_t x, int32_t y, int32_t width, int32_t height);
// The draw palette takes the view's input: the picture point it was last
// given.
std::string DrawPositionText(ViewPoint position);

}  // namespace qx::picture
