/*
 * Loads a picture item from a file or from memory, choosing the decoder by content and not by file
 * name. LoadItemImage and LoadItemImageMemory wrap their input as an ItemSource, so that one Load
 * holds the decoding order for both. It tries animated GIF, icon or cursor, animated cursor and
 * 32-bit BMP, then the general decoder with the Exif turn. LoadFrom clears the result first and
 * puts the placeholder in it when Load fails, so callers get a picture record either way. The
 * remaining functions test extensions and read BMPs under stricter rules.
 */
#include "picture/core/codec/picture_load.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "common/picture_io/picture_io.h"
#include "picture/core/codec/exif.h"
#include "picture/core/util/utility.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

// The kinds the first bytes of a file tell apart.
constexpr size_t kHeadBytes = 16;
bool HeadIsGif(const uint8_t* h, size_t n) {
  return n >= 3 && std::memcmp(h, "GIF", 3) == 0;
}
// The entry with the most pixels, of those the one of most bits, the first
// of equals.
int32_t LargestIconImage(const CIconFile& icon) {
  // Gives 0 for an icon without entries too, so Load refuses an empty icon before calling this.
  int32_t best = 0;
  for (size_t i = 1; i < icon.images.size(); ++i) {
    const IconImage& a = icon.images[i];
    const IconImage& b = icon.images[size_t(best)];
    // Widened before multiplying, so large sides cannot overflow the comparison.
    const int64_t pa = int64_t(a.width) * a.height, pb = int64_t(b.width) * b.height;
    if (pa > pb || (pa == pb && a.depth > b.depth)) best = static_cast<int32_t>(i);
  }
  return best;
}

bool HeadIsIcon(const uint8_t* h, size_t n) {
  return n >= 6 && Le16(h) == 0 && (Le16(h + 2) == kIconKind || Le16(h + 2) == kCursorKind);
}
// A RIFF file holds its size in bytes 4 to 7, so the form name is compared at offset 8.
bool HeadIsAni(const uint8_t* h, size_t n) {
  return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "ACON", 4) == 0;
}

DecodeOptions CappedDecode() {
  DecodeOptions o;
  o.maxPixels = kLoadPixelCap;
  return o;
}

Guid FormatOf(PictureKind kind) {
  switch (kind) {
    case PictureKind::kJpeg: return kImageFormatJPEG;
    case PictureKind::kPng: return kImageFormatPNG;
    case PictureKind::kTiff: return kImageFormatTIFF;
    case PictureKind::kGif: return kImageFormatGIF;
    // Kinds without a format of their own here are reported as BMP.
    default: return kImageFormatBMP;
  }
}

// ReadBmp32's checks of the headers and its rules for alpha, after
// picture_io's reader has decoded the file.
int32_t Bmp32FromDecoded(const uint8_t* data, size_t size, PictureRecord* out) {
  *out = PictureRecord();
  PictureInfo info;
  if (ProbePictureMemory(data, size, &info) != kPictureOk || info.kind != PictureKind::kBmp) return 0;
  const int32_t hs = info.bmpHeaderSize;
  // Stricter than the general decoder: other header sizes and depths are refused even if they
  // could be decoded.
  if ((hs != 40 && hs != 108 && hs != 124) || info.bitCount != 32) return 0;
  if (info.bmpCompression != kBiRgb && info.bmpCompression != kBiBitfields) return 0;
  bool keepAlpha = false;
  if (info.bmpCompression == kBiBitfields) {
    // The masks follow a 40-byte header and lie inside the longer ones; the
    // probe has checked that they are there.
    const uint8_t* m = data + 14 + 40;
    // The masks start at byte 54, after the 14-byte file header and the first 40 bytes of the
    // picture header, whichever of the three header sizes is used.
    if (Le32(m) != 0x00FF0000 || Le32(m + 4) != 0x0000FF00 || Le32(m + 8) != 0x000000FF) return 0;
    if (hs > 40) {
      // Longer headers name an alpha mask as well, and it must be the top byte. A 40-byte header
      // gets no such test, and its pixels are made opaque.
      if (Le32(m + 12) != 0xFF000000) return 0;
      keepAlpha = true;
    }
  }
  DecodedPicture decoded;
  if (DecodePictureMemory(data, size, &decoded, CappedDecode()) != kPictureOk) return 0;
  if (!keepAlpha) {
    uint8_t* p = decoded.pixels.get();
    // Starts at byte 3 and steps by 4, so only the alpha bytes are overwritten.
    for (size_t i = 3; i < decoded.Bytes(); i += 4) p[i] = 0xFF;
  }
  out->bytes = std::move(decoded.pixels);
  out->width = decoded.width;
  out->height = decoded.height;
  return 1;
}

