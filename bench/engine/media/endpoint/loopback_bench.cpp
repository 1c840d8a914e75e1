// Processor seconds per second of sound through the loopback chain, from a
// 48 kHz float 7.1 device to 44.1 kHz 16-bit stereo (down-mix, 201-tap
// anti-alias filter, converter), beside sox doing the same with remix and
// rate 44100 on the same sound. Run both side by side and compare the
// counter cpu_per_sound_s.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/endpoint/capture_chain.h"

namespace {

constexpr int kRate = 48000, kChannels = 8, kSeconds = 10;
constexpr int kRound = 48000 * kChannels * 4 / 100;  // 10 ms of the device's sound a round

std::string Temp(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qx_loopback_bench_" + name;
}

// Ten seconds of a 1 kHz tone on front left and right and noise elsewhere,
// also written for sox.
const std::vector<uint8_t>& Sound() {
  static const std::vector<uint8_t> sound = [] {
    std::vector<float> s(static_cast<size_t>(kRate) * kSeconds * kChannels);
    uint32_t seed = 1;
    for (size_t f = 0; f < s.size() / kChannels; ++f)
      for (int c = 0; c < kChannels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<int32_t>(seed) >> 8) / 8388608.0f * 0.1f;
        s[f * kChannels + c] = c < 2 ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * f / kRate)) : noise;
      }
    std::vector<uint8_t> bytes(s.size() * 4);
    std::memcpy(bytes.data(), s.data(), bytes.size());
    if (FILE* f = std::fopen(Temp("in.f32").c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return bytes;
  }();
  return sound;
}

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_LoopbackChain_Float71To44kStereo16(benchmark::State& state) {
  const std::vector<uint8_t>& sound = Sound();
  qx::endpoint::EndpointFormat device;
  device.channels = kChannels;
  device.rate = kRate;
  device.bits = 32;
  device.isFloat = true;
  device.mask = 0x63F;
  double cpu = 0;
  for (auto _ : state) {
    CaptureChain chain(device, 2, 44100, 16);
    const double t0 = SelfCpuSeconds();
    int64_t out = 0;
    for (size_t at = 0; at < sound.size(); at += kRound) {
      int32_t n = 0;
      const uint8_t* p =
          chain.Process(sound.data() + at, static_cast<int32_t>(std::min<size_t>(kRound, sound.size() - at)), &n);
      benchmark::DoNotOptimize(p);
      out += n;
    }
    cpu += SelfCpuSeconds() - t0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["cpu_per_sound_s"] = cpu / (static_cast<double>(state.iterations()) * kSeconds);
}

void BM_Sox_RemixRate44100(benchmark::State& state) {
  Sound();
  // The same gains as the chain's down-mix (front, centre, back and side in
  // quarters of 14; no low-frequency channel), then the rate change.
  const std::string cmd = "sox -q -t raw -r 48000 -c 8 -e floating-point -b 32 '" + Temp("in.f32") +
                          "' -t raw -e signed -b 16 /dev/null "
                          "remix 1v0.2857,3v0.1429,5v0.2857,7v0.2857 2v0.2857,3v0.1429,6v0.2857,8v0.2857 "
                          "rate 44100";
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = ChildrenCpuSeconds();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sox failed or is missing");
      return;
    }
    cpu += ChildrenCpuSeconds() - t0;
  }
  state.counters["cpu_per_sound_s"] = cpu / (static_cast<double>(state.iterations()) * kSeconds);
}

}  // namespace

BENCHMARK(BM_LoopbackChain_Float71To44kStereo16)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox_RemixRate44100)->Iterations(5)->Unit(benchmark::kMillisecond);
