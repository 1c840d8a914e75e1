// 1,000 thumbnails of 160 x 90, frames of a moving movie (ffmpeg's testsrc2
// at 1920 x 1080, brought to 160 x 90 by ffmpeg, 100 distinct frames
// cycled), compressed and decoded by the thumbnail codec, beside
// libjpeg-turbo's tjCompress2 / tjDecompress2 at quality 75 (4:2:0) on the
// same pictures. Counters: bytes per thumbnail and PSNR of the decoded
// pictures. BM_ThumbCompressVsTurboJpeg compresses the 100 pictures by ours
// and by libjpeg-turbo in turn, the latter at the quality whose bytes come
// nearest to ours (equal size), and counts ours / theirs in thread CPU time.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/engine/media/qxv/bench_movies.h"
#include "player/sources/library/thumb_image.h"

namespace {

using qx::player::CThumbImage;

// One pass over kThumbs goes through the kDistinct pictures ten times (1000 / 100), so each
// picture weighs the same in the per-thumbnail averages.
constexpr int kW = 160, kH = 90, kDistinct = 100, kThumbs = 1000, kJpegQuality = 75;

// The pictures live in a function-local static: the first call runs ffmpeg and later calls return
// the same list. Each benchmark calls this before its timed loop, which keeps ffmpeg out of the
// measured time. A failed run leaves an empty list that is kept as well, so the benchmarks then
// skip with an error instead of trying again.
const std::vector<std::vector<uint8_t>>& Pictures() {
  static const std::vector<std::vector<uint8_t>> pictures = [] {
    std::vector<std::vector<uint8_t>> out;
    const std::string raw = qxvbench::OutPath("thumb-frames") + ".bgra";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " +
                                std::to_string(kDistinct) + " -vf scale=160:90:flags=area -pix_fmt bgra -f rawvideo '" +
                                raw + "'";
    if (std::system(command.c_str()) != 0) return out;
    FILE* f = fopen(raw.c_str(), "rb");
    // A file that did not open gives no pass at all, and a short read drops the incomplete
    // picture.
    for (int i = 0; f && i < kDistinct; ++i) {
      std::vector<uint8_t> p(size_t(kW) * kH * 4);
      if (fread(p.data(), 1, p.size(), f) != p.size()) break;
      out.push_back(std::move(p));
    }
    if (f) fclose(f);
    remove(raw.c_str());
    return out;
  }();
  return pictures;
}

// Takes the mean squared error over the 160 x 90 x 3 = 43,200 colour samples. If every sample is
// off by 5, the mean is 25 and the result 10 x log10(65025 / 25), about 34.2 dB. Identical
// pictures give a zero error and so infinity.
double Psnr(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  for (size_t i = 0; i < size_t(kW) * kH * 4; ++i) {
    // The fourth byte of a pixel is no colour, and decompressing to TJPF_BGRX leaves it undefined,
    // so it must not count as error.
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - b[i];
    sum += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / (kW * kH * 3)));
}

void BM_ThumbCompress(benchmark::State& state) {
  const auto& pics = Pictures();
  if (pics.empty()) return state.SkipWithError("ffmpeg made no frames");
  size_t bytes = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter after the loop divides the bytes of one pass by
    // kThumbs.
    bytes = 0;
    for (int i = 0; i < kThumbs; ++i) {
      // A fresh object per thumbnail puts its construction, SetPixels and destruction into the
      // measured time along with Compress.
      CThumbImage t;
      t.SetPixels(pics[size_t(i % kDistinct)].data(), kW, kH);
      t.Compress();
      bytes += t.compressed.size();
    }
  }
  state.counters["bytes"] = double(bytes) / kThumbs;
}

void BM_ThumbDecode(benchmark::State& state) {
  const auto& pics = Pictures();
  if (pics.empty()) return state.SkipWithError("ffmpeg made no frames");
  // Compressed once before the timed loop, so that only decoding is measured.
  std::vector<std::vector<uint8_t>> forms;
  for (const auto& p : pics) {
    CThumbImage t;
    t.SetPixels(p.data(), kW, kH);
    t.Compress();
    forms.push_back(t.compressed);
  }
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    for (int i = 0; i < kThumbs; ++i) {
      CThumbImage t;
      const auto& form = forms[size_t(i % kDistinct)];
      t.FromCompressed(kW, kH, form.data(), form.size());
      t.DecodeTo(out.data());
    }
  }
  // Measured outside the timed loop. The counter is the mean of the per-picture decibel values,
  // not the PSNR of the pooled error.
  double psnr = 0;
  for (size_t i = 0; i < forms.size(); ++i) {
    CThumbImage t;
    t.FromCompressed(kW, kH, forms[i].data(), forms[i].size());
    t.DecodeTo(out.data());
    psnr += Psnr(out.data(), pics[i].data());
  }
  state.counters["psnr"] = psnr / double(forms.size());
}

