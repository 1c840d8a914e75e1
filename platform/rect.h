// A rectangle of window or picture pixels, as the platform's window calls
// and the programs' records give them: left and top inside, right and bottom
// outside. The interface layer's rectangle (qxui::Rect) is this type, so the
// programs' window-free parts hold window rectangles without a window header.
#pragma once

namespace qx {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};

}  // namespace qx
