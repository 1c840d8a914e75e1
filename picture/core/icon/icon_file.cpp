/*
 * Converts icon and cursor files to and from lists of 32-bit images. Reading goes through Decode,
 * which checks the directory and passes each entry to the PNG or the DIB decoder; writing encodes
 * the images first and then lays out the directory and the data. Pixels that invert the screen
 * have no colour of their own, so they are held as opaque black with a mark in xorMap and turned
 * back into mask and colour bits on writing. Both directions must agree on the row order, the
 * padding and the meaning of the AND mask.
 */
#include "picture/core/icon/icon_file.h"

#include <algorithm>
#include <cstring>

#include "common/picture_io/picture_io.h"
#include "engine/gif/gif_codec.h"
#include "picture/core/util/pixels.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

// DIB rows are padded to whole 32-bit words: 33 pixels at 1 bit take 8 bytes, 10 pixels at 24 bits
// take 32. The 64-bit width keeps the product from overflowing.
size_t RowBytes(int64_t width, int32_t bits) {
  return size_t((width * bits + 31) / 32) * 4;
}

bool IsBlack(uint32_t pixel) {
  return (pixel & 0xFFFFFF) == 0;
}

// One DIB entry: the XOR image through the suite's DIB reader, then the AND
// mask and the cursor rule.
bool DecodeDibEntry(const uint8_t* e, size_t size, bool cursorRule, IconImage* img) {
  if (size < 40) return false;
  const uint32_t headerSize = Le32(e);
  const int32_t width = static_cast<int32_t>(Le32(e + 4));
  const int32_t storedHeight = static_cast<int32_t>(Le32(e + 8));
  const int32_t depth = Le16(e + 14);
  const uint32_t compression = Le32(e + 16);
  const uint32_t clrUsed = Le32(e + 32);
  if (headerSize < 40 || headerSize > size || compression != 0) return false;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) return false;
  // This value has no positive counterpart in 32 bits, so it must go before the sign is changed
  // below.
  if (storedHeight == INT32_MIN) return false;
  const bool topDown = storedHeight < 0;
  // The stored height counts the colour rows and the mask rows together, so 64 stands for a 32-row
  // image.
  const int32_t height = (topDown ? -storedHeight : storedHeight) / 2;
  if (width <= 0 || width > kMaxIconDibSide || height <= 0 || height > kMaxIconDibSide) return false;

  // Where the reader takes the rows from: after the palette it reads (every
  // entry for depths up to 8 unless biClrUsed names fewer).
  const uint64_t paletteStored = depth <= 8 ? (clrUsed == 0 ? (1u << depth) : clrUsed) : clrUsed;
  // A 32 x 32 entry of 8 bits with a 40-byte header and a full palette has its colours at 40 + 256
  // * 4 = 1064, its mask at 1064 + 1024 = 2088, and needs 2088 + 4 * 32 = 2216 bytes. The sums are
  // 64-bit, so large header fields cannot wrap past the size check. A 32-bit entry may lack the
  // mask, since its alpha can stand in for it.
  const uint64_t xorStart = headerSize + paletteStored * 4;
  const uint64_t xorBytes = uint64_t(RowBytes(width, depth)) * height;
  const size_t andStride = RowBytes(width, 1);
  const uint64_t andStart = xorStart + xorBytes;
  const bool hasAnd = andStart + uint64_t(andStride) * height <= size;
  if (xorStart + xorBytes > size || (depth < 32 && !hasAnd)) return false;

  DecodedPicture pic;
  // The reader is given the halved height, as the header's own covers the mask too. The sizes must
  // match because the copy and the mask lookups below rely on width and height.
  if (DecodeDib(e, size, height, &pic) != kPictureOk || pic.width != width || pic.height != height) return false;
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->pixels.assign(size_t(width) * height, 0);
  std::memcpy(img->pixels.data(), pic.pixels.get(), pic.Bytes());
  img->xorMap.clear();

  // The mask is stored in the same row order as the colours, with the leftmost pixel in the top
  // bit: x = 10 is bit 5 of byte 1.
  auto andBit = [&](int32_t x, int32_t y) {
    const int32_t stored = topDown ? y : height - 1 - y;
    return (e[andStart + size_t(stored) * andStride + size_t(x / 8)] >> (7 - x % 8)) & 1;
  };
  if (depth == 32) {
    // Alpha as stored; only where every alpha byte is 0 (an image made
    // before alpha was kept) does the AND mask say what is transparent.
    const size_t stride = RowBytes(width, 32);
    // The alpha is looked up in the stored bytes, not in the reader's output. The search stops at
    // the first byte that is not 0.
    bool anyAlpha = false;
    for (int32_t r = 0; r < height && !anyAlpha; ++r)
      for (int32_t x = 0; x < width && !anyAlpha; ++x) anyAlpha = e[xorStart + size_t(r) * stride + size_t(x) * 4 + 3];
    if (!anyAlpha && hasAnd)
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
          if (andBit(x, y)) img->pixels[size_t(y) * width + x] = 0;
    return true;
  }
  // A clear mask bit makes the pixel opaque. A set bit makes it transparent, except under the
  // cursor rule, where a colour other than black means that the screen is inverted. The map is
  // given its full size even if no pixel turns out to invert.
  img->xorMap.assign(size_t(width) * height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      uint32_t& p = img->pixels[i];
      if (!andBit(x, y)) {
        p |= 0xFF000000u;
      } else if (cursorRule && !IsBlack(p)) {
        p = 0xFF000000u;
        img->xorMap[i] = 1;
      } else {
        p = 0;
      }
    }
  return true;
}

