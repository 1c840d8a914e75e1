#include "picture/core/codec/picture_save.h"

#include <algorithm>
#include <memory>
#include <new>

#include "common/picture_io/picture_io.h"
#include "engine/gif/gif_codec.h"
#include "picture/core/codec/exif.h"
#include "picture/core/codec/picture_load.h"
#include "picture/core/util/pixels.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

// Colours counted up to this; 257 means "more than fit a palette".
constexpr int32_t kColourLimit = 257;

bool ValidPicture(const uint32_t* pixels, int32_t width, int32_t height) {
  return pixels && width > 0 && height > 0 && uint64_t(width) * uint64_t(height) <= (uint64_t{1} << 31) &&
         width <= INT32_MAX / 4;
}

PixelsView ViewOf(const uint32_t* pixels, int32_t width, int32_t height, bool bottomUp = false) {
  return PixelsView{reinterpret_cast<const uint8_t*>(pixels), width, height, bottomUp, 0};
}

int32_t Result(int32_t pictureResult) {
  return pictureResult == kPictureOk ? 1 : 0;
}

// Bits per pixel of a GIF for n colours: the smallest b with n <= 2^b, 9
// above 256.
int32_t GifBits(int32_t n) {
  int32_t b = 1;
  while (b <= 8 && n > (1 << b)) ++b;
  return b;
}

// Frame k of gif (made before) takes the picture: its own table, exact
// below 257 colours (one entry kept for transparency), else reduced, and a
// transparent index when some pixel is fully transparent.
void QuantizeGifFrame(CGifCodec& gif, int32_t k, const uint32_t* pixels, int32_t width, int32_t height) {
  const size_t n = size_t(width) * size_t(height);
  // The GIF module's palettes are in file order: red in the lowest byte.
  std::vector<uint32_t> swapped(n);
  std::transform(pixels, pixels + n, swapped.begin(), SwapRedBlue);
  const bool transparency = std::any_of(pixels, pixels + n, [](uint32_t p) { return (p >> 24) < 255; });
  const int32_t colours = CountColors(swapped.data(), int64_t(n), kColourLimit) + (transparency ? 1 : 0);
  const int32_t bits = GifBits(colours);
  CGifCodec table;
  table.logEnabled = 0;
  if (bits <= 8)
    table.SetExactPalette(swapped.data(), width, height, bits);
  else
    table.ReducePalette(swapped.data(), width, height, 8, 0);
  if (k == 0)
    gif.globalPalette = table.globalPalette;
  else
    gif.frames[size_t(k)]->localPalette = table.globalPalette;
  if (k == 0)
    gif.QuantizeFrame(swapped.data(), width, height, 0);
  else
    gif.SetFramePixels(k, pixels, width, height, 0);
  gif.AssignTransparentIndex(k, swapped.data(), width, height);
}

int32_t SaveGif(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height) {
  CGifCodec gif;
  gif.logEnabled = 0;
  gif.screenWidth = width;
  gif.screenHeight = height;
  gif.AddFrame();
  QuantizeGifFrame(gif, 0, pixels, width, height);
  return gif.WriteFile(path.c_str()) == 0 ? 1 : 0;
}

// What the source file gives the new one: its Exif block (the orientation
// made 1 when the load turned the pixels upright) and colour profile, and
// for a TIFF its pages after the first, each decoded as it is stored.
struct Kept {
  PictureMetadata metadata;
  std::vector<PictureRecord> pages;
  std::vector<PixelsView> pageViews;
};

// False when a page of the source cannot be read: the save would drop it.
bool ReadKept(const SaveSource* source, const Guid& format, Kept* kept) {
  if (!source || source->path.empty()) return true;
  PictureInfo info;
  if (ProbePicture(source->path, &info) != kPictureOk) return true;
  ReadPictureMetadata(source->path, &kept->metadata);
  const bool turned = !source->noExifRotation && (info.kind == PictureKind::kJpeg || info.kind == PictureKind::kTiff);
  if (turned && ReadExifOrientationFile(source->path) > 1) SetExifOrientation(&kept->metadata.exif, 1);
  if (format != kImageFormatTIFF || info.kind != PictureKind::kTiff) return true;
  const int32_t pages = CountTiffPages(source->path);
  for (int32_t k = 1; k < pages; ++k) {
    DecodedPicture decoded;
    if (DecodeTiffPage(source->path, k, &decoded, DecodeOptions{kLoadPixelCap}) != kPictureOk) return false;
    // Each page is written upright with orientation 1, so it is turned by
    // its own orientation tag first and looks as it did.
    PictureRecord page;
    page.bytes = std::move(decoded.pixels);
    page.width = decoded.width;
    page.height = decoded.height;
    if (!ApplyExifOrientation(decoded.orientation, &page)) return false;
    kept->pages.push_back(std::move(page));
  }
  for (const PictureRecord& page : kept->pages)
    kept->pageViews.push_back(PixelsView{page.bytes.get(), page.width, page.height, false, 0});
  return true;
}

