// DCT codec speed at 1280x720 and 1920x1080, quality 85, beside
// libjpeg-turbo (TurboJPEG, 4:2:0, quality 85) on the same picture.
//
//  - key frames (QXV3-DCT): 32-bit picture -> frame -> 32-bit picture, the
//    way the movie engine uses the codec, with 1 codec worker and with all;
//  - DCT+ inter frames (QXV3-DCT+): static, small motion (2 pixels a frame),
//    large motion (12 pixels a frame) and a noisy picture, encode and decode;
//  - TurboJPEG compress and decompress of the same picture.
// Counters: fps (frames per second), bytes (per frame), psnr (dB, over the
// colour bytes of the 32-bit picture against the source).
//
// The picture is a mandelbrot view made by ffmpeg at start. The colour
// conversions around the codec run on the band pool; set QX_BENCH_BAND_THREADS=1
// to keep them on one thread too (for the one-worker comparison).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/pixel/band_pool.h"
#include "engine/pixel/dct/dct_codec.h"
#include "engine/pixel/dct/dct_kernels.h"
#include "engine/pixel/dct/dct_tables.h"
#include "platform/system.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kQuality = 85;
constexpr int kMargin = 96;  // room for the moving window

const int kBandLimit = [] {
  const char* s = std::getenv("QX_BENCH_BAND_THREADS");
  const int n = s ? std::atoi(s) : 0;
  if (n > 0) SetBandThreadLimit(static_cast<uint32_t>(n));
  return n;
}();

int AllWorkers() {
  return std::min<int>(CDctCodec::kMaxThreads, static_cast<int>(qx::ProcessorCount()));
}

// A (w + margin) x (h + margin) 32-bit canvas, made once per size.
const Bytes& Canvas(int w, int h) {
  static std::map<int, Bytes> cache;
  Bytes& c = cache[w];
  if (!c.empty()) return c;
  const int cw = w + kMargin, ch = h + kMargin;
  const std::string file = "/tmp/qx_dct_bench_" + std::to_string(cw) + "x" + std::to_string(ch) + ".raw";
  const std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i 'mandelbrot=size=" + std::to_string(cw) + "x" +
                          std::to_string(ch) + ":rate=25:maxiter=1024:start_scale=0.6' -frames:v 1 -pix_fmt bgra " +
                          "-f rawvideo -y '" + file + "' && true";
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(file, std::ios::binary);
    c.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(file.c_str());
  }
  if (c.size() != static_cast<size_t>(cw) * ch * 4) {
    // No ffmpeg: smooth gradients with some texture.
    c.assign(static_cast<size_t>(cw) * ch * 4, 0);
    std::mt19937 rng(1);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        uint8_t* p = &c[(static_cast<size_t>(y) * cw + x) * 4];
        p[0] = static_cast<uint8_t>(x * 255 / cw);
        p[1] = static_cast<uint8_t>(y * 255 / ch);
        p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.02) * std::cos(y * 0.03) + rng() % 9);
      }
  }
  return c;
}

// The w x h window of the canvas at (x, y).
Bytes Window(int w, int h, int x, int y) {
  const Bytes& c = Canvas(w, h);
  const int cw = w + kMargin;
  Bytes out(static_cast<size_t>(w) * h * 4);
  for (int r = 0; r < h; ++r)
    std::memcpy(&out[static_cast<size_t>(r) * w * 4], &c[(static_cast<size_t>(r + y) * cw + x) * 4],
                static_cast<size_t>(w) * 4);
  return out;
}

double Psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    for (int k = 0; k < 3; ++k) {
      const double d = double(a[i + k]) - double(b[i + k]);
      se += d * d;
      ++n;
    }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

enum Motion { kStatic, kSmall, kLarge, kNoise };
const char* const kMotionNames[] = {"static", "small", "large", "noise"};

// A ping-pong sequence of pictures (no jump when it wraps).
std::vector<Bytes> Sequence(int w, int h, Motion m, int frames) {
  std::vector<Bytes> seq;
  std::mt19937 rng(7);
  for (int i = 0; i < frames; ++i) {
    const int t = i < frames / 2 ? i : frames - 1 - i;
    const int step = m == kSmall ? 2 : m == kLarge ? 12 : 0;
    const int off = std::min(kMargin - 1, t * step);
    Bytes p = Window(w, h, off / 2, off);
    if (m == kNoise)
      for (size_t k = 0; k < p.size(); ++k)
        if (k % 4 != 3) p[k] = static_cast<uint8_t>(std::clamp(int(p[k]) + int(rng() % 17) - 8, 0, 255));
    seq.push_back(std::move(p));
  }
  return seq;
}

struct Sizes {
  int w, h;
};
const Sizes kSizes[] = {{1280, 720}, {1920, 1080}};

