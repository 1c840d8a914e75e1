// Writing 300 frames of 1920x1080 with sound to MP4 (H.264 with the preset
// the writer's settings choose, AAC) through CMfWriter, beside the same
// encode by the ffmpeg command fed with the same raw frames through a pipe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/avout/mf_writer.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 300, kRate = 48000, kChannels = 2, kQuality = 50, kProfile = 2;
constexpr double kFps = 30;
constexpr int kDistinct = 8;  // pictures cycled through (a moving pattern)

// Input common to both benchmarks, made in memory beforehand so that neither is timed generating
// it.
struct Material {
  std::vector<std::vector<uint8_t>> yv12;  // Y, V, U
  std::vector<uint8_t> pcm;                // the whole sound
  Material() {
    // Chroma is halved in both directions, so each chroma plane has a quarter of the luma samples:
    // 2073600 + 2 * 518400 = 3110400 bytes a picture.
    const size_t luma = static_cast<size_t>(kW) * kH, chroma = luma / 4;
    for (int i = 0; i < kDistinct; ++i) {
      std::vector<uint8_t> p(luma + 2 * chroma);
      uint32_t noise = 12345u + static_cast<uint32_t>(i);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          // A linear congruential step; the unsigned arithmetic wraps by definition. Its top four
          // bits add 0 to 15 of grain to each pixel, so the pictures are not perfectly smooth for
          // the encoder. In picture 0, x = 100 and y = 0 give 25 + 16 plus grain, so 41 to 56;
          // larger sums wrap in the cast to a byte.
          noise = noise * 1664525u + 1013904223u;
          p[static_cast<size_t>(y) * kW + x] =
              static_cast<uint8_t>(((x + 6 * i) ^ (y + 3 * i)) / 4 + (noise >> 28) + 16);
        }
      for (size_t k = 0; k < chroma; ++k) {
        // V stays within 96 to 159 and, below, U within 104 to 151. The terms in i shift both
        // patterns from picture to picture.
        p[luma + k] = static_cast<uint8_t>(128 + ((k + 37 * i) % 64) - 32);
        p[luma + chroma + k] = static_cast<uint8_t>(128 + ((k / kW + 11 * i) % 48) - 24);
      }
      yv12.push_back(std::move(p));
    }
    // Sound as long as the pictures: 48000 * 300 / 30 = 480000 frames, or 10 seconds. The step of
    // 0.0576 radians below makes a tone of about 440 Hz.
    const int samples = static_cast<int>(kRate * kFrames / kFps);
    pcm.resize(static_cast<size_t>(samples) * kChannels * 2);
    auto* s = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < samples; ++i)
      for (int c = 0; c < kChannels; ++c) s[i * kChannels + c] = static_cast<int16_t>(8000 * std::sin(i * 0.0576));
  }
};

// Built on first use. Both benchmarks call it before their timed loop.
Material& Shared() {
  static Material m;
  return m;
}

std::string Scratch(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void MfWriterMp4(benchmark::State& state) {
  Material& m = Shared();
  const std::string path = Scratch("qx_bench_writer.mp4");
  // 1024 stereo frames of 16 bits, 4096 bytes, which is the length of one AAC-LC frame.
  const int block = kChannels * 2 * 1024;
  for (auto _ : state) {
    CMfWriter w;
    if (w.Open(kFps, path.c_str(), kQuality, kW, kH, kRate, kChannels, block, 192000, kProfile, 0) != 1) {
      state.SkipWithError("open failed");
      break;
    }
    int64_t vt = 0, at = 0;
    size_t soundAt = 0;
    for (int i = 0; i < kFrames; ++i) {
      w.WriteVideoSample(w.sinkWriter, w.videoStreamIndex, &vt, m.yv12[i % kDistinct].data());
      vt += static_cast<int64_t>(w.frameDuration);
      // Keeps sound and pictures interleaved: after each picture, blocks are written until the
      // sound time reaches the video time. A picture lasts 1600 sound frames, so the first one
      // normally takes two blocks. The 1920000 bytes hold 468 whole blocks; the remaining 3072
      // bytes are not written.
      while (at < vt && soundAt + block <= m.pcm.size()) {
        w.WriteAudioSample(w.sinkWriter, w.audioStreamIndex, &at, m.pcm.data() + soundAt, block);
        at += static_cast<int64_t>(w.audioBlockDuration);
        soundAt += block;
      }
    }
    // Inside the loop, so finishing the file is part of the measured time.
    if (w.Finish() != 1) state.SkipWithError("finish failed");
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}

void FfmpegCommandMp4(benchmark::State& state) {
  Material& m = Shared();
  const std::string path = Scratch("qx_bench_cli.mp4"), sound = Scratch("qx_bench_cli.pcm");
  {
    // The command's standard input carries the pictures, so the sound has to come from a file of
    // its own.
    FILE* f = std::fopen(sound.c_str(), "wb");
    std::fwrite(m.pcm.data(), 1, m.pcm.size(), f);
    std::fclose(f);
  }
  // 50 * 0.00175 + 0.05 = 0.1375 bits per pixel, which comes to about 8.55 Mbit/s at this size and
  // rate.
  const int64_t bitRate = static_cast<int64_t>((kQuality * 0.00175 + 0.05) * kW * kH * kFps);
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kW) + "x" +
                              std::to_string(kH) + " -r 30 -i - -f s16le -ar 48000 -ac 2 -i " + sound +
                              " -c:v libx264 -preset " + MfH264Preset(0) + " -profile:v high -b:v " +
                              std::to_string(bitRate) + " -c:a aac -b:a 192k -threads 0 " + path;
  const size_t luma = static_cast<size_t>(kW) * kH, chroma = luma / 4;
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "w");
    if (!p) {
      state.SkipWithError("no ffmpeg");
      break;
    }
    for (int i = 0; i < kFrames; ++i) {
      // The pictures are stored as Y, V, U but yuv420p expects Y, U, V, so the last two planes are
      // sent in swapped order.
      const uint8_t* f = m.yv12[i % kDistinct].data();
      std::fwrite(f, 1, luma, p);                    // Y
      std::fwrite(f + luma + chroma, 1, chroma, p);  // U (the third plane of YV12)
      std::fwrite(f + luma, 1, chroma, p);           // V
    }
    // Waits for ffmpeg to finish encoding the frames it has been sent, so it must stay inside the
    // timed loop.
    if (pclose(p) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
  std::filesystem::remove(sound);
}

}  // namespace

BENCHMARK(MfWriterMp4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Wall-clock time is needed because the encoding runs in a child process, whose work does not show
// in this process's CPU time.
BENCHMARK(FfmpegCommandMp4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
