// TIFF through libtiff. The usual layouts (chunky 8- or 16-bit grey, RGB and
// palette, in strips) are read here so that alpha keeps its exact values;
// everything else goes through the library's RGBA reader. Written with LZW.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "common/picture_io/picture_internal.h"

namespace qx {

using namespace picture_detail;

namespace {

// A TIFF file in memory: read from given bytes, or written into a vector.
struct TiffStream {
  // Exactly one of data and out is set: data for reading, out for writing. The stream owns
  // neither, so both must outlive the TIFF handle opened on it.
  const uint8_t* data = nullptr;
  std::vector<uint8_t>* out = nullptr;
  uint64_t size = 0;
  // May lie beyond size after a seek: a read there gives 0 bytes, a write fills the gap with
  // zeros.
  uint64_t pos = 0;
};

tmsize_t StreamRead(thandle_t h, void* dst, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  // The pointer is fetched anew on each call, as a resize in StreamWrite can move the vector's
  // storage. The library can also read back what it has written.
  const uint8_t* base = s->out ? s->out->data() : s->data;
  if (n <= 0 || s->pos >= s->size) return 0;
  // A request across the end is cut short: with size 100 and pos 90, asking for 20 bytes yields
  // 10.
  const uint64_t k = std::min<uint64_t>(uint64_t(n), s->size - s->pos);
  std::memcpy(dst, base + s->pos, size_t(k));
  s->pos += k;
  return tmsize_t(k);
}

tmsize_t StreamWrite(thandle_t h, void* src, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  if (!s->out || n < 0) return -1;
  const uint64_t end = s->pos + uint64_t(n);
  // Grows only when the write passes the end. Going back to patch an earlier offset overwrites in
  // place and keeps what follows.
  if (end > s->out->size()) s->out->resize(size_t(end));
  std::memcpy(s->out->data() + s->pos, src, size_t(n));
  s->pos = end;
  s->size = std::max(s->size, end);
  return n;
}

toff_t StreamSeek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<TiffStream*>(h);
  // SEEK_SET, and any other value of whence, counts from 0.
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
  const uint64_t to = base + offset;
  // The offset is unsigned, so a step back arrives as a huge number and the sum wraps: pos 100
  // with offset 2^64 - 20 gives 80. A wrapped sum is therefore refused only when the offset is
  // below 2^63, a real forward step that overflowed.
  if (to < base && offset < (uint64_t(1) << 63)) return toff_t(-1);
  s->pos = to;
  return to;
}

// Nothing to release: the stream and its bytes belong to the caller.
int StreamClose(thandle_t) {
  return 0;
}
toff_t StreamSize(thandle_t h) {
  return static_cast<TiffStream*>(h)->size;
}
// 0 tells the library that mapping is unavailable, so it fetches everything through StreamRead.
int NoMap(thandle_t, void**, toff_t*) {
  return 0;
}
void NoUnmap(thandle_t, void*, toff_t) {}

// A non-zero result marks the message as handled, which keeps it from the library's global
// handlers and so off stderr.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Opens a handle on s, which must stay alive until the handle is closed. Opening for reading also
// loads the first directory, which the page functions below count on. Returns null on failure.
TIFF* OpenStream(TiffStream* s, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
  // No single allocation of the library beyond this (strips, tables).
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 30);
  TIFF* tif = TIFFClientOpenExt("picture", mode, s, StreamRead, StreamWrite, StreamSeek, StreamClose, StreamSize, NoMap,
                                NoUnmap, opts);
  // The library has copied the settings by now, so the options can go whether or not the open
  // succeeded.
  TIFFOpenOptionsFree(opts);
  return tif;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// kAssociated means the stored colours are already multiplied by alpha and must be divided back;
// kUnassociated means they are stored as they are.
enum class Alpha { kNone, kAssociated, kUnassociated };

// Rounds 16 bits to 8 and exactly undoes a widening by 257: 32896 (128 x 257) gives 33024 / 257 =
// 128, and 65535 gives 255.
inline uint8_t Un16(uint32_t v) {
  return static_cast<uint8_t>((v + 128) / 257);
}

// Un-premultiplies a colour value of the given depth's range by its alpha.
inline uint32_t Unpremultiply(uint32_t c, uint32_t a, uint32_t max) {
  // Fully transparent pixels have no colour to recover, and the division needs a non-zero alpha.
  if (a == 0) return 0;
  // Adding a / 2 rounds to nearest: c = 100, a = 128, max = 255 gives (25500 + 64) / 128 = 199. A
  // colour above its alpha would exceed the range, hence the clamp below.
  const uint64_t v = (uint64_t(c) * max + a / 2) / a;
  return v > max ? max : static_cast<uint32_t>(v);
}

// The own reader for chunky strips. Returns kPictureErrFormat when the layout
// is one it leaves to the library.
int32_t ReadChunky(TIFF* tif, uint32_t width, uint32_t height, DecodedPicture* out, const DecodeOptions& options) {
  // These are the starting values; the Defaulted getters below replace them with the file's tags
  // or the standard's defaults.
  uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  // Photometric has no default to fall back on, so a file without it is left to the library.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return kPictureErrFormat;
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return kPictureErrFormat;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  if (!grey && !rgb && !palette) return kPictureErrFormat;
  const uint32_t colours = rgb ? 3 : 1;
  if (spp < colours) return kPictureErrFormat;
  if (rgb ? (bps != 8 && bps != 16) : (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16))
    return kPictureErrFormat;
  // A 16-bit index would need 65536 entries, while map below holds 256.
  if (palette && bps == 16) return kPictureErrFormat;

  Alpha alpha = Alpha::kNone;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  // Only the first extra sample is considered. If it is described as neither kind of alpha, the
  // picture is treated as opaque and the sample is skipped through the spp stride.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && spp > colours) {
    if (extra[0] == EXTRASAMPLE_ASSOCALPHA) alpha = Alpha::kAssociated;
    if (extra[0] == EXTRASAMPLE_UNASSALPHA) alpha = Alpha::kUnassociated;
  } else if (spp > colours && !palette) {
    alpha = Alpha::kUnassociated;  // an extra sample nobody described: taken as alpha
  }
  if (alpha != Alpha::kNone && bps < 8) return kPictureErrFormat;

