// The outside check: a 5 s 1 kHz tone made by sox goes through the audio
// output thread at speeds 0.5 and 2 into the fake device; the sound the
// device played, written as WAV under build/test-artifacts/player-audio/,
// lasts 10 s and 2.5 s by soxi and keeps its pitch.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "player/core/audio_output.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The frequency of the strongest bin of the left channel's middle 2^15
// frames.
double DominantHz(const std::vector<int16_t>& stereo, int rate) {
  constexpr int kOrder = 15, kN = 1 << kOrder;
  const size_t frames = stereo.size() / 2;
  if (frames < kN) return 0;
  const size_t first = (frames - kN) / 2;
  std::vector<double> re(kN), im(kN, 0.0);
  for (int i = 0; i < kN; ++i) re[i] = stereo[2 * (first + i)] * (0.5 - 0.5 * std::cos(2 * M_PI * i / kN));
  CWave wave;
  wave.Fft(re.data(), im.data(), kOrder, -1);
  int best = 1;
  for (int k = 1; k < kN / 2; ++k)
    if (re[k] * re[k] + im[k] * im[k] > re[best] * re[best] + im[best] * im[best]) best = k;
  return static_cast<double>(best) * rate / kN;
}

// Plays the tone through the thread at speed c; returns the sound played,
// without the device's silent buffers and the silence around the tone.
std::vector<int16_t> PlayTone(const std::vector<uint8_t>& tone, double c) {
  PlayerLiveSettings settings;
  FakeAudioSink* sink = nullptr;
  AudioOutputThread out(&settings, [&](const std::string&) {
    auto s = std::make_unique<FakeAudioSink>(0.002);
    sink = s.get();
    return std::unique_ptr<AudioSink>(std::move(s));
  });
  EXPECT_TRUE(out.Start(AudioRingFormat{16, 2, 44100}, -1, [c] { return c; }));
  std::vector<uint8_t> input = tone;
  input.resize(tone.size() + 44100 * 4, 0);  // a second of silence behind: the tone's end plays out
  const int32_t chunk = 17640;
  for (size_t at = 0; at < input.size(); at += chunk) {
    const auto len = static_cast<int32_t>(std::min<size_t>(chunk, input.size() - at));
    EXPECT_EQ(out.audioRing.Write(input.data() + at, len, 10000), 1);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((out.audioRing.GetUsed() > 0 || out.sound.ring.GetUsed() >= out.sound.BufferLength()) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  out.Stop();
  EXPECT_EQ(out.DroppedBlocks(), 0);
  // Whole silent buffers are the device's underruns or the silence behind.
  std::vector<int16_t> played;
  const std::vector<uint8_t> bytes = sink->PlayedBytes();
  size_t at = 0;
  for (int32_t len : sink->PlayedLengths()) {
    const uint8_t* b = bytes.data() + at;
    at += static_cast<size_t>(len);
    if (std::all_of(b, b + len, [](uint8_t x) { return x == 0; })) continue;
    const size_t old = played.size();
    played.resize(old + static_cast<size_t>(len) / 2);
    std::memcpy(played.data() + old, b, static_cast<size_t>(len));
  }
  // The silence around the tone within the buffers that hold some of it.
  size_t first = 0, last = played.size() / 2;
  while (first < last && played[2 * first] == 0 && played[2 * first + 1] == 0) ++first;
  while (last > first && played[2 * last - 2] == 0 && played[2 * last - 1] == 0) --last;
  return std::vector<int16_t>(played.begin() + 2 * first, played.begin() + 2 * last);
}

TEST(AudioOutputTone, SoxToneKeepsItsPitchAtHalfAndDoubleSpeed) {
  if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("soxi")) QX_SKIP_WITHOUT_TOOL("sox");
  const std::string raw = qxtest::MakeFixture(
      "player-audio", "tone1k.raw", "sox -n -r 44100 -c 2 -b 16 -e signed -t raw \"$OUT\" synth 5 sine 1000 vol 0.5");
  const std::vector<uint8_t> tone = ReadFile(raw);
  ASSERT_EQ(tone.size(), 5u * 44100 * 4);
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/player-audio";
  std::filesystem::create_directories(dir);
  // Durations within 50 ms: segment repetition repeats the segment that
  // holds the tone's end (31 ms at this block size), and the pitch
  // shifter's last block rings into the silence behind. Pitch: half speed
  // repeats segments of the tone itself (measured 995.9 Hz); double speed
  // goes through the bin-moving pitch shifter and the resampler, whose
  // blocks of 2048 frames each start at the input's phase, which leaves the
  // tone a little off (measured 1008 Hz); 15 Hz catches a shift that does
  // not come back (500 or 2000 Hz) and any larger drift.
  const struct {
    double speed;
    double seconds;
    double hzTolerance;
    const char* name;
  } cases[] = {{0.5, 10.0, 5.0, "tone-x0.5.wav"}, {2.0, 2.5, 15.0, "tone-x2.wav"}};
  for (const auto& c : cases) {
    const std::vector<int16_t> played = PlayTone(tone, c.speed);
    const std::string wav = dir + "/" + c.name;
    CWave w;
    w.SetFormat(2, 44100, 16);
    ASSERT_EQ(w.OpenWrite(wav.c_str()), 0);
    ASSERT_EQ(w.WriteData(played.data(), static_cast<int>(played.size() * 2)), static_cast<int>(played.size() * 2));
    ASSERT_EQ(w.Close(), 0);
    std::string text;
    ASSERT_EQ(qxtest::RunCommand("soxi -D '" + wav + "'", &text), 0);
    EXPECT_NEAR(std::stod(text), c.seconds, 0.05) << c.name;
    const double hz = DominantHz(played, 44100);
    EXPECT_NEAR(hz, 1000.0, c.hzTolerance) << c.name;
    std::printf("%s: %s s, dominant %.1f Hz\n", c.name, text.substr(0, text.find('\n')).c_str(), hz);
  }
}

}  // namespace
}  // namespace qx::player