// One picture compressed by libjpeg-turbo (4:2:0) into jpeg; its bytes.
size_t TurboJpegCompress(tjhandle tj, const std::vector<uint8_t>& picture, int quality, std::vector<uint8_t>& jpeg) {
  // TJFLAG_NOREALLOC makes the library write into the caller's buffer, which must therefore hold
  // at least tjBufSize bytes for this size and subsampling. The size variable goes in as the
  // capacity and comes back as the bytes written; the vector's own length stays as it was.
  unsigned char* buf = jpeg.data();
  unsigned long size = jpeg.size();
  tjCompress2(tj, picture.data(), kW, kW * 4, kH, TJPF_BGRX, &buf, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
  return size;
}

void BM_TurboJpegCompress(benchmark::State& state) {
  const auto& pics = Pictures();
  if (pics.empty()) return state.SkipWithError("ffmpeg made no frames");
  tjhandle tj = tjInitCompress();
  std::vector<uint8_t> jpeg(tjBufSize(kW, kH, TJSAMP_420));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int i = 0; i < kThumbs; ++i) bytes += TurboJpegCompress(tj, pics[size_t(i % kDistinct)], kJpegQuality, jpeg);
  }
  state.counters["bytes"] = double(bytes) / kThumbs;
  tjDestroy(tj);
}

void BM_TurboJpegDecompress(benchmark::State& state) {
  const auto& pics = Pictures();
  if (pics.empty()) return state.SkipWithError("ffmpeg made no frames");
  tjhandle tc = tjInitCompress();
  std::vector<std::vector<uint8_t>> jpegs;
  for (const auto& p : pics) {
    std::vector<uint8_t> jpeg(tjBufSize(kW, kH, TJSAMP_420));
    // The call fills the buffer at full capacity first, then resize cuts it to the bytes written.
    jpeg.resize(TurboJpegCompress(tc, p, kJpegQuality, jpeg));
    jpegs.push_back(std::move(jpeg));
  }
  tjDestroy(tc);
  tjhandle td = tjInitDecompress();
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    for (int i = 0; i < kThumbs; ++i) {
      const auto& j = jpegs[size_t(i % kDistinct)];
      tjDecompress2(td, j.data(), j.size(), out.data(), kW, kW * 4, kH, TJPF_BGRX, 0);
    }
  }
  double psnr = 0;
  for (size_t i = 0; i < jpegs.size(); ++i) {
    tjDecompress2(td, jpegs[i].data(), jpegs[i].size(), out.data(), kW, kW * 4, kH, TJPF_BGRX, 0);
    psnr += Psnr(out.data(), pics[i].data());
  }
  state.counters["psnr"] = psnr / double(jpegs.size());
  tjDestroy(td);
}

// CPU time of the calling thread only: waiting and work done on other threads are not in it.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Bytes of all the pictures compressed by libjpeg-turbo at the quality.
size_t TurboJpegBytes(tjhandle tj, int quality, std::vector<uint8_t>& jpeg) {
  // Each picture overwrites the one before in the shared buffer; only the sizes are kept.
  size_t bytes = 0;
  for (const auto& p : Pictures()) bytes += TurboJpegCompress(tj, p, quality, jpeg);
  return bytes;
}

void BM_ThumbCompressVsTurboJpeg(benchmark::State& state) {
  const auto& pics = Pictures();
  if (pics.empty()) return state.SkipWithError("ffmpeg made no frames");
  tjhandle tj = tjInitCompress();
  std::vector<uint8_t> jpeg(tjBufSize(kW, kH, TJSAMP_420));
  size_t ours = 0;
  for (const auto& p : pics) {
    CThumbImage t;
    t.SetPixels(p.data(), kW, kH);
    t.Compress();
    ours += t.compressed.size();
  }
  int quality = kJpegQuality;
  size_t best = SIZE_MAX;
  // Tries each quality from 75 to 100 on the whole set. With ours at 300,000 bytes, 290,000 at one
  // quality and 304,000 at the next leave gaps of 10,000 and 4,000, so the second is taken. On a
  // tie the lower quality stays, and the match never goes below 75.
  for (int q = kJpegQuality; q <= 100; ++q) {
    const size_t theirs = TurboJpegBytes(tj, q, jpeg);
    // The sizes are unsigned, so the smaller is taken from the larger to keep the difference from
    // wrapping.
    const size_t gap = theirs > ours ? theirs - ours : ours - theirs;
    if (gap < best) {
      best = gap;
      quality = q;
    }
  }
  std::vector<double> ratios;
  size_t theirs = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    for (const auto& p : pics) {
      CThumbImage t;
      t.SetPixels(p.data(), kW, kH);
      t.Compress();
      benchmark::DoNotOptimize(t.compressed.data());
    }
    const double t1 = ThreadSeconds();
    theirs = TurboJpegBytes(tj, quality, jpeg);
    const double t2 = ThreadSeconds();
    // An interval the clock did not resolve would divide by zero, so it gives no ratio.
    if (t2 > t1) ratios.push_back((t1 - t0) / (t2 - t1));
  }
  tjDestroy(tj);
  if (!ratios.empty()) {
    // The median keeps a few disturbed iterations from moving the result. For an even count it is
    // the upper middle one: of four ratios, the third smallest.
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    state.counters["ratio_cpu"] = ratios[ratios.size() / 2];
  }
  state.counters["quality"] = quality;
  // Divided by the number of pictures, not kThumbs, because a pass here takes each picture once.
  state.counters["bytes"] = double(ours) / double(pics.size());
  state.counters["jpeg_bytes"] = double(theirs) / double(pics.size());
}

}  // namespace

BENCHMARK(BM_ThumbCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
// The time reported for this one covers both codecs together; the comparison is in ratio_cpu.
BENCHMARK(BM_ThumbCompressVsTurboJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
