#include "picture/core/util/turn_kernels.h"

#include <algorithm>
#include <cstring>

namespace qx::picture {

namespace {

// The rows [first, first + count) that lie inside 0..height - 1; false when
// none does or the call is malformed.
bool BandRows(int32_t first, int32_t count, const uint32_t* source, const uint32_t* destination, int32_t width,
              int32_t height, int32_t* y0, int32_t* y1) {
  if (!source || !destination || width <= 0 || height <= 0 || count <= 0) return false;
  *y0 = std::max(first, 0);
  *y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(first) + count, height));
  return *y0 < *y1;
}

// Walks the band's rows y0..y1 - 1 of a W-wide source in square tiles, so
// that the column walks of a quarter turn stay inside the cache; put(x, y)
// places source pixel (x, y), columns of a tile in order, its rows inner.
template <typename Put>
void ForTiles(int32_t y0, int32_t y1, int32_t width, Put put) {
  constexpr int32_t kTile = 32;
  for (int32_t ty = y0; ty < y1; ty += kTile) {
    const int32_t ey = std::min(ty + kTile, y1);
    for (int32_t tx = 0; tx < width; tx += kTile) {
      const int32_t ex = std::min(tx + kTile, width);
      for (int32_t x = tx; x < ex; ++x)
        for (int32_t y = ty; y < ey; ++y) put(x, y);
    }
  }
}

}  // namespace

void FlipHorizontalKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a,
                          int32_t b, int32_t, int32_t) {
  int32_t y0, y1;
  if (!BandRows(first, count, source, destination, a, b, &y0, &y1)) return;
  const size_t w = size_t(a);
  for (int32_t y = y0; y < y1; ++y) {
    const uint32_t* s = source + size_t(y) * w;
    std::reverse_copy(s, s + w, destination + size_t(y) * w);
  }
}

void FlipVerticalKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a,
                        int32_t b, int32_t, int32_t) {
  int32_t y0, y1;
  if (!BandRows(first, count, source, destination, a, b, &y0, &y1)) return;
  const size_t w = size_t(a);
  for (int32_t y = y0; y < y1; ++y) std::memcpy(destination + size_t(b - 1 - y) * w, source + size_t(y) * w, w * 4);
}

void RotateLeftKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a, int32_t b,
                      int32_t, int32_t) {
  int32_t y0, y1;
  if (!BandRows(first, count, source, destination, a, b, &y0, &y1)) return;
  // Source (x, y) goes to column y of result row W - 1 - x; result rows are
  // H pixels long.
  const size_t W = size_t(a), H = size_t(b);
  ForTiles(y0, y1, a, [&](int32_t x, int32_t y) {
    destination[(W - 1 - size_t(x)) * H + size_t(y)] = source[size_t(y) * W + size_t(x)];
  });
}

void RotateRightKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a,
                       int32_t b, int32_t, int32_t) {
  int32_t y0, y1;
  if (!BandRows(first, count, source, destination, a, b, &y0, &y1)) return;
  // Source (x, y) goes to column H - 1 - y of result row x.
  const size_t W = size_t(a), H = size_t(b);
  ForTiles(y0, y1, a, [&](int32_t x, int32_t y) {
    destination[size_t(x) * H + (H - 1 - size_t(y))] = source[size_t(y) * W + size_t(x)];
  });
}

}  // namespace qx::picture
