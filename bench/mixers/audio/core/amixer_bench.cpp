// The audio mixer's work for eight inputs with pitch, echo and low-pass on:
// each input's stages over a block of 4096 frames, then the mixing pass
// (volume and balance on). cpu_s_per_s: CPU seconds per second of sound.
// bench/mixers/audio/run_bench.sh sets it beside sox doing the same.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "mixers/audio/core/mix_pass.h"
#include "mixers/audio/core/mix_stages.h"

namespace {

using qx::mixers::kMixBlockBytes;
using qx::mixers::kMixBlockSamples;

void BM_EightInputsWithStages(benchmark::State& state) {
  constexpr int kInputs = 8;
  std::vector<std::unique_ptr<qx::mixers::MixStages>> stages;
  std::vector<std::vector<int16_t>> source(kInputs, std::vector<int16_t>(kMixBlockSamples));
  for (int k = 0; k < kInputs; ++k) {
    stages.push_back(std::make_unique<qx::mixers::MixStages>());
    for (int f = 0; f < kMixBlockSamples / 2; ++f)
      source[size_t(k)][size_t(2 * f)] = source[size_t(k)][size_t(2 * f + 1)] =
          static_cast<int16_t>(3000 * std::sin(f * (0.03 + 0.01 * k)));
  }
  const bool on[3] = {true, true, true};
  const int32_t values[3] = {75, 50, 50};
  std::vector<std::vector<int16_t>> blocks(kInputs, std::vector<int16_t>(kMixBlockSamples));
  std::vector<int16_t> mix(kMixBlockSamples);
  int32_t levels[6] = {};
  for (auto _ : state) {
    std::vector<qx::mixers::PassInput> pass(kInputs);
    for (int k = 0; k < kInputs; ++k) {
      const uint8_t* out = stages[size_t(k)]->Run(reinterpret_cast<const uint8_t*>(source[size_t(k)].data()),
                                                  kMixBlockBytes, on, values);
      std::memcpy(blocks[size_t(k)].data(), out, kMixBlockBytes);
      pass[size_t(k)].block = blocks[size_t(k)].data();
      pass[size_t(k)].record = qx::DefaultAudioMixerInput("in", 0);
      pass[size_t(k)].record.volumeOn = pass[size_t(k)].record.balanceOn = 1;
      pass[size_t(k)].record.volume = 40;
    }
    qx::mixers::MixPass(pass, mix.data(), levels);
    benchmark::DoNotOptimize(mix.data());
  }
  const double soundSeconds = double(kMixBlockSamples / 2) / qx::mixers::kMixRate;
  state.counters["sound_s"] = benchmark::Counter(soundSeconds * double(state.iterations()));
}
BENCHMARK(BM_EightInputsWithStages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
