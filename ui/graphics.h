// Basic drawing types of the interface layer: colours, rectangles, fonts and
// the display scale. No Qt here: engine-side code may include it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rect.h"

namespace qxui {

// A colour as the programs store it: 0x00BBGGRR.
using Color = uint32_t;
constexpr Color Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<Color>(r) | (static_cast<Color>(g) << 8) | (static_cast<Color>(b) << 16);
}
// The face of buttons and dialogs, behind what a preview does not cover.
constexpr Color kButtonFace = Rgb(240, 240, 240);
constexpr uint8_t RedOf(Color c) {
  return static_cast<uint8_t>(c);
}
constexpr uint8_t GreenOf(Color c) {
  return static_cast<uint8_t>(c >> 8);
}
constexpr uint8_t BlueOf(Color c) {
  return static_cast<uint8_t>(c >> 16);
}

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0, cy = 0;
  bool operator==(const Size&) const = default;
};

// Edges: left and top inside, right and bottom outside (platform/rect.h).
using Rect = ::qx::Rect;

// A font as the programs describe it. height follows the platform's font
// records: its magnitude is the character height in pixels (the faces the
// programs name have no internal leading, so a cell height means the same).
struct FontSpec {
  std::string face = "MS UI Gothic";
  int height = -12;
  int weight = 400;  // 700 is bold
  bool italic = false;
  bool underline = false;
  bool antialias = true;
};

// The installed face that stands in for a face the programs name: the
// platform's Japanese gothic faces ("MS UI Gothic", "ＭＳ Ｐゴシック", ...)
// become Noto Sans CJK JP, the mincho faces Noto Serif CJK JP, the
// fixed-pitch "Terminal" Noto Sans Mono CJK JP; other names are returned as
// they are.
std::string MapFontFace(const std::string& face);

// Pixel height of a font of the given point size at the screen's logical DPI.
int PointsToPixels(double points);

// The display scale of the programs: the screen's logical DPI / 96 (1.0
// without an application). Device-pixel scaling of the platform is applied on
// top by Qt and never folded into this value.
double DisplayScale();

}  // namespace qxui
