// Probing and the dispatch of decoding by the data's signature; GIF pictures
// through the suite's GIF module; the helpers of the encoders.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/picture_io/picture_internal.h"
#include "engine/gif/gif_codec.h"
#include "platform/file.h"

namespace qx {

using namespace picture_detail;

namespace picture_detail {
// Identifies a picture by its first bytes, reads its size and depth from the headers alone, and
// passes the data to the decoder for that format. Probing runs over a ByteSource, so memory and
// files share the same parsers and a file is read only where the headers lie. The decode functions
// probe first and compare the pixel count with the limit before a decoder runs. The file variants
// mostly load the whole file and call the memory variants, while JPEG is decoded straight from the
// stream. The helpers for checking indexed pictures and writing encoded bytes serve the encoders.
int32_t ProbeBmpMemory(const uint8_t* data, size_t size, PictureInfo* info);
}

namespace {

PictureKind KindOf(const uint8_t* d, size_t n) {
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return PictureKind::kBmp;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return PictureKind::kJpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1A\n", 8) == 0) return PictureKind::kPng;
  // Both byte orders are tried, each with the classic version 42 ('*') and the BigTIFF version 43
  // ('+').
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
                 std::memcmp(d, "II+\0", 4) == 0 || std::memcmp(d, "MM\0+", 4) == 0))
    return PictureKind::kTiff;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return PictureKind::kGif;
  return PictureKind::kUnknown;
}

// Random access to the bytes being probed: a file is read only as far as the
// headers go.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to n bytes at offset; returns how many there were.
  virtual size_t Read(uint64_t offset, uint8_t* dst, size_t n) = 0;
  // For fixed-size fields a short read is as bad as none, and dst may then be partly filled.
  bool ReadAll(uint64_t offset, uint8_t* dst, size_t n) { return Read(offset, dst, n) == n; }
};

// Holds the caller's pointer without owning it, so the data must outlive the source.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint64_t offset, uint8_t* dst, size_t n) override {
    if (offset >= size_) return 0;
    // The subtraction cannot wrap because the offset is below size_ here. A read across the end is
    // shortened: 64 bytes asked at offset 0 of 20 give 20.
    const size_t k = std::min<uint64_t>(n, size_ - offset);
    std::memcpy(dst, data_ + offset, k);
    return k;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Borrows the stream: ProbePicture opens it and closes it after the probe.
class FileSource : public ByteSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  size_t Read(uint64_t offset, uint8_t* dst, size_t n) override {
    // Offsets come from the picture itself and can be any 64-bit value, so those that would turn
    // negative as off_t are refused. Seeking past the end may succeed, and the read then returns
    // 0.
    if (offset > uint64_t(INT64_MAX) || fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return std::fread(dst, 1, n, f_);
  }

 private:
  std::FILE* f_;
};