bool DecodePngEntry(const uint8_t* e, size_t size, IconImage* img) {
  DecodedPicture pic;
  // The picture reader knows other formats too, so the kind is checked to accept nothing but PNG
  // here.
  if (DecodePictureMemory(e, size, &pic) != kPictureOk || pic.info.kind != PictureKind::kPng) return false;
  img->width = pic.width;
  img->height = pic.height;
  img->depth = 32;
  img->pixels.assign(size_t(pic.width) * pic.height, 0);
  std::memcpy(img->pixels.data(), pic.pixels.get(), pic.Bytes());
  img->xorMap.clear();
  return true;
}

// ---- encoding ----

bool ValidImage(const IconImage& img) {
  if (img.width < 1 || img.height < 1) return false;
  const size_t n = size_t(img.width) * img.height;
  return img.pixels.size() == n && (img.xorMap.empty() || img.xorMap.size() == n);
}

bool IsXor(const IconImage& img, size_t i) {
  return !img.xorMap.empty() && img.xorMap[i];
}

void PutInfoHeader(std::vector<uint8_t>* out, const IconImage& img, uint32_t xorBytes, uint32_t andBytes,
                   uint32_t colours) {
  AppendLe32(out, 40);
  AppendLe32(out, static_cast<uint32_t>(img.width));
  // The height is doubled because the mask rows follow the colour rows.
  AppendLe32(out, static_cast<uint32_t>(img.height * 2));
  AppendLe16(out, 1);
  AppendLe16(out, static_cast<uint32_t>(img.depth));
  AppendLe32(out, 0);
  // The image size leaves the mask out at 32 bits: a 32 x 32 image gives 4096 there and 3072 + 128
  // = 3200 at 24 bits. The mask is written in both cases.
  AppendLe32(out, img.depth == 32 ? xorBytes : xorBytes + andBytes);
  AppendLe32(out, 0);
  AppendLe32(out, 0);
  AppendLe32(out, colours);
  AppendLe32(out, 0);
}

