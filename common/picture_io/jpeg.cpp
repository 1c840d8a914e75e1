// JPEG through libjpeg-turbo: decoding straight to B, G, R, A rows, CMYK and
// YCCK converted here; encoding from B, G, R, A rows at 4:2:0.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <jerror.h>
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

// A file read a chunk at a time into one buffer: a camera's picture is not
// first copied whole into fresh memory (a page fault every 4 KiB). At the
// file's end the source does what the library's own sources do: a warning
// and an end-of-image marker.
struct JpegFileSource {
  static constexpr size_t kChunk = size_t(256) << 10;
  jpeg_source_mgr mgr{};
  std::FILE* file = nullptr;
  std::unique_ptr<uint8_t[]> buffer;
};

void JpegFileInit(j_decompress_ptr) {}
void JpegFileTerm(j_decompress_ptr) {}

boolean JpegFileFill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegFileSource*>(cinfo->src);
  size_t n = std::fread(source->buffer.get(), 1, JpegFileSource::kChunk, source->file);
  if (n == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    n = 2;
  }
  source->mgr.next_input_byte = source->buffer.get();
  source->mgr.bytes_in_buffer = n;
  return TRUE;
}

void JpegFileSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  while (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
    count -= static_cast<long>(source->bytes_in_buffer);
    JpegFileFill(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

// Decodes with the state the longjmp may not clobber held by the caller; the
// source is set.
int32_t DecodeJpeg(jpeg_decompress_struct& cinfo, DecodedPicture* out, const DecodeOptions& options,
                   std::unique_ptr<uint8_t[]>& rowBuffer) {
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

namespace {

// DecodeJpeg with the error handling around it; setSource(cinfo) sets the
// source once the decompressor exists.
template <typename SetSource>
int32_t DecodeJpegFrom(SetSource setSource, DecodedPicture* out, const DecodeOptions& options) {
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
  setSource(cinfo);
  const int32_t r = DecodeJpeg(cinfo, out, options, rowBuffer);
  jpeg_destroy_decompress(&cinfo);
  return r;
}

}  // namespace

int32_t DecodeJpegMemory(const uint8_t* data, size_t size, DecodedPicture* out, const DecodeOptions& options) {
  return DecodeJpegFrom(
      [&](jpeg_decompress_struct& cinfo) { jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size)); }, out,
      options);
}

int32_t DecodeJpegFile(std::FILE* file, DecodedPicture* out, const DecodeOptions& options) {
  JpegFileSource source;
  source.file = file;
  source.buffer.reset(new (std::nothrow) uint8_t[JpegFileSource::kChunk]);
  if (!source.buffer) return kPictureErrMemory;
  source.mgr.init_source = JpegFileInit;
  source.mgr.fill_input_buffer = JpegFileFill;
  source.mgr.skip_input_data = JpegFileSkip;
  source.mgr.resync_to_restart = jpeg_resync_to_restart;
  source.mgr.term_source = JpegFileTerm;
  return DecodeJpegFrom([&](jpeg_decompress_struct& cinfo) { cinfo.src = &source.mgr; }, out, options);
}

int32_t ReadJpegMetadataMemory(const uint8_t* data, size_t size, PictureMetadata* out) {
  // The segments before the first scan, each length checked against the
  // bytes; the profile's chunks are put together in their sequence order
  // when every one of the count they announce is there once.
  std::vector<std::pair<int, std::vector<uint8_t>>> chunks;
  int chunkCount = 0;
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) break;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
    if (length < 2 || length > size - pos - 2) break;
    const uint8_t* body = data + pos + 4;
    const size_t n = length - 2;
    if (marker == 0xE1 && out->exif.empty() && n > 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
      out->exif.assign(body + 6, body + n);
    } else if (marker == 0xE2 && n > 14 && std::memcmp(body, "ICC_PROFILE\0", 12) == 0) {
      if (chunkCount == 0) chunkCount = body[13];
      if (body[13] == chunkCount && body[12] >= 1 && body[12] <= chunkCount)
        chunks.emplace_back(body[12], std::vector<uint8_t>(body + 14, body + n));
    }
    pos += 2 + length;
  }
  std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool whole = chunkCount > 0 && chunks.size() == size_t(chunkCount);
  for (size_t i = 0; whole && i < chunks.size(); ++i) whole = chunks[i].first == int(i) + 1;
  if (whole)
    for (const auto& c : chunks) out->icc.insert(out->icc.end(), c.second.begin(), c.second.end());
  return kPictureOk;
}

}  // namespace picture_detail

namespace {

// Exif in APP1 with its 6-byte mark; a block too long for one segment is
// left out.
constexpr size_t kMaxExifBlock = 65533 - 6;

void WriteMetadata(jpeg_compress_struct& cinfo, const PictureMetadata* metadata) {
  if (!metadata) return;
  if (!metadata->exif.empty() && metadata->exif.size() <= kMaxExifBlock) {
    std::vector<uint8_t> app1(6 + metadata->exif.size());
    std::memcpy(app1.data(), "Exif\0\0", 6);
    std::memcpy(app1.data() + 6, metadata->exif.data(), metadata->exif.size());
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (!metadata->icc.empty() && metadata->icc.size() <= 255u * 65519u)
    jpeg_write_icc_profile(&cinfo, metadata->icc.data(), static_cast<unsigned>(metadata->icc.size()));
}

}  // namespace

int32_t EncodeJpeg(const PixelsView& picture, int32_t quality, std::vector<uint8_t>* out,
                   const PictureMetadata* metadata) {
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
  WriteMetadata(cinfo, metadata);
  while (cinfo.next_scanline < cinfo.image_height) {
    jpeg_write_scanlines(&cinfo, rows.get() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out->assign(buffer, buffer + length);
  std::free(buffer);
  return kPictureOk;
}

int32_t SaveJpeg(const std::string& path, const PixelsView& picture, int32_t quality, const PictureMetadata* metadata) {
  std::vector<uint8_t> bytes;
  return WriteWhole(path, EncodeJpeg(picture, quality, &bytes, metadata), bytes);
}

}  // namespace qx