// Walks the marker segments until a frame header gives the size. It starts at 2, behind the start
// marker that KindOf has matched, and the loop count bounds the work on data made of endless small
// segments or fill bytes.
int32_t ProbeJpeg(ByteSource& src, PictureInfo* info) {
  uint64_t pos = 2;
  for (int guard = 0; guard < 100000; ++guard) {
    uint8_t m[2];
    if (!src.ReadAll(pos, m, 2)) return kPictureErrData;
    if (m[0] != 0xFF) return kPictureErrData;
    if (m[1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    const uint8_t marker = m[1];
    pos += 2;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return kPictureErrData;  // no frame header before the scan
    uint8_t len[2];
    if (!src.ReadAll(pos, len, 2)) return kPictureErrData;
    const uint16_t length = Be16(len);
    // The length includes its own two bytes, so a smaller value is invalid.
    if (length < 2) return kPictureErrData;
    // The frame headers are C0 to CF without C4, C8 and CC, which mark Huffman tables, a reserved
    // code and arithmetic coding conditions.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      uint8_t f[6];
      // The six bytes are the sample precision, height, width and component count. Length 8 is the
      // two length bytes plus these six.
      if (length < 8 || !src.ReadAll(pos + 2, f, 6)) return kPictureErrData;
      info->kind = PictureKind::kJpeg;
      info->height = Be16(f + 1);
      info->width = Be16(f + 3);
      // Counts 8 bits per component whatever the precision says, so three components give 24.
      info->bitCount = 8 * f[5];
      return kPictureOk;
    }
    // pos is at the length field, so adding the length lands on the next marker: a segment at 2
    // with length 16 goes to 4 + 16 = 20.
    pos += length;
  }
  return kPictureErrData;
}

int32_t ProbePng(ByteSource& src, PictureInfo* info) {
  // The 29 bytes are the signature (8), the chunk's length and name (4 each) and the 13 bytes of
  // IHDR, which must be the first chunk.
  uint8_t h[29];
  if (!src.ReadAll(0, h, sizeof(h)) || Be32(h + 8) != 13 || std::memcmp(h + 12, "IHDR", 4) != 0) return kPictureErrData;
  const uint32_t w = Be32(h + 16), ht = Be32(h + 20);
  if (w > INT32_MAX || ht > INT32_MAX) return kPictureErrData;
  // Channels by colour type, with 0 for the undefined types 1 and 5. Type 6 at depth 8 gives 4 * 8
  // = 32 bits, while a palette picture at depth 4 gives 4.
  static const int32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint8_t type = h[25];
  if (type > 6 || kChannels[type] == 0) return kPictureErrData;
  info->kind = PictureKind::kPng;
  info->width = static_cast<int32_t>(w);
  info->height = static_cast<int32_t>(ht);
  info->bitCount = h[24] * kChannels[type];
  return kPictureOk;
}

// Reads the first directory only, so a file with several pages is described by its first one.
int32_t ProbeTiff(ByteSource& src, PictureInfo* info) {
  uint8_t h[16];
  if (!src.ReadAll(0, h, 8)) return kPictureErrData;
  // The first letter gives the byte order of every later number, so all of them must go through
  // the three lambdas.
  const bool le = h[0] == 'I';
  const auto u16 = [le](const uint8_t* p) { return le ? Le16(p) : Be16(p); };
  const auto u32 = [le](const uint8_t* p) { return le ? Le32(p) : Be32(p); };
  const auto u64 = [&](const uint8_t* p) {
    return le ? (uint64_t(Le32(p + 4)) << 32 | Le32(p)) : (uint64_t(Be32(p)) << 32 | Be32(p + 4));
  };
  const bool big = u16(h + 2) == 43;
  uint64_t ifd = 0;
  if (big) {
    if (!src.ReadAll(0, h, 16) || u16(h + 4) != 8) return kPictureErrData;
    ifd = u64(h + 8);
  } else {
    ifd = u32(h + 4);
  }
  uint8_t c[8];
  if (!src.ReadAll(ifd, c, big ? 8 : 2)) return kPictureErrData;
  const uint64_t count = big ? u64(c) : u16(c);
  // A classic entry is tag 2, type 2, count 4 and value 4 bytes; in BigTIFF the count and the
  // value take 8 each, which gives 20 bytes with the value at 12.
  const size_t entrySize = big ? 20 : 12;
  const size_t valueOffset = big ? 12 : 8;
  const uint64_t first = ifd + (big ? 8 : 2);
  // Width and height start at -1 to show that they are missing, which is an error below. Bits per
  // sample and samples per pixel default to 1, as TIFF defines.
  int64_t width = -1, height = -1, bps = 1, spp = 1;
  for (uint64_t i = 0; i < count && i < 4096; ++i) {
    uint8_t e[20];
    if (!src.ReadAll(first + i * entrySize, e, entrySize)) return kPictureErrData;
    const uint16_t tag = u16(e), type = u16(e + 2);
    const uint64_t n = big ? u64(e + 4) : u32(e + 4);
    if (tag != 256 && tag != 257 && tag != 258 && tag != 277) continue;
    if (n == 0 || (type != 3 && type != 4 && type != 16)) continue;
    // The first value: inline, or at the offset the entry gives.
    const size_t unit = type == 3 ? 2 : type == 4 ? 4 : 8;
    const size_t inlineBytes = big ? 8 : 4;
    uint8_t v[8];
    // Values that do not fit the entry lie elsewhere, and the entry then holds their offset. An
    // RGB picture with three 16-bit sample sizes needs 6 bytes, more than the 4 of a classic
    // entry, so its first value is read through the offset.
    if (unit * n <= inlineBytes) {
      std::memcpy(v, e + valueOffset, unit);
    } else {
      const uint64_t at = big ? u64(e + valueOffset) : u32(e + valueOffset);
      if (!src.ReadAll(at, v, unit)) return kPictureErrData;
    }
    const uint64_t value = type == 3 ? u16(v) : type == 4 ? u32(v) : u64(v);
    if (value > INT32_MAX) return kPictureErrData;
    if (tag == 256) width = int64_t(value);
    if (tag == 257) height = int64_t(value);
    if (tag == 258) bps = int64_t(value);
    if (tag == 277) spp = int64_t(value);
  }
  if (width < 0 || height < 0) return kPictureErrData;
  info->kind = PictureKind::kTiff;
  info->width = static_cast<int32_t>(width);
  info->height = static_cast<int32_t>(height);
  // Both factors are at most INT32_MAX, so the 64-bit product cannot overflow and is then clamped
  // to fit.
  info->bitCount = static_cast<int32_t>(std::min<int64_t>(bps * spp, INT32_MAX));
  return kPictureOk;
}

int32_t Probe(ByteSource& src, PictureInfo* info) {
  uint8_t head[64] = {};
  const size_t n = src.Read(0, head, sizeof(head));
  *info = PictureInfo();
  switch (KindOf(head, n)) {
    case PictureKind::kBmp: {
      // The headers and masks of a BMP fit in its first 14 + 124 + 16 bytes.
      uint8_t b[14 + 124 + 16];
      // The number of bytes actually read is passed on, so a file cut off inside its headers is
      // refused by the parser's own size checks.
      return ProbeBmpMemory(b, src.Read(0, b, sizeof(b)), info);
    }
    case PictureKind::kJpeg: return ProbeJpeg(src, info);
    case PictureKind::kPng: return ProbePng(src, info);
    case PictureKind::kTiff: return ProbeTiff(src, info);
    case PictureKind::kGif:
      // The screen size ends at byte 10, while KindOf needs just 6 bytes for the signature.
      if (n < 10) return kPictureErrData;
      info->kind = PictureKind::kGif;
      info->width = Le16(head + 6);
      info->height = Le16(head + 8);
      info->bitCount = 8;
      return kPictureOk;
    default: return kPictureErrFormat;
  }
}

// Reads a whole file; files beyond what memory can hold are refused.
int32_t ReadWholeFile(const std::string& path, std::unique_ptr<uint8_t[]>* data, size_t* size) {
  std::FILE* f = qx::OpenRegularFileStream(path);
  if (!f) return kPictureErrOpen;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return kPictureErrOpen;
  }
  if (uint64_t(st.st_size) > uint64_t(SIZE_MAX / 2)) {
    std::fclose(f);
    return kPictureErrTooLarge;
  }
  const size_t want = static_cast<size_t>(st.st_size);
  // An empty file gets a one-byte buffer with size 0. It then fails for having no known signature,
  // not as a bad argument.
  data->reset(new (std::nothrow) uint8_t[want ? want : 1]);
  if (!*data) {
    std::fclose(f);
    return kPictureErrMemory;
  }
  *size = std::fread(data->get(), 1, want, f);
  // A file that shrank after fstat is no error here: size holds what was read, and the decoders
  // judge it. Only a stream error fails.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? kPictureErrOpen : kPictureOk;
}

}  // namespace

