// The clipboard DIB reader on any block.
#include <cstddef>
#include <cstdint>

#include "picture/core/codec/clip_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::picture::PictureRecord out;
  qx::picture::ReadClipboardDib(data, size, &out);
  return 0;
}
