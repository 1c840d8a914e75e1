// GIF codec beside giflib and libimagequant in the same run:
//  - LZW decode of a large single-frame GIF and of an animation (whole file
//    parsed, every frame decoded to indices);
//  - LZW encode of the same indices (giflib also writes the sub-blocks);
//  - quantising a 1920 x 1080 photo-like picture to 256 colours, with the
//    PSNR of the mapped picture as a counter.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <libimagequant.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gif/gif_codec.h"
#include "tests/engine/gif/gif_test_util.h"

namespace {

// Test GIFs are built once by CGifCodec and kept in memory as whole file bytes plus per-frame
// colour indices. The decoders all parse those bytes and the encoders all compress those indices,
// so each pair works on equal input. Shared data lives in function-local statics, fetched before
// the timing loop starts, so building it is not measured. The quantising runs share one picture,
// and the two that report PSNR turn their indices back into pixels to compare with it.
constexpr int kW = 1920, kH = 1080;

using giftest::PhotoLike;
using giftest::Psnr;

// A GIF file in memory, written by our writer.
struct GifFile {
  std::vector<uint8_t> bytes;
  // GiflibEncode copies h rows of w bytes out of each entry, so each must hold w * h indices.
  std::vector<std::vector<uint8_t>> indices;  // per frame
  int w = 0, h = 0;
};

// Returns an empty vector when the file cannot be opened; a read error ends the loop just as the
// end of the file does.
std::vector<uint8_t> Slurp(const char* path) {
  std::vector<uint8_t> b;
  if (std::FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
  }
  return b;
}

// frames photos of w x h quantised to one reduced table, dithered or not.
GifFile MakeGif(int w, int h, int frames, int dither) {
  GifFile g;
  g.w = w;
  g.h = h;
  CGifCodec gif;
  gif.screenWidth = w;
  gif.screenHeight = h;
  // The table is built in file order, as SetFramePixels maps file-order colours.
  std::vector<uint32_t> first = PhotoLike(w, h, 1);
  // Swaps the lowest and third bytes and keeps the other two: 0xFF112233 becomes 0xFF332211.
  for (uint32_t& v : first) v = (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
  // Only picture 1 shapes the table. Frame 0 is that same picture; later frames are mapped to
  // colours chosen for it.
  gif.ReducePalette(first.data(), w, h, 8, 0);
  for (int k = 0; k < frames; ++k) {
    const std::vector<uint32_t> p = PhotoLike(w, h, uint32_t(k + 1));
    const int n = gif.AddFrame();
    gif.frames[n]->delay = 4;
    gif.SetFramePixels(n, p.data(), w, h, dither);
    g.indices.push_back(gif.frames[n]->indices);
  }
  // A writable array, because mkstemp replaces the XXXXXX in place.
  char path[] = "/tmp/qx-gif-bench-XXXXXX";
  const int fd = mkstemp(path);
  // Only the unique name is needed: WriteFile takes a path, so the descriptor is closed at once.
  if (fd >= 0) close(fd);
  gif.WriteFile(path);
  g.bytes = Slurp(path);
  std::remove(path);
  return g;
}

// One dithered 1080p frame, built on the first call and shared by the decode and encode runs:
// 2.0736 Mpixel an iteration.
const GifFile& Large() {
  static const GifFile g = MakeGif(kW, kH, 1, 1);
  return g;
}
// 30 undithered frames of 320 x 240, which is 2.304 Mpixel an iteration, close to Large() but
// split into many short LZW streams.
const GifFile& Animation() {
  static const GifFile g = MakeGif(320, 240, 30, 0);
  return g;
}

// --- decoding ---------------------------------------------------------------

void OursDecode(benchmark::State& state, const GifFile& g) {
  size_t pixels = 0;
  for (auto _ : state) {
    CGifCodec gif;
    gif.ReadMemory(g.bytes.data(), g.bytes.size());
    for (int i = 0; i < gif.frameCount; ++i) {
      GifFrame& f = *gif.frames[i];
      // LzwDecode writes into a buffer the caller provides, so it is sized from the frame's own
      // dimensions first.
      f.indices.resize(size_t(f.width) * f.height);
      pixels += gif.LzwDecode(f.lzwData.data(), f.lzwData.size(), f.minCodeSize, f.indices.data(), f.indices.size());
    }
    benchmark::DoNotOptimize(gif.frames.data());
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}

// Read position in a borrowed buffer; the vector must outlive the giflib handle that reads through
// it.
struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t at;
};
// giflib's input callback; UserData is the pointer given to DGifOpen. The count is clamped to what
// is left, so at never passes the size and the subtraction cannot wrap; at the end it returns 0.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const size_t k = std::min(size_t(n), r->bytes->size() - r->at);
  std::memcpy(out, r->bytes->data() + r->at, k);
  r->at += k;
  return int(k);
}

void GiflibDecode(benchmark::State& state, const GifFile& g) {
  size_t pixels = 0;
  for (auto _ : state) {
    MemoryReader reader{&g.bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib could not read the file");
      // SkipWithError does not leave the loop by itself, so the break has to follow it.
      break;
    }
    for (int i = 0; i < gif->ImageCount; ++i)
      pixels += size_t(gif->SavedImages[i].ImageDesc.Width) * gif->SavedImages[i].ImageDesc.Height;
    DGifCloseFile(gif, &error);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Decode1080p_Ours(benchmark::State& s) {
  OursDecode(s, Large());
}
void BM_Decode1080p_Giflib(benchmark::State& s) {
  GiflibDecode(s, Large());
}
void BM_DecodeAnimation_Ours(benchmark::State& s) {
  OursDecode(s, Animation());
}
void BM_DecodeAnimation_Giflib(benchmark::State& s) {
  GiflibDecode(s, Animation());
}
BENCHMARK(BM_Decode1080p_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080p_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAnimation_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAnimation_Giflib)->Unit(benchmark::kMillisecond);

// --- encoding ---------------------------------------------------------------

void OursEncode(benchmark::State& state, const GifFile& g) {
  CGifCodec gif;
  size_t pixels = 0, bytes = 0;
  for (auto _ : state) {
    for (const auto& frame : g.indices) {
      const std::vector<uint8_t> out = gif.LzwEncode(frame.data(), frame.size(), 8);
      bytes += out.size();
      pixels += frame.size();
    }
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
  // Average over all frames of all iterations. The giflib figure also holds the file's framing:
  // header, screen descriptor, 768-byte colour table and trailer make 782 bytes a file, about 26 a
  // frame over 30 frames.
  state.counters["bytes/frame"] = double(bytes) / double(state.iterations() * g.indices.size());
}

// Appends to the vector given to EGifOpen; returning n tells giflib that everything was written.
int WriteToMemory(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::vector<uint8_t>*>(gif->UserData)
      ->insert(static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), data, data + n);
  return n;
}

void GiflibEncode(benchmark::State& state, const GifFile& g) {
  // The colours can stay zero since only indices are compressed, but the map needs 256 entries:
  // giflib derives the LZW code size from it, matching the 8 given to LzwEncode.
  GifColorType colours[256] = {};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  size_t pixels = 0, bytes = 0;
  std::vector<uint8_t> out;
  std::vector<GifPixelType> row(size_t(g.w));
  for (auto _ : state) {
    // clear() keeps the capacity, so later iterations seldom pay for growing the buffer.
    out.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToMemory, &error);
    EGifPutScreenDesc(gif, g.w, g.h, 8, 0, map);
    for (const auto& frame : g.indices) {
      EGifPutImageDesc(gif, 0, 0, g.w, g.h, false, nullptr);
      for (int y = 0; y < g.h; ++y) {
        // EGifPutLine takes a non-const row and may modify it, so the shared indices are copied
        // first.
        std::memcpy(row.data(), frame.data() + size_t(y) * g.w, size_t(g.w));
        EGifPutLine(gif, row.data(), g.w);
      }
      pixels += frame.size();
    }
    // Closing writes the trailer through the callback, so the size is read only afterwards.
    EGifCloseFile(gif, &error);
    bytes += out.size();
  }
  GifFreeMapObject(map);
  state.counters["Mpixel/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = double(bytes) / double(state.iterations() * g.indices.size());
}

void BM_Encode1080p_Ours(benchmark::State& s) {
  OursEncode(s, Large());
}
void BM_Encode1080p_Giflib(benchmark::State& s) {
  GiflibEncode(s, Large());
}
void BM_EncodeAnimation_Ours(benchmark::State& s) {
  OursEncode(s, Animation());
}
void BM_EncodeAnimation_Giflib(benchmark::State& s) {
  GiflibEncode(s, Animation());
}
BENCHMARK(BM_Encode1080p_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode1080p_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAnimation_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAnimation_Giflib)->Unit(benchmark::kMillisecond);

// --- quantising -------------------------------------------------------------

const std::vector<uint32_t>& Picture1080p() {
  static const std::vector<uint32_t> p = PhotoLike(kW, kH, 1);
  return p;
}

// ReducePalette + QuantizeFrame (no dithering), as the picture program saves a GIF.
void BM_Quantize1080p_Ours(benchmark::State& state) {
  const std::vector<uint32_t>& p = Picture1080p();
  std::vector<uint32_t> mapped;
  for (auto _ : state) {
    CGifCodec gif;
    gif.ReducePalette(p.data(), kW, kH, 8, 0);
    gif.AddFrame();
    gif.QuantizeFrame(p.data(), kW, kH, 0);
    // The copy gives IndicesToPixels a buffer of the right size to overwrite; both steps are
    // timed.
    mapped = p;
    gif.IndicesToPixels(mapped.data());
  }
  state.counters["PSNR dB"] = Psnr(p, mapped);
}
// Wall-clock time, because the main thread's processor time would miss work done by the band
// threads.
BENCHMARK(BM_Quantize1080p_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mapping alone (the colour cache shared by the band threads), with the
// table already built.
void BM_QuantizeFrame1080p_Ours(benchmark::State& state) {
  const std::vector<uint32_t>& p = Picture1080p();
  CGifCodec gif;
  gif.ReducePalette(p.data(), kW, kH, 8, 0);
  gif.AddFrame();
  for (auto _ : state) gif.QuantizeFrame(p.data(), kW, kH, 0);
  state.counters["threads"] = GifBandThreadCount();
}
BENCHMARK(BM_QuantizeFrame1080p_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// libimagequant at its default speed, without dithering.
void BM_Quantize1080p_Libimagequant(benchmark::State& state) {
  const std::vector<uint32_t>& p = Picture1080p();
  std::vector<uint8_t> rgba(p.size() * 4), indices(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    // libimagequant wants bytes in R, G, B, A order: 0xFF112233 becomes 11 22 33 FF. Done before
    // the loop, so not timed.
    rgba[4 * i] = uint8_t(p[i] >> 16);
    rgba[4 * i + 1] = uint8_t(p[i] >> 8);
    rgba[4 * i + 2] = uint8_t(p[i]);
    rgba[4 * i + 3] = 255;
  }
  std::vector<uint32_t> mapped(p.size());
  for (auto _ : state) {
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 256);
    // The image refers to rgba without copying it, so that buffer must outlive the image.
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), kW, kH, 0);
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
      state.SkipWithError("libimagequant failed");
      break;
    }
    liq_set_dithering_level(result, 0);
    liq_write_remapped_image(result, image, indices.data(), indices.size());
    // Fetched after remapping, which may still adjust the palette. It belongs to result and must
    // not be used once that is destroyed.
    const liq_palette* pal = liq_get_palette(result);
    for (size_t i = 0; i < p.size(); ++i) {
      const liq_color c = pal->entries[indices[i]];
      // Packs the colour back into the layout of p, so Psnr compares like with like.
      mapped[i] = uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | 0xFF000000u;
    }
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
  }
  state.counters["PSNR dB"] = Psnr(p, mapped);
}
BENCHMARK(BM_Quantize1080p_Libimagequant)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
