// What the movie benchmarks share: the 1920 x 1080 test pictures, output
// paths, counters, and (with FFmpeg) the mjpeg AVI of the same pictures that
// the outside codec is measured on.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qxvbench {

inline constexpr int kW = 1920, kH = 1080, kFps = 30;
inline constexpr int kDistinct = 8;  // distinct pictures, cycled
inline constexpr int kPcmPerFrame = 44100 / kFps * 4;
extern const char* const kCodingNames[9];

// QX_BENCH_FRAMES, else the default.
int FrameCount(int fallback = 300);
// QX_BENCH_READ_FRAMES (the reading benchmarks' movies), else the default.
int ReadFrameCount(int fallback);
// A moving scene: gradients, a checker texture and a bouncing bright block,
// 32-bit bottom-up.
const std::vector<std::vector<uint8_t>>& Frames();
// A file name in memory-backed storage when there is some.
std::string OutPath(const char* name);
int64_t FileSize(const std::string& path);
// Writes `frames` of Frames() with 16-bit PCM as a QXV movie of a coding at
// quality 85 on the encoder workers, a key frame every keyEvery frames (0:
// the first only), at OutPath(name); returns the path.
std::string WriteQxvBenchMovie(const std::string& name, int codec, int frames, int keyEvery);
// Files a benchmark run makes, by a number of its choosing; removed at exit.
struct BenchFiles {
  std::map<int, std::string> paths;
  ~BenchFiles();
};
// Counters: frames per second, MB/s and bytes per frame.
void Report(benchmark::State& state, int frames, double seconds, int64_t bytes);

#ifdef QX_BENCH_FFMPEG
// Writes `frames` of Frames() as mjpeg at quantiser 2 (about the picture
// quality of the DCT codings at 85) into AVI with 16-bit PCM, on all of
// FFmpeg's threads. Empty on success, else what failed.
std::string WriteMjpegAvi(const std::string& path, int frames);
#endif

}  // namespace qxvbench
