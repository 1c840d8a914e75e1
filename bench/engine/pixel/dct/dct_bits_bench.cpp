// Where a QXV3-DCT+ sequence spends its bytes, for the quality-per-byte
// comparison beside MJPEG (bench/converter/run_quality_bench.sh makes the
// same three sources): 30 pictures of 1280x720 coded as the converter codes
// them by default (one key frame, then inter frames; a refused inter frame
// becomes a key frame), run once per source and quality. Counters:
//  - key_share, inter_share: the frames' share of the coded bytes (before
//    the movie engine's Huffman pass); y_share, uv_share, maps_share: of
//    the inter frames' bytes, the planes and the motion maps;
//  - intra: the share of inter-frame macroblocks the motion search made
//    intra; sad_lt2048, sad_lt4096, sad_lt6144: predicted macroblocks by
//    their best sum of absolute differences; dev_below_sad: predicted
//    macroblocks whose deviation from their own mean is below that sum;
//  - nz_dc, nz_ac1_5, nz_ac6_14, nz_ac15_63: non-zero luma values of inter
//    frames by scan band;
//  - dead_upper: predicted luma residual coefficients between half a step
//    and a step (coded as zero by the truncating quantiser), and
//    dead_upper_err: their share of the luma quantisation error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/pixel/dct/dct_codec.h"
#include "engine/pixel/dct/dct_kernels.h"
#include "engine/pixel/dct/dct_tables.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kW = 1280, kH = 720, kFrames = 30;
const char* const kSourceNames[] = {"camera", "screen", "grain"};
const char* const kGraphs[] = {
    "mandelbrot=size=1280x720:rate=30:end_pts=200,format=yuv444p,noise=c0s=10:c1s=4:c2s=4:allf=t,gblur=sigma=0.6",
    "testsrc2=size=1280x720:rate=30,drawgrid=w=64:h=48:t=1:c=white@0.6,drawbox=x=100:y=400:w=500:h=200:c=0x2040a0:"
    "t=fill",
    "gradients=size=1280x720:rate=30:speed=0.02,format=yuv444p,noise=c0s=28:c1s=6:c2s=6:allf=t"};