void SetRate(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// An encoder at quality 85 for 32-bit pictures.
std::unique_ptr<CDctCodec> NewEncoder(int w, int h, int threads, int variant) {
  auto enc = std::make_unique<CDctCodec>();
  enc->InitEncoder(w, h, threads, variant, PictureFormat::kInRgb32, 1);
  enc->qualitySetting = kQuality;
  enc->SetQuality(kQuality, 0);
  return enc;
}

// Codes the next picture the way the movie engine does: an inter frame
// unless a key frame is asked for or the encoder refuses the inter frame.
// Returns the frame size; *key tells what was written.
int32_t EncodeNext(CDctCodec& enc, const Bytes& picture, bool wantKey, Bytes& frame, bool* key) {
  *key = wantKey || enc.EncodeInterFrame(picture.data()) < 0;
  if (!*key) return enc.WriteInterFrame(frame.data());
  enc.forcedKeyFrame = !wantKey;
  enc.interCount = 0;
  enc.EncodeKeyFrame(picture.data());
  enc.forcedKeyFrame = 0;
  return enc.WriteKeyFrame(frame.data());
}

// ---------------------------------------------------------------- key frames

void BM_DctKeyEncode(benchmark::State& state) {
  const auto [w, h] = kSizes[state.range(0)];
  const int threads = state.range(1) ? AllWorkers() : 1;
  const Bytes pic = Window(w, h, 0, 0);
  auto enc = NewEncoder(w, h, threads, 1);
  Bytes frame(enc->MaxFrameBytes());
  int32_t size = 0;
  for (auto _ : state) {
    enc->EncodeKeyFrame(pic.data());
    size = enc->WriteKeyFrame(frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  SetRate(state);
  state.counters["bytes"] = size;
  state.counters["workers"] = threads;
}

void BM_DctKeyDecode(benchmark::State& state) {
  const auto [w, h] = kSizes[state.range(0)];
  const int threads = state.range(1) ? AllWorkers() : 1;
  const Bytes pic = Window(w, h, 0, 0);
  auto enc = NewEncoder(w, h, 1, 1);
  Bytes frame(enc->MaxFrameBytes());
  enc->EncodeKeyFrame(pic.data());
  frame.resize(enc->WriteKeyFrame(frame.data()));
  auto dec = std::make_unique<CDctCodec>();
  dec->InitDecoder(w, h, threads);
  Bytes out(static_cast<size_t>(w) * h * 4);
  for (auto _ : state) dec->DecodeFrame(frame.data(), static_cast<int32_t>(frame.size()), out.data(), 1, 0);
  SetRate(state);
  state.counters["bytes"] = static_cast<double>(frame.size());
  state.counters["psnr"] = Psnr(out, pic);
  state.counters["workers"] = threads;
}

// ---------------------------------------------------------------- DCT+ inter frames

void BM_DctInterEncode(benchmark::State& state) {
  const auto [w, h] = kSizes[state.range(0)];
  const int threads = state.range(1) ? AllWorkers() : 1;
  const auto seq = Sequence(w, h, static_cast<Motion>(state.range(2)), 16);
  auto enc = NewEncoder(w, h, threads, 3);
  Bytes frame(enc->MaxFrameBytes());
  bool key;
  EncodeNext(*enc, seq[0], true, frame, &key);
  size_t i = 0, keys = 0, bytes = 0, frames = 0;
  for (auto _ : state) {
    i = (i + 1) % seq.size();
    bytes += static_cast<size_t>(EncodeNext(*enc, seq[i], false, frame, &key));
    keys += key;
    ++frames;
  }
  SetRate(state);
  state.counters["bytes"] = frames ? static_cast<double>(bytes) / frames : 0;
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["workers"] = threads;
}

void BM_DctInterDecode(benchmark::State& state) {
  const auto [w, h] = kSizes[state.range(0)];
  const int threads = state.range(1) ? AllWorkers() : 1;
  const auto seq = Sequence(w, h, static_cast<Motion>(state.range(2)), 16);
  auto enc = NewEncoder(w, h, AllWorkers(), 3);
  std::vector<Bytes> frames;
  std::vector<int> keys;
  Bytes frame(enc->MaxFrameBytes());
  for (size_t i = 0; i < seq.size(); ++i) {
    bool key;
    const int32_t size = EncodeNext(*enc, seq[i], i == 0, frame, &key);
    frames.emplace_back(frame.begin(), frame.begin() + size);
    keys.push_back(key);
  }
  auto dec = std::make_unique<CDctCodec>();
  dec->InitDecoder(w, h, threads);
  Bytes out(static_cast<size_t>(w) * h * 4);
  // One pass for the quality, then the timed loop over the same frames.
  double psnr = 99;
  for (size_t i = 0; i < frames.size(); ++i) {
    dec->DecodeFrame(frames[i].data(), static_cast<int32_t>(frames[i].size()), out.data(), keys[i], 0);
    psnr = std::min(psnr, Psnr(out, seq[i]));
  }
  size_t i = 0;
  for (auto _ : state) {
    i = i + 1 == frames.size() ? 0 : i + 1;
    dec->DecodeFrame(frames[i].data(), static_cast<int32_t>(frames[i].size()), out.data(), keys[i], 0);
  }
  SetRate(state);
  size_t bytes = 0;
  for (const auto& f : frames) bytes += f.size();
  state.counters["bytes"] = static_cast<double>(bytes) / frames.size();
  state.counters["psnr"] = psnr;
  state.counters["workers"] = threads;
}

// ---------------------------------------------------------------- kernels

// One block row of 1920 samples (240 blocks) per iteration, by build level
// (0 scalar, 1 SSE2, 2 AVX2): forward transform, inverse transform, and 240
// SADs of 16 x 16.
void BM_Kernels(benchmark::State& state) {
  const dct::DctKernelSet* k = dct::KernelsOfLevel(static_cast<int32_t>(state.range(0)));
  if (!k) {
    state.SkipWithError("level not supported here");
    return;
  }
  constexpr int kWidth = 1920, kStride = kWidth + 32;
  std::vector<uint8_t> src(kStride * 24), dst(kWidth * 8);
  std::mt19937 rng(3);
  for (auto& v : src) v = static_cast<uint8_t>(100 + rng() % 50);
  std::vector<int16_t> coef(kWidth * 8);
  int16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = static_cast<int16_t>(3 + i / 4);
  float recip[64];
  dct::QuantReciprocals(q, recip);
  const dct::DctBasis& basis = dct::SharedDctBasis();
  const int kind = static_cast<int>(state.range(1));
  uint32_t sink = 0;
  for (auto _ : state) {
    if (kind == 0) k->forwardDctQuantize(basis, src.data(), kStride, kWidth / 8, recip, coef.data());
    if (kind == 1) k->inverseDctBlock(basis, coef.data(), kWidth / 8, dst.data(), kWidth);
    if (kind == 2)
      for (int x = 0; x < kWidth; x += 8)
        sink += k->sad16x16(src.data() + x, src.data() + kStride * 3 + x + 3, kStride, UINT32_MAX);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * (kWidth / 8) * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Kernels)->ArgNames({"level", "kind"})->ArgsProduct({{0, 1, 2}, {0, 1, 2}});

// ---------------------------------------------------------------- libjpeg-turbo

void BM_TurboJpegCompress(benchmark::State& state) {
  const auto [w, h] = kSizes[state.range(0)];
  const Bytes pic = Window(w, h, 0, 0);
  tjhandle tj = tjInitCompress();
  Bytes jpeg(tjBufSize(w, h, TJSAMP_420));
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char* buf = jpeg.data();
    size = jpeg.size();
    tjCompress2(tj, pic.data(), w, w * 4, h, TJPF_BGRX, &buf, &size, TJSAMP_420, kQuality, TJFLAG_NOREALLOC);
  }
  SetRate(state);
  state.counters["bytes"] = static_cast<double>(size);
  tjDestroy(tj);
}

void BM_TurboJpegDecompress(benchmark::State& state) {
  const auto [w, h] = kSizes[state.range(0)];
  const Bytes pic = Window(w, h, 0, 0);
  tjhandle tc = tjInitCompress();
  Bytes jpeg(tjBufSize(w, h, TJSAMP_420));
  unsigned char* buf = jpeg.data();
  unsigned long size = jpeg.size();
  tjCompress2(tc, pic.data(), w, w * 4, h, TJPF_BGRX, &buf, &size, TJSAMP_420, kQuality, TJFLAG_NOREALLOC);
  tjDestroy(tc);
  tjhandle td = tjInitDecompress();
  Bytes out(static_cast<size_t>(w) * h * 4);
  for (auto _ : state) tjDecompress2(td, jpeg.data(), size, out.data(), w, w * 4, h, TJPF_BGRX, 0);
  SetRate(state);
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["psnr"] = Psnr(out, pic);
  tjDestroy(td);
}

void KeyArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "all"});
  for (int s = 0; s < 2; ++s)
    for (int all = 0; all < 2; ++all) b->Args({s, all});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void InterArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "all", "motion"});
  for (int s = 0; s < 2; ++s)
    for (int all = 0; all < 2; ++all)
      for (int m = 0; m < 4; ++m) b->Args({s, all, m});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DctKeyEncode)->Apply(KeyArgs);
BENCHMARK(BM_DctKeyDecode)->Apply(KeyArgs);
BENCHMARK(BM_TurboJpegCompress)->ArgName("size")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJpegDecompress)->ArgName("size")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DctInterEncode)->Apply(InterArgs);
BENCHMARK(BM_DctInterDecode)->Apply(InterArgs);

}  // namespace
