// The animated cursor reader over any bytes: counts stay within what the
// file holds and every frame counted has a whole image.
#include <cstdlib>

#include "picture/core/icon/ani_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  CAniCursor ani;
  ani.LoadFromMemory(data, size);
  if (ani.frameCount < 0 || size_t(ani.frameCount) > ani.frameTable.size()) std::abort();
  if (ani.sequence.size() != size_t(ani.stepCount) || ani.rates.size() != size_t(ani.stepCount)) std::abort();
  if (size_t(ani.stepCount) > size / 4 + 1) std::abort();
  for (int32_t i = 0; i < ani.frameCount; ++i) {
    const auto& frame = ani.frameTable[size_t(i)];
    if (!frame || frame->images.empty()) std::abort();
    for (const IconImage& img : frame->images)
      if (img.pixels.size() != size_t(img.width) * size_t(img.height)) std::abort();
  }
  return 0;
}