  uint16_t *mapR = nullptr, *mapG = nullptr, *mapB = nullptr;
  uint8_t map[256][3] = {};
  if (palette) {
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &mapR, &mapG, &mapB)) return kPictureErrData;
    const uint32_t entries = 1u << bps;
    // Colour maps are meant to hold 16-bit values, but some files store 8-bit ones. A single entry
    // above 255 proves the map wide; otherwise the values are taken as bytes, since scaling them
    // down would turn the picture almost black.
    bool wide = false;
    for (uint32_t i = 0; i < entries; ++i) wide = wide || mapR[i] > 255 || mapG[i] > 255 || mapB[i] > 255;
    for (uint32_t i = 0; i < entries; ++i) {
      // Stored in B, G, R order so that a pixel can be copied straight from the map.
      map[i][0] = wide ? Un16(mapB[i]) : static_cast<uint8_t>(mapB[i]);
      map[i][1] = wide ? Un16(mapG[i]) : static_cast<uint8_t>(mapG[i]);
      map[i][2] = wide ? Un16(mapR[i]) : static_cast<uint8_t>(mapR[i]);
    }
  }

  // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  const uint64_t lineBytes = (uint64_t(width) * spp * bps + 7) / 8;
  // If the library counts a different row size, the indexing below would not fit its data, so the
  // layout is handed over. This is the last such check before the picture is allocated.
  if (uint64_t(TIFFScanlineSize64(tif)) != lineBytes) return kPictureErrFormat;
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // A missing tag defaults to a huge number meaning one strip for all; clamping it keeps the
  // buffer to the real height, and excluding 0 keeps the strip loop moving.
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  int32_t r = AllocatePicture(out, width, height, options);
  if (r != kPictureOk) return r;
  const uint64_t stripBytes = lineBytes * rowsPerStrip;
  // The same 1 GiB limit that OpenStream sets for the library's own allocations.
  if (stripBytes > (uint64_t(1) << 30)) return kPictureErrTooLarge;
  std::unique_ptr<uint8_t[]> strip(new (std::nothrow) uint8_t[size_t(stripBytes)]);
  if (!strip) return kPictureErrMemory;

  // Largest sample value below 8 bits, also used as the bit mask: 1, 3 or 15 for depths 1, 2 and
  // 4.
  const uint32_t maxGrey = (1u << (bps < 16 ? bps : 8)) - 1;
  for (uint32_t y0 = 0; y0 < height; y0 += rowsPerStrip) {
    // The last strip may be shorter: height 100 with 64 rows per strip leaves 36.
    const uint32_t rows = std::min(rowsPerStrip, height - y0);
    const tmsize_t want = tmsize_t(lineBytes * rows);
    // Fewer bytes than wanted, or -1 for an error, fails the whole picture, so no row is built
    // from leftovers in the buffer.
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), strip.get(), want) < want) return kPictureErrData;
    for (uint32_t k = 0; k < rows; ++k) {
      const uint8_t* s = strip.get() + size_t(k) * lineBytes;
      uint8_t* d = out->pixels.get() + size_t(y0 + k) * width * 4;
      for (uint32_t x = 0; x < width; ++x, d += 4) {
        uint32_t c[4];  // colour samples and alpha at the file's depth
        const uint32_t max = bps == 16 ? 65535 : bps == 8 ? 255 : maxGrey;
        // Reads the colours and, directly after them, the alpha; further extra samples are stepped
        // over by spp.
        for (uint32_t i = 0; i < colours + (alpha != Alpha::kNone ? 1 : 0); ++i) {
          const uint64_t sample = uint64_t(x) * spp + i;
          if (bps == 16) {
            uint16_t v;
            // The library has already swapped the strip to the machine's byte order; memcpy avoids
            // an unaligned access.
            std::memcpy(&v, s + sample * 2, 2);
            c[i] = v;
          } else if (bps == 8) {
            c[i] = s[sample];
          } else {
            const uint64_t bit = sample * bps;
            // Samples are packed from the high bit down: at depth 2, sample 5 starts at bit 10, so
            // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            c[i] = (s[bit / 8] >> (8 - bps - bit % 8)) & maxGrey;
          }
        }
        // Taken out before the grey case below overwrites c[1], where a grey picture's alpha sits.
        // Without alpha it is max, which to8 turns into 255.
        uint32_t a = alpha != Alpha::kNone ? c[colours] : max;
        if (alpha == Alpha::kAssociated) {
          for (uint32_t i = 0; i < colours; ++i) c[i] = Unpremultiply(c[i], a, max);
        }
        if (palette) {
          std::memcpy(d, map[c[0] & 0xFF], 3);
          d[3] = 255;
          continue;
        }
        if (photometric == PHOTOMETRIC_MINISWHITE) c[0] = max - c[0];
        if (grey) c[1] = c[2] = c[0];
        const auto to8 = [&](uint32_t v) {
          // Small depths are stretched to the full range: 5 of 15 gives 5 x 255 / 15 = 85.
          return bps == 16 ? Un16(v) : bps == 8 ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v * 255 / max);
        };
        d[0] = to8(c[2]);
        d[1] = to8(c[1]);
        d[2] = to8(c[0]);
        d[3] = to8(a);
      }
    }
  }
  return kPictureOk;
}

