// Colour reduction and monotone: a picture brought down to a palette of 2 to
// 256 colours or grey levels and written back as 32-bit pixels. The GIF
// codec chooses the palette and maps the pixels (one codec object per
// picture, made and freed here); the picture keeps its size and every
// pixel's alpha.
#pragma once

#include <cstdint>

namespace qx::picture {

// The colour reduction's settings: bits 1..8 (2^bits colours), Floyd-Steinberg
// dithering, web-safe levels, and a fixed palette (the default or web-safe
// table of that size) in place of one chosen for the picture.
struct ColourReduction {
  int32_t bits = 8;
  bool dither = false;
  bool webSafe = false;
  bool fixedPalette = false;
};

// The monotone's settings: bits 1..8 (2^bits evenly spaced grey levels),
// dithering, the plain average of R, G and B in place of the weighted grey,
// and the sepia tint of every level.
struct Monotone {
  int32_t bits = 8;
  bool dither = false;
  bool plainAverage = false;
  bool sepia = false;
};

// In place over width x height pixels (B, G, R, A, rows top-down). False,
// with the pixels unchanged, when the codec cannot be made.
bool ReduceColours(uint32_t* pixels, int32_t width, int32_t height, const ColourReduction& settings);
bool MakeMonotone(uint32_t* pixels, int32_t width, int32_t height, const Monotone& settings);

// The sepia tint of grey level g as a pixel's B, G, R (alpha 0):
// R = g x 240 / 255, G = g x 200 / 255, B = g x 148 / 255.
uint32_t SepiaOf(uint32_t g);

}  // namespace qx::picture
