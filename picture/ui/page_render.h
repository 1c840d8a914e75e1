// The text the picture view draws on its composed pictures: the captions of
// a thumbnail page and the title of an empty list. Drawn on a qxui::Canvas
// in "MS UI Gothic" (mapped to the installed Japanese gothic face) without
// antialiasing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/list/page_captions.h"
#include "picture/core/list/page_layout.h"
#include "ui/canvas.h"

namespace qx::picture {

// The text cut at its end, with "..." after it, so that it fits the width
// in the canvas's font; the text itself when it fits.
std::string EllipsizeEnd(const qxui::Canvas& canvas, const std::string& text, int width);

// The thumbnail page picture: layout.pictureWidth x pictureHeight filled
// with the background (COLORREF), and captions[k] drawn centred in cell k's
// caption rectangle (font height int(12 x scale)), clipped to it. False when
// the picture cannot be made.
bool DrawThumbPage(const ThumbPageLayout& layout, const std::vector<ThumbCaption>& captions, uint32_t backColor,
                   double scale, qxui::Canvas* page);

// The empty list's picture, kEmptyListWidth x kEmptyListHeight (640 x 480):
// the title in a 100-pixel extra-bold italic face, a grey copy 10 pixels down and right under a white one,
// centred on 1,280 x 960 of the background and scaled down (nearest
// neighbour when nearest is set). Rows top-down, pixels B, G, R, A.
bool RenderEmptyListPixels(const std::string& title, uint32_t backColor, int32_t nearest, std::vector<uint32_t>* out);

}  // namespace qx::picture
