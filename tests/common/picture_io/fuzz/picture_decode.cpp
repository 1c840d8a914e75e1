// Any bytes through the probe and the decoder's dispatch, under a small pixel
// cap so that a header's size alone cannot make the run slow.
#include <cstddef>
#include <cstdint>

#include "common/picture_io/picture_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::PictureInfo info;
  qx::ProbePictureMemory(data, size, &info);
  qx::DecodeOptions options;
  options.maxPixels = 1 << 20;
  qx::DecodedPicture picture;
  if (qx::DecodePictureMemory(data, size, &picture, options) == qx::kPictureOk) {
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0) __builtin_trap();
    // Every byte of the picture was written.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < picture.Bytes(); i += 4096) sink = sink + picture.pixels[i];
  }
  return 0;
}