// Where an item's bytes come from: a file, read only as far as each step
// needs, or a whole file in memory.
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  virtual size_t Head(uint8_t* dst, size_t n) = 0;
  virtual void ReadGif(CGifCodec* gif) = 0;
  virtual void ReadIcon(CIconFile* icon) = 0;
  virtual void ReadAni(CAniCursor* ani) = 0;
  virtual int32_t BmpBitCount() = 0;
  virtual int32_t Bmp32(PictureRecord* out) = 0;
  virtual int32_t Decode(DecodedPicture* out) = 0;
  virtual int32_t ExifOrientation() = 0;
};

class FileSource : public ItemSource {
 public:
  explicit FileSource(const std::string& path) : path_(path) {}
  size_t Head(uint8_t* dst, size_t n) override {
    std::string head;
    // An unreadable file counts as an empty head: no signature matches, and Load goes on to the
    // later steps.
    if (!ReadFileHead(path_, n, &head)) return 0;
    std::memcpy(dst, head.data(), head.size());
    return head.size();
  }
  void ReadGif(CGifCodec* gif) override { gif->ReadFile(path_.c_str()); }
  void ReadIcon(CIconFile* icon) override { icon->Load(path_); }
  void ReadAni(CAniCursor* ani) override { ani->Load(path_); }
  int32_t BmpBitCount() override { return GetBmpBitCount(path_); }
  int32_t Bmp32(PictureRecord* out) override { return ReadBmp32(path_, out); }
  int32_t Decode(DecodedPicture* out) override { return DecodePicture(path_, out, CappedDecode()); }
  int32_t ExifOrientation() override { return ReadExifOrientationFile(path_); }

 private:
  // A reference, so the path must outlive the source; LoadItemImage keeps both within one call.
  const std::string& path_;
};

