// The brightness and contrast row on AVX-512 with byte permutes (VBMI):
// the per-call table of the 256 levels from the formula, looked up 64
// bytes at a time. Compiled for those extensions alone and used only when
// the processor has them; the other rows stay AVX2's.
#include <immintrin.h>

#include <cstdint>

#include "picture/core/filters/colour_pixel.h"
#include "picture/core/filters/colour_rows.h"

namespace qx::picture {

void BrightContrastRowAvx512(const uint32_t* source, uint32_t* destination, size_t n, int32_t shift, int32_t gain);

void BrightContrastRowAvx512(const uint32_t* source, uint32_t* destination, size_t n, int32_t shift, int32_t gain) {
  alignas(64) uint8_t table[256];
  for (int32_t x = 0; x < 256; ++x) table[x] = uint8_t(BrightContrastLevel(x, shift, gain));
  const __m512i low = _mm512_load_si512(table), high = _mm512_load_si512(table + 64);
  const __m512i low2 = _mm512_load_si512(table + 128), high2 = _mm512_load_si512(table + 192);
  // Every fourth byte is alpha: kept from the source.
  const __mmask64 alpha = 0x8888888888888888ull;
  auto step = [&](__m512i x) {
    // Levels 0..127 from the first two quarters, 128..255 from the others,
    // chosen by each byte's top bit.
    const __m512i a = _mm512_permutex2var_epi8(low, x, high), b = _mm512_permutex2var_epi8(low2, x, high2);
    const __m512i level = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), a, b);
    return _mm512_mask_blend_epi8(alpha, level, x);
  };
  size_t i = 0;
  if (source != destination && n >= kColourStreamPixels) {
    for (; i < n && (reinterpret_cast<uintptr_t>(destination + i) & 63) != 0; ++i)
      destination[i] = BrightContrastPixel(source[i], shift, gain);
    for (; i + 16 <= n; i += 16)
      _mm512_stream_si512(reinterpret_cast<__m512i*>(destination + i), step(_mm512_loadu_si512(source + i)));
    _mm_sfence();
  } else {
    for (; i + 16 <= n; i += 16) _mm512_storeu_si512(destination + i, step(_mm512_loadu_si512(source + i)));
  }
  for (; i < n; ++i) destination[i] = BrightContrastPixel(source[i], shift, gain);
}

}  // namespace qx::picture
