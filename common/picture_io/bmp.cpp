// BMP and DIB: our own bounded reader and the writer.
#include <algorithm>
#include <cstring>

#include "common/picture_io/picture_internal.h"

namespace qx {

using namespace picture_detail;

namespace {

// Reads BMP files and bare DIBs into 4-byte pixels in blue, green, red, alpha order, and writes
// such pixels or 8-bit indexed pictures back as BMP. ParseDibHeader must run first: it checks the
// header and fills a BmpHeader, from which DecodeRows takes sizes, masks and offsets without
// checking them again. Those offsets count from the start of the DIB, not of the file, so both
// kinds of input share one path. Writing goes from the option checks through BeginBmp, which
// appends the headers and returns the stride, to a row copy, and SaveBmp then puts the bytes on
// disk.
struct BmpHeader {
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;  // magnitude
  bool topDown = false;
  int32_t bitCount = 0;
  int32_t compression = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  uint64_t paletteOffset = 0;        // from the start of the DIB
  int32_t paletteEntries = 0;
  int32_t paletteEntrySize = 4;
  uint64_t bitsOffset = 0;  // where the rows follow the header, masks and palette
};

// A size outside this list is refused before any other field is read, because the size decides
// which fields exist and where the masks and the palette lie.
bool KnownHeaderSize(uint32_t s) {
  return s == 12 || s == 16 || s == 40 || s == 52 || s == 56 || s == 64 || s == 108 || s == 124;
}

// Reads and checks the info header, its masks and where the palette and the
// rows lie. Only the header bytes are read here.
int32_t ParseDibHeader(const uint8_t* dib, size_t size, BmpHeader* h) {
  if (size < 4) return kPictureErrData;
  h->headerSize = Le32(dib);
  if (!KnownHeaderSize(h->headerSize)) return kPictureErrData;
  if (size < h->headerSize) return kPictureErrData;
  int64_t height = 0;
  uint32_t clrUsed = 0;
  // The 12-byte header has 16-bit sizes and 3-byte palette entries. Its height is read as signed,
  // so a negative one marks top-down rows here too.
  if (h->headerSize == 12) {
    h->width = Le16(dib + 4);
    height = static_cast<int16_t>(Le16(dib + 6));
    h->bitCount = Le16(dib + 10);
    h->paletteEntrySize = 3;
  } else {
    h->width = static_cast<int32_t>(Le32(dib + 4));
    height = static_cast<int32_t>(Le32(dib + 8));
    h->bitCount = Le16(dib + 14);
    // Headers of 12 or 16 bytes end before this field and those under 36 before the colour count.
    // The values then stay 0, which stands for uncompressed rows and a full palette.
    if (h->headerSize >= 20) h->compression = static_cast<int32_t>(Le32(dib + 16));
    if (h->headerSize >= 36) clrUsed = Le32(dib + 32);
  }
  // INT32_MIN is refused because its magnitude, 2147483648, does not fit the int32_t height stored
  // below.
  if (h->width <= 0 || height == 0 || height == INT32_MIN) return kPictureErrData;
  h->topDown = height < 0;
  h->height = static_cast<int32_t>(height < 0 ? -height : height);

  const int32_t bits = h->bitCount;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return kPictureErrData;
  uint64_t maskBytes = 0;
  switch (h->compression) {
    case kBiRgb: break;
    case kBiRle8:
      if (bits != 8) return kPictureErrData;
      break;
    case kBiRle4:
      if (bits != 4) return kPictureErrData;
      break;
    case kBiBitfields:
    case kBiAlphaBitfields:
      // The OS/2 header gives these codes other meanings.
      if ((bits != 16 && bits != 32) || h->headerSize == 64) return kPictureErrData;
      // Headers of 52 bytes and more hold the masks inside, from offset 40, and the alpha mask
      // exists from 56 bytes on. Shorter headers have them right behind, which moves the palette:
      // 40 bytes plus three masks puts it at 52.
      if (h->headerSize >= 52) {
        for (int i = 0; i < 3; ++i) h->masks[i] = Le32(dib + 40 + 4 * i);
        if (h->headerSize >= 56) h->masks[3] = Le32(dib + 52);
      } else {
        maskBytes = h->compression == kBiAlphaBitfields ? 16 : 12;
        if (size < h->headerSize + maskBytes) return kPictureErrData;
        for (uint64_t i = 0; i < maskBytes / 4; ++i) h->masks[i] = Le32(dib + h->headerSize + 4 * i);
      }
      break;
    default: return kPictureErrData;
  }
  h->paletteOffset = h->headerSize + maskBytes;
  uint64_t stored = 0;
  if (bits <= 8) {
    const uint32_t full = 1u << bits;
    // The usable entries and the stored table are counted apart. An 8-bit picture that declares
    // 300 colours uses 256 of them, yet its rows start after all 300, so the offset must be
    // computed from the stored count.
    h->paletteEntries = static_cast<int32_t>(clrUsed == 0 || clrUsed > full ? full : clrUsed);
    stored = clrUsed == 0 ? full : clrUsed;
  } else {
    stored = clrUsed;  // an optional table that the pixels do not use
  }
  // The 64-bit product cannot overflow even for the largest 32-bit colour count. Whether the
  // offset lies within the data is left to DecodeRows, so that a probe can work from the header
  // bytes alone.
  h->bitsOffset = h->paletteOffset + stored * uint64_t(h->paletteEntrySize);
  return kPictureOk;
}

// Scales an n-bit channel value to 8 bits by repeating its bits.
inline uint8_t Widen(uint32_t v, int32_t bits) {
  // Wider values keep their top 8 bits. Narrower ones are repeated until at least 8 bits are
  // filled: the 5-bit value 22 becomes 726 in 10 bits, and 726 >> 2 gives 181. This way 0 stays 0
  // and the largest value becomes 255.
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  if (bits <= 0) return 0;
  uint32_t out = 0;
  int32_t filled = 0;
  while (filled < 8) {
    out = (out << bits) | v;
    filled += bits;
  }
  return static_cast<uint8_t>(out >> (filled - 8));
}

// One colour channel of a packed pixel: the mask picks its bits, shift brings them down to bit 0
// and bits tells Widen how many there are. An empty mask gives 0 from Get, so callers test the
// alpha mask and use 255 instead.
struct Channel {
  uint32_t mask = 0;
  int32_t shift = 0;
  int32_t bits = 0;
  uint8_t Get(uint32_t pixel) const { return Widen((pixel & mask) >> shift, bits); }
};

Channel MakeChannel(uint32_t mask) {
  Channel c;
  c.mask = mask;
  // The bit-count builtins below are undefined for 0, so an empty mask must leave here.
  if (!mask) return c;
  c.shift = __builtin_ctz(mask);
  // The width runs from the lowest to the highest set bit. For 0x7C00 the shift is 10 and the
  // width 32 - 17 - 10 = 5.
  c.bits = 32 - __builtin_clz(mask) - c.shift;
  if (c.bits > 16) {  // keep the top 16 bits of a very wide mask
    c.shift += c.bits - 16;
    c.bits = 16;
    c.mask = (0xFFFFu << c.shift);
  }
  return c;
}

// Expands RLE4/RLE8 data into one index per pixel, stored row order (row 0 is
// the first stored row); pixels the data skips keep index 0.
bool ExpandRle(const uint8_t* src, size_t size, int32_t bits, int32_t width, int32_t rows, uint8_t* indices) {
  std::memset(indices, 0, size_t(width) * rows);
  int64_t x = 0, y = 0;
  size_t i = 0;
  const auto put = [&](uint8_t index) {
    // Pixels outside the picture are dropped but x still advances, so an overlong run is clipped
    // at the right edge and does not spill into the next row. Only an end-of-line code returns x
    // to 0.
    if (x < width && y < rows) indices[size_t(y) * width + size_t(x)] = index;
    ++x;
  };
  while (i + 1 < size && y < rows) {
    const uint8_t count = src[i], value = src[i + 1];
    i += 2;
    if (count > 0) {
      // In RLE4 the value byte holds two colours that alternate, high half first: count 5 with
      // value 0x12 gives 1, 2, 1, 2, 1.
      for (int k = 0; k < count; ++k) put(bits == 8 ? value : ((k & 1) ? value & 0x0F : value >> 4));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // delta
      // The two bytes of the move must be present. The move itself may leave the picture, because
      // put and the loop condition bound x and y.
      if (i + 1 >= size) return false;
      x += src[i];
      y += src[i + 1];
      i += 2;
    } else {  // a literal run of `value` pixels, padded to a 16-bit boundary
      // Five RLE4 pixels take (5 + 1) / 2 = 3 bytes, and i then moves on by 4 to stay on a 16-bit
      // boundary. The size check counts the 3 bytes without padding, so a last run may end the
      // data without it.
      const size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (i + bytes > size) return false;
      for (int k = 0; k < value; ++k)
        put(bits == 8 ? src[i + k] : ((k & 1) ? src[i + k / 2] & 0x0F : src[i + k / 2] >> 4));
      i += (bytes + 1) & ~size_t(1);
    }
  }
  return true;  // data that ends without its end mark keeps what it gave
}

// Decodes the rows of a checked header; pixels start at dib + bitsOffset.
int32_t DecodeRows(const uint8_t* dib, size_t size, const BmpHeader& h, uint64_t bitsOffset, int32_t rows,
                   DecodedPicture* out, const DecodeOptions& options) {
  // This must come before the pointer and the subtraction below, which would otherwise pass the
  // end of the data or wrap. It also covers the palette bytes read further down.
  if (bitsOffset > size || h.paletteOffset + uint64_t(h.paletteEntries) * h.paletteEntrySize > size)
    return kPictureErrData;
  const uint8_t* bits = dib + bitsOffset;
  const size_t avail = size - size_t(bitsOffset);
  const int32_t w = h.width;
  const bool rle = h.compression == kBiRle4 || h.compression == kBiRle8;
  // Rows are padded to 4 bytes. A 24-bit row of 5 pixels has 15 bytes and a stride of 16, so three
  // such rows need at least 2 * 16 + 15 = 47 bytes. Compressed data has no fixed row length and is
  // checked while it is expanded.
  const uint64_t stride = ((uint64_t(w) * h.bitCount + 31) / 32) * 4;
  if (!rle) {
    // Every row must be there; the last one may lack its padding.
    const uint64_t lastRow = (uint64_t(w) * h.bitCount + 7) / 8;
    if (uint64_t(rows - 1) * stride + lastRow > avail) return kPictureErrData;
  }
  int32_t r = AllocatePicture(out, w, rows, options);
  if (r != kPictureOk) return r;

  uint8_t palette[256][4] = {};
  for (int32_t i = 0; i < h.paletteEntries; ++i) {
    const uint8_t* e = dib + h.paletteOffset + size_t(i) * h.paletteEntrySize;
    // Entries are stored blue, green, red, as in the output. A fourth byte, where there is one, is
    // ignored and the colour made opaque.
    palette[i][0] = e[0];
    palette[i][1] = e[1];
    palette[i][2] = e[2];
    palette[i][3] = 255;
  }
  const auto mapIndex = [&](uint8_t index, uint8_t* d) {
    // A palette may be shorter than the bit depth allows, so an index such as 200 with 16 entries
    // is possible and becomes opaque black.
    if (index < h.paletteEntries) {
      std::memcpy(d, palette[index], 4);
    } else {
      d[0] = d[1] = d[2] = 0;
      d[3] = 255;
    }
  };
  // Picture row y (top = 0) comes from stored row s.
  const auto storedRow = [&](int32_t y) { return h.topDown ? y : rows - 1 - y; };

  if (rle) {
    // RLE is expanded to indices first and coloured afterwards. Its moves and early ends leave
    // gaps, which then show palette entry 0, and the row order can be turned in the second pass.
    std::unique_ptr<uint8_t[]> indices(new (std::nothrow) uint8_t[size_t(w) * rows]);
    if (!indices) return kPictureErrMemory;
    if (!ExpandRle(bits, avail, h.bitCount, w, rows, indices.get())) return kPictureErrData;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* s = indices.get() + size_t(storedRow(y)) * w;
      uint8_t* d = out->pixels.get() + size_t(y) * w * 4;
      for (int32_t x = 0; x < w; ++x) mapIndex(s[x], d + 4 * x);
    }
    return kPictureOk;
  }