// Everything else: the library's RGBA reader, in the stored row order, its
// premultiplied alpha undone.
int32_t ReadThroughLibrary(TIFF* tif, uint32_t width, uint32_t height, DecodedPicture* out,
                           const DecodeOptions& options) {
  char message[1024];
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&img, tif, 0, message)) return kPictureErrData;
  int32_t r = AllocatePicture(out, width, height, options);
  if (r != kPictureOk) {
    TIFFRGBAImageEnd(&img);
    return r;
  }
  img.req_orientation = img.orientation;  // keep the stored order
  // The library draws straight into the output, four bytes a pixel, and the loop below converts in
  // place without a second buffer.
  uint32_t* raster = reinterpret_cast<uint32_t*>(out->pixels.get());
  const int ok = TIFFRGBAImageGet(&img, raster, width, height);
  // Non-zero when the library treated the picture as having alpha, in which case its colours come
  // premultiplied.
  const bool hasAlpha = img.alpha != 0;
  TIFFRGBAImageEnd(&img);
  if (!ok) return kPictureErrData;
  // With the requested orientation the file's own, the rows come top-down
  // in the stored order, bytes R, G, B, A; turn them into B, G, R, A.
  uint8_t* p = out->pixels.get();
  for (size_t i = 0; i < out->Bytes(); i += 4) {
    const uint32_t a = p[i + 3];
    // Both are copied first because they trade places in the same bytes.
    uint32_t red = p[i], blue = p[i + 2];
    uint32_t green = p[i + 1];
    if (hasAlpha) {
      red = Unpremultiply(red, a, 255);
      green = Unpremultiply(green, a, 255);
      blue = Unpremultiply(blue, a, 255);
    }
    p[i] = static_cast<uint8_t>(blue);
    p[i + 1] = static_cast<uint8_t>(green);
    p[i + 2] = static_cast<uint8_t>(red);
  }
  return kPictureOk;
}

}  // namespace

