// The picture program's tool-bar button pictures, drawn for each button
// size of the scale table: the standard bar's strip (one picture per
// command, in the bar's order) and the extended bar's 26 numbered slots.
#pragma once

#include <vector>

#include "ui/canvas.h"

namespace qx::picture {

// The standard bar's commands in order; 0 is a separator.
const std::vector<int>& StandardToolBarButtons();

// Width x height pictures side by side, one per command of the standard bar
// (separators have none), on a transparent ground. False when the canvas
// cannot be made.
bool DrawStandardToolStrip(int width, int height, qxui::Canvas* strip);
// The same strip while a slide show runs: the slide-show button shows a
// stop mark, every other picture is the idle strip's.
bool DrawSlideShowToolStrip(int width, int height, qxui::Canvas* strip);
// The extended bar's 26 slot pictures (slot k numbered k + 1).
bool DrawExtendedToolStrip(int width, int height, qxui::Canvas* strip);

}  // namespace qx::picture
