// Icon (.ico, type 1) and cursor (.cur, type 2) files, read and written with
// their images as 32-bit pictures (bytes B, G, R, A, rows top-down).
//
// Cursor images may hold XOR pixels, which invert the screen under the
// cursor: in the file an AND bit of 1 over a colour that is not black. They
// are kept in a per-image map (1 = XOR pixel) instead of as a colour.
//
// Reading checks every offset and size against the file or block: a DIB
// entry needs 0 < width, height <= 1024 with its rows inside the entry, a
// PNG entry stays under the picture loader's pixel cap, and an entry that
// fails is left out, so every image held is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::picture {

inline constexpr int32_t kIconKind = 1;
inline constexpr int32_t kCursorKind = 2;
// Largest width and height of a DIB entry read.
inline constexpr int32_t kMaxIconDibSide = 1024;
// Largest icon or cursor file read.
inline constexpr size_t kMaxIconFileSize = 64 * 1024 * 1024;

struct IconImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;                   // bits per pixel stored: 1, 4, 8, 24 or 32 (32 for PNG entries)
  std::vector<uint32_t> pixels;        // width x height
  int32_t hotspotX = 0, hotspotY = 0;  // cursors; an icon's entry holds planes and bit count here
  std::vector<uint8_t> xorMap;         // width x height, 1 = XOR pixel; empty: none
};

class CIconFile {
 public:
  int32_t kind = kIconKind;
  std::vector<IconImage> images;

  // Reads a file: 0; -1 when it cannot be read or an entry fails (the
  // entries that decoded stay); -2 when the header or the directory is
  // short; -3 when reserved is not 0 or the type is not 1 or 2.
  int32_t Load(const std::string& path);
  // The same on the bytes of a whole file already read (at most
  // kMaxIconFileSize).
  int32_t LoadFileBytes(const uint8_t* data, size_t size);
  // The same from a block holding a whole file; -1 for any fault. The
  // cursor rule (a non-black colour under AND bit 1 is an XOR pixel) holds
  // for icons too.
  int32_t LoadFromMemory(const uint8_t* block, size_t size);

  // Appends a copy of the pixels (none: opaque black) and of the map (none:
  // no map); returns the image's index, or -1 for a size below 1.
  int32_t AddImage(int32_t width, int32_t height, int32_t depth, const uint32_t* pixels, const uint8_t* xorMap);

  // Writes the file whole: 0; -1 when it cannot be created; -2 when an
  // image cannot be encoded or the writing fails (an old file stays).
  int32_t Write(const std::string& path) const;
  // The bytes Write stores; empty when an image cannot be encoded.
  std::vector<uint8_t> WriteToMemory() const;

  // The image with every XOR pixel in the complement of the background
  // (a COLORREF), alpha 255. False for an index out of range.
  bool GetImagePixels(int32_t index, uint32_t background, uint32_t* out) const;
  void Clear() { images.clear(); }

 private:
  int32_t Decode(const uint8_t* data, size_t size, bool fromMemory);
};

// True when the file's first 6 bytes are a header of type 1 (icon) or 2
// (cursor) with reserved 0, whatever the count says.
bool IsIcoFile(const std::string& path);
bool IsCurFile(const std::string& path);

}  // namespace qx::picture
