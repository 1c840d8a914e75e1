// Picture codecs beside their anchors, on one core: a 24-megapixel JPEG
// decoded and encoded at quality 80 beside TurboJPEG, a 12-megapixel RGBA PNG
// read and written beside plain libpng at the same zlib level.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/picture_io/picture_io.h"

namespace {

// A photograph-like picture: smooth shapes with fine grain, and an alpha
// ramp with a soft edge.
std::vector<uint8_t> MakePicture(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  // The seed is fixed, so a given size yields the same picture on every run and both sides of a
  // pair work on equal pixels.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The first step from
      // 12345 leaves 87,628,868.
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0..15, shifted to -8..7. The first pixel's seed gives 0, so its
      // grain is -8, and with both sines at 0 and the cosine at 1 it becomes r 120, g 210, b 102.
      const int grain = int(seed >> 28) - 8;
      const double fx = double(x) / w, fy = double(y) / h;
      const int r = int(128 + 100 * std::sin(fx * 9 + fy * 3)) + grain;
      const int g = int(128 + 90 * std::cos(fy * 7 - fx * 2)) + grain;
      const int b = int(110 + 80 * std::sin((fx + fy) * 5)) + grain;
      // The row offset is computed in size_t, and the bytes go in as B, G, R, A, the order that
      // TJPF_BGRA and png_set_bgr declare on the library side.
      uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
      p[0] = uint8_t(std::clamp(b, 0, 255));
      p[1] = uint8_t(std::clamp(g, 0, 255));
      p[2] = uint8_t(std::clamp(r, 0, 255));
      // Alpha is clamped to 255 over the left fifth, then falls evenly: 178 at half the width and
      // 51 at the right edge, so no pixel is fully transparent.
      p[3] = uint8_t(std::clamp(int(255 * (1.2 - fx)), 0, 255));
    }
  }
  return px;
}

constexpr int kJpegW = 6000, kJpegH = 4000;  // 24 megapixels
constexpr int kPngW = 4000, kPngH = 3000;    // 12 megapixels
constexpr int kQuality = 80;

const std::vector<uint8_t>& JpegPixels() {
  // Built on the first call and kept until exit, so the reference stays valid and later calls cost
  // nothing. At four bytes a pixel this holds 96,000,000 bytes.
  static const std::vector<uint8_t> px = MakePicture(kJpegW, kJpegH);
  return px;
}
const std::vector<uint8_t>& PngPixels() {
  static const std::vector<uint8_t> px = MakePicture(kPngW, kPngH);
  return px;
}
const std::vector<uint8_t>& JpegFile() {
  // The file comes from our own encoder, made once from the shared pixels. Both decode benchmarks
  // read these same bytes, so they differ in the decoder alone.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    qx::EncodeJpeg(qx::PixelsView{JpegPixels().data(), kJpegW, kJpegH}, kQuality, &out);
    return out;
  }();
  return bytes;
}
const std::vector<uint8_t>& PngFile() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    qx::EncodePng(qx::PixelsView{PngPixels().data(), kPngW, kPngH}, qx::PngColor::kRgba, &out);
    return out;
  }();
  return bytes;
}

void BM_JpegDecode_Ours(benchmark::State& state) {
  const auto& file = JpegFile();
  for (auto _ : state) {
    // The picture lives inside the loop, so its allocation and release are part of the measured
    // time.
    qx::DecodedPicture p;
    if (qx::DecodePictureMemory(file.data(), file.size(), &p) != qx::kPictureOk) state.SkipWithError("decode");
    benchmark::DoNotOptimize(p.pixels.get());
  }
}

void BM_JpegDecode_TurboJpeg(benchmark::State& state) {
  const auto& file = JpegFile();
  std::vector<uint8_t> out(size_t(kJpegW) * kJpegH * 4);
  // One handle serves all iterations, which keeps its setup out of the timed loop.
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    // Our decoder allocates its picture each time; so does this side.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[out.size()]);
    // A pitch of 0 means packed rows, here 6000 * 4 = 24,000 bytes, which is what the buffer was
    // sized for.
    if (tjDecompress2(tj, file.data(), file.size(), dst.get(), kJpegW, 0, kJpegH, TJPF_BGRA, 0) != 0)
      state.SkipWithError("decode");
    benchmark::DoNotOptimize(dst.get());
  }
  tjDestroy(tj);
}

