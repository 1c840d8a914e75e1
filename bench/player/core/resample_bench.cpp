// The speed resampler beside libswresample at equal quality. A tempo change
// by c at the same rate is, for swr, a rate change from round(c x 44100) Hz
// to 44100 Hz. For each c the signal-to-noise ratio of both on a 1 kHz tone
// against the ideal (the tone read at c-spaced times) picks the cheapest swr
// setting (linear interpolation, smallest filter size) that is not worse
// than ours; then both change the tempo of the same 60 s of 16-bit stereo
// sound. Counters: snr_db, x_realtime (seconds of input per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "player/sources/playback/sound_ex.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int kRate = 44100;
const double kSpeeds[] = {0.75, 1.25, 1.5, 2, 3, 4};
const int kFilterSizes[] = {1, 2, 4, 8, 16, 32};

std::vector<int16_t> Tone(int frames, double hz, double phase = 0) {
  std::vector<int16_t> s(static_cast<size_t>(2 * frames));
  for (int i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * hz * i / kRate + phase)));
  return s;
}

// Music-like sound for the timing: three tones and a little noise.
std::vector<int16_t> Program(int frames) {
  std::vector<int16_t> s(static_cast<size_t>(2 * frames));
  uint32_t r = 1;
  for (int i = 0; i < frames; ++i) {
    r = r * 1664525u + 1013904223u;
    const double t = double(i) / kRate;
    const double v = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1375 * t) +
                     2000 * std::sin(2 * M_PI * 5100 * t) + double(int32_t(r >> 16) - 32768) / 32;
    s[2 * i] = static_cast<int16_t>(v);
    s[2 * i + 1] = static_cast<int16_t>(-v);
  }
  return s;
}

std::vector<int16_t> Ours(const std::vector<int16_t>& in, double c) {
  const auto n = static_cast<int32_t>(in.size() * 2);
  std::vector<int16_t> out(static_cast<size_t>(n / c / 2 + 8));
  const int32_t got = qx::player::ResampleSpeedStereo16(in.data(), n, static_cast<float>(c), out.data(),
                                                        static_cast<int32_t>(out.size() * 2));
  out.resize(static_cast<size_t>(got / 2));
  return out;
}

SwrContext* MakeSwr(double c, int filterSize) {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kRate, &stereo, AV_SAMPLE_FMT_S16,
                          static_cast<int>(std::lround(c * kRate)), 0, nullptr) < 0)
    return nullptr;
  av_opt_set_int(swr, "filter_size", filterSize, 0);
  av_opt_set_int(swr, "linear_interp", 1, 0);
  if (swr_init(swr) < 0) swr_free(&swr);
  return swr;
}

// Fed in blocks of 4096 frames, as a player streams sound (one call on the
// whole minute is several times slower in swr).
std::vector<int16_t> Swr(SwrContext* swr, const std::vector<int16_t>& in, double c) {
  const int inFrames = static_cast<int>(in.size() / 2);
  std::vector<int16_t> out(static_cast<size_t>(2 * (inFrames / c + 4096)));
  const int maxOut = static_cast<int>(out.size() / 2);
  int got = 0;
  for (int at = 0; at < inFrames; at += 4096) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data() + 2 * at);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + 2 * got);
    const int n = swr_convert(swr, &dst, maxOut - got, &src, std::min(4096, inFrames - at));
    if (n > 0) got += n;
  }
  uint8_t* rest = reinterpret_cast<uint8_t*>(out.data() + 2 * got);
  const int more = swr_convert(swr, &rest, maxOut - got, nullptr, 0);  // flush
  if (more > 0) got += more;
  out.resize(static_cast<size_t>(2 * got));
  return out;
}