  const bool fields = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
  uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  // Uncompressed 16-bit pixels have no masks in the header and use 5 bits per channel, with the
  // top bit unused.
  if (!fields && h.bitCount == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
  }
  const Channel red = MakeChannel(masks[0]), green = MakeChannel(masks[1]), blue = MakeChannel(masks[2]),
                alpha = MakeChannel(masks[3]);
  // With these masks the stored bytes already lie in output order and are copied as they are.
  // Other 32-bit masks fall through to the channel code that 16-bit pixels use.
  const bool plain32 =
      h.bitCount == 32 && (!fields || (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF));
  bool anyAlpha = false;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = bits + size_t(storedRow(y)) * stride;
    uint8_t* d = out->pixels.get() + size_t(y) * w * 4;
    switch (h.bitCount) {
      case 1:
      case 2:
      case 4: {
        const int32_t b = h.bitCount;
        const int32_t perByte = 8 / b;
        const uint8_t m = static_cast<uint8_t>((1 << b) - 1);
        for (int32_t x = 0; x < w; ++x) {
          // The leftmost pixel sits in the highest bits. With 1 bit per pixel, x = 9 reads byte 1
          // with a shift of 8 - (1 + 1) = 6.
          const int32_t shift = 8 - b * (x % perByte + 1);
          mapIndex(static_cast<uint8_t>((s[x / perByte] >> shift) & m), d + 4 * x);
        }
        break;
      }
      case 8:
        for (int32_t x = 0; x < w; ++x) mapIndex(s[x], d + 4 * x);
        break;
      case 24:
        for (int32_t x = 0; x < w; ++x) {
          d[4 * x] = s[3 * x];
          d[4 * x + 1] = s[3 * x + 1];
          d[4 * x + 2] = s[3 * x + 2];
          d[4 * x + 3] = 255;
        }
        break;
      case 32:
        if (plain32) {
          if (!fields) {
            // BI_RGB: the fourth byte is alpha unless every one of them is 0.
            std::memcpy(d, s, size_t(w) * 4);
            for (int32_t x = 0; x < w && !anyAlpha; ++x) anyAlpha = s[4 * x + 3] != 0;
          } else {
            for (int32_t x = 0; x < w; ++x) {
              const uint32_t p = Le32(s + 4 * x);
              d[4 * x] = s[4 * x];
              d[4 * x + 1] = s[4 * x + 1];
              d[4 * x + 2] = s[4 * x + 2];
              d[4 * x + 3] = alpha.mask ? alpha.Get(p) : 255;
            }
          }
          break;
        }
        [[fallthrough]];
      default:  // 16 bits, or 32 with other masks
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t p = h.bitCount == 16 ? Le16(s + 2 * x) : Le32(s + 4 * x);
          d[4 * x] = blue.Get(p);
          d[4 * x + 1] = green.Get(p);
          d[4 * x + 2] = red.Get(p);
          d[4 * x + 3] = alpha.mask ? alpha.Get(p) : 255;
        }
        break;
    }
  }
  // Whether the fourth bytes are alpha is known only after the last row, since a single nonzero
  // one anywhere makes them all count. If none was found they are set to 255, or the whole picture
  // would be transparent.
  if (h.bitCount == 32 && !fields && !anyAlpha) {
    uint8_t* p = out->pixels.get();
    for (size_t i = 3; i < out->Bytes(); i += 4) p[i] = 255;
  }
  return kPictureOk;
}

