// CThumbImage::DrawTo over the interface layer's canvas: the rectangle
// under the picture is read, blended with the picture at the opacity and
// written back.
#include "player/sources/library/thumb_image.h"
#include "ui/canvas.h"
#include "ui/dc.h"

namespace qx::player {

void CThumbImage::DrawTo(qxui::Canvas& dc, int32_t x, int32_t y, int32_t cx, int32_t cy, double opacity) {
  const uint8_t* source = DrawingSource(cx, cy);
  if (!source || dc.IsNull()) return;
  if (cx != backgroundWidth || cy != backgroundHeight || background.empty()) {
    background.assign(size_t(cx) * size_t(cy) * 4, 0);
    backgroundWidth = cx;
    backgroundHeight = cy;
  }
  // Read bottom-up as the screen's pixels come; blended and written back so.
  qxui::ReadDcPixels(dc, x, y, cx, cy, background.data());
  BlendThumbPixels(source, background.data(), cx, cy, true, opacity);
  dc.Blit(background.data(), cx, cy, true, x, y);
}

}  // namespace qx::player
