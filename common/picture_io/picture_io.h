// Picture files: probing, decoding and encoding of BMP, JPEG, PNG, TIFF and
// GIF, in place of the platform's picture codecs.
//
// Decoded pictures are 32-bit pixels, bytes B, G, R, A with straight
// (unassociated) alpha, rows top-down, no padding. Everything read from a file
// or from memory is bounds-checked: sizes from headers are checked against a
// pixel cap before anything is allocated, a failed allocation is a failure,
// and no read passes the data given. Files are written whole through
// ReplaceFile: a failed write leaves the old file and no temporary one.
//
// Functions return 1 on success or a negative code (kPicture*), never throw,
// and keep no state: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx {

// Results.
inline constexpr int32_t kPictureOk = 1;
inline constexpr int32_t kPictureErrOpen = -1;      // the file cannot be opened or read
inline constexpr int32_t kPictureErrFormat = -2;    // not a kind of picture read here
inline constexpr int32_t kPictureErrData = -3;      // damaged, truncated or unsupported data
inline constexpr int32_t kPictureErrTooLarge = -4;  // above the pixel cap or the format's limits
inline constexpr int32_t kPictureErrMemory = -5;    // an allocation failed
inline constexpr int32_t kPictureErrWrite = -6;     // the file cannot be written
inline constexpr int32_t kPictureErrArgument = -7;  // a bad size, quality, palette or option

// Decoding refuses pictures of more pixels than this unless told otherwise
// (2^28 pixels: 1 GiB of 32-bit pixels).
inline constexpr uint64_t kDefaultPixelCap = uint64_t{1} << 28;

enum class PictureKind : int32_t { kUnknown = 0, kBmp, kJpeg, kPng, kTiff, kGif };

// BMP compression codes.
inline constexpr int32_t kBiRgb = 0;
inline constexpr int32_t kBiRle8 = 1;
inline constexpr int32_t kBiRle4 = 2;
inline constexpr int32_t kBiBitfields = 3;
inline constexpr int32_t kBiAlphaBitfields = 6;

// What the headers say, read without decoding any pixels.
struct PictureInfo {
  PictureKind kind = PictureKind::kUnknown;
  int32_t width = 0;
  int32_t height = 0;
  // Bits per pixel as stored: BMP's bit count, PNG's depth x channels,
  // JPEG's 8 x components, TIFF's bits x samples, 8 for GIF.
  int32_t bitCount = 0;
  // BMP only: info header size, compression, rows stored top-down.
  int32_t bmpHeaderSize = 0;
  int32_t bmpCompression = 0;
  bool topDown = false;
};

// A decoded picture (see the layout above).
struct DecodedPicture {
  std::unique_ptr<uint8_t[]> pixels;
  int32_t width = 0;
  int32_t height = 0;
  PictureInfo info;
  // A TIFF page's orientation tag (1 when it has none): its rows are as
  // stored, not turned by it.
  int32_t orientation = 1;
  size_t Bytes() const { return size_t(width) * size_t(height) * 4; }
};

struct DecodeOptions {
  uint64_t maxPixels = kDefaultPixelCap;
};

// Kind and size from the headers alone. A file is read only as far as its
// headers go.
int32_t ProbePicture(const std::string& path, PictureInfo* info);
int32_t ProbePictureMemory(const uint8_t* data, size_t size, PictureInfo* info);

// Decodes a whole picture file or image of one: JPEG (grey, progressive,
// CMYK/YCCK with the inverted form its APP14 marker announces), PNG (every
// type and depth, tRNS as alpha, 16 bits rounded to 8), BMP (1 to 32 bits,
// BI_RGB, BI_BITFIELDS, RLE4/8, 12- to 124-byte headers, both row orders; a
// 32-bit BI_RGB picture takes its fourth byte as alpha unless all of them are
// 0), TIFF (the first directory in its stored row order, associated alpha
// un-premultiplied) and GIF (the first frame composed on its screen).
int32_t DecodePicture(const std::string& path, DecodedPicture* out, const DecodeOptions& options = {});
int32_t DecodePictureMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options = {});

// A DIB in memory, without a file header: the info header, its masks and
// palette, then the rows. rows > 0 decodes that many rows (an icon entry
// gives height / 2: its colour rows come first in the stored order); 0 takes
// the header's height.
int32_t DecodeDib(const uint8_t* data, size_t size, int32_t rows, DecodedPicture* out,
                  const DecodeOptions& options = {});

// The 14-byte file header of a BMP image in memory (a file, or image/bmp data
// from the clipboard): checks "BM" and gives where the DIB starts (14) and
// where its pixels start (0 when the offset field is 0 or points outside the
// data). Only these 14 bytes are read; the DIB is the caller's to check.
struct BmpFileHeader {
  size_t dibOffset = 14;
  size_t pixelOffset = 0;
};
int32_t ReadBmpFileHeader(const uint8_t* data, size_t size, BmpFileHeader* header);

// ---- What a rewrite keeps ------------------------------------------------------

// A picture file's data besides its pixels that a program writing the
// picture again keeps.
struct PictureMetadata {
  std::vector<uint8_t> exif;  // the Exif block: a TIFF structure ("II*\0" or "MM\0*" first)
  std::vector<uint8_t> icc;   // the colour profile
  bool Empty() const { return exif.empty() && icc.empty(); }
};

