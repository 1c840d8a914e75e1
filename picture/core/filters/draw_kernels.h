// The draw palette's pixel rules: the key colour a shape is drawn over, the
// taking of a drawing's result into the picture and the flood fill. Pixels
// are 0xAARRGGBB words; colours given as COLORREF are 0x00BBGGRR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::picture {

// The first COLORREF from 0x0000FF upward that differs from both colours,
// their top bytes left out; 0xFFFFFF when the search runs to its end.
uint32_t DrawKeyColour(uint32_t foreground, uint32_t background);

// A shape's result: every pixel of the drawing (stride in pixels) that is
// not the key (its low 24 bits against keyPixel, 0x00RRGGBB) goes into the
// picture opaque; every other pixel of the picture is the backup's.
void TakeDrawnPixels(uint32_t* picture, const uint32_t* drawing, size_t drawingStride, const uint32_t* backup,
                     int32_t width, int32_t height, uint32_t keyPixel);

// A fill's result: every pixel of the drawing whose low 24 bits differ from
// those of the same pixel of before (the drawing as it was before the fill, width pixels a
// row) goes into the picture opaque; every other pixel is the backup's.
void TakeFilledPixels(uint32_t* picture, const uint32_t* drawing, size_t drawingStride, const uint32_t* before,
                      const uint32_t* backup, int32_t width, int32_t height);

// Fills the 4-connected region around (x, y) of the pixels whose low 24
// bits equal the seed's with colour (0x00RRGGBB, written opaque), row by
// row without recursion, its work list bounded by the picture's size. Returns the number of pixels filled: 0 for a
// point outside the picture or a region that has the colour already.
int64_t FillRegionOfColour(uint32_t* pixels, int32_t width, int32_t height, size_t stride, int32_t x, int32_t y,
                           uint32_t colour);

}  // namespace qx::picture
