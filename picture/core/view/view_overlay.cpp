/*
 * Turns the view's input state into a plain description of what to show, then draws that
 * description into the client buffer in place. OverlayOfInput applies the view mode's rules and
 * DrawViewOverlay checks the sizes before any scaling. The paste picture is composited first and
 * the outlines are inverted over it. Because outlines are inversions, drawing the same one twice
 * in one buffer removes it, so each paint needs a newly composed client.
 */
#include "picture/core/view/view_overlay.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {

// The limit of 2^30 leaves InvertFrame room to add or subtract the thickness without overflowing
// 32 bits.
int32_t ClampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 30), 1 << 30));
}

// The paste picture at the display's scale, its top-left at the picture
// point (pasteX, pasteY); only the part inside the client is resampled.
void DrawPastePicture(const ViewGeometry& g, const ViewOverlay& o, int32_t noSmoothing, std::vector<uint32_t>* client) {
  const int32_t cw = g.clientWidth, ch = g.clientHeight;
  // The product is taken in 64 bits before dividing: 100 paste pixels of a 1000-pixel picture
  // shown 500 wide become 50. A side that scales to 0 draws neither picture nor frame.
  const int64_t dw = static_cast<int64_t>(o.pasteWidth) * g.displayWidth / g.pictureWidth;
  const int64_t dh = static_cast<int64_t>(o.pasteHeight) * g.displayHeight / g.pictureHeight;
  if (dw < 1 || dh < 1) return;
  const int64_t x = static_cast<int64_t>(o.pasteX) * g.displayWidth / g.pictureWidth + CentreOffsetX(g) - g.scrollX;
  const int64_t y = static_cast<int64_t>(o.pasteY) * g.displayHeight / g.pictureHeight + CentreOffsetY(g) - g.scrollY;
  // The visible part is half-open, x0 to x1 - 1; x and y themselves may be negative when the paste
  // starts outside the client.
  const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
  const int64_t x1 = std::min<int64_t>(cw, x + dw), y1 = std::min<int64_t>(ch, y + dh);
  if (o.pastePixels && x1 > x0 && y1 > y0) {
    // Source pixels per client pixel. The near edge is rounded down and the far edge up, so partly
    // visible source pixels are included. With 100 pixels shown as 50 and x = -10, fx is 2 and the
    // source runs from 20 to 99.
    const double fx = static_cast<double>(o.pasteWidth) / dw, fy = static_cast<double>(o.pasteHeight) / dh;
    const PixelRect src{static_cast<int32_t>((x0 - x) * fx), static_cast<int32_t>((y0 - y) * fy),
                        std::min(o.pasteWidth - 1, static_cast<int32_t>(std::ceil((x1 - x) * fx)) - 1),
                        std::min(o.pasteHeight - 1, static_cast<int32_t>(std::ceil((y1 - y) * fy)) - 1)};
    const double sw = (src.right - src.left + 1) / fx, sh = (src.bottom - src.top + 1) / fy;
    const int32_t stride = static_cast<int32_t>(std::ceil(sw)), rows = static_cast<int32_t>(std::ceil(sh));
    std::vector<uint32_t> scaled;
    // Without memory for the scaled copy the picture is left out, but its frame is still drawn.
    try {
      scaled.assign(static_cast<size_t>(stride) * rows, 0);
    } catch (const std::bad_alloc&) {
      scaled.clear();
    }
    if (!scaled.empty() &&
        ResizeRectPixels(o.pastePixels, o.pasteWidth, o.pasteHeight, src, scaled.data(), sw, sh, noSmoothing) == 1) {
      // The resampled part starts at the source rectangle's own left and top.
      const int32_t left =
          static_cast<int32_t>(x0) - ((static_cast<int32_t>(x0 - x)) - static_cast<int32_t>(src.left / fx));
      // When enlarging, rounding can start the copy outside the visible part: with y = -5 and fy =
      // 0.5, src.top is 2, which begins at scaled row 4, so top is -1.
      const int32_t top =
          static_cast<int32_t>(y0) - ((static_cast<int32_t>(y0 - y)) - static_cast<int32_t>(src.top / fy));
      CompositeArgbRect(scaled.data(), stride, rows, left, top, client->data(), cw, ch,
                        PixelRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - 1),
                                  static_cast<int32_t>(y1 - 1)});
    }
  }
  // A 4-pixel half-tone frame inside the paste picture's edge.
  if (o.pasteFrame)
    InvertFrame(client, cw, ch, BandRect{ClampToInt(x), ClampToInt(y), ClampToInt(x + dw - 1), ClampToInt(y + dh - 1)},
                4, true);
}

}  // namespace