// The source's own form a save over it keeps, where the format holds it: a
// 32-bit BMP whose 108- or 124-byte header gives an alpha mask keeps its
// alpha (that header size; 0 otherwise); a PNG of 16-bit samples keeps 16.
int32_t AlphaBmpHeaderOf(const SaveSource* source) {
  std::string head;
  if (!source || source->path.empty() || !qx::ReadFileHead(source->path, 14 + 124, &head)) return 0;
  PictureInfo info;
  if (ProbePictureMemory(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &info) != kPictureOk ||
      info.kind != PictureKind::kBmp || info.bitCount != 32 || info.bmpCompression != kBiBitfields ||
      (info.bmpHeaderSize != 108 && info.bmpHeaderSize != 124) || head.size() < 14 + 56)
    return 0;
  const auto* m = reinterpret_cast<const uint8_t*>(head.data()) + 14 + 40;
  const uint32_t alphaMask = uint32_t(m[12]) | uint32_t(m[13]) << 8 | uint32_t(m[14]) << 16 | uint32_t(m[15]) << 24;
  return alphaMask == 0xFF000000u ? info.bmpHeaderSize : 0;
}

bool IsDeepPng(const SaveSource* source) {
  std::string head;
  if (!source || source->path.empty() || !qx::ReadFileHead(source->path, 33, &head) || head.size() < 33) return false;
  return head.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && head.compare(12, 4, "IHDR") == 0 && uint8_t(head[24]) == 16;
}

// BMP, and PNG or TIFF without transparency: an exact palette below 257
// colours, else true colour.
int32_t SaveDrawn(const std::string& path, const Guid& format, const uint32_t* drawn, int32_t width, int32_t height,
                  const Kept& kept) {
  const bool palette = CountColors(drawn, int64_t(width) * height, kColourLimit) < kColourLimit;
  if (palette) {
    Dib8 dib;
    BitmapToDib(drawn, width, height, &dib);
    const IndexedView view{
        dib.indices.data(), width, height, false, 0, dib.palette.data(), static_cast<int32_t>(dib.palette.size())};
    if (format == kImageFormatBMP) return Result(SaveBmp(path, view, BmpOptions{}));
    if (format == kImageFormatPNG) return Result(SavePng(path, view, &kept.metadata));
    return Result(SaveTiff(path, view, &kept.metadata, kept.pageViews));
  }
  const PixelsView view = ViewOf(drawn, width, height);
  if (format == kImageFormatBMP) return Result(SaveBmp(path, view, BmpOptions{}));
  if (format == kImageFormatPNG) return Result(SavePng(path, view, PngColor::kRgb, &kept.metadata));
  return Result(SaveTiff(path, view, TiffColor::kRgb, &kept.metadata, kept.pageViews));
}

int32_t Save(const std::string& path, const Guid& wanted, const uint32_t* pixels, int32_t width, int32_t height,
             uint32_t transparentBackColor, int32_t jpegQuality, const SaveSource* source) {
  uint32_t count = 0;
  const ImageCodecInfo* encoders = ImageEncoders(&count);
  const ImageCodecInfo* encoder = nullptr;
  for (uint32_t i = 0; i < count && !encoder; ++i)
    if (encoders[i].formatId == wanted) encoder = &encoders[i];
  // A format without an encoder is refused rather than written as another.
  if (!encoder || !ValidPicture(pixels, width, height)) return 0;
  const Guid& format = encoder->formatId;
  const size_t n = size_t(width) * size_t(height);
  const bool transparency =
      format != kImageFormatBMP && std::any_of(pixels, pixels + n, [](uint32_t p) { return (p >> 24) < 255; });

  if (format == kImageFormatGIF) return SaveGif(path, pixels, width, height);
  if (format == kImageFormatBMP) {
    if (const int32_t header = AlphaBmpHeaderOf(source))
      return Result(SaveBmp(path, ViewOf(pixels, width, height), BmpOptions{32, header, false, true}));
  }
  // Read before the file is replaced: a save over the source keeps it.
  Kept kept;
  if (!ReadKept(source, format, &kept)) return 0;
  const bool deepPng = format == kImageFormatPNG && IsDeepPng(source);
  if (deepPng && transparency)
    return Result(SavePng(path, ViewOf(pixels, width, height), PngColor::kRgba16, &kept.metadata));
  if ((format == kImageFormatPNG || format == kImageFormatTIFF) && transparency) {
    const PixelsView view = ViewOf(pixels, width, height);
    return Result(format == kImageFormatPNG ? SavePng(path, view, PngColor::kRgba, &kept.metadata)
                                            : SaveTiff(path, view, TiffColor::kRgba, &kept.metadata, kept.pageViews));
  }
  std::vector<uint32_t> drawn(n);
  RenderPixelsToBitmap(pixels, width, height, transparentBackColor, drawn.data());
  if (deepPng) return Result(SavePng(path, ViewOf(drawn.data(), width, height), PngColor::kRgb16, &kept.metadata));
  if (format == kImageFormatJPEG)
    return Result(SaveJpeg(path, ViewOf(drawn.data(), width, height), jpegQuality, &kept.metadata));
  return SaveDrawn(path, format, drawn.data(), width, height, kept);
}

}  // namespace

