// The resource icon reader over any bytes: program files, icon files and
// damage of both. Every icon it finds lies inside the bytes, and its pictures
// at the four sizes have the size asked for.
#include <cstdlib>
#include <cstring>

#include "picture/capture/resource_icons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  ResourceIconSet set;
  set.Read(data, size);
  for (int32_t i = 0; i < set.Count(); ++i) {
    for (const ResourceIconImage& image : set.Icon(i).images)
      if (image.size == 0 || image.offset > size || image.size > size - image.offset) std::abort();
    for (int32_t side : {256, 48, 32, 16}) {
      IconPixels px;
      if (set.IconToPixels(i, side, &px) && px.pixels.size() != size_t(side) * side) std::abort();
    }
  }
  return 0;
}
