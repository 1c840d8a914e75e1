/*
 * Turns pixels into packed DIBs and back. The three Make functions go through EncodeDib, which
 * hands the pixels to the BMP encoder with the file header left out. Reading branches on
 * IsArgbMaskDib: a match is copied row by row by ReadArgbDib with its alpha, and the rest goes
 * through DecodeDib and is forced opaque. ReadAlphaLayerDib builds on ReadClipboardDib and then
 * looks for alpha below 255.
 */
#include "picture/core/codec/clip_dib.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/picture_io/picture_io.h"
#include "platform/byte_order.h"

namespace qx::picture {

namespace {

// In the order R, G, B, A, as the header stores them from offset 40 on; IsArgbMaskDib compares
// them one by one.
constexpr uint32_t kArgbMasks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
constexpr size_t kV5HeaderSize = 124;

std::vector<uint8_t> EncodeDib(const uint32_t* pixels, int32_t width, int32_t height, int32_t bits,
                               int32_t headerSize) {
  std::vector<uint8_t> out;
  if (!pixels || width <= 0 || height <= 0) return out;
  PixelsView view;
  view.pixels = reinterpret_cast<const uint8_t*>(pixels);
  view.width = width;
  view.height = height;
  BmpOptions options;
  options.bitCount = bits;
  options.headerSize = headerSize;
  options.fileHeader = false;
  // A failed encode may leave bytes behind, so they are dropped: an empty vector is the sign of
  // failure.
  if (EncodeBmp(view, options, &out) != kPictureOk) out.clear();
  return out;
}

// The 124-byte form with the ARGB masks; its rows follow the header.
bool ReadArgbDib(const uint8_t* dib, size_t size, PictureRecord* out) {
  const int32_t width = static_cast<int32_t>(Le32(dib + 4));
  const int32_t height = static_cast<int32_t>(Le32(dib + 8));
  // INT32_MIN is refused because its row count, 2147483648, would not fit the int32_t height
  // stored at the end.
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  const uint64_t pixelCount = static_cast<uint64_t>(width) * rows;
  // Tested before the multiplication by 4, which could otherwise wrap 64 bits for the largest
  // sides.
  if (pixelCount > kDefaultPixelCap) return false;
  const uint64_t bytes = pixelCount * 4;
  // The subtraction cannot wrap: IsArgbMaskDib has already required at least 124 bytes.
  if (bytes > size - kV5HeaderSize) return false;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) return false;
  const size_t stride = static_cast<size_t>(width) * 4;
  const uint8_t* bits = dib + kV5HeaderSize;
  for (uint64_t y = 0; y < rows; ++y) {
    // Stored bottom-up unless the height is negative.
    const uint64_t from = height < 0 ? y : rows - 1 - y;
    // With 3 rows stored bottom-up, output row 0 comes from stored row 2, row 1 from 1 and row 2
    // from 0.
    std::memcpy(pixels.get() + y * stride, bits + from * stride, stride);
  }
  out->bytes = std::move(pixels);
  out->width = width;
  out->height = static_cast<int32_t>(rows);
  return true;
}

}  // namespace

std::vector<uint8_t> MakeRegionDib(const uint32_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return {};
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool opaque = std::all_of(pixels, pixels + n, [](uint32_t p) { return (p >> 24) == 0xFF; });
  return EncodeDib(pixels, width, height, 32, opaque ? 40 : 124);
}

std::vector<uint8_t> MakeOpaqueDib24(const uint32_t* pixels, int32_t width, int32_t height) {
  return EncodeDib(pixels, width, height, 24, 40);
}

std::vector<uint8_t> MakeAlphaLayerDib(const uint32_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return {};
  std::vector<uint32_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint32_t a = pixels[i] >> 24;
    // The alpha becomes the grey level and the pixel itself is opaque: alpha 0x80 gives
    // 0xFF808080.
    grey[i] = 0xFF000000u | a << 16 | a << 8 | a;
  }
  return EncodeDib(grey.data(), width, height, 32, 40);
}

namespace {
// The 124-byte 32-bit form with the ARGB masks.
bool IsArgbMaskDib(const uint8_t* dib, size_t size) {
  // The length is tested first because the mask fields read below reach up to byte 55.
  if (!dib || size < kV5HeaderSize) return false;
  return Le32(dib) == kV5HeaderSize && Le16(dib + 14) == 32 && Le32(dib + 16) == kBiBitfields &&
         Le32(dib + 40) == kArgbMasks[0] && Le32(dib + 44) == kArgbMasks[1] && Le32(dib + 48) == kArgbMasks[2] &&
         Le32(dib + 52) == kArgbMasks[3];
}
}  // namespace

bool ReadClipboardDib(const uint8_t* dib, size_t size, PictureRecord* out) {
  if (!dib || !out || size < 16) return false;
  const uint32_t headerSize = Le32(dib);
  if (headerSize > size) return false;
  if (IsArgbMaskDib(dib, size)) return ReadArgbDib(dib, size, out);
  DecodedPicture decoded;
  if (DecodeDib(dib, size, 0, &decoded) != kPictureOk || decoded.width <= 0 || decoded.height <= 0) return false;
  // A screen bitmap holds no alpha: the picture comes back opaque.
  uint8_t* p = decoded.pixels.get();
  // Steps over whole pixels and touches the fourth byte, the alpha in B, G, R, A order.
  for (size_t i = 0, n = decoded.Bytes(); i < n; i += 4) p[i + 3] = 0xFF;
  out->bytes = std::move(decoded.pixels);
  out->width = decoded.width;
  out->height = decoded.height;
  return true;
}

AlphaLayerRead ReadAlphaLayerDib(const uint8_t* dib, size_t size, PictureRecord* out) {
  PictureRecord picture;
  if (!ReadClipboardDib(dib, size, &picture)) return AlphaLayerRead::kUnreadable;
  // The header is tested again because the record does not say which path filled it. Pictures from
  // the other path already have alpha 255 throughout, so they need no scan.
  if (IsArgbMaskDib(dib, size)) {
    const uint32_t* p = picture.pixels();
    const size_t n = size_t(picture.width) * size_t(picture.height);
    for (size_t i = 0; i < n; ++i)
      if ((p[i] >> 24) != 0xFF) return AlphaLayerRead::kRefused;
  }
  *out = std::move(picture);
  return AlphaLayerRead::kOk;
}

}  // namespace qx::picture
