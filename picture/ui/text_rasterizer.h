// The glyphs of the picture program's text pictures (the text animation
// creator's lines and the text paste): a font record's face, size, weight
// and style drawn with Qt, white on black and without antialiasing (the
// renderer supersamples on its own). The face goes through MapFontFace.
#pragma once

#include <memory>

#include "picture/core/create/text_anime.h"

namespace qxui {
struct LogFont;
}

namespace qx::picture {

// The font record as the font chooser takes it, and back.
qxui::LogFont ToLogFont(const TextAnimeFont& font);
TextAnimeFont FromLogFont(const qxui::LogFont& font);

// A rasteriser for one thread at a time.
std::unique_ptr<TextRasterizer> MakeQtTextRasterizer();

}  // namespace qx::picture
