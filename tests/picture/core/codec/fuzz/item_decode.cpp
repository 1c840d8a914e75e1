// The whole decode dispatch over any bytes: every item it makes is whole (a
// plain picture with its pixels, or a container of at least one page), and a
// plain picture is the one the loader's kind says.
#include <cstdlib>

#include "picture/core/codec/picture_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  LoadedPicture l;
  if (LoadItemImageMemory(data, size, 0, &l) != 1 || l.pageCount < 1) std::abort();
  const int holders = int(bool(l.gif)) + int(bool(l.icon)) + int(bool(l.ani));
  if (holders > 1) std::abort();
  if (holders == 0) {
    if (!l.plain.bytes || l.plain.width <= 0 || l.plain.height <= 0 || l.pageCount != 1) std::abort();
    if (uint64_t(l.plain.width) * uint64_t(l.plain.height) > kLoadPixelCap) std::abort();
    // Touch every pixel: a short buffer shows under the address sanitizer.
    uint32_t sum = 0;
    const size_t n = size_t(l.plain.width) * size_t(l.plain.height);
    for (size_t i = 0; i < n; ++i) sum += l.plain.pixels()[i];
    (void)sum;
  } else if (l.loadError != 1) {
    std::abort();
  }
  if (l.icon && l.icon->images.size() != size_t(l.pageCount)) std::abort();
  if (l.ani && (l.ani->frameCount != l.pageCount || l.ani->decodedFrames < 1)) std::abort();
  if (l.gif && (l.gif->frameCount != l.pageCount || l.pageCount < 2)) std::abort();
  // The same bytes with the Exif turn left out give a picture of the same
  // pixel count.
  LoadedPicture asStored;
  LoadItemImageMemory(data, size, 1, &asStored);
  if (uint64_t(asStored.plain.width) * asStored.plain.height != uint64_t(l.plain.width) * l.plain.height) std::abort();
  return 0;
}
