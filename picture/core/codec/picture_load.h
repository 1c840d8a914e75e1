// Picture files into the picture program's list items: which files the list
// takes, the kind of picture a file holds and the object that holds it, the
// Exif orientation, and the placeholder of a file nothing decodes.
//
// Every pixel decode is common/picture_io's; the GIF, icon and animated
// cursor containers are the GIF module's and picture/core/icon's. Pixels
// are 32-bit: bytes B, G, R, A, rows top-down, no padding. Nothing here keeps
// state: the interface thread and a worker may load at once, each its own
// item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/gif/gif_codec.h"
#include "picture/core/icon/ani_cursor.h"
#include "picture/core/icon/icon_file.h"
#include "picture/core/util/image_encoders.h"

namespace qx::picture {

// Pictures of more pixels than this become the placeholder (2^28 pixels:
// 1 GiB of 32-bit pixels), whatever their kind.
inline constexpr uint64_t kLoadPixelCap = uint64_t{1} << 28;
// The placeholder's size.
inline constexpr int32_t kPlaceholderSide = 256;

// A plain picture: width x height 32-bit pixels.
struct PictureRecord {
  std::unique_ptr<uint8_t[]> bytes;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t* pixels() { return reinterpret_cast<uint32_t*>(bytes.get()); }
  const uint32_t* pixels() const { return reinterpret_cast<const uint32_t*>(bytes.get()); }
};

// What a file decodes into. formatGuid says which of the four holders is
// set: kImageFormatGIF with pageCount > 1 the GIF codec with every frame,
// kImageFormatIcon the icon or cursor file, kImageFormatUndefined the
// animated cursor, any other kind the plain picture. loadError is 1 for the
// three containers and for the placeholder (the editing commands work only
// on a plain picture that decoded).
struct LoadedPicture {
  Guid formatGuid = kImageFormatUndefined;
  int32_t pageCount = 0;
  int32_t loadError = 0;
  // The page a new item shows first: an icon's largest entry (most pixels,
  // then most bits), else 0.
  int32_t openPage = 0;
  PictureRecord plain;
  std::unique_ptr<CGifCodec> gif;
  std::unique_ptr<CIconFile> icon;
  std::unique_ptr<CAniCursor> ani;
};

// 1 when the extension (as GetExtensionUpper gives it) is in openTypes, a
// ';'-separated list: the extension matches an entry that starts with it,
// ASCII case ignored ("JP" matches "jpg", "JPEG" does not). An empty
// extension never matches.
int32_t IsOpenType(std::string_view extension, std::string_view openTypes);

// 1 when the list takes the file: its extension is an open type; otherwise,
// with checkOtherTypes, when it is a GIF, icon, cursor or animated cursor, a
// 32-bit BMP that ReadBmp32 reads, or a picture whose headers give a size
// that is not 0.
int32_t IsLoadableFile(const std::string& path, std::string_view openTypes, int32_t checkOtherTypes);

// Decodes a file into *out, in this order: a GIF of two or more frames, an
// icon or cursor, an animated cursor, a 32-bit BMP (ReadBmp32), then any
// picture common/picture_io decodes (a one-frame GIF among them), with the
// Exif orientation of a JPEG or TIFF applied unless noExifRotation is set.
// A file that none of them takes, a picture above kLoadPixelCap, a failed
// allocation and a container without one complete page all give the
// placeholder. Always 1.
int32_t LoadItemImage(const std::string& path, int32_t noExifRotation, LoadedPicture* out);
// The same on the bytes of a whole file.
int32_t LoadItemImageMemory(const uint8_t* data, size_t size, int32_t noExifRotation, LoadedPicture* out);

// The 256 x 256 placeholder picture, opaque.
PictureRecord MakePlaceholder();

// Any picture common/picture_io decodes, as it is stored (no Exif turn); an
// empty record when none does.
PictureRecord LoadPixelsGdiplus(const std::string& path);

// The bit count of a BMP file's info header; -1 when the file is not a BMP
// whose headers read.
int32_t GetBmpBitCount(const std::string& path);

// A 32-bit BMP with a 40-, 108- or 124-byte info header, BI_RGB or
// BI_BITFIELDS: 1 with its pixels, else 0. With a 108- or 124-byte header
// and BI_BITFIELDS the masks must be R 0x00FF0000, G 0x0000FF00,
// B 0x000000FF, A 0xFF000000 and the alpha bytes are kept; bit fields after
// a 40-byte header must be the first three of these; every other file read
// is made opaque. The rows are where the file header's offset says when it
// points past the headers.
int32_t ReadBmp32(const std::string& path, PictureRecord* out);
int32_t ReadBmp32Memory(const uint8_t* data, size_t size, PictureRecord* out);

}  // namespace qx::picture