void FillInfo(const BmpHeader& h, PictureInfo* info) {
  info->kind = PictureKind::kBmp;
  info->width = h.width;
  info->height = h.height;
  info->bitCount = h.bitCount;
  info->bmpHeaderSize = static_cast<int32_t>(h.headerSize);
  info->bmpCompression = h.compression;
  info->topDown = h.topDown;
}

}  // namespace

namespace picture_detail {

// Works on a prefix of the file as well: the header parser needs no pixel bytes, and the pixel
// offset, which is compared with the given size, is not used here.
int32_t ProbeBmpMemory(const uint8_t* data, size_t size, PictureInfo* info) {
  BmpFileHeader fh;
  int32_t r = ReadBmpFileHeader(data, size, &fh);
  if (r != kPictureOk) return r;
  BmpHeader h;
  r = ParseDibHeader(data + fh.dibOffset, size - fh.dibOffset, &h);
  if (r != kPictureOk) return r;
  FillInfo(h, info);
  return kPictureOk;
}

int32_t DecodeBmpMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options) {
  BmpFileHeader fh;
  int32_t r = ReadBmpFileHeader(data, size, &fh);
  if (r != kPictureOk) return r;
  const uint8_t* dib = data + fh.dibOffset;
  const size_t dibSize = size - fh.dibOffset;
  BmpHeader h;
  r = ParseDibHeader(dib, dibSize, &h);
  if (r != kPictureOk) return r;
  // The file header's offset is honoured when it points past the header and
  // its masks; otherwise the rows follow the palette.
  uint64_t bitsOffset = h.bitsOffset;
  // For a 40-byte header without masks the offset counts from 14 + 40 = 54 on. A zero pixelOffset,
  // set for an offset outside the data, fails this test and leaves the computed position.
  if (fh.pixelOffset >= fh.dibOffset + h.paletteOffset) bitsOffset = fh.pixelOffset - fh.dibOffset;
  r = DecodeRows(dib, dibSize, h, bitsOffset, h.height, out, options);
  if (r == kPictureOk) FillInfo(h, &out->info);
  return r;
}

}  // namespace picture_detail

