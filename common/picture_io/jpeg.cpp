// JPEG through libjpeg-turbo: decoding straight to B, G, R, A rows, CMYK and
// YCCK converted here; encoding from B, G, R, A rows at 4:2:0.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "common/picture_io/picture_internal.h"

namespace qx {

using namespace picture_detail;

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void OnJpegMessage(j_common_ptr) {}

// Highest quality encoded with the fast transform.
constexpr int32_t kFastDctQualityLimit = 95;

// Damaged progressive files can hold endless scans; real ones hold a few dozen.
constexpr int kMaxScans = 500;
void OnJpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) OnJpegError(cinfo);
}

// Decodes with the state the longjmp may not clobber held by the caller.
int32_t DecodeJpeg(jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size, DecodedPicture* out,
                   const DecodeOptions& options, std::unique_ptr<uint8_t[]>& rowBuffer) {
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return kPictureErrData;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  int32_t r = AllocatePicture(out, cinfo.image_width, cinfo.image_height, options);
  if (r != kPictureOk) return r;
  jpeg_start_decompress(&cinfo);
  const size_t w = cinfo.output_width;
  if (cinfo.output_components != 4) return kPictureErrData;
  // An Adobe APP14 marker means the CMYK values are stored inverted.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  // All row pointers at once, as the library likes them.
  rowBuffer.reset(new (std::nothrow) uint8_t[sizeof(JSAMPROW) * cinfo.output_height]);
  if (!rowBuffer) return kPictureErrMemory;
  JSAMPROW* rows = reinterpret_cast<JSAMPROW*>(rowBuffer.get());
  for (JDIMENSION y = 0; y < cinfo.output_height; ++y) rows[y] = out->pixels.get() + size_t(y) * w * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    if (jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline) == 0)
      return kPictureErrData;
  }
  if (cmyk) {
    uint8_t* p = out->pixels.get();
    for (size_t i = 0; i < out->Bytes(); i += 4) {
      uint32_t c = p[i], m = p[i + 1], y = p[i + 2], k = p[i + 3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      // Each colour = (1 - ink) x (1 - black), from the inverted values.
      p[i] = static_cast<uint8_t>((y * k + 127) / 255);
      p[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
      p[i + 2] = static_cast<uint8_t>((c * k + 127) / 255);
      p[i + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  return kPictureOk;
}

}  // namespace

namespace picture_detail {

int32_t DecodeJpegMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  jpeg_progress_mgr progress = {};
  progress.progress_monitor = OnJpegProgress;
  std::unique_ptr<uint8_t[]> rowBuffer;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedPicture();
    return kPictureErrData;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  const int32_t r = DecodeJpeg(cinfo, data, size, out, options, rowBuffer);
  jpeg_destroy_decompress(&cinfo);
  return r;
}

}  // namespace picture_detail

int32_t EncodeJpeg(const PixelsView& picture, int32_t quality, std::vector<uint8_t>* out) {
  if (!out || !ValidView(picture) || quality < 0 || quality > 100) return kPictureErrArgument;
  if (picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION) return kPictureErrTooLarge;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // All row pointers at once, as the library likes them.
  std::unique_ptr<JSAMPROW[]> rows(new (std::nothrow) JSAMPROW[size_t(picture.height)]);
  if (!rows) return kPictureErrMemory;
  for (int32_t y = 0; y < picture.height; ++y) rows[y] = const_cast<uint8_t*>(ViewRow(picture, y));
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return kPictureErrMemory;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);  // YCbCr, luma sampled 2 x 2: 4:2:0
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality, TRUE);
  // The fast transform costs next to nothing in accuracy below the highest
  // qualities, where the accurate one is kept.
  cinfo.dct_method = quality <= kFastDctQualityLimit ? JDCT_IFAST : JDCT_ISLOW;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    jpeg_write_scanlines(&cinfo, rows.get() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out->assign(buffer, buffer + length);
  std::free(buffer);
  return kPictureOk;
}

int32_t SaveJpeg(const std::string& path, const PixelsView& picture, int32_t quality) {
  std::vector<uint8_t> bytes;
  return WriteWhole(path, EncodeJpeg(picture, quality, &bytes), bytes);
}

}  // namespace qx
