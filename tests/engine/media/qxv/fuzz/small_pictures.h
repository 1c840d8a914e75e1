// What the movie fuzz targets leave out: inputs asking for large pictures.
// Every video format a reader could take appears in the bytes as a "strf"
// chunk; a header may ask for any size up to the decoder's limit and the
// buffers follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool AsksForSmallPictures(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 24 <= size; ++i) {
    if (memcmp(data + i, "strf", 4) != 0) continue;
    int32_t w, h;
    memcpy(&w, data + i + 12, 4);
    memcpy(&h, data + i + 16, 4);
    int64_t pixels = int64_t(w < 0 ? -int64_t(w) : w) * (h < 0 ? -int64_t(h) : h);
    if (pixels > 256 * 256) return false;
  }
  return true;
}
