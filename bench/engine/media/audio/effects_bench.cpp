// Sound processing speed. The FFT beside FFTW (same sizes, split real and
// imaginary arrays, in place) as time per transform; the filters, effects,
// pitch shifter, time stretch and equaliser as real-time factors (x_realtime: seconds of
// 16-bit stereo sound processed per second, in blocks of 4096 frames).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/engine/media/audio/bench_sound.h"
#include "engine/media/audio/tempo_stretch.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/audio/wave_fft.h"

#if __has_include(<fftw3.h>)
#define QX_BENCH_FFTW 1
#include <fftw3.h>
#endif

namespace {

void RandomFill(std::vector<double>& v, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (auto& x : v) x = u(rng);
}

void BM_Fft(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const size_t n = size_t{1} << order;
  std::vector<double> re(n), im(n);
  RandomFill(re, 1);
  RandomFill(im, 2);
  CWave w;
  w.PrepareFftTables(order);
  int dir = -1;
  const double scale = 1.0 / static_cast<double>(n);
  for (auto _ : state) {
    w.FftPrepared(re.data(), im.data(), order, dir);
    // Forward and inverse in turn, scaled back after each pair as the FFTW
    // benchmark does, keep the values finite (infinities and NaNs would
    // time something else).
    if (dir > 0)
      for (size_t i = 0; i < n; ++i) re[i] *= scale, im[i] *= scale;
    dir = -dir;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fft)->DenseRange(10, 14);

#ifdef QX_BENCH_FFTW
void BM_Fftw(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  auto* re = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  auto* im = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  fftw_iodim dim{n, 1, 1};
  fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
  std::vector<double> init(static_cast<size_t>(n));
  RandomFill(init, 1);
  std::copy(init.begin(), init.end(), re);
  RandomFill(init, 2);
  std::copy(init.begin(), init.end(), im);
  const double scale = 1.0 / n;
  int k = 0;
  for (auto _ : state) {
    fftw_execute_split_dft(plan, re, im, re, im);
    if (++k == 2) {  // keep the values bounded as the other benchmark does
      k = 0;
      for (int i = 0; i < n; ++i) re[i] *= scale, im[i] *= scale;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  fftw_destroy_plan(plan);
  fftw_free(re);
  fftw_free(im);
}
BENCHMARK(BM_Fftw)->DenseRange(10, 14);
#endif

// Runs fn over one second in blocks of 4096 frames per iteration.
template <typename Fn>
void RealTime(benchmark::State& state, int rate, int outPerIn, Fn&& fn) {
  const auto pcm = BenchSecondOfSound(rate);
  std::vector<int16_t> out(pcm.size() * outPerIn + 16);
  const int blockFrames = 4096;
  for (auto _ : state) {
    for (int at = 0; at < rate; at += blockFrames) {
      const int frames = std::min(blockFrames, rate - at);
      fn(pcm.data() + 2 * at, out.data() + 2 * at * outPerIn, frames * 4);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FirFilter(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int half = static_cast<int>(state.range(1));
  CWave w;
  FirFilter* f = w.CreateFirFilter(2, rate, 16, 4000, half == 20 ? -1 : 200, half);
  RealTime(state, rate, 1, [&](const int16_t* a, int16_t* b, int n) { w.ApplyFirFilter(f, a, b, n); });
  FreeFirFilter(f);
}
BENCHMARK(BM_FirFilter)->ArgsProduct({{44100, 48000}, {20, 100}})->ArgNames({"rate", "half_taps"});

void BM_PitchShift(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const double speed = state.range(1) / 100.0;
  CWave w;
  PitchShifter* p = w.CreatePitchShifter(2, rate, 16, speed < 1 ? 2.0 : 1.25, speed);
  RealTime(state, rate, 1, [&](const int16_t* a, int16_t* b, int n) { w.ApplyPitchShift(p, a, b, n); });
  FreePitchShifter(p);
}
// speed 100: the single-thread path; speed 50: the two worker threads.
BENCHMARK(BM_PitchShift)->ArgsProduct({{44100, 48000}, {100, 50}})->ArgNames({"rate", "speed_pct"})->UseRealTime();

// The time stretch that keeps pitch and level (the player's tempo stage,
// the cutter's speed with pitch correction) on the same sound, beside the
// bin-moving shifter above that the player's tempo stage ran before it;
// x_realtime counts the input.
void BM_TempoStretch(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const double speed = state.range(1) / 100.0;
  qx::audio::TempoStretch t;
  t.Init(speed, 2, rate, 16);
  std::vector<uint8_t> made;
  RealTime(state, rate, 1, [&](const int16_t* a, int16_t*, int n) {
    made.clear();
    t.Put(reinterpret_cast<const uint8_t*>(a), n, static_cast<int32_t>(n / speed) & ~3, &made);
  });
}
BENCHMARK(BM_TempoStretch)->ArgsProduct({{44100, 48000}, {50, 200}})->ArgNames({"rate", "speed_pct"});

void BM_Equalizer(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  CWave w;
  FftEqualizer* e = w.CreateEqualizer(2, rate, 16, 2.0);
  const double bands[] = {31, 82, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  for (int i = 0; i < 10; ++i) w.AddEqualizerBand(e, (i % 3 - 1) * 4.0, bands[i]);
  for (int k = 0; k < e->n / 2; ++k) e->linear[k] = std::pow(10.0, e->curveDb[k] * 0.05) / e->n;
  for (int k = 1; k < e->n / 2; ++k) e->linear[e->n - k] = e->linear[k];
  e->linear[e->n / 2] = 0;
  RealTime(state, rate, 1, [&](const int16_t* a, int16_t* b, int n) { w.ApplyEqualizer(e, a, b, n); });
  FreeEqualizer(e);
}
BENCHMARK(BM_Equalizer)->Arg(44100)->Arg(48000)->ArgName("rate");

void BM_DelayEffect(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  CWave w;
  DelayEffect e{};
  e.rate = rate, e.channels = 2, e.bits = 16;
  DelayEffectParams p{20, 5, 30, 50, {0, 1}, {3, 2}, {0.5, 0.3}};  // a chorus with two LFOs
  w.SetupDelayEffect(&e, &p);
  RealTime(state, rate, 1, [&](const int16_t* a, int16_t* b, int n) { w.ApplyDelayEffect(&e, a, b, n); });
  ReleaseDelayEffect(&e);
}
BENCHMARK(BM_DelayEffect)->Arg(44100)->Arg(48000)->ArgName("rate");

void BM_PseudoStereoAndGain(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  CWave w;
  PseudoStereo* p = CreatePseudoStereo(rate, 2, 16);
  GainSettings g{2, rate, 16, 300, 200};
  RealTime(state, rate, 1, [&](const int16_t* a, int16_t* b, int n) {
    w.ApplyPseudoStereo(p, a, b, n);
    w.ApplyGain(&g, b, b, n);
  });
  FreePseudoStereo(p);
}
BENCHMARK(BM_PseudoStereoAndGain)->Arg(44100)->Arg(48000)->ArgName("rate");

void BM_Convert(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  CWave w;
  WaveConvertInfo* c = CreateWaveConvertInfo(2, rate, 16, 2, rate == 44100 ? 48000 : 44100, 16);
  RealTime(state, rate, 2, [&](const int16_t* a, int16_t* b, int n) { w.Convert(c, a, b, n); });
  FreeWaveConvertInfo(c);
}
BENCHMARK(BM_Convert)->Arg(44100)->Arg(48000)->ArgName("rate");

}  // namespace
