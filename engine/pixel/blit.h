// Small picture routines on caller-owned buffers: alpha blending and opaque
// pasting of 32-bit pictures, hue rotation of one pixel, and row and planar
// 4:2:0 window copies between buffers of different strides. They run on the
// calling thread and may run on several threads at once.
#pragma once

#include <cstdint>

// Blends the w x h source (bytes B, G, R, A) onto the destination picture at
// (x, y): alpha 255 copies the pixel, alpha 0 leaves the destination, other
// alphas give (d*(255-a) + s*a) >> 8 per colour byte with alpha 255. A
// negative destinationHeight means bottom-up rows: source row i lands in
// destination row |destinationHeight| - 1 - y - i. Parts outside the
// destination are clipped.
void AlphaBlendRgb32(const uint8_t* source, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t* destination,
                     int32_t destinationWidth, int32_t destinationHeight);
// Clears the whole destination to 0, then copies the source to (x, y) with
// alpha 255, clipped to the destination.
void PasteRgb32Opaque(const uint8_t* source, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t* destination,
                      int32_t destinationWidth, int32_t destinationHeight);
// Rotates the hue of one pixel (bytes B, G, R) by the given angle; byte 3
// becomes 255. Returns pixel.
uint8_t* ShiftHue(int32_t degrees, uint8_t* pixel);
// Copies `rows` rows of `width` samples from rows of sourceStride samples
// into rows of `width` samples.
void CopyRows16(const uint16_t* source, int32_t sourceStride, uint16_t* destination, int32_t width, int32_t rows);
void CopyRows32(const uint32_t* source, int32_t sourceStride, uint32_t* destination, int32_t width, int32_t rows);
// Copies the top-left w x h of a contiguous planar 4:2:0 picture of
// sourceWidth x sourceHeight into a contiguous w x h picture.
void CopyPlanar420Cropped(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                          int32_t w, int32_t h);
// Copies the w x h window at (x, y), both rounded down to even, out of a
// contiguous planar 4:2:0 picture of the given stride and height into a
// contiguous w x h picture. Returns the address of the destination's third plane.
uint8_t* CropPlanar420(const uint8_t* source, int32_t sourceStride, int32_t sourceHeight, uint8_t* destination,
                       int32_t x, int32_t y, int32_t w, int32_t h);