int32_t ReadBmpFileHeader(const uint8_t* data, size_t size, BmpFileHeader* header) {
  if (!data || size < 14 || data[0] != 'B' || data[1] != 'M') return kPictureErrFormat;
  const uint32_t offset = Le32(data + 10);
  header->dibOffset = 14;
  // An offset inside the file header or past the data is turned into 0 rather than refused, so the
  // picture can still be read from its computed position.
  header->pixelOffset = offset >= 14 && offset < size ? offset : 0;
  return kPictureOk;
}

// Decodes a DIB without a file header, whose rows directly follow its palette. A positive row
// count below the header's height takes that many stored rows from the start, which in a bottom-up
// DIB are the lowest ones; 0 takes them all.
int32_t DecodeDib(const uint8_t* data, size_t size, int32_t rows, DecodedPicture* out, const DecodeOptions& options) {
  if (!data || !out || rows < 0) return kPictureErrArgument;
  BmpHeader h;
  int32_t r = ParseDibHeader(data, size, &h);
  if (r != kPictureOk) return r;
  if (rows == 0) rows = h.height;
  if (rows > h.height) return kPictureErrData;
  r = DecodeRows(data, size, h, h.bitsOffset, rows, out, options);
  if (r == kPictureOk) {
    FillInfo(h, &out->info);
    // FillInfo has just set the header's height, so the number of rows really decoded must be put
    // in after it.
    out->info.height = rows;
  }
  return r;
}