void BM_JpegEncode_Ours(benchmark::State& state) {
  const qx::PixelsView v{JpegPixels().data(), kJpegW, kJpegH};
  for (auto _ : state) {
    std::vector<uint8_t> out;
    if (qx::EncodeJpeg(v, kQuality, &out) != qx::kPictureOk) state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_JpegEncode_TurboJpeg(benchmark::State& state) {
  tjhandle tj = tjInitCompress();
  for (auto _ : state) {
    // A null pointer with size 0 makes TurboJPEG allocate the output buffer itself and hand it to
    // the caller.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, JpegPixels().data(), kJpegW, 0, kJpegH, TJPF_BGRA, &jpeg, &size, TJSAMP_420, kQuality, 0) != 0)
      state.SkipWithError("encode");
    // Our encoder hands back its own copy of the bytes; so does this side.
    std::vector<uint8_t> out(jpeg, jpeg + size);
    benchmark::DoNotOptimize(out.data());
    // The buffer came from TurboJPEG's allocator, so tjFree has to release it, and not before the
    // copy above has been taken.
    tjFree(jpeg);
  }
  tjDestroy(tj);
}

void BM_PngRead_Ours(benchmark::State& state) {
  const auto& file = PngFile();
  for (auto _ : state) {
    qx::DecodedPicture p;
    if (qx::DecodePictureMemory(file.data(), file.size(), &p) != qx::kPictureOk) state.SkipWithError("read");
    benchmark::DoNotOptimize(p.pixels.get());
  }
}

// Plain libpng: memory in, B, G, R, A rows out.
void BM_PngRead_Libpng(benchmark::State& state) {
  const auto& file = PngFile();
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A read cursor over the file in memory. It is made anew in each iteration, so each read
    // starts at the first byte.
    struct Input {
      const uint8_t* p;
      size_t left;
    } in{file.data(), file.size()};
    // libpng calls this whenever it needs n more bytes. The callback captures nothing and finds
    // the cursor through the io pointer.
    png_set_read_fn(png, &in, [](png_structp s, png_bytep d, png_size_t n) {
      auto* i = static_cast<Input*>(png_get_io_ptr(s));
      std::memcpy(d, i->p, n);
      i->p += n;
      i->left -= n;
    });
    png_read_info(png, info);
    // PNG stores R, G, B, A. The swap has to be requested before png_read_update_info, which
    // brings the info up to date with the requested transformations.
    png_set_bgr(png);
    png_read_update_info(png, info);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[size_t(kPngW) * kPngH * 4]);
    std::vector<png_bytep> rows(kPngH);
    // png_read_image wants one pointer per row. Rows are 16,000 bytes apart, so row 2 starts at
    // byte 32,000.
    for (int y = 0; y < kPngH; ++y) rows[y] = dst.get() + size_t(y) * kPngW * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(dst.get());
  }
}

void BM_PngWrite_Ours(benchmark::State& state) {
  const qx::PixelsView v{PngPixels().data(), kPngW, kPngH};
  for (auto _ : state) {
    std::vector<uint8_t> out;
    if (qx::EncodePng(v, qx::PngColor::kRgba, &out) != qx::kPictureOk) state.SkipWithError("write");
    benchmark::DoNotOptimize(out.data());
  }
}

// Plain libpng at its default zlib level, as ours: B, G, R, A rows in, bytes out.
void BM_PngWrite_Libpng(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The empty flush callback matters: given null, libpng would fall back to its default flush,
    // which treats the io pointer as a FILE*, and here it is a vector.
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep d, png_size_t n) {
          auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(s));
          o->insert(o->end(), d, d + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, kPngW, kPngH, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The source rows are B, G, R, A, so libpng must swap them while writing; without this red and
    // blue would trade places in the file.
    png_set_bgr(png);
    png_write_info(png, info);
    // The image is not interlaced, so a single pass over the rows is enough.
    for (int y = 0; y < kPngH; ++y) png_write_row(png, PngPixels().data() + size_t(y) * kPngW * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(out.data());
  }
}

// Ours and the library's version are registered side by side, so the report shows them as
// neighbours. One iteration is one whole picture, and MinTime keeps each benchmark repeating for
// at least two seconds.
BENCHMARK(BM_JpegDecode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegDecode_TurboJpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegEncode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegEncode_TurboJpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PngRead_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PngRead_Libpng)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PngWrite_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PngWrite_Libpng)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