namespace picture_detail {

int32_t DecodeGifMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options) {
  if (size < 10) return kPictureErrData;
  // The screen size is checked before the codec allocates its canvas.
  const uint64_t screen = uint64_t(Le16(data + 6)) * Le16(data + 8);
  if (screen > options.maxPixels) return kPictureErrTooLarge;
  auto gif = std::make_unique<CGifCodec>();
  gif->logEnabled = 0;
  if (gif->ReadMemory(data, size) != 0 || gif->frameCount < 1) return kPictureErrData;
  int32_t r = AllocatePicture(out, gif->screenWidth, gif->screenHeight, options);
  if (r != kPictureOk) return r;
  int32_t hasAlpha = 0;
  // Composes the first frame alone, straight into the picture's 4-byte pixels.
  if (!gif->ComposeFrame(0, reinterpret_cast<uint32_t*>(out->pixels.get()), &hasAlpha)) return kPictureErrData;
  return kPictureOk;
}

// Checks the indices pixel by pixel, so its cost grows with the picture. The cheap checks must
// come first, since the loop reads through the pointers and the stride.
bool ValidIndexed(const IndexedView& v) {
  if (!v.indices || !v.palette || v.width <= 0 || v.height <= 0 || v.paletteCount < 1 || v.paletteCount > 256)
    return false;
  if (v.stride != 0 && v.stride < v.width) return false;
  for (int32_t y = 0; y < v.height; ++y) {
    const uint8_t* row = IndexedRow(v, y);
    for (int32_t x = 0; x < v.width; ++x) {
      if (row[x] >= v.paletteCount) return false;
    }
  }
  return true;
}