namespace picture_detail {

int32_t DecodeTiffMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options) {
  return DecodeTiffPageMemory(data, size, 0, out, options);
}

int32_t ReadTiffMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out) {
  TiffStream s;
  s.data = data;
  s.size = size;
  TiffPtr tif(OpenStream(&s, "rm"));
  if (!tif) return kPictureErrData;
  uint32_t length = 0;
  const uint8_t* profile = nullptr;
  // The profile belongs to the library and dies with the handle, so it is copied. A file without
  // one still gives kPictureOk.
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &length, &profile) && profile && length > 0)
    out->icc.assign(profile, profile + length);
  return kPictureOk;
}

}  // namespace picture_detail

int32_t CountTiffPagesMemory(const uint8_t* data, size_t size) {
  // Opening already loads the first page, so the count starts at 1 and each further directory read
  // adds one, up to kMaxTiffPages. Bytes that do not open count as 0 pages.
  TiffStream s;
  s.data = data;
  s.size = size;
  TiffPtr tif(OpenStream(&s, "rm"));
  if (!tif) return 0;
  // The library stops at a directory that loops back.
  int32_t n = 1;
  while (n < kMaxTiffPages && TIFFReadDirectory(tif.get())) ++n;
  return n;
}

int32_t DecodeTiffPageMemory(const uint8_t* data, size_t size, int32_t page, DecodedPicture* out,
                             const DecodeOptions& options) {
  // Checked before the cast to tdir_t below, so the page number cannot be changed by it.
  if (!out || !data || page < 0 || page >= kMaxTiffPages) return kPictureErrArgument;
  *out = DecodedPicture();
  TiffStream s;
  s.data = data;
  s.size = size;
  TiffPtr tif(OpenStream(&s, "rm"));
  if (!tif) return kPictureErrData;
  // Page 0 is already current after opening.
  if (page > 0 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page))) return kPictureErrData;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return kPictureErrData;
  if (width == 0 || height == 0) return kPictureErrData;
  // Multiplied in 64 bits: 70000 x 70000 would overflow 32. Both readers rely on this test coming
  // before their work.
  if (uint64_t(width) * height > options.maxPixels) return kPictureErrTooLarge;
  int32_t r = ReadChunky(tif.get(), width, height, out, options);
  // kPictureErrFormat here means "not my layout", not a failure. Any other error is final and is
  // not tried again through the library.
  if (r == kPictureErrFormat) r = ReadThroughLibrary(tif.get(), width, height, out, options);
  if (r != kPictureOk) {
    *out = DecodedPicture();
    return r;
  }
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // The pixels stay in stored order, and the caller gets the orientation to apply. Values outside
  // 1 to 8 are ignored.
  if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
    out->orientation = orientation;
  return r;
}

namespace {

// Writes one page with the header fields set by setup and the rows that
// fill(y, row) produces, LZW-compressed.
template <typename Setup, typename Fill>
int32_t WriteTiffPage(TIFF* t, int32_t width, int32_t height, uint16_t samples, Setup setup, Fill fill) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Runs after depth and sample count are set: the library checks extra samples against the count
  // and takes the colour map's length from the depth.
  setup(t);
  // The suggested strip size depends on the row size, so it comes after the fields that determine
  // it.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t(width) * samples]);
  if (!row) return kPictureErrMemory;
  for (int32_t y = 0; y < height; ++y) {
    // One buffer serves all rows, so fill must write every byte of it.
    fill(y, row.get());
    if (TIFFWriteScanline(t, row.get(), uint32_t(y), 0) < 0) return kPictureErrMemory;
  }
  // Completes this page and leaves the handle ready for the next.
  return TIFFWriteDirectory(t) ? kPictureOk : kPictureErrMemory;
}

// A page of 32-bit pixels as RGB or RGBA.
int32_t WritePixelsPage(TIFF* t, const PixelsView& picture, bool alpha, const PictureMetadata* metadata) {
  const uint16_t samples = alpha ? 4 : 3;
  return WriteTiffPage(
      t, picture.width, picture.height, samples,
      [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        if (alpha) {
          // Colours are written unmultiplied, so ReadChunky returns them with their exact values.
          const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
          TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
        }
        if (metadata && !metadata->icc.empty() && metadata->icc.size() <= UINT32_MAX)
          TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(metadata->icc.size()), metadata->icc.data());
      },
      [&](int32_t y, uint8_t* d) {
        const uint8_t* s = ViewRow(picture, y);
        for (int32_t x = 0; x < picture.width; ++x, s += 4, d += samples) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          if (alpha) d[3] = s[3];
        }
      });
}