// Against the ideal tone at c kHz, over the middle of the output, at the
// best alignment within 64 frames.
double SnrDb(const std::vector<int16_t>& out, double c) {
  const int frames = static_cast<int>(out.size() / 2);
  double best = -1e9;
  for (int lag = -64; lag <= 64; ++lag) {
    double sig = 0, err = 0;
    for (int i = 1000; i < frames - 1000; ++i) {
      const double ideal = 16000 * std::sin(2 * M_PI * 1000 * c * (i + lag) / kRate);
      const double e = out[2 * i] - ideal;
      sig += ideal * ideal;
      err += e * e;
    }
    best = std::max(best, 10 * std::log10(sig / std::max(err, 1e-9)));
  }
  return best;
}

struct Choice {
  double ours = 0, swr = 0;
  int filterSize = 0;
};

// The smallest filter size whose ratio reaches ours; where none does (ours
// reads exact source samples at whole-number speeds), the best one.
Choice Choose(double c) {
  const std::vector<int16_t> tone = Tone(kRate, 1000);
  Choice ch;
  ch.ours = SnrDb(Ours(tone, c), c);
  Choice best;
  best.swr = -1e9;
  for (int size : kFilterSizes) {
    SwrContext* swr = MakeSwr(c, size);
    if (!swr) continue;
    const double snr = SnrDb(Swr(swr, tone, c), c);
    swr_free(&swr);
    if (snr >= ch.ours) {
      ch.filterSize = size;
      ch.swr = snr;
      return ch;
    }
    if (snr > best.swr) {
      best.swr = snr;
      best.filterSize = size;
    }
  }
  ch.swr = best.swr;
  ch.filterSize = best.filterSize;
  return ch;
}

const std::vector<int16_t>& Sixty() {
  static const std::vector<int16_t> s = Program(60 * kRate);
  return s;
}

void BM_ResampleSpeedStereo16(benchmark::State& state) {
  const double c = state.range(0) / 100.0;
  const std::vector<int16_t>& in = Sixty();
  std::vector<int16_t> out(static_cast<size_t>(in.size() / c + 16));
  const auto n = static_cast<int32_t>(in.size() * 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qx::player::ResampleSpeedStereo16(in.data(), n, static_cast<float>(c), out.data(),
                                                               static_cast<int32_t>(out.size() * 2)));
    benchmark::ClobberMemory();
  }
  state.counters["snr_db"] = Choose(c).ours;
  state.counters["x_realtime"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Swresample(benchmark::State& state) {
  const double c = state.range(0) / 100.0;
  const Choice ch = Choose(c);
  const std::vector<int16_t>& in = Sixty();
  for (auto _ : state) {
    state.PauseTiming();
    SwrContext* swr = MakeSwr(c, ch.filterSize);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Swr(swr, in, c).size());
    state.PauseTiming();
    swr_free(&swr);
    state.ResumeTiming();
  }
  state.counters["snr_db"] = ch.swr;
  state.counters["filter_size"] = ch.filterSize;
  state.counters["x_realtime"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}

// The quality table behind the choice: every filter size at every speed.
void BM_SwresampleQuality(benchmark::State& state) {
  const double c = state.range(0) / 100.0;
  const std::vector<int16_t> tone = Tone(kRate, 1000);
  double snr = 0;
  for (auto _ : state) {
    SwrContext* swr = MakeSwr(c, static_cast<int>(state.range(1)));
    snr = swr ? SnrDb(Swr(swr, tone, c), c) : 0;
    swr_free(&swr);
  }
  state.counters["snr_db"] = snr;
}

void Speeds(benchmark::internal::Benchmark* b) {
  for (double c : kSpeeds) b->Arg(static_cast<int>(std::lround(c * 100)));
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ResampleSpeedStereo16)->Apply(Speeds);
BENCHMARK(BM_Swresample)->Apply(Speeds);
BENCHMARK(BM_SwresampleQuality)->Apply([](benchmark::internal::Benchmark* b) {
  for (double c : kSpeeds)
    for (int size : kFilterSizes) b->Args({static_cast<int>(std::lround(c * 100)), size});
  b->Iterations(1)->Unit(benchmark::kMillisecond);
});

}  // namespace