// Takes the encoder's result so that a failed encoding is returned unchanged and the file at path
// is not touched.
int32_t WriteWhole(const std::string& path, int32_t encodeResult, const std::vector<uint8_t>& bytes) {
  if (encodeResult != kPictureOk) return encodeResult;
  return ReplaceFile(path, bytes.data(), bytes.size()) ? kPictureOk : kPictureErrWrite;
}

}  // namespace picture_detail

int32_t ProbePictureMemory(const uint8_t* data, size_t size, PictureInfo* info) {
  if (!data || !info) return kPictureErrArgument;
  MemorySource src(data, size);
  return Probe(src, info);
}

int32_t ProbePicture(const std::string& path, PictureInfo* info) {
  if (!info) return kPictureErrArgument;
  std::FILE* f = qx::OpenRegularFileStream(path);
  if (!f) return kPictureErrOpen;
  FileSource src(f);
  const int32_t r = Probe(src, info);
  std::fclose(f);
  return r;
}

int32_t DecodePictureMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options) {
  if (!data || !out) return kPictureErrArgument;
  *out = DecodedPicture();
  PictureInfo info;
  int32_t r = ProbePictureMemory(data, size, &info);
  if (r != kPictureOk) return r;
  // The probes for JPEG, PNG, TIFF and GIF can report a side of 0, which is refused here before a
  // decoder runs.
  if (info.width <= 0 || info.height <= 0) return kPictureErrData;
  // Each side fits 31 bits, so the product cannot overflow 64 bits. The test rests on the headers
  // alone and spares the decoder a picture over the limit.
  if (uint64_t(info.width) * uint64_t(info.height) > options.maxPixels) return kPictureErrTooLarge;
  switch (info.kind) {
    case PictureKind::kBmp: r = DecodeBmpMemory(data, size, out, options); break;
    case PictureKind::kJpeg: r = DecodeJpegMemory(data, size, out, options); break;
    case PictureKind::kPng: r = DecodePngMemory(data, size, out, options); break;
    case PictureKind::kTiff: r = DecodeTiffMemory(data, size, out, options); break;
    case PictureKind::kGif: r = DecodeGifMemory(data, size, out, options); break;
    default: r = kPictureErrFormat;
  }
  if (r != kPictureOk) {
    *out = DecodedPicture();
    return r;
  }
  // A decoder that filled the info itself, as the BMP one does with its row order and header size,
  // keeps it. Otherwise the probe's values are used.
  if (out->info.kind == PictureKind::kUnknown) out->info = info;
  return kPictureOk;
}