// Further pages have no colour setting of their own: one pixel with alpha below 255 makes the page
// RGBA, otherwise RGB saves a quarter of the raw size.
bool HasTransparency(const PixelsView& picture) {
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = ViewRow(picture, y);
    for (int32_t x = 0; x < picture.width; ++x)
      if (row[4 * x + 3] != 0xFF) return true;
  }
  return false;
}

// A file of the first page that writeFirst writes and the further pages.
template <typename First>
int32_t WriteTiffFile(std::vector<uint8_t>* out, const std::vector<PixelsView>& morePages, First writeFirst) {
  // Checked before out is cleared, so a bad page leaves the caller's vector untouched.
  for (const PixelsView& page : morePages)
    if (!ValidView(page)) return kPictureErrArgument;
  out->clear();
  TiffStream s;
  s.out = out;
  {
    // The inner scope closes the handle before the size is used, so that anything written on
    // closing is included.
    TiffPtr tif(OpenStream(&s, "wm"));
    if (!tif) return kPictureErrMemory;
    int32_t r = writeFirst(tif.get());
    // Stops at the first page that fails. Further pages carry no metadata.
    for (size_t i = 0; r == kPictureOk && i < morePages.size(); ++i)
      r = WritePixelsPage(tif.get(), morePages[i], HasTransparency(morePages[i]), nullptr);
    if (r != kPictureOk) return r;
  }
  out->resize(size_t(s.size));
  return kPictureOk;
}

}  // namespace

int32_t EncodeTiff(const PixelsView& picture, TiffColor color, std::vector<uint8_t>* out,
                   const PictureMetadata* metadata, const std::vector<PixelsView>& morePages) {
  if (!out || !ValidView(picture)) return kPictureErrArgument;
  return WriteTiffFile(out, morePages,
                       [&](TIFF* t) { return WritePixelsPage(t, picture, color == TiffColor::kRgba, metadata); });
}

int32_t EncodeTiff(const IndexedView& picture, std::vector<uint8_t>* out, const PictureMetadata* metadata,
                   const std::vector<PixelsView>& morePages) {
  if (!out || !ValidIndexed(picture)) return kPictureErrArgument;
  // All 256 entries are zeroed because the library reads a full map at 8 bits, even when the
  // palette is shorter.
  uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
  for (int32_t i = 0; i < picture.paletteCount; ++i) {
    // Widens 8 bits to 16: 0x80 becomes 0x8080. Any non-zero value thus exceeds 255, so ReadChunky
    // sees a wide map and gets the same byte back.
    red[i] = static_cast<uint16_t>(((picture.palette[i] >> 16) & 0xFF) * 257);
    green[i] = static_cast<uint16_t>(((picture.palette[i] >> 8) & 0xFF) * 257);
    blue[i] = static_cast<uint16_t>((picture.palette[i] & 0xFF) * 257);
  }
  return WriteTiffFile(out, morePages, [&](TIFF* t) {
    return WriteTiffPage(
        t, picture.width, picture.height, 1,
        [&](TIFF* tif) {
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
          TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
          if (metadata && !metadata->icc.empty() && metadata->icc.size() <= UINT32_MAX)
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(metadata->icc.size()), metadata->icc.data());
        },
        [&](int32_t y, uint8_t* d) { std::memcpy(d, IndexedRow(picture, y), size_t(picture.width)); });
  });
}

int32_t SaveTiff(const std::string& path, const PixelsView& picture, TiffColor color, const PictureMetadata* metadata,
                 const std::vector<PixelsView>& morePages) {
  std::vector<uint8_t> bytes;
  // The encoder's result goes along with the bytes, leaving WriteWhole to deal with a failed
  // encoding.
  return WriteWhole(path, EncodeTiff(picture, color, &bytes, metadata, morePages), bytes);
}

int32_t SaveTiff(const std::string& path, const IndexedView& picture, const PictureMetadata* metadata,
                 const std::vector<PixelsView>& morePages) {
  std::vector<uint8_t> bytes;
  return WriteWhole(path, EncodeTiff(picture, &bytes, metadata, morePages), bytes);
}

}  // namespace qx
