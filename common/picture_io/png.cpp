// PNG through libpng: every colour type and depth read as B, G, R, A (tRNS as
// alpha, 16 bits rounded to 8); written as RGB, RGBA or an 8-bit palette.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "common/picture_io/picture_internal.h"

namespace qx {

using namespace picture_detail;

namespace {

struct PngInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep dst, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (n > in->size - in->pos) png_error(png, "truncated");
  std::memcpy(dst, in->data + in->pos, n);
  in->pos += n;
}

void OnPngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

void WriteToVector(png_structp png, png_bytep src, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), src, src + n);
}
void FlushNothing(png_structp) {}

// Reads with the state the longjmp may not clobber held by the caller.
int32_t ReadPng(png_structp png, png_infop info, DecodedPicture* out, const DecodeOptions& options,
                std::unique_ptr<uint8_t[]>& rowBuffer) {
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
  int32_t r = AllocatePicture(out, width, height, options);
  if (r != kPictureOk) return r;
  png_set_expand(png);  // palette to RGB, low grey depths to 8 bits, tRNS to alpha
  png_set_scale_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) return kPictureErrData;
  rowBuffer.reset(new (std::nothrow) uint8_t[sizeof(png_bytep) * height]);
  if (!rowBuffer) return kPictureErrMemory;
  png_bytep* rows = reinterpret_cast<png_bytep*>(rowBuffer.get());
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out->pixels.get() + size_t(y) * width * 4;
  png_read_image(png, rows);
  return kPictureOk;
}

}  // namespace

namespace picture_detail {

// Runs read(png, info) on a read struct over the bytes; an error of the
// library ends it with kPictureErrData.
template <typename Read>
int32_t WithPngReader(const uint8_t* data, size_t size, Read read) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return kPictureErrMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kPictureErrMemory;
  }
  PngInput input{data, size, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return kPictureErrData;
  }
  png_set_read_fn(png, &input, ReadFromMemory);
  const int32_t r = read(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return r;
}

int32_t DecodePngMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options) {
  std::unique_ptr<uint8_t[]> rowBuffer;
  const int32_t r = WithPngReader(data, size, [&](png_structp png, png_infop info) {
    // The cap is ours; libpng's own limits on sizes and chunks stay.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    return ReadPng(png, info, out, options, rowBuffer);
  });
  if (r != kPictureOk) *out = DecodedPicture();
  return r;
}

int32_t ReadPngMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out) {
  const int32_t r = WithPngReader(data, size, [&](png_structp png, png_infop info) {
    png_read_info(png, info);
    // The profile is always before the pixels.
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile && profileSize > 0)
      out->icc.assign(profile, profile + profileSize);
    return kPictureOk;
  });
  if (r != kPictureOk) return r;
  // The Exif block, on either side of the pixels (writers differ), from our
  // own walk over the chunks.
  for (size_t pos = 8; pos + 12 <= size;) {
    const uint32_t n = Be32(data + pos);
    if (n > size - pos - 12) break;
    const uint8_t* type = data + pos + 4;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      out->exif.assign(type + 4, type + 4 + n);
      break;
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    pos += 12 + size_t(n);
  }
  return kPictureOk;
}

}  // namespace picture_detail

namespace {

void SetMetadata(png_structp png, png_infop info, const PictureMetadata* metadata) {
  if (!metadata) return;
  if (!metadata->icc.empty() && metadata->icc.size() <= 0x7FFFFFFF)
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, metadata->icc.data(),
                 static_cast<png_uint_32>(metadata->icc.size()));
  if (!metadata->exif.empty() && metadata->exif.size() <= 0x7FFFFFFF)
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata->exif.size()),
                   const_cast<png_bytep>(metadata->exif.data()));
}

// Writes the rows given by rowAt(y) (top = 0) with the header set by setup.
// stripFourth: the rows hold four bytes a pixel of which the last is dropped.
template <typename Setup, typename RowAt>
int32_t WritePng(int32_t height, bool stripFourth, std::vector<uint8_t>* out, Setup setup, RowAt rowAt) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return kPictureErrMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return kPictureErrMemory;
  }
  out->clear();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out->clear();
    return kPictureErrMemory;
  }
  png_set_write_fn(png, out, WriteToVector, FlushNothing);
  setup(png, info);
  png_write_info(png, info);
  // Whatever the header wrote is not written again at the end (this libpng
  // would repeat an eXIf chunk there, and a file holds one).
  png_set_invalid(png, info, PNG_INFO_eXIf);
  // Known only once the header is written.
  if (stripFourth) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rowAt(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return kPictureOk;
}

