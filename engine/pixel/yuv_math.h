// BT.601 limited-range integer formulas of the pixel library (both YUV
// flavours; R, G and B name the roles, not the bytes).
#pragma once

#include <cstdint>

namespace yuv {

inline uint8_t Clamp255(int32_t x) {
  return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
}

// Luma of one pixel: 16..235, no rounding.
inline int32_t Luma(int32_t r, int32_t g, int32_t b) {
  return (((8421 * r + 16515 * g + 3211 * b) * 2) >> 16) + 16;
}

// Arithmetic shift by 16, plus 1 when the shifted value is negative.
inline int32_t T16(int32_t x) {
  const int32_t s = x >> 16;
  return s < 0 ? s + 1 : s;
}

// Chroma of a 2x2 block from the sums of its four pixels (0..1020 each).
inline int32_t ChromaU(int32_t sr, int32_t sg, int32_t sb) {
  return T16(-2424 * sr - 4767 * sg + 7192 * sb) + 128;
}
inline int32_t ChromaV(int32_t sr, int32_t sg, int32_t sb) {
  return T16(7192 * sr - 6029 * sg - 1163 * sb) + 128;
}

// Unclamped decode of one pixel. Exact 32-bit results: out-of-range inputs
// (full-range sources) saturate after the caller's clamp instead of wrapping.
inline void Decode(int32_t y, int32_t u, int32_t v, int32_t* r, int32_t* g, int32_t* b) {
  const int32_t c = 74 * (y - 16);
  *r = (c + 102 * (v - 128)) >> 6;
  *g = (c - 52 * (v - 128) - 25 * (u - 128)) >> 6;
  *b = (c + 129 * (u - 128)) >> 6;
}

// Luma of the flavour exchange: the source luma plus the change that the luma
// formula makes when red and blue trade roles, from the decoded pixel (not
// clamped, -277..532; the result is clamped by the caller). A grey pixel
// keeps its luma exactly; decoding and encoding the luma itself would lose
// the decoder's gain (74/64, short of 255/219) on every exchange.
inline int32_t ExchangeLuma(int32_t y, int32_t r, int32_t g, int32_t b) {
  const int32_t swapped = (8421 * b + 16515 * g + 3211 * r) >> 15;
  const int32_t own = (8421 * r + 16515 * g + 3211 * b) >> 15;
  return y + swapped - own;
}

}  // namespace yuv
