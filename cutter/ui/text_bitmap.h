// Text rendered into a small semi-transparent picture with a soft shadow,
// for drawing over preview frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/graphics.h"

namespace qx::cutter {

struct TextBitmap {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows bottom-up
};

// The text drawn three times as large, shrunk by area averaging, with a
// black shadow (alpha at most 50) offset by a fifth of the font height along
// the diagonal; text pixels take the luminance as alpha and the colour
// (dimmed towards black where the luminance is 31 or less).
TextBitmap RenderTextBitmap(const std::string& text, const qxui::FontSpec& font, qxui::Color colour);

}  // namespace qx::cutter
