// The clipboard DIB readers on any block.
#include <cstddef>
#include <cstdint>

#include "picture/core/codec/clip_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::picture::PictureRecord out;
  qx::picture::ReadClipboardDib(data, size, &out);
  // The transparency layer's reading, with its refusal of a picture with
  // its own alpha.
  qx::picture::PictureRecord grey;
  qx::picture::ReadAlphaLayerDib(data, size, &grey);
  return 0;
}
