// The outside check: a 3 s 660 Hz tone and the chord C5 + E5 made by sox go
// through the audio output thread at speeds 0.5, 1.5 and 2 into the fake
// device; the sound the device played, written as WAV under
// build/test-artifacts/player-audio/, lasts 3 s over the speed by soxi and
// keeps each tone's pitch within 5 cents and its level within 0.2 dB.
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
#include "tests/support/tone_measure.h"

namespace qx::player {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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
  // The device stays open (silent) after the thread's stop: closed here,
  // what it played is all there is.
  out.sound.Stop();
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

TEST(AudioOutputTone, SoxTonesKeepTheirPitchAndLevelAtEverySpeed) {
  if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("soxi")) QX_SKIP_WITHOUT_TOOL("sox");
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/player-audio";
  std::filesystem::create_directories(dir);
  for (const qxtest::TestSound& sig : qxtest::SpeedTestSounds()) {
    const std::string raw =
        qxtest::MakeFixture("player-audio", std::string(sig.name) + ".raw",
                            std::string("sox -n -r 44100 -c 2 -b 16 -e signed -t raw \"$OUT\" ") + sig.soxSynth);
    const std::vector<uint8_t> tone = ReadFile(raw);
    ASSERT_EQ(tone.size(), 3u * 44100 * 4);
    const std::vector<double> source =
        qxtest::ChannelOf(reinterpret_cast<const int16_t*>(tone.data()), tone.size() / 4, 2, 0);
    const double sourceRms = qxtest::RmsOf(source, 0, source.size());
    for (const double speed : {0.5, 1.5, 2.0}) {
      SCOPED_TRACE(std::string(sig.name) + " at speed " + std::to_string(speed));
      const std::vector<int16_t> played = PlayTone(tone, speed);
      const std::string wav = dir + "/" + sig.name + "-x" + std::to_string(static_cast<int>(speed * 10)) + ".wav";
      CWave w;
      w.SetFormat(2, 44100, 16);
      ASSERT_EQ(w.OpenWrite(wav.c_str()), 0);
      ASSERT_EQ(w.WriteData(played.data(), static_cast<int>(played.size() * 2)), static_cast<int>(played.size() * 2));
      ASSERT_EQ(w.Close(), 0);
      std::string text;
      ASSERT_EQ(qxtest::RunCommand("soxi -D '" + wav + "'", &text), 0);
      // The stretch's last window fades into the silence behind the tone.
      EXPECT_NEAR(std::stod(text), 3.0 / speed, 0.05);
      std::printf("%s x%.1f: %s s\n", sig.name, speed, text.substr(0, text.find('\n')).c_str());
      qxtest::ExpectTonesKept(played.data(), played.size() / 2, 2, sig.tones, sourceRms,
                              std::string(sig.name) + " x" + std::to_string(speed).substr(0, 3));
    }
  }
}

}  // namespace
}  // namespace qx::player
