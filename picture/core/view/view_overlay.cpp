#include "picture/core/view/view_overlay.h"

#include <algorithm>

#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"

namespace qx::picture {

void InvertFrame(std::vector<uint32_t>* client, int32_t cw, int32_t ch, BandRect r, int32_t thickness, bool halftone) {
  if (cw <= 0 || ch <= 0 || client->size() < static_cast<size_t>(cw) * ch || thickness < 1) return;
  const int32_t left = std::min(r.left, r.right), right = std::max(r.left, r.right);
  const int32_t top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
  const int32_t t = thickness;
  auto onFrame = [&](int32_t x, int32_t y) { return x < left + t || x > right - t || y < top + t || y > bottom - t; };
  for (int32_t y = std::max(top, 0); y <= std::min(bottom, ch - 1); ++y) {
    const bool band = y < top + t || y > bottom - t;
    uint32_t* row = client->data() + static_cast<size_t>(y) * cw;
    for (int32_t x = std::max(left, 0); x <= std::min(right, cw - 1); ++x) {
      if (!band && x >= left + t && x <= right - t) {
        // Jump over the inside of the rectangle.
        x = std::min(right - t, cw - 1);
        continue;
      }
      if (onFrame(x, y) && (!halftone || ((x + y) & 1) == 0)) row[x] ^= 0x00ffffffu;
    }
  }
}

void DrawViewOverlay(const ViewGeometry& g, const ViewOverlay& o, int32_t noSmoothing, std::vector<uint32_t>* client) {
  const int32_t cw = g.clientWidth, ch = g.clientHeight;
  if (cw <= 0 || ch <= 0 || client->size() < static_cast<size_t>(cw) * ch || g.pictureWidth < 1 || g.pictureHeight < 1)
    return;
  if (o.pasting && o.pastePixels && o.pasteWidth > 0 && o.pasteHeight > 0) {
    const int64_t sw = static_cast<int64_t>(o.pasteWidth) * g.displayWidth / g.pictureWidth;
    const int64_t sh = static_cast<int64_t>(o.pasteHeight) * g.displayHeight / g.pictureHeight;
    const ViewPoint at = PictureToClient(g, {o.pasteX, o.pasteY});
    if (sw > 0 && sh > 0 && sw <= 32767 && sh <= 32767) {
      std::vector<uint32_t> scaled;
      try {
        scaled.resize(static_cast<size_t>(sw * sh));
      } catch (const std::bad_alloc&) {
        scaled.clear();
      }
      if (!scaled.empty() && ResizePixels(o.pastePixels, o.pasteWidth, o.pasteHeight, scaled.data(),
                                          static_cast<int32_t>(sw), static_cast<int32_t>(sh), noSmoothing)) {
        CompositeArgbRect(scaled.data(), static_cast<int32_t>(sw), static_cast<int32_t>(sh), at.x, at.y, client->data(),
                          cw, ch, PixelRect{0, 0, cw - 1, ch - 1});
      }
    }
    if (o.pasteFrame) {
      // A 4-pixel half-tone frame just outside the paste picture.
      const BandRect frame{at.x - 4, at.y - 4, at.x + static_cast<int32_t>(sw) + 3,
                           at.y + static_cast<int32_t>(sh) + 3};
      InvertFrame(client, cw, ch, frame, 4, true);
    }
  }
  if (o.regionSelected) {
    const ViewPoint a = PictureToClient(g, {o.region.left, o.region.top});
    const ViewPoint b = PictureToClient(g, {o.region.right, o.region.bottom});
    InvertFrame(client, cw, ch, BandRect{a.x, a.y, b.x, b.y}, 1, false);
  }
  if (o.bandShown) InvertFrame(client, cw, ch, o.band, 1, false);
}

}  // namespace qx::picture