void RenderPixelsToBitmap(const uint32_t* pixels, int32_t width, int32_t height, uint32_t backColor, uint32_t* out) {
  if (!pixels || !out || width <= 0 || height <= 0) return;
  const uint32_t background = SwapRedBlue(backColor);
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) out[i] = BlendOver(pixels[i], background, pixels[i] >> 24);
}

void BitmapToDib(const uint32_t* drawn, int32_t width, int32_t height, Dib8* out) {
  CGifCodec gif;
  gif.logEnabled = 0;
  gif.SetExactPalette(drawn, width, height, 8);
  gif.AddFrame();
  gif.QuantizeFrame(drawn, width, height, 0);
  // The drawn pixels are in memory order B, G, R, so the table's entries
  // read as 0x00RRGGBB, a DIB colour table's form.
  out->palette.assign(256, 0);
  for (int32_t i = 0; i < 256 && size_t(i) < gif.globalPalette.fileColors.size(); ++i)
    out->palette[size_t(i)] = gif.globalPalette.fileColors[size_t(i)] & 0xFFFFFF;
  out->indices = std::move(gif.frames[0]->indices);
}

int32_t SaveImageFile(const std::string& path, const Guid& format, const uint32_t* pixels, int32_t width,
                      int32_t height, uint32_t transparentBackColor, int32_t jpegQuality, const SaveSource* source) {
  try {
    return Save(path, format, pixels, width, height, transparentBackColor, jpegQuality, source);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t SaveGifAnimation(const std::string& path, const std::vector<PictureRecord>& frames,
                         const std::vector<int32_t>& delays, int32_t loopCount) {
  if (frames.empty() || delays.size() != frames.size()) return 0;
  const int32_t width = frames[0].width, height = frames[0].height;
  for (const PictureRecord& f : frames)
    if (f.width != width || f.height != height || !ValidPicture(f.pixels(), width, height) || width > 0xFFFF ||
        height > 0xFFFF)
      return 0;
  try {
    CGifCodec gif;
    gif.logEnabled = 0;
    gif.screenWidth = width;
    gif.screenHeight = height;
    gif.loopCount = loopCount;
    for (size_t k = 0; k < frames.size(); ++k) {
      const int32_t index = gif.AddFrame();
      QuantizeGifFrame(gif, index, frames[k].pixels(), width, height);
      GifFrame& f = *gif.frames[size_t(index)];
      f.delay = std::clamp(delays[k], 0, 0xFFFF);
      // Each frame is the whole picture: the screen is cleared after it, so
      // its transparent pixels never show the frame before.
      f.disposalBits = 8;
    }
    return gif.WriteFile(path.c_str()) == 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t CreateCanvasFile(const std::string& path, int32_t width, int32_t height, int32_t fillMode, uint32_t colour1,
                         uint32_t colour2) {
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > (uint64_t{1} << 31)) return 0;
  try {
    // Row 0 of the buffer is the picture's bottom row.
    std::vector<uint32_t> buffer(size_t(width) * size_t(height));
    const auto channel = [](uint32_t c, int i) { return int64_t((c >> (8 * i)) & 0xFF); };
    const auto gradient = [&](int64_t at, int64_t span) {
      uint32_t v = 0xFF000000u;
      for (int i = 0; i < 3; ++i) {  // red, green, blue of the COLORREFs
        const int64_t c1 = channel(colour1, i), c2 = channel(colour2, i);
        v |= uint32_t(c1 + at * (c2 - c1) / span) << (8 * (2 - i));
      }
      return v;
    };
    for (int32_t y = 0; y < height; ++y) {
      uint32_t* row = buffer.data() + size_t(y) * width;
      for (int32_t x = 0; x < width; ++x) {
        if (fillMode == 0)
          row[x] = SwapRedBlue(colour1);
        else if (fillMode == 1)
          row[x] = gradient(y, height);
        else
          row[x] = gradient(x, width);
      }
    }
    return Result(SavePng(path, ViewOf(buffer.data(), width, height, true), PngColor::kRgb));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace qx::picture
