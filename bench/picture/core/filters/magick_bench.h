// ImageMagick beside the filter benchmarks: the picture as an MPC copy (so
// its reading costs nothing) and one -bench run of an operation, its seconds
// per run at each thread count from 1 up to ours.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "picture/core/filters/pixel_op.h"

namespace qx::picture::magick_bench {

// Random B, G, R and A, the same on every run of a seed.
inline std::vector<uint32_t> RandomPixels(int32_t w, int32_t h, uint32_t seed) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (uint32_t& v : p) {
    seed = seed * 1664525u + 1013904223u;
    v = seed ^ (seed >> 15);
  }
  return p;
}

// The MPC copy of B, G, R, A pixels, made by ImageMagick in a folder of its
// own; empty when it could not be made.
inline std::string MpcCopy(const std::string& folder, const std::vector<uint32_t>& p, int32_t w, int32_t h) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / folder;
  std::filesystem::create_directories(dir);
  const std::string raw = (dir / "in.bgra").string(), mpc = (dir / "in.mpc").string();
  if (std::FILE* f = std::fopen(raw.c_str(), "wb")) {
    std::fwrite(p.data(), 4, p.size(), f);
    std::fclose(f);
  }
  const std::string command = "convert-im6.q16 -size " + std::to_string(w) + "x" + std::to_string(h) +
                              " -depth 8 bgra:'" + raw + "' '" + mpc + "'";
  return std::system(command.c_str()) == 0 ? mpc : std::string();
}

// Seconds per run of the operation at each thread count.
inline std::map<int32_t, double> BenchSeconds(const std::string& mpc, const std::string& operation) {
  std::map<int32_t, double> rows;
  if (mpc.empty()) return rows;
  const std::string command = "convert-im6.q16 -limit thread " + std::to_string(PixelOpThreadCount()) + " '" + mpc +
                              "' -bench 3 " + operation + " null: 2>&1";
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
      int threads = 0, runs = 0;
      double perSecond = 0;
      if (std::sscanf(line, " Performance[%d]: %di %lfips", &threads, &runs, &perSecond) == 3 && perSecond > 0)
        rows[threads] = 1.0 / perSecond;
    }
    ::pclose(pipe);
  }
  return rows;
}

// A benchmark's ImageMagick row: operation `op` of `operations` on the MPC
// copy at the state's thread count (range 1: 1, or 0 for as many as ours),
// its seconds per run as the iteration's time; each operation is run once
// per process, its rows kept in `cache`.
inline void ReportMagickRow(benchmark::State& state, const std::string& mpc, const char* const* operations,
                            const char* const* names, std::map<int32_t, std::map<int32_t, double>>* cache) {
  const int32_t op = int32_t(state.range(0));
  const int32_t threads = state.range(1) > 0 ? int32_t(state.range(1)) : PixelOpThreadCount();
  if (!cache->count(op)) (*cache)[op] = BenchSeconds(mpc, operations[op]);
  const auto row = (*cache)[op].find(threads);
  if (row == (*cache)[op].end()) {
    state.SkipWithError("convert-im6.q16 -bench gave no row for this thread count");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) state.SetIterationTime(row->second);
  state.SetLabel(std::string(operations[op]) + " beside " + names[op] + ", " + std::to_string(threads) + " threads");
}

}  // namespace qx::picture::magick_bench