// ---- Writer -----------------------------------------------------------------

namespace {

constexpr uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'
// 96 dots per inch divided by 0.0254 metres is about 3779.5.
constexpr int32_t kPixelsPerMetre = 3780;  // 96 dpi

bool ValidBmpOptions(const BmpOptions& o) {
  return o.headerSize == 40 || o.headerSize == 108 || o.headerSize == 124;
}

// Headers (file header when asked, info header, palette) for a picture of
// the given bit count; returns the row stride.
size_t BeginBmp(int32_t width, int32_t height, int32_t bits, const BmpOptions& o, const IndexedView* indexed,
                std::vector<uint8_t>* out) {
  const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
  const bool fields = bits == 32 && o.headerSize > 40;
  const size_t paletteBytes = indexed ? size_t(indexed->paletteCount) * 4 : 0;
  const size_t headers = (o.fileHeader ? 14 : 0) + size_t(o.headerSize) + paletteBytes;
  const size_t imageBytes = stride * size_t(height);
  out->clear();
  // Space for the rows is reserved along with the headers, so the resize in EncodeBmp need not
  // move the bytes already written.
  out->reserve(headers + imageBytes);
  std::vector<uint8_t>& v = *out;
  if (o.fileHeader) {
    v.push_back('B');
    v.push_back('M');
    const uint64_t total = headers + imageBytes;
    // The 32-bit size fields cannot hold a larger total, so they get 0 instead of a wrapped
    // number.
    PutLe32(v, total > UINT32_MAX ? 0 : static_cast<uint32_t>(total));
    PutLe32(v, 0);
    PutLe32(v, static_cast<uint32_t>(headers));
  }
  PutLe32(v, static_cast<uint32_t>(o.headerSize));
  PutLe32(v, static_cast<uint32_t>(width));
  PutLe32(v, static_cast<uint32_t>(o.topDown ? -height : height));
  PutLe16(v, 1);
  PutLe16(v, static_cast<uint32_t>(bits));
  PutLe32(v, fields ? kBiBitfields : kBiRgb);
  PutLe32(v, imageBytes > UINT32_MAX ? 0 : static_cast<uint32_t>(imageBytes));
  PutLe32(v, kPixelsPerMetre);
  PutLe32(v, kPixelsPerMetre);
  PutLe32(v, indexed ? static_cast<uint32_t>(indexed->paletteCount) : 0);
  PutLe32(v, 0);
  // The longer headers must come out at exactly their stated size: 40 bytes, 16 of masks, 4 of
  // colour space and 12 zero fields of 4 make 108, and the four fields below make 124.
  if (o.headerSize > 40) {
    const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    for (uint32_t m : masks) PutLe32(v, fields ? m : 0);
    PutLe32(v, kLcsSrgb);
    for (int i = 0; i < 9 + 3; ++i) PutLe32(v, 0);  // end points and gamma
    if (o.headerSize == 124) {
      PutLe32(v, 4);  // LCS_GM_IMAGES
      PutLe32(v, 0);
      PutLe32(v, 0);
      PutLe32(v, 0);
    }
  }
  if (indexed) {
    // Written low byte first, an entry 0x00RRGGBB becomes blue, green, red and a zero reserved
    // byte, so the top byte is cleared.
    for (int32_t i = 0; i < indexed->paletteCount; ++i) PutLe32(v, indexed->palette[i] & 0x00FFFFFF);
  }
  return stride;
}

}  // namespace