int32_t EncodePngWith(const PixelsView& picture, PngColor color, std::vector<uint8_t>* out,
                      const PictureMetadata* metadata);
int32_t EncodePngWith(const IndexedView& picture, std::vector<uint8_t>* out, const PictureMetadata* metadata);

// libpng refuses a colour profile whose header does not hold together: the
// picture is then written without it rather than not at all.
template <typename Encode>
int32_t WithMetadata(const PictureMetadata* metadata, Encode encode) {
  const int32_t r = encode(metadata);
  if (r == kPictureOk || !metadata || metadata->icc.empty()) return r;
  PictureMetadata withoutProfile;
  withoutProfile.exif = metadata->exif;
  return encode(&withoutProfile);
}

}  // namespace

int32_t EncodePng(const PixelsView& picture, PngColor color, std::vector<uint8_t>* out,
                  const PictureMetadata* metadata) {
  return WithMetadata(metadata, [&](const PictureMetadata* m) { return EncodePngWith(picture, color, out, m); });
}

int32_t EncodePng(const IndexedView& picture, std::vector<uint8_t>* out, const PictureMetadata* metadata) {
  return WithMetadata(metadata, [&](const PictureMetadata* m) { return EncodePngWith(picture, out, m); });
}

namespace {

int32_t EncodePngWith(const PixelsView& picture, PngColor color, std::vector<uint8_t>* out,
                      const PictureMetadata* metadata) {
  if (!out || !ValidView(picture) || picture.width > 0x7FFFFFF) return kPictureErrArgument;
  const bool alpha = color == PngColor::kRgba || color == PngColor::kRgba16;
  if (color == PngColor::kRgb16 || color == PngColor::kRgba16) {
    // Samples big-endian, red first; each byte widened to v x 257.
    const size_t samples = alpha ? 4 : 3;
    std::vector<uint8_t> row(size_t(picture.width) * samples * 2);
    return WritePng(
        picture.height, false, out,
        [&](png_structp png, png_infop info) {
          png_set_IHDR(png, info, picture.width, picture.height, 16,
                       alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                       PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
          SetMetadata(png, info, metadata);
        },
        [&](int32_t y) {
          const uint8_t* s = ViewRow(picture, y);
          uint8_t* d = row.data();
          for (int32_t x = 0; x < picture.width; ++x, s += 4) {
            const uint8_t v[4] = {s[2], s[1], s[0], s[3]};
            for (size_t c = 0; c < samples; ++c, d += 2) d[0] = d[1] = v[c];
          }
          return static_cast<const uint8_t*>(row.data());
        });
  }
  return WritePng(
      picture.height, !alpha, out,
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, picture.width, picture.height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_bgr(png);
        SetMetadata(png, info, metadata);
      },
      [&](int32_t y) { return ViewRow(picture, y); });
}

int32_t EncodePngWith(const IndexedView& picture, std::vector<uint8_t>* out, const PictureMetadata* metadata) {
  if (!out || !ValidIndexed(picture)) return kPictureErrArgument;
  png_color palette[256];
  for (int32_t i = 0; i < picture.paletteCount; ++i) {
    palette[i].red = static_cast<png_byte>(picture.palette[i] >> 16);
    palette[i].green = static_cast<png_byte>(picture.palette[i] >> 8);
    palette[i].blue = static_cast<png_byte>(picture.palette[i]);
  }
  return WritePng(
      picture.height, false, out,
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, palette, picture.paletteCount);
        SetMetadata(png, info, metadata);
      },
      [&](int32_t y) { return IndexedRow(picture, y); });
}

}  // namespace

int32_t SavePng(const std::string& path, const PixelsView& picture, PngColor color, const PictureMetadata* metadata) {
  std::vector<uint8_t> bytes;
  return WriteWhole(path, EncodePng(picture, color, &bytes, metadata), bytes);
}

int32_t SavePng(const std::string& path, const IndexedView& picture, const PictureMetadata* metadata) {
  std::vector<uint8_t> bytes;
  return WriteWhole(path, EncodePng(picture, &bytes, metadata), bytes);
}

}  // namespace qx
