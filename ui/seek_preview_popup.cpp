/*
 * Composes the preview in a canvas of its own, then moves the window and asks for a paint, in
 * which OnPaint only copies that canvas. The canvas starts filled with the key colour, so whatever
 * the frame and the time box leave uncovered stays transparent.
 */
#include "ui/seek_preview_popup.h"

#include "ui/dc.h"

namespace qxui {

bool SeekPreviewPopup::Present(Window* owner, const qx::SeekPreviewGeometry& g, const uint8_t* picture,
                               const std::string& time, const FontSpec& font) {
  if (g.w0 <= 0 || g.h0 <= 0) return false;
  const Rect where{g.x, g.y, g.x + g.w0, g.y + g.h0};
  if (!IsCreated()) {
    if (!CreatePopup(owner, where, kStyleTopMost | kStyleVisible)) return false;
    SetLayered(kKey, 255);
    SetCursor(CursorShape::Arrow);
  }
  Canvas& c = picture_;
  c.Create(g.w0, g.h0);
  c.FillRect(0, 0, g.w0, g.h0, kKey);
  const bool framed = picture && g.pw > 0 && g.ph > 0;
  int pictureTop = 0;
  if (framed) {
    c.FillRect(g.boxX, g.boxY, g.pw + 2 * g.border, g.ph + 2 * g.border, 0);
    pictureTop = g.boxY + g.border;
    AlphaBlendToDc(c, g.boxX + g.border, pictureTop, g.pw, g.ph, picture);
  }
  if (!time.empty()) {
    // White on a black box of the text's size, centred across; its bottom
    // 2b above the picture's bottom edge, or on the pop-up's bottom edge.
    c.SetFont(font);
    const Size extent = c.TextExtent(time);
    const int tx = (g.w0 - extent.cx) / 2;
    // With pictureTop 2, g.ph 90, a text height of 14 and a border of 1, ty is 76: the box ends at
    // 90, 2 above the picture's edge at 92.
    const int ty = framed ? pictureTop + g.ph - extent.cy - 2 * g.border : g.h0 - extent.cy;
    c.FillRect(tx, ty, extent.cx, extent.cy, 0);
    c.SetTextColor(Rgb(255, 255, 255));
    c.DrawText(tx, ty, time);
  }
  Move(where);
  Invalidate();
  return true;
}

void SeekPreviewPopup::OnPaint(Canvas& canvas) {
  if (!picture_.IsNull()) canvas.DrawCanvas(picture_, 0, 0);
}

}  // namespace qxui