int32_t EncodeBmp(const PixelsView& picture, const BmpOptions& options, std::vector<uint8_t>* out) {
  if (!out || !ValidView(picture) || !ValidBmpOptions(options)) return kPictureErrArgument;
  if (options.bitCount != 24 && options.bitCount != 32) return kPictureErrArgument;
  const int32_t w = picture.width, h = picture.height;
  const size_t stride = BeginBmp(w, h, options.bitCount, options, nullptr, out);
  const size_t start = out->size();
  // The new bytes are zero, which also sets the row padding that the copies below do not touch.
  out->resize(start + stride * size_t(h));
  for (int32_t i = 0; i < h; ++i) {
    // Stored row i is picture row i (top-down) or h - 1 - i (bottom-up).
    const uint8_t* s = ViewRow(picture, options.topDown ? i : h - 1 - i);
    uint8_t* d = out->data() + start + size_t(i) * stride;
    if (options.bitCount == 32) {
      std::memcpy(d, s, size_t(w) * 4);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        d[3 * x] = s[4 * x];
        d[3 * x + 1] = s[4 * x + 1];
        d[3 * x + 2] = s[4 * x + 2];
      }
    }
  }
  return kPictureOk;
}

// Indices are stored at 8 bits even for a small palette. ValidIndexed has checked that each one
// has an entry, so the shortened palette written by BeginBmp is enough.
int32_t EncodeBmp(const IndexedView& picture, const BmpOptions& options, std::vector<uint8_t>* out) {
  if (!out || !ValidIndexed(picture) || !ValidBmpOptions(options)) return kPictureErrArgument;
  const int32_t w = picture.width, h = picture.height;
  const size_t stride = BeginBmp(w, h, 8, options, &picture, out);
  const size_t start = out->size();
  out->resize(start + stride * size_t(h));
  for (int32_t i = 0; i < h; ++i) {
    std::memcpy(out->data() + start + size_t(i) * stride, IndexedRow(picture, options.topDown ? i : h - 1 - i),
                size_t(w));
  }
  return kPictureOk;
}

int32_t SaveBmp(const std::string& path, const PixelsView& picture, const BmpOptions& options) {
  std::vector<uint8_t> bytes;
  BmpOptions o = options;
  // A file needs the file header whatever the caller's options say, so it is switched on in a
  // copy.
  o.fileHeader = true;
  return WriteWhole(path, EncodeBmp(picture, o, &bytes), bytes);
}

int32_t SaveBmp(const std::string& path, const IndexedView& picture, const BmpOptions& options) {
  std::vector<uint8_t> bytes;
  BmpOptions o = options;
  o.fileHeader = true;
  return WriteWhole(path, EncodeBmp(picture, o, &bytes), bytes);
}

}  // namespace qx
