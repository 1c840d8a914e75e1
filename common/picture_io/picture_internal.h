// Helpers shared by the picture codecs of this folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "platform/byte_order.h"
#include "platform/system.h"

namespace qx::picture_detail {

using qx::Be16;
using qx::Be32;
using qx::Le16;
using qx::Le32;
inline void PutLe16(std::vector<uint8_t>& v, uint32_t x) {
  AppendLe16(&v, x);
}
inline void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
  AppendLe32(&v, x);
}

// Checks a size from a header against the cap and allocates the picture's
// pixels (not cleared; a large picture on huge pages, whose first writes
// then fault 2 MiB at a time). kPictureOk, kPictureErrData, kPictureErrTooLarge or
// kPictureErrMemory.
inline int32_t AllocatePicture(DecodedPicture* out, int64_t width, int64_t height, const DecodeOptions& options) {
  if (width <= 0 || height <= 0) return kPictureErrData;
  if (width > INT32_MAX / 4 || height > INT32_MAX) return kPictureErrTooLarge;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > options.maxPixels || pixels > SIZE_MAX / 4) return kPictureErrTooLarge;
  out->pixels.reset(new (std::nothrow) uint8_t[size_t(pixels) * 4]);
  if (!out->pixels) return kPictureErrMemory;
  AdviseLargeBuffer(out->pixels.get(), size_t(pixels) * 4);
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  return kPictureOk;
}

// Checks a view to encode: sizes positive, pixels given, stride large enough.
inline bool ValidView(const PixelsView& v) {
  if (!v.pixels || v.width <= 0 || v.height <= 0 || v.width > INT32_MAX / 4) return false;
  return v.stride == 0 || v.stride >= v.width * 4;
}
// Row y (0 = top) of a view.
inline const uint8_t* ViewRow(const PixelsView& v, int32_t y) {
  const size_t stride = v.stride ? size_t(v.stride) : size_t(v.width) * 4;
  return v.pixels + stride * size_t(v.bottomUp ? v.height - 1 - y : y);
}
// Checks an indexed view, every index included.
bool ValidIndexed(const IndexedView& v);
inline const uint8_t* IndexedRow(const IndexedView& v, int32_t y) {
  const size_t stride = v.stride ? size_t(v.stride) : size_t(v.width);
  return v.indices + stride * size_t(v.bottomUp ? v.height - 1 - y : y);
}

// The codecs, on memory.
int32_t DecodeBmpMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options);
int32_t DecodeJpegMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options);
int32_t DecodePngMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options);
int32_t DecodeTiffMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options);
int32_t DecodeGifMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options);

// The metadata readers, on memory.
int32_t ReadJpegMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out);
int32_t ReadPngMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out);
int32_t ReadTiffMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out);

// Writes encoded bytes over a file through ReplaceFile.
int32_t WriteWhole(const std::string& path, int32_t encodeResult, const std::vector<uint8_t>& bytes);

}  // namespace qx::picture_detail
