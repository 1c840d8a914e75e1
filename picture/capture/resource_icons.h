// The icons a program or library file (PE: EXE, DLL) carries in its
// resources, read without any help of the system: the resource tree's icon
// groups in directory order, each image found through its group and decoded
// by CIconFile as an icon file of its own. A plain .ico file counts as one
// icon; any other file (16-bit NE programs included) has none.
//
// The file comes from outside: every offset, size and count is checked
// against the bytes there are, a resource directory met twice in one lookup
// is refused, and an image is held as a place in the file, so a damaged or
// hostile file gives fewer icons or none, never a fault or a flood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::picture {

// Largest file read (the rest of a larger one is not looked at).
inline constexpr size_t kMaxResourceFileBytes = size_t{1} << 30;

// One image of an icon group: its directory values and where its bytes (a
// DIB with its mask, or PNG data) lie in the file.
struct ResourceIconImage {
  uint8_t width = 0, height = 0;  // 0 means 256
  uint8_t colorCount = 0;
  uint16_t planes = 0, bitCount = 0;
  size_t offset = 0;
  uint32_t size = 0;
};

// One icon: the images of its group that the file holds, each once.
struct ResourceIcon {
  std::vector<ResourceIconImage> images;
};

// A picture of an icon: width x height top-down pixels, bytes B, G, R, A.
struct IconPixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

class ResourceIconSet {
 public:
  // Reads the icons of a whole file's bytes (copied) or of a file; false
  // when it holds none (or cannot be read).
  bool Read(const uint8_t* data, size_t size);
  bool ReadFile(const std::string& path);

  int32_t Count() const { return static_cast<int32_t>(icons_.size()); }
  const ResourceIcon& Icon(int32_t index) const { return icons_[size_t(index)]; }
  const uint8_t* ImageBytes(const ResourceIconImage& image) const { return bytes_.data() + image.offset; }
  // The icon as an icon file (header, directory, images).
  std::vector<uint8_t> IconFileBytes(int32_t index) const;

  // The icon at side x side pixels: the image of that size with the most
  // bits per pixel, else the smallest larger one, else the largest, resized
  // smoothly (ResizePixels). Transparency: an image whose colours hold no
  // alpha at all takes it from its mask (opaque where the mask is clear,
  // transparent where it is set); one with alpha keeps it as stored. False
  // for an index out of range or an icon with no image that decodes.
  bool IconToPixels(int32_t index, int32_t side, IconPixels* out) const;

 private:
  void ReadPe();
  void ReadIco();

  std::vector<uint8_t> bytes_;
  std::vector<ResourceIcon> icons_;
};

}  // namespace qx::picture