int32_t DecodePicture(const std::string& path, DecodedPicture* out, const DecodeOptions& options) {
  if (!out) return kPictureErrArgument;
  *out = DecodedPicture();
  // Only a file whose headers name a picture of an allowed size is read whole.
  PictureInfo info;
  int32_t r = ProbePicture(path, &info);
  if (r != kPictureOk) return r;
  if (uint64_t(info.width) * uint64_t(info.height) > options.maxPixels) return kPictureErrTooLarge;
  // A JPEG with a side of 0 skips this path and is refused by DecodePictureMemory below.
  if (info.kind == PictureKind::kJpeg && info.width > 0 && info.height > 0) {
    // Read as it decodes: no copy of the whole file first.
    std::FILE* f = qx::OpenRegularFileStream(path);
    if (!f) return kPictureErrOpen;
    r = DecodeJpegFile(f, out, options);
    std::fclose(f);
    if (r != kPictureOk) {
      *out = DecodedPicture();
      return r;
    }
    if (out->info.kind == PictureKind::kUnknown) out->info = info;
    return kPictureOk;
  }
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  r = ReadWholeFile(path, &data, &size);
  if (r != kPictureOk) return r;
  // The loaded bytes are probed again there, so the choice of decoder and the size limit follow
  // the data really decoded, even if the file changed since the first probe.
  return DecodePictureMemory(data.get(), size, out, options);
}

int32_t ReadPictureMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out) {
  if (!data || !out) return kPictureErrArgument;
  *out = PictureMetadata();
  PictureInfo info;
  int32_t r = ProbePictureMemory(data, size, &info);
  if (r != kPictureOk) return r;
  switch (info.kind) {
    case PictureKind::kJpeg: r = ReadJpegMetadataMemory(data, size, out); break;
    case PictureKind::kPng: r = ReadPngMetadataMemory(data, size, out); break;
    case PictureKind::kTiff: r = ReadTiffMetadataMemory(data, size, out); break;
    default: return kPictureOk;  // nothing kept of the other kinds
  }
  // A damaged block gives nothing rather than a part.
  if (r != kPictureOk) *out = PictureMetadata();
  // A damaged block thus still counts as success with empty metadata. An unknown format or a
  // failed probe has already returned its error above.
  return kPictureOk;
}

int32_t ReadPictureMetadata(const std::string& path, PictureMetadata* out) {
  if (!out) return kPictureErrArgument;
  *out = PictureMetadata();
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  const int32_t r = ReadWholeFile(path, &data, &size);
  if (r != kPictureOk) return r;
  return ReadPictureMetadataMemory(data.get(), size, out);
}

int32_t CountTiffPages(const std::string& path) {
  PictureInfo info;
  // Every failure counts as 0 pages, and a file that is not a TIFF is turned away before it is
  // read whole.
  if (ProbePicture(path, &info) != kPictureOk || info.kind != PictureKind::kTiff) return 0;
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  if (ReadWholeFile(path, &data, &size) != kPictureOk) return 0;
  return CountTiffPagesMemory(data.get(), size);
}

int32_t DecodeTiffPage(const std::string& path, int32_t page, DecodedPicture* out, const DecodeOptions& options) {
  if (!out) return kPictureErrArgument;
  *out = DecodedPicture();
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  const int32_t r = ReadWholeFile(path, &data, &size);
  if (r != kPictureOk) return r;
  return DecodeTiffPageMemory(data.get(), size, page, out, options);
}

}  // namespace qx