// kFrames 32-bit pictures of source s made by ffmpeg; empty without it.
Bytes Source(int s) {
  const std::string file = "/tmp/qx_dct_bits_bench_" + std::to_string(s) + ".raw";
  const std::string cmd = std::string("ffmpeg -v error -nostdin -f lavfi -i '") + kGraphs[s] + "' -frames:v " +
                          std::to_string(kFrames) + " -pix_fmt bgra -f rawvideo -y '" + file + "'";
  Bytes out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(file, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(file.c_str());
  if (out.size() != static_cast<size_t>(kW) * kH * 4 * kFrames) out.clear();
  return out;
}

struct Tally {
  double bytes[2] = {};  // key, inter
  double inter[4] = {};  // Y, U, V, maps
  long intra = 0, predicted = 0, sad[3] = {}, devBelow = 0;
  long nz[4] = {}, all[4] = {};
  long deadUpper = 0, residuals = 0;
  double deadErr = 0, err = 0;
};

// Statistics of the predicted macroblock m of an inter frame just coded
// against the reference luma plane `ref`.
void CountMacroblock(const CDctCodec& enc, const Bytes& ref, int m, Tally* t) {
  const int pW = enc.PaddedWidth(), mx = (m % (pW / 16)) * 16, my = (m / (pW / 16)) * 16;
  const int dx = enc.motionX[m], dy = enc.motionY[m];
  const uint8_t* cur = enc.EncoderInputPlane(0);
  uint32_t sad = 0, sum = 0, dev = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      sad += std::abs(cur[(my + y) * pW + mx + x] - ref[(my + y + dy) * pW + mx + x + dx]);
      sum += cur[(my + y) * pW + mx + x];
    }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dev += std::abs(static_cast<int>(cur[(my + y) * pW + mx + x] * 256 - sum));
  ++t->predicted;
  if (sad >= 512) ++t->sad[sad < 2048 ? 0 : sad < 4096 ? 1 : 2];
  if (dev / 256 < sad) ++t->devBelow;
  // The unquantised residual (a step of 1) against the frame's step.
  const int16_t step = enc.Tables().Active().lumaNatural[0];
  const int16_t unit[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float one[64];
  dct::QuantReciprocals(unit, one);
  for (int b = 0; b < 4; ++b) {
    const int bx = mx + (b & 1) * 8, by = my + (b >> 1) * 8;
    int16_t f[64];
    dct::ForwardDctQuantizeResidual(dct::SharedDctBasis(), cur + by * pW + bx, ref.data() + (by + dy) * pW + bx + dx,
                                    pW, one[0], f);
    for (int k = 0; k < 64; ++k) {
      const int a = std::abs(f[k]);
      const double left = a % step;
      ++t->residuals;
      t->err += left * left;
      if (a < step && 2 * a >= step) ++t->deadUpper, t->deadErr += left * left;
    }
  }
}

void BM_DctPlusBits(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0)), quality = static_cast<int>(state.range(1));
  const Bytes pictures = Source(s);
  if (pictures.empty()) {
    state.SkipWithError("ffmpeg did not make the source");
    return;
  }
  int band[64];
  for (int e = 0; e < 64; ++e) band[dct::kZigZag[e]] = e == 0 ? 0 : e <= 5 ? 1 : e <= 14 ? 2 : 3;
  Tally t;
  for (auto _ : state) {
    t = Tally();
    CDctCodec enc;
    enc.InitEncoder(kW, kH, 1, 3, PictureFormat::kInRgb32, 1);
    enc.qualitySetting = quality;
    enc.SetQuality(quality, 0);
    Bytes frame(static_cast<size_t>(enc.MaxFrameBytes()));
    Bytes ref;
    for (int n = 0; n < kFrames; ++n) {
      const uint8_t* picture = pictures.data() + static_cast<size_t>(n) * kW * kH * 4;
      ref.assign(enc.EncoderReferencePlane(0), enc.EncoderReferencePlane(0) + enc.LumaSamples());
      int32_t size = 0;
      if (n > 0 && enc.EncodeInterFrame(picture) >= 0) {
        for (int m = 0; m < enc.Macroblocks(); ++m)
          if (enc.motionX[m] < -32)
            ++t.intra;
          else
            CountMacroblock(enc, ref, m, &t);
        for (int k = 0; k < enc.LumaSamples(); ++k) {
          ++t.all[band[k % 64]];
          if (enc.interCoefficients[k]) ++t.nz[band[k % 64]];
        }
        size = enc.WriteInterFrame(frame.data());
        int32_t header[6];
        std::memcpy(header, frame.data(), sizeof header);
        double planes = 0;
        for (int p = 0; p < 3; ++p) t.inter[p] += std::abs(header[3 + p]), planes += std::abs(header[3 + p]);
        t.inter[3] += size - 24 - planes;
        t.bytes[1] += size;
      } else {
        enc.forcedKeyFrame = n > 0;
        enc.interCount = 0;
        enc.EncodeKeyFrame(picture);
        enc.forcedKeyFrame = 0;
        t.bytes[0] += enc.WriteKeyFrame(frame.data());
      }
    }
  }
  const double total = t.bytes[0] + t.bytes[1], inter = t.bytes[1] > 0 ? t.bytes[1] : 1;
  const double mbs = static_cast<double>(t.intra + t.predicted > 0 ? t.intra + t.predicted : 1);
  const double pred = static_cast<double>(t.predicted > 0 ? t.predicted : 1);
  state.SetLabel(kSourceNames[s]);
  state.counters["bytes"] = total;
  state.counters["key_share"] = t.bytes[0] / total;
  state.counters["inter_share"] = t.bytes[1] / total;
  state.counters["y_share"] = t.inter[0] / inter;
  state.counters["uv_share"] = (t.inter[1] + t.inter[2]) / inter;
  state.counters["maps_share"] = t.inter[3] / inter;
  state.counters["intra"] = t.intra / mbs;
  state.counters["sad_lt2048"] = t.sad[0] / pred;
  state.counters["sad_lt4096"] = t.sad[1] / pred;
  state.counters["sad_lt6144"] = t.sad[2] / pred;
  state.counters["dev_below_sad"] = t.devBelow / pred;
  const char* const bandNames[] = {"nz_dc", "nz_ac1_5", "nz_ac6_14", "nz_ac15_63"};
  for (int b = 0; b < 4; ++b) state.counters[bandNames[b]] = t.all[b] ? double(t.nz[b]) / t.all[b] : 0;
  state.counters["dead_upper"] = t.residuals ? double(t.deadUpper) / t.residuals : 0;
  state.counters["dead_upper_err"] = t.err > 0 ? t.deadErr / t.err : 0;
}

BENCHMARK(BM_DctPlusBits)
    ->ArgNames({"source", "quality"})
    ->ArgsProduct({{0, 1, 2}, {50, 70}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
