// The draw palette's cursors (252 free drawing, 253 fill, 254 lines and
// shapes, 255 colour pick), drawn by the program itself.
#pragma once

#include <cstdint>

#include "ui/graphics.h"
#include "ui/resources.h"

namespace qxui {
class Canvas;
}

namespace qx::picture {

// The picture of cursor id (32 x 32, transparent around the shape) and its
// hot spot; false for an id that is not a draw cursor.
bool DrawCursorPicture(int32_t id, qxui::Canvas* picture, qxui::Point* hotSpot);
// The cursor of id; the arrow for an id that is not a draw cursor.
qxui::Cursor DrawCursor(int32_t id);

}  // namespace qx::picture
