// A stream server in the test's process standing in for the recorder's
// monitor output: 320 x 240 frames whose blue counts the frames, green 128
// and red 40, and a 1 kHz tone in both channels.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/streammem/stream_memory.h"

namespace playertest {

inline constexpr int32_t kStreamW = 320, kStreamH = 240;
inline constexpr int kStreamToneHz = 1000;

// Frame k (rows bottom-up): blue 6 k up to 250, so that a lossy coding
// still tells the frames apart and in order; with wrap 6 k modulo 256, so
// that a long run keeps changing.
inline std::vector<uint8_t> NumberedStreamFrame(int k, bool wrap = false) {
  std::vector<uint8_t> f(size_t(kStreamW) * kStreamH * 4);
  for (size_t i = 0; i < f.size(); i += 4) {
    f[i] = wrap ? uint8_t(6 * k) : uint8_t(std::min(6 * k, 250));
    f[i + 1] = 128;
    f[i + 2] = 40;
    f[i + 3] = 0xFF;
  }
  return f;
}

// Block j of the tone (44100 Hz, 16-bit stereo).
inline std::vector<uint8_t> StreamToneBlock(int j) {
  std::vector<uint8_t> b(qx::kStreamAudioBlockBytes);
  const int frames = int(b.size() / 4);
  for (int i = 0; i < frames; ++i) {
    const auto v = int16_t(std::sin(2 * M_PI * kStreamToneHz * double(j * frames + i) / 44100) * 8000);
    std::memcpy(&b[size_t(i) * 4], &v, 2);
    std::memcpy(&b[size_t(i) * 4 + 2], &v, 2);
  }
  return b;
}

// Publishes a frame and a sound block a tick from Run until Stop, at the
// pace the clients answer, with a pause between the ticks when paceMs is
// set (the recorder's frame rate, for a program that shows the stream;
// nothing is timed by it).
class StreamPublisher {
 public:
  explicit StreamPublisher(double fps, int paceMs = 0, bool wrap = false)
      : number(server.Create(kStreamW, kStreamH, fps, qx::kStreamAudioBlockBytes)), paceMs_(paceMs), wrap_(wrap) {}
  ~StreamPublisher() { Stop(); }
  void Run() {
    thread_ = std::thread([this] {
      for (int k = 0; !stop_.load(); ++k) {
        const std::vector<uint8_t> f = NumberedStreamFrame(k, wrap_);
        server.PublishVideo(f.data());
        const std::vector<uint8_t> b = StreamToneBlock(k);
        server.PublishAudio(b.data());
        if (paceMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(paceMs_));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  qx::StreamMemoryServer server;
  const int number;

 private:
  const int paceMs_;
  const bool wrap_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace playertest
