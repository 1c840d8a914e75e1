// Reads arbitrary bytes as one compressed thumbnail, shown in a 128 x 128
// box: a form the decoder takes gives pixels at the fitted size and decodes
// at its stored size; any other gives none.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/sources/library/thumb_image.h"

using namespace qx::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CThumbImage t;
  t.FromCompressed(128, 128, data, size);
  ThumbHeader h;
  const bool header = ParseThumbHeader(data, size, &h);
  if (t.width > 128 || t.height > 128 || t.width < 0 || t.height < 0) abort();
  const uint8_t* pixels = t.GetPixels();
  if (pixels && !header) abort();
  std::vector<uint8_t> stored(size_t(t.storedWidth > 0 ? t.storedWidth : 1) *
                              size_t(t.storedHeight > 0 ? t.storedHeight : 1) * 4);
  const int32_t decoded = t.DecodeTo(stored.data());
  if ((decoded == 1) != (pixels != nullptr) && t.width > 0 && t.height > 0) abort();
  if (pixels) {
    for (size_t i = 3; i < size_t(t.width) * size_t(t.height) * 4; i += 4)
      if (pixels[i] != 255) abort();
  }
  return 0;
}
