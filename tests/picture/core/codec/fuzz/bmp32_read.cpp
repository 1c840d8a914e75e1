// ReadBmp32 over any bytes: a picture it accepts has every pixel inside the
// buffer it returns, and a refusal leaves no pixels.
#include <cstdlib>

#include "picture/core/codec/picture_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  PictureRecord p;
  const int32_t r = ReadBmp32Memory(data, size, &p);
  if (r != 0 && r != 1) std::abort();
  if (r == 0) {
    if (p.bytes) std::abort();
    return 0;
  }
  if (!p.bytes || p.width <= 0 || p.height <= 0) std::abort();
  // 32 bits a pixel: the file held at least the pixels' bytes.
  if (uint64_t(p.width) * uint64_t(p.height) * 4 > size) std::abort();
  uint32_t sum = 0;
  for (size_t i = 0; i < size_t(p.width) * size_t(p.height); ++i) sum += p.pixels()[i];
  (void)sum;
  return 0;
}