void InvertFrame(std::vector<uint32_t>* client, int32_t cw, int32_t ch, BandRect r, int32_t thickness, bool halftone) {
  if (cw <= 0 || ch <= 0 || client->size() < static_cast<size_t>(cw) * ch || thickness < 1) return;
  const int32_t left = std::min(r.left, r.right), right = std::max(r.left, r.right);
  const int32_t top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
  const int32_t t = thickness;
  auto onFrame = [&](int32_t x, int32_t y) { return x < left + t || x > right - t || y < top + t || y > bottom - t; };
  // Only the loops are clipped to the client; the edge tests use the full rectangle, so an edge
  // outside the client is not drawn along the client's border.
  for (int32_t y = std::max(top, 0); y <= std::min(bottom, ch - 1); ++y) {
    const bool band = y < top + t || y > bottom - t;
    uint32_t* row = client->data() + static_cast<size_t>(y) * cw;
    for (int32_t x = std::max(left, 0); x <= std::min(right, cw - 1); ++x) {
      // The loop's own ++x then lands on the right edge: with left 0, right 99 and thickness 4, x
      // goes from 4 to 95 and continues at 96.
      if (!band && x >= left + t && x <= right - t) {
        // Jump over the inside of the rectangle.
        x = std::min(right - t, cw - 1);
        continue;
      }
      // The XOR flips the three colour bytes and keeps the top byte. Each pixel is visited once,
      // so corners are not inverted back.
      if (onFrame(x, y) && (!halftone || ((x + y) & 1) == 0)) row[x] ^= 0x00ffffffu;
    }
  }
}

ViewOverlay OverlayOfInput(const ViewInputState& input, int32_t viewMode, const uint32_t* pastePixels,
                           int32_t pasteWidth, int32_t pasteHeight) {
  ViewOverlay o;
  if (viewMode & 1) return o;
  if (viewMode == 0 && input.pasting && pastePixels && pasteWidth > 0 && pasteHeight > 0) {
    o.pasting = true;
    // The pixels are borrowed, so they must stay alive until the overlay has been drawn.
    o.pastePixels = pastePixels;
    o.pasteWidth = pasteWidth;
    o.pasteHeight = pasteHeight;
    o.pasteX = input.pasteX;
    o.pasteY = input.pasteY;
    o.pasteFrame = !input.buttonHeld;
  }
  if (viewMode == 0 && input.regionSelected) {
    o.regionSelected = true;
    o.region = input.region;
  }
  if (input.regionDragState > 1) {
    o.bandShown = true;
    o.band = input.band;
  }
  return o;
}

void DrawViewOverlay(const ViewGeometry& g, const ViewOverlay& o, int32_t noSmoothing, std::vector<uint32_t>* client) {
  const int32_t cw = g.clientWidth, ch = g.clientHeight;
  if (cw <= 0 || ch <= 0 || client->size() < static_cast<size_t>(cw) * ch || g.pictureWidth < 1 ||
      g.pictureHeight < 1 || g.displayWidth < 1 || g.displayHeight < 1)
    return;
  if (o.pasting && o.pasteWidth > 0 && o.pasteHeight > 0) DrawPastePicture(g, o, noSmoothing, client);
  if (o.regionSelected) {
    const ViewPoint a = PictureToClient(g, {o.region.left, o.region.top});
    const ViewPoint b = PictureToClient(g, {o.region.right, o.region.bottom});
    InvertFrame(client, cw, ch, BandRect{a.x, a.y, b.x, b.y}, 1, false);
  }
  if (o.bandShown) InvertFrame(client, cw, ch, o.band, 1, false);
}

}  // namespace qx::picture
