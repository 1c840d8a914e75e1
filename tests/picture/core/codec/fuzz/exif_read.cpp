// The Exif orientation reader over any bytes: it never reads outside them
// and gives a 16-bit value; turning a small picture by it keeps its pixels.
#include <cstdlib>
#include <cstring>
#include <new>

#include "picture/core/codec/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  const int32_t orientation = ReadExifOrientation(data, size);
  if (orientation < 0 || orientation > 0xFFFF) std::abort();
  PictureRecord p;
  p.width = 3;
  p.height = 2;
  p.bytes.reset(new uint8_t[24]);
  for (int i = 0; i < 6; ++i) p.pixels()[i] = uint32_t(i + 1);
  if (!ApplyExifOrientation(orientation, &p)) std::abort();
  if (p.width * p.height != 6) std::abort();
  uint32_t sum = 0;
  for (int i = 0; i < 6; ++i) sum += p.pixels()[i];
  if (sum != 21) std::abort();
  return 0;
}
