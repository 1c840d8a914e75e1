/*
 * Holds the fixed encoder table and looks entries up by MIME type.
 */
#include "picture/core/util/image_encoders.h"

#include <iterator>

namespace qx::picture {

namespace {

// The position in this table is the index FindEncoderClsid returns, so image/png gives 4.
constexpr ImageCodecInfo kEncoders[] = {
    {kImageFormatBMP, kImageFormatBMP, "BMP", "*.BMP;*.DIB;*.RLE", "image/bmp"},
    {kImageFormatJPEG, kImageFormatJPEG, "JPEG", "*.JPG;*.JPEG;*.JPE;*.JFIF", "image/jpeg"},
    {kImageFormatGIF, kImageFormatGIF, "GIF", "*.GIF", "image/gif"},
    {kImageFormatTIFF, kImageFormatTIFF, "TIFF", "*.TIF;*.TIFF", "image/tiff"},
    {kImageFormatPNG, kImageFormatPNG, "PNG", "*.PNG", "image/png"},
};

}  // namespace

const ImageCodecInfo* ImageEncoders(uint32_t* count) {
  *count = static_cast<uint32_t>(std::size(kEncoders));
  // The table is static, so the pointer stays valid and is not freed.
  return kEncoders;
}

int32_t FindEncoderClsid(std::string_view mimeType, Guid* clsid) {
  for (size_t i = 0; i < std::size(kEncoders); ++i) {
    if (mimeType == kEncoders[i].mimeType) {
      *clsid = kEncoders[i].clsid;
      return static_cast<int32_t>(i);
    }
  }
  // Without a match *clsid keeps its old value.
  return -1;
}

}  // namespace qx::picture
