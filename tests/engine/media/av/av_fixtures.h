// Movie and sound fixtures for the reader tests, made on first use with
// Debian's ffmpeg in a scratch folder. The "counter" clips show one flat grey
// per frame whose level tells the frame number (luma 16 + 4 n), so a test can
// tell which frame it got even after lossy coding.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "tests/support/test_support.h"

namespace avtest {

inline constexpr double kCounterFps = 30.0;
inline constexpr int kCounterFrames = 45;  // 1.5 s
inline constexpr int kCounterWidth = 64;
inline constexpr int kCounterHeight = 48;

// The frame number a counter grey (any of B, G, R of a decoded pixel) stands for.
int CounterFrameOf(uint8_t grey);
// The grey of frame n after a BT.601 limited-range decode.
int CounterGrey(int n);

class Fixtures {
 public:
  Fixtures();
  // Path of the named fixture, made on first use; empty when ffmpeg failed.
  //  counter.mp4   H.264 + AAC stereo 44100 Hz sine 440 Hz, key frame every 15
  //  counter.mkv   MPEG-4 part 2 + MP3
  //  counter.avi   Motion JPEG + PCM 16-bit
  //  counter.wmv   wmv2 + wmav2 in ASF
  //  counter.webm  VP8 + Opus 48000 Hz
  //  surround.mkv  MPEG-4 part 2 + 5.1 AC-3 48000 Hz (a tone of its own in each channel but the LFE)
  //  yuy2.avi      raw YUY2 video, no sound
  //  odd.mkv       63 x 47 H.264
  //  ffv1.mkv      FFV1 video (a codec outside the readers' list) + PCM
  //  flat3x5.mkv, flat5x3.mkv, flat33x17.mkv   one flat colour, FFV1 4:4:4, no sound
  //  offset.ts     H.264 + MP2 in MPEG-TS (container start time 1.4 s)
  //  stream.mjpeg  a bare Motion JPEG stream (no frame rate of its own)
  //  bframes.mp4   160 x 120 moving test pictures, H.264 with B-frames (key frames 2 s apart) + AAC
  //  tone.mp3 / tone.wav   sound only, 1 s of 440 Hz stereo
  //  tone8k.wav    8000 Hz mono
  //  mono24.wav    24-bit mono
  //  surround.wav  5.1, 16-bit, the tone on front left only
  //  centre.wav    5.1, 16-bit, the tone on front centre only
  //  junk.mp4      bytes no demuxer takes
  std::string Get(const std::string& name);
  const std::string& Dir() const { return dir_.path(); }

 private:
  qxtest::ScratchDir dir_;
  std::map<std::string, std::string> made_;
};

// One process-wide set (each test process makes only what it uses).
Fixtures& Shared();
bool HaveFfmpeg();

// A four-character code as the readers report it (first letter lowest).
constexpr uint32_t Fcc(const char (&s)[5]) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

// Frees every frame a reader left in its queue.
inline void FreeAll(CQue& q) {
  while (void* f = q.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
}

}  // namespace avtest

#define AV_REQUIRE_FIXTURE(var, name)                        \
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  const std::string var = avtest::Shared().Get(name);        \
  ASSERT_FALSE(var.empty()) << "could not make " << name