void PutAndRows(std::vector<uint8_t>* out, const IconImage& img) {
  const size_t stride = RowBytes(img.width, 1);
  for (int32_t r = 0; r < img.height; ++r) {
    const int32_t y = img.height - 1 - r;
    std::vector<uint8_t> row(stride, 0);
    for (int32_t x = 0; x < img.width; ++x) {
      const size_t i = size_t(y) * img.width + x;
      // An alpha of 127 sets the bit and 128 leaves it clear. Inverting pixels are opaque in
      // memory, so below 32 bits they need the bit set explicitly.
      const bool set = (img.pixels[i] >> 24) < 128 || (img.depth != 32 && IsXor(img, i));
      if (set) row[size_t(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out->insert(out->end(), row.begin(), row.end());
  }
}

// Palette and indices of an image of 1, 4 or 8 bits through the GIF
// module's palette builders and quantiser, without dithering.
void IndexImage(const IconImage& img, std::vector<uint32_t>* palette, std::vector<uint8_t>* indices) {
  const size_t n = size_t(img.width) * img.height;
  const int32_t entries = 1 << img.depth;
  std::vector<uint32_t> prepared(n), fileOrder(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t p = img.pixels[i];
    // Transparent pixels must be black and inverting ones white: under a set mask bit the colour
    // is XORed onto the screen, so black leaves it alone and white inverts it.
    if ((p >> 24) == 0) p = 0;
    if (IsXor(img, i)) p = (p >> 24) ? 0xFFFFFFFFu : 0;
    prepared[i] = p;
    fileOrder[i] = SwapRedBlue(p);  // the quantiser works on red first
  }
  CGifCodec gif;
  // A limit one above the palette size is enough to tell a picture that fits from one that does
  // not. A picture that fits keeps its exact colours; otherwise the palette is reduced.
  if (CountColors(prepared.data(), int64_t(n), entries + 1) > entries) {
    gif.ReducePalette(fileOrder.data(), img.width, img.height, img.depth, 0);
    // The darkest entry becomes black, so transparent pixels map to black.
    std::vector<uint32_t>& colours = gif.globalPalette.fileColors;
    int32_t darkest = 0, best = INT32_MAX;
    for (int32_t i = 0; i < entries && i < int32_t(colours.size()); ++i) {
      const uint32_t c = colours[size_t(i)];
      const int32_t sum = int32_t(c & 0xFF) + int32_t((c >> 8) & 0xFF) + int32_t((c >> 16) & 0xFF);
      // The strict comparison keeps the first of several equally dark entries.
      if (sum < best) best = sum, darkest = i;
    }
    if (!colours.empty()) colours[size_t(darkest)] = 0xFF000000u;
  } else {
    gif.SetExactPalette(fileOrder.data(), img.width, img.height, img.depth);
  }
  // The palette must be in place before the frame is quantised, and the frame must exist to
  // receive the indices.
  gif.AddFrame();
  gif.QuantizeFrame(fileOrder.data(), img.width, img.height, 0);
  // The palette is padded with black to its full size, 16 entries for 4 bits, since the header
  // announces that many and the pixel data starts after them. The colours go back to blue first
  // with the reserved byte at 0.
  palette->assign(size_t(entries), 0);
  for (int32_t i = 0; i < entries && i < int32_t(gif.globalPalette.fileColors.size()); ++i)
    (*palette)[size_t(i)] = SwapRedBlue(gif.globalPalette.fileColors[size_t(i)]) & 0xFFFFFF;
  *indices = gif.frames.empty() ? std::vector<uint8_t>() : gif.frames[0]->indices;
  // The packing loop reads n indices, so a missing or short result is replaced by entry 0
  // throughout.
  if (indices->size() != n) indices->assign(n, 0);
}

bool EncodeImage(const IconImage& img, std::vector<uint8_t>* out) {
  out->clear();
  if (!ValidImage(img)) return false;
  // The width alone decides: an image 256 wide becomes a PNG whatever its depth or height. Decode
  // tells such an entry by its first byte.
  if (img.width == 256) {
    const PixelsView view{reinterpret_cast<const uint8_t*>(img.pixels.data()), img.width, img.height, false, 0};
    return EncodePng(view, PngColor::kRgba, out) == kPictureOk;
  }
  const uint32_t xorStride = static_cast<uint32_t>(RowBytes(img.width, img.depth));
  const uint32_t xorBytes = xorStride * static_cast<uint32_t>(img.height);
  const uint32_t andBytes = static_cast<uint32_t>(RowBytes(img.width, 1)) * static_cast<uint32_t>(img.height);
  switch (img.depth) {
    case 1:
    case 4:
    case 8: {
      std::vector<uint32_t> palette;
      std::vector<uint8_t> indices;
      IndexImage(img, &palette, &indices);
      PutInfoHeader(out, img, xorBytes, andBytes, uint32_t(palette.size()));
      for (uint32_t c : palette) AppendLe32(out, c);  // blue, green, red, 0
      const int32_t perByte = 8 / img.depth;
      for (int32_t r = 0; r < img.height; ++r) {
        const int32_t y = img.height - 1 - r;
        std::vector<uint8_t> row(xorStride, 0);
        for (int32_t x = 0; x < img.width; ++x) {
          // The leftmost pixel takes the highest bits. At 4 bits, x = 4 goes to byte 2 with a
          // shift of 4 and x = 5 to the same byte with a shift of 0.
          const int32_t shift = 8 - img.depth * (x % perByte + 1);
          row[size_t(x / perByte)] |= static_cast<uint8_t>(indices[size_t(y) * img.width + x] << shift);
        }
        out->insert(out->end(), row.begin(), row.end());
      }
      break;
    }
    case 24:
    case 32: {
      PutInfoHeader(out, img, xorBytes, andBytes, 0);
      const int32_t bytes = img.depth / 8;
      for (int32_t r = 0; r < img.height; ++r) {
        const int32_t y = img.height - 1 - r;
        std::vector<uint8_t> row(xorStride, 0);
        for (int32_t x = 0; x < img.width; ++x) {
          const size_t i = size_t(y) * img.width + x;
          // At 24 bits an inverting pixel is written white to go with its set mask bit. At 32 bits
          // its stored opaque black is kept, and PutAndRows leaves the bit clear.
          const uint32_t p = img.depth == 24 && IsXor(img, i) ? 0xFFFFFFFFu : img.pixels[i];
          for (int32_t c = 0; c < bytes; ++c) row[size_t(x) * bytes + c] = static_cast<uint8_t>(p >> (8 * c));
        }
        out->insert(out->end(), row.begin(), row.end());
      }
      break;
    }
    // AddImage accepts any depth, so an image with another one, such as 0, is turned down only
    // here.
    default: return false;
  }
  PutAndRows(out, img);
  return true;
}

}  // namespace

// Gives -2 for data too short for its directory, -3 for a wrong header, -1 when at least one entry
// failed and 0 otherwise. Earlier images are dropped only once the header and directory size have
// passed. Entries that fail are left out, so an image's index can be lower than its place in the
// directory.
int32_t CIconFile::Decode(const uint8_t* data, size_t size, bool fromMemory) {
  if (!data || size < 6) return -2;
  const uint16_t reserved = Le16(data), type = Le16(data + 2), count = Le16(data + 4);
  if (reserved != 0 || (type != kIconKind && type != kCursorKind)) return -3;
  if (6 + size_t(count) * 16 > size) return -2;
  Clear();
  kind = type;
  // A block from memory follows the cursor rule even if its header says icon.
  const bool cursorRule = fromMemory || type == kCursorKind;
  int32_t result = 0;
  for (uint16_t k = 0; k < count; ++k) {
    const uint8_t* d = data + 6 + size_t(k) * 16;
    const uint32_t bytes = Le32(d + 8), offset = Le32(d + 12);
    IconImage img;
    // The sum is 64-bit so that a large offset cannot wrap, and an empty entry is refused because
    // its first byte is read next. That byte is 0x89 in a PNG signature; a 40-byte DIB header
    // starts with 0x28.
    bool ok = bytes > 0 && uint64_t(offset) + bytes <= size;
    if (ok) {
      const uint8_t* e = data + offset;
      ok = e[0] == 0x89 ? DecodePngEntry(e, bytes, &img) : DecodeDibEntry(e, bytes, cursorRule, &img);
    }
    if (!ok) {
      result = -1;
      continue;
    }
    // In an icon's directory these two fields hold the planes and the bit count instead;
    // WriteToMemory uses the hotspot for cursors only.
    img.hotspotX = Le16(d + 4);
    img.hotspotY = Le16(d + 6);
    images.push_back(std::move(img));
  }
  return result;
}

int32_t CIconFile::Load(const std::string& path) {
  std::string bytes;
  if (!ReadFileHead(path, kMaxIconFileSize + 1, &bytes) || bytes.size() > kMaxIconFileSize) return -1;
  return LoadFileBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int32_t CIconFile::LoadFileBytes(const uint8_t* data, size_t size) {
  if (size > kMaxIconFileSize) return -1;
  return Decode(data, size, false);
}

// The failure codes are merged into -1, yet images that did decode stay in the object for the
// caller to use.
int32_t CIconFile::LoadFromMemory(const uint8_t* block, size_t size) {
  return Decode(block, size, true) == 0 ? 0 : -1;
}

// Returns the new image's index, or -1 for a size out of range. Pixels and map are copied and must
// hold width * height elements; without pixels the image is opaque black.
int32_t CIconFile::AddImage(int32_t width, int32_t height, int32_t depth, const uint32_t* pixels,
                            const uint8_t* xorMap) {
  if (width < 1 || height < 1 || int64_t(width) * height > int64_t(kMaxIconDibSide) * kMaxIconDibSide * 4) return -1;
  IconImage img;
  img.width = width;
  img.height = height;
  img.depth = depth;
  const size_t n = size_t(width) * height;
  if (pixels)
    img.pixels.assign(pixels, pixels + n);
  else
    img.pixels.assign(n, 0xFF000000u);
  if (xorMap) img.xorMap.assign(xorMap, xorMap + n);
  images.push_back(std::move(img));
  return static_cast<int32_t>(images.size()) - 1;
}

// The images are encoded first because the directory, which comes before the data, needs their
// sizes. One image starts at 6 + 16 = 22, the first of two at 38. A single image that cannot be
// encoded makes the whole result empty.
std::vector<uint8_t> CIconFile::WriteToMemory() const {
  std::vector<std::vector<uint8_t>> encoded(images.size());
  for (size_t i = 0; i < images.size(); ++i)
    if (!EncodeImage(images[i], &encoded[i]) || encoded[i].size() > UINT32_MAX) return {};
  std::vector<uint8_t> out;
  AppendLe16(&out, 0);
  AppendLe16(&out, static_cast<uint32_t>(kind));
  AppendLe16(&out, static_cast<uint32_t>(images.size()));
  uint64_t offset = 6 + 16 * uint64_t(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& img = images[i];
    // A side of 256 becomes 0 in its byte, which is how the format writes it.
    out.push_back(static_cast<uint8_t>(img.width));
    out.push_back(static_cast<uint8_t>(img.height));
    // The colour count is a byte as well, so the 256 colours of 8 bits are given as 0, as are the
    // depths without a palette.
    out.push_back(img.depth == 1 ? 2 : img.depth == 4 ? 16 : 0);
    out.push_back(0);
    AppendLe16(&out, kind == kCursorKind ? static_cast<uint32_t>(img.hotspotX) : 1);
    AppendLe16(&out, kind == kCursorKind ? static_cast<uint32_t>(img.hotspotY) : static_cast<uint32_t>(img.depth));
    AppendLe32(&out, static_cast<uint32_t>(encoded[i].size()));
    AppendLe32(&out, static_cast<uint32_t>(offset));
    offset += encoded[i].size();
  }
  // After the loop the offset equals the file's total length, so this one test covers the offsets
  // written above.
  if (offset > UINT32_MAX) return {};
  for (const auto& e : encoded) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// Gives -1 when the file cannot be opened and -2 when encoding, writing or the final commit fails.
// Encoding comes first, so its failure leaves the path untouched.
int32_t CIconFile::Write(const std::string& path) const {
  const std::vector<uint8_t> bytes = WriteToMemory();
  if (bytes.empty()) return -2;
  FileReplacer file;
  if (!file.Open(path)) return -1;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.File()) != bytes.size() || !file.Commit()) return -2;
  return 0;
}

// The output must have room for width * height pixels. Inverting pixels are shown as the
// background's complement: the red COLORREF 0x000000FF becomes 0xFF0000 in pixel order and gives
// 0xFF00FFFF, an opaque cyan.
bool CIconFile::GetImagePixels(int32_t index, uint32_t background, uint32_t* out) const {
  if (index < 0 || index >= static_cast<int32_t>(images.size()) || !out) return false;
  const IconImage& img = images[size_t(index)];
  // The complement of a COLORREF (0x00BBGGRR), in pixel order.
  const uint32_t complement = 0xFF000000u | ((SwapRedBlue(background) ^ 0xFFFFFF) & 0xFFFFFF);
  for (size_t i = 0; i < img.pixels.size(); ++i) out[i] = IsXor(img, i) ? complement : img.pixels[i];
  return true;
}

namespace {
// Six bytes are read and the reserved word and type compared; the image count and the entries are
// not looked at, so a match does not mean that the file decodes.
bool HeaderOfType(const std::string& path, uint16_t type) {
  std::string head;
  if (!ReadFileHead(path, 6, &head) || head.size() < 6) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(head.data());
  return Le16(p) == 0 && Le16(p + 2) == type;
}
}  // namespace

bool IsIcoFile(const std::string& path) {
  return HeaderOfType(path, kIconKind);
}

bool IsCurFile(const std::string& path) {
  return HeaderOfType(path, kCursorKind);
}

}  // namespace qx::picture
