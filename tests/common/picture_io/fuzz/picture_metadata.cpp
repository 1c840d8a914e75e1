// Any bytes through the metadata readers a save over a picture uses (JPEG
// segments, PNG chunks, a TIFF's profile) and the TIFF page count and page
// decoder, under a small pixel cap.
#include <cstddef>
#include <cstdint>

#include "common/picture_io/picture_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::PictureMetadata metadata;
  if (qx::ReadPictureMetadataMemory(data, size, &metadata) == qx::kPictureOk &&
      (metadata.exif.size() > size || metadata.icc.size() > size * 255))
    __builtin_trap();
  const int32_t pages = qx::CountTiffPagesMemory(data, size);
  if (pages < 0 || pages > qx::kMaxTiffPages) __builtin_trap();
  qx::DecodeOptions options;
  options.maxPixels = 1 << 20;
  qx::DecodedPicture picture;
  for (int32_t k = 0; k < pages && k < 4; ++k) qx::DecodeTiffPageMemory(data, size, k, &picture, options);
  return 0;
}