// The Exif block and colour profile of a JPEG (the first APP1 "Exif" block,
// the APP2 "ICC_PROFILE" chunks in their order), a PNG (eXIf, iCCP) or a
// TIFF (its first page's profile). kPictureOk with what was found, which may
// be nothing; kPictureErrOpen, kPictureErrFormat for another kind.
int32_t ReadPictureMetadata(const std::string& path, PictureMetadata* out);
int32_t ReadPictureMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out);

// TIFF files of several pages (directories; at most kMaxTiffPages are
// counted). The count is 0 for a file that is not a TIFF that opens.
inline constexpr int32_t kMaxTiffPages = 65536;
int32_t CountTiffPages(const std::string& path);
int32_t CountTiffPagesMemory(const uint8_t* data, size_t size);
// One page (0 = the first), decoded as DecodePicture decodes the first.
int32_t DecodeTiffPage(const std::string& path, int32_t page, DecodedPicture* out, const DecodeOptions& options = {});
int32_t DecodeTiffPageMemory(const uint8_t* data, size_t size, int32_t page, DecodedPicture* out,
                             const DecodeOptions& options = {});

// ---- Encoding ---------------------------------------------------------------

// 32-bit pixels to encode: bytes B, G, R, A; stride 0 means width x 4.
// bottomUp: the first row in memory is the picture's bottom row.
struct PixelsView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  bool bottomUp = false;
  int32_t stride = 0;
};

// 8-bit palette indices with their palette (entries 0x00RRGGBB, that is bytes
// B, G, R, 0 in memory, as a DIB's colour table holds them). Every index must
// be below paletteCount (1..256).
struct IndexedView {
  const uint8_t* indices = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  bool bottomUp = false;
  int32_t stride = 0;  // 0 means width
  const uint32_t* palette = nullptr;
  int32_t paletteCount = 0;
};

// The JPEG, PNG and TIFF writers store the metadata given (none: nothing):
// JPEG the Exif block as APP1 (when it fits one segment) and the profile as
// APP2 chunks, PNG as eXIf and iCCP, TIFF the profile.

// JPEG, 24-bit YCbCr 4:2:0 at a quality of 1..100 (0 is taken as 1); alpha is
// dropped.
int32_t EncodeJpeg(const PixelsView& picture, int32_t quality, std::vector<uint8_t>* out,
                   const PictureMetadata* metadata = nullptr);
int32_t SaveJpeg(const std::string& path, const PixelsView& picture, int32_t quality,
                 const PictureMetadata* metadata = nullptr);

// PNG as 8-bit RGB (alpha dropped) or RGBA, or 8-bit palette.
// kRgb16 and kRgba16 write 16 bits a sample, each byte v as v x 257.
enum class PngColor : int32_t { kRgb, kRgba, kRgb16, kRgba16 };
int32_t EncodePng(const PixelsView& picture, PngColor color, std::vector<uint8_t>* out,
                  const PictureMetadata* metadata = nullptr);
int32_t SavePng(const std::string& path, const PixelsView& picture, PngColor color,
                const PictureMetadata* metadata = nullptr);
int32_t EncodePng(const IndexedView& picture, std::vector<uint8_t>* out, const PictureMetadata* metadata = nullptr);
int32_t SavePng(const std::string& path, const IndexedView& picture, const PictureMetadata* metadata = nullptr);

// BMP of 24 or 32 bits (8 bits from an IndexedView), rows top-down or
// bottom-up, with a 40-, 108- or 124-byte info header. 32 bits with a 40-byte
// header is BI_RGB with the alpha bytes as they are; with 108 or 124 bytes it
// is BI_BITFIELDS with the masks A 0xFF000000, R 0x00FF0000, G 0x0000FF00,
// B 0x000000FF. fileHeader false gives a DIB (no 14-byte file header).
struct BmpOptions {
  int32_t bitCount = 24;  // 24 or 32 (ignored for indexed pictures)
  int32_t headerSize = 40;
  bool topDown = false;
  bool fileHeader = true;
};
int32_t EncodeBmp(const PixelsView& picture, const BmpOptions& options, std::vector<uint8_t>* out);
int32_t SaveBmp(const std::string& path, const PixelsView& picture, const BmpOptions& options);
int32_t EncodeBmp(const IndexedView& picture, const BmpOptions& options, std::vector<uint8_t>* out);
int32_t SaveBmp(const std::string& path, const IndexedView& picture, const BmpOptions& options);

// TIFF with LZW: 8-bit RGB (alpha dropped), RGBA with unassociated alpha, or
// an 8-bit palette. morePages follow the first as further pages, each RGB,
// or RGBA when a pixel of it is not opaque.
enum class TiffColor : int32_t { kRgb, kRgba };
int32_t EncodeTiff(const PixelsView& picture, TiffColor color, std::vector<uint8_t>* out,
                   const PictureMetadata* metadata = nullptr, const std::vector<PixelsView>& morePages = {});
int32_t SaveTiff(const std::string& path, const PixelsView& picture, TiffColor color,
                 const PictureMetadata* metadata = nullptr, const std::vector<PixelsView>& morePages = {});
int32_t EncodeTiff(const IndexedView& picture, std::vector<uint8_t>* out, const PictureMetadata* metadata = nullptr,
                   const std::vector<PixelsView>& morePages = {});
int32_t SaveTiff(const std::string& path, const IndexedView& picture, const PictureMetadata* metadata = nullptr,
                 const std::vector<PixelsView>& morePages = {});

}  // namespace qx
