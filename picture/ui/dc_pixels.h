// The picture program's pixel routines between 32-bit pictures (bytes B, G,
// R, A, rows top-down) and a canvas, the stand-in for a device context with
// its bitmap. On the canvas's thread.
#pragma once

#include <cstdint>

namespace qxui {
class Canvas;
}

namespace qx::picture {

// Blends the pixels over what the canvas shows at (x, y): each pixel's
// weight m = int(alpha x opacity); B, G, R = (pixel x m + canvas x (255 - m))
// / 255, the top byte 0. Parts outside the canvas are left out.
void BlendPixelsOntoDC(qxui::Canvas& dc, int x, int y, int width, int height, const uint32_t* pixels, double opacity);
// Puts the pixels into the canvas at (x, y) as they are.
void SetPixelsToDC(qxui::Canvas& dc, int x, int y, int width, int height, const uint32_t* pixels);
// The bitmap's width x height pixels from its origin, rows top-down, alpha 255.
void ReadBitmapPixels(const qxui::Canvas& bitmap, int width, int height, uint32_t* out);

}  // namespace qx::picture
