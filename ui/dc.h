// Pixel routines between 32-bit pictures (bytes B, G, R, A) and a canvas, the
// stand-in for a device context with its selected bitmap. They run on the
// thread that owns the canvas and keep no state.
#pragma once

#include <cstdint>

namespace qxui {

class Canvas;

// The w x h rectangle at (x, y) of the canvas into dst (w x h pixels), rows
// bottom-up, alpha 255. Pixels outside the canvas read as black.
void ReadDcPixels(const Canvas& dc, int x, int y, int w, int h, uint8_t* dst);
// The w x h rectangle at the origin, rows top-down, alpha 255.
void ReadDcPixelsTopDown(const Canvas& dc, int w, int h, uint8_t* dst);
// Blends src (w x h pixels, rows top-down, straight alpha) onto the rectangle
// at (x, y): each colour byte becomes (s·a + d·(255 − a)) >> 8, alpha 0. The
// shift divides by 256, so opaque white lands as 254. A fully transparent
// source pixel leaves its background pixel unchanged. Parts of the rectangle
// outside the canvas are dropped.
void AlphaBlendToDc(Canvas& dc, int x, int y, int w, int h, const uint8_t* src);
// Replaces the canvas's picture by a new w x h one in the screen's format
// (32 bits per pixel). Nonzero when a picture was attached.
int CreateScreenBitmap(Canvas& bitmap, int w, int h);

}  // namespace qxui