class MemorySource : public ItemSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Head(uint8_t* dst, size_t n) override {
    n = std::min(n, size_);
    if (n) std::memcpy(dst, data_, n);
    return n;
  }
  void ReadGif(CGifCodec* gif) override { gif->ReadMemory(data_, size_); }
  void ReadIcon(CIconFile* icon) override { icon->LoadFileBytes(data_, size_); }
  void ReadAni(CAniCursor* ani) override { ani->LoadFromMemory(data_, size_); }
  int32_t BmpBitCount() override {
    PictureInfo info;
    // Gives -1 for anything but a BMP, as GetBmpBitCount does for files, so the two sources take
    // the same branch in Load.
    return ProbePictureMemory(data_, size_, &info) == kPictureOk && info.kind == PictureKind::kBmp ? info.bitCount : -1;
  }
  int32_t Bmp32(PictureRecord* out) override { return ReadBmp32Memory(data_, size_, out); }
  int32_t Decode(DecodedPicture* out) override { return DecodePictureMemory(data_, size_, out, CappedDecode()); }
  int32_t ExifOrientation() override { return ReadExifOrientation(data_, size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

void SetPlaceholder(LoadedPicture* out) {
  *out = LoadedPicture();
  out->formatGuid = kImageFormatBMP;
  out->plain = MakePlaceholder();
  out->pageCount = 1;
  // Not a sign of failure by itself: Load also sets 1 for animated GIFs, icons and animated
  // cursors.
  out->loadError = 1;
}

// The decoding order. False when the item is to be the placeholder.
bool Load(ItemSource& src, int32_t noExifRotation, LoadedPicture* out) {
  uint8_t head[kHeadBytes] = {};
  const size_t n = src.Head(head, sizeof head);

  if (HeadIsGif(head, n)) {
    // The screen's size is checked before the codec sizes its canvas by it.
    if (n >= 10 && uint64_t(Le16(head + 6)) * Le16(head + 8) > kLoadPixelCap) return false;
    auto gif = std::make_unique<CGifCodec>();
    gif->logEnabled = 0;
    src.ReadGif(gif.get());
    // From two frames on the codec object itself is kept as the result, so its screen must have a
    // real size.
    if (gif->frameCount >= 2) {
      if (gif->screenWidth <= 0 || gif->screenHeight <= 0) return false;
      out->formatGuid = kImageFormatGIF;
      out->pageCount = gif->frameCount;
      out->loadError = 1;
      out->gif = std::move(gif);
      return true;
    }
    // One frame (or none): decoded below as a plain picture.
  } else if (HeadIsIcon(head, n)) {
    auto icon = std::make_unique<CIconFile>();
    src.ReadIcon(icon.get());
    // Once the head says icon there is no fallback: a file with no usable image becomes the
    // placeholder.
    if (icon->images.empty()) return false;
    out->formatGuid = kImageFormatIcon;
    out->pageCount = static_cast<int32_t>(icon->images.size());
    out->openPage = LargestIconImage(*icon);
    out->loadError = 1;
    out->icon = std::move(icon);
    return true;
  } else if (HeadIsAni(head, n)) {
    auto ani = std::make_unique<CAniCursor>();
    src.ReadAni(ani.get());
    if (ani->frameCount < 1 || ani->decodedFrames < 1) return false;
    out->formatGuid = kImageFormatUndefined;
    out->pageCount = ani->frameCount;
    out->loadError = 1;
    out->ani = std::move(ani);
    return true;
  } else if (src.BmpBitCount() == 32) {
    // A 32-bit BMP that fails the stricter checks is not passed on to the general decoder, so it
    // ends as the placeholder.
    if (!src.Bmp32(&out->plain)) return false;
    out->formatGuid = kImageFormatBMP;
    out->pageCount = 1;
    out->loadError = 0;
    return true;
  }

  DecodedPicture decoded;
  if (src.Decode(&decoded) != kPictureOk) return false;
  out->formatGuid = FormatOf(decoded.info.kind);
  out->plain.bytes = std::move(decoded.pixels);
  out->plain.width = decoded.width;
  out->plain.height = decoded.height;
  out->pageCount = 1;
  out->loadError = 0;
  const PictureKind kind = decoded.info.kind;
  // Only these two kinds are searched for an orientation. If a turn runs out of memory the result
  // is false, and LoadFrom replaces the half-turned picture.
  if (!noExifRotation && (kind == PictureKind::kJpeg || kind == PictureKind::kTiff))
    return ApplyExifOrientation(src.ExifOrientation(), &out->plain);
  return true;
}

int32_t LoadFrom(ItemSource& src, int32_t noExifRotation, LoadedPicture* out) {
  if (!out) return 1;
  *out = LoadedPicture();
  bool loaded = false;
  // Containers and make_unique throw when memory runs out, while the nothrow buffers report it by
  // a false result; both end in the placeholder.
  try {
    loaded = Load(src, noExifRotation, out);
  } catch (const std::bad_alloc&) {
    loaded = false;
  }
  // Overwrites whatever Load had filled in before it failed. The function returns 1 even then, so
  // the return value does not tell a real picture from the placeholder.
  if (!loaded) SetPlaceholder(out);
  return 1;
}

}  // namespace

int32_t IsOpenType(std::string_view extension, std::string_view openTypes) {
  // An empty extension would match the start of every entry, so it is refused first.
  if (extension.empty()) return 0;
  size_t start = 0;
  // For "BMP;JPG" the entries start at 0 and 4; after the last one start becomes 8, past the
  // length of 7, and the loop ends.
  while (start <= openTypes.size()) {
    size_t end = openTypes.find(';', start);
    if (end == std::string_view::npos) end = openTypes.size();
    const std::string_view entry = openTypes.substr(start, end - start);
    // Matches the start of an entry, not the whole: "JPE" is accepted by the entry "JPEG", but
    // "JPEG" is not accepted by "JPG".
    if (entry.size() >= extension.size() &&
        std::equal(extension.begin(), extension.end(), entry.begin(), [](char a, char b) {
          // The casts matter because toupper is undefined for negative char values, which bytes of
          // non-ASCII names can be.
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return 1;
    start = end + 1;
  }
  return 0;
}

int32_t IsLoadableFile(const std::string& path, std::string_view openTypes, int32_t checkOtherTypes) {
  // The list is asked first because it needs only the name; the steps below open the file.
  if (IsOpenType(GetExtensionUpper(path), openTypes)) return 1;
  if (!checkOtherTypes) return 0;
  if (IsGifFile(path.c_str()) || IsIcoFile(path) || IsCurFile(path) || IsAniFile(path)) return 1;
  // For other pictures the headers are enough. A 32-bit BMP is read in full below, since ReadBmp32
  // can refuse one that the probe accepts, and Load would then show the placeholder.
  if (GetBmpBitCount(path) != 32) {
    PictureInfo info;
    return ProbePicture(path, &info) == kPictureOk && info.width > 0 && info.height > 0 ? 1 : 0;
  }
  PictureRecord pixels;
  return ReadBmp32(path, &pixels);
}

int32_t LoadItemImage(const std::string& path, int32_t noExifRotation, LoadedPicture* out) {
  FileSource src(path);
  return LoadFrom(src, noExifRotation, out);
}

int32_t LoadItemImageMemory(const uint8_t* data, size_t size, int32_t noExifRotation, LoadedPicture* out) {
  // Null data becomes a block of length 0, whatever size was passed, and the source still holds a
  // pointer that is not null.
  MemorySource src(data ? data : reinterpret_cast<const uint8_t*>(""), data ? size : 0);
  return LoadFrom(src, noExifRotation, out);
}

PictureRecord MakePlaceholder() {
  // A pale card with a grey frame and a dim red cross: a picture that is
  // there but could not be shown.
  constexpr int32_t kSide = kPlaceholderSide;
  PictureRecord p;
  p.bytes.reset(new (std::nothrow) uint8_t[size_t(kSide) * kSide * 4]);
  // Without memory the record comes back with no bytes, so even a placeholder may have no pixels
  // to show.
  if (!p.bytes) return p;
  p.width = p.height = kSide;
  uint32_t* px = p.pixels();
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      uint32_t c = 0xFFECECEC;
      // The distance to the nearest side: the pixel at x = 3, y = 50 has 3 and falls in the
      // 6-pixel frame.
      const int32_t edge = std::min({x, y, kSide - 1 - x, kSide - 1 - y});
      // The cross keeps 40 pixels from the sides. Its arms are the diagonals x = y and x + y =
      // kSide - 1, each taking the pixels less than 5 off the line.
      if (edge < 6)
        c = 0xFF9A9A9A;
      else if (edge >= 40 && (std::abs(x - y) < 5 || std::abs(x + y - (kSide - 1)) < 5))
        c = 0xFFB05050;
      px[size_t(y) * kSide + x] = c;
    }
  }
  return p;
}

// Goes straight to the general decoder: no Exif turn and no placeholder, and a failure gives the
// record as it was constructed.
PictureRecord LoadPixelsGdiplus(const std::string& path) {
  PictureRecord p;
  DecodedPicture decoded;
  if (DecodePicture(path, &decoded, CappedDecode()) != kPictureOk) return p;
  p.bytes = std::move(decoded.pixels);
  p.width = decoded.width;
  p.height = decoded.height;
  return p;
}

int32_t GetBmpBitCount(const std::string& path) {
  PictureInfo info;
  return ProbePicture(path, &info) == kPictureOk && info.kind == PictureKind::kBmp ? info.bitCount : -1;
}

int32_t ReadBmp32(const std::string& path, PictureRecord* out) {
  if (!out) return 0;
  *out = PictureRecord();
  // Only what the headers announce is read: the pixels, and room for the
  // headers, a colour table and a gap before the rows.
  PictureInfo info;
  if (ProbePicture(path, &info) != kPictureOk || info.kind != PictureKind::kBmp || info.width <= 0 ||
      info.height <= 0 || uint64_t(info.width) * uint64_t(info.height) > kLoadPixelCap)
    return 0;
  // The allowance is 16 MiB: a 100 x 100 picture reads at most 40000 + 16777216 bytes, however
  // long the file is. The pixel cap tested above keeps this sum in bounds.
  const size_t limit = size_t(info.width) * size_t(info.height) * 4 + (size_t(16) << 20);
  std::string bytes;
  if (!ReadFileHead(path, limit, &bytes)) return 0;
  return ReadBmp32Memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

int32_t ReadBmp32Memory(const uint8_t* data, size_t size, PictureRecord* out) {
  if (!out) return 0;
  // The result is emptied on this path too, so an old picture does not remain in it after a
  // failure.
  if (!data) {
    *out = PictureRecord();
    return 0;
  }
  return Bmp32FromDecoded(data, size, out);
}

}  // namespace qx::picture
