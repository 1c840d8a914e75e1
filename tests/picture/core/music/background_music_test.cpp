// The slide show's background music on a fake sound device: the start
// position, silence while the reader is starved (128 at 8 bits), the
// restart at the end, and a file that cannot be played.
#include "picture/core/music/background_music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// A mono 16-bit WAV whose samples rise by one every sample from `first`, so
// a sample's value tells its place in the file.
void WriteRamp(const std::string& path, int32_t rate, int32_t samples, int16_t first) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples));
  for (int32_t i = 0; i < samples; ++i) pcm[size_t(i)] = int16_t(first + i);
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = uint32_t(samples) * 2;
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(uint32_t(rate));
  u32(uint32_t(rate) * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(bytes));
}

// A mono 8-bit WAV of a constant value.
void WriteEightBit(const std::string& path, int32_t rate, int32_t samples, uint8_t value) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + uint32_t(samples));
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(uint32_t(rate));
  u32(uint32_t(rate));
  u16(1);
  u16(8);
  f.write("data", 4);
  u32(uint32_t(samples));
  const std::vector<char> pcm(static_cast<size_t>(samples), static_cast<char>(value));
  f.write(pcm.data(), samples);
}

// The music on a fake device that plays fast (a twentieth of real time).
struct Music {
  std::atomic<FakeAudioSink*> sink{nullptr};
  BackgroundMusic music{[this] {
    auto s = std::make_unique<FakeAudioSink>(0.05);
    sink = s.get();
    return std::unique_ptr<AudioSink>(std::move(s));
  }};
  std::vector<uint8_t> Played() const {
    FakeAudioSink* s = sink.load();
    return s ? s->PlayedBytes() : std::vector<uint8_t>();
  }
  std::vector<int16_t> Samples() const {
    const std::vector<uint8_t> b = Played();
    std::vector<int16_t> s(b.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
  }
};

constexpr int32_t kRate = 8000;

TEST(BackgroundMusicTest, StartsAtThePositionGiven) {
  qxtest::ScratchDir dir("bgm_start");
  const std::string path = dir.File("ramp.wav");
  // 10 s: sample i holds -32000 + i, so 7.5 s holds 28000.
  WriteRamp(path, kRate, 10 * kRate, -32000);
  Music m;
  ASSERT_EQ(m.music.StartBgm(path, 7500), 1);
  EXPECT_EQ(m.music.MusicMode(), 1);
  EXPECT_EQ(m.music.MusicFormat().rate, kRate);
  EXPECT_EQ(m.music.MusicFormat().channels, 1);
  std::vector<int16_t> s;
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    s = m.Samples();
    return std::count_if(s.begin(), s.end(), [](int16_t v) { return v != 0; }) > 100;
  }));
  m.music.StopBgm();
  const auto first = std::find_if(s.begin(), s.end(), [](int16_t v) { return v != 0; });
  ASSERT_NE(first, s.end());
  // Its place in the file, within one packet of the reader.
  const double seconds = double(*first + 32000) / kRate;
  EXPECT_NEAR(seconds, 7.5, 0.15) << *first;
  // From there the file follows sample by sample.
  for (auto it = first; it + 1 != s.end() && it < first + 1000; ++it) ASSERT_EQ(*(it + 1), *it + 1);
  EXPECT_EQ(m.music.MusicMode(), 0);
}

TEST(BackgroundMusicTest, StarvedEightBitMusicPlaysTheMiddleValue) {
  qxtest::ScratchDir dir("bgm_eight");
  const std::string path = dir.File("eight.wav");
  // A fifth of a second of a loud constant, then nothing more to give.
  WriteEightBit(path, kRate, kRate / 5, 200);
  Music m;
  ASSERT_EQ(m.music.StartBgm(path, 0), 1);
  ASSERT_EQ(m.music.MusicFormat().bits, 8);
  std::vector<uint8_t> b;
  // Past the file's end the player is fed from an empty ring.
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    b = m.Played();
    return b.size() >= size_t(kRate / 5 + 600);
  }));
  m.music.StopBgm();
  EXPECT_EQ(std::count(b.begin(), b.end(), uint8_t(200)), kRate / 5);
  // After the sound, the silence of 8 bits.
  const auto last = std::find(b.rbegin(), b.rend(), uint8_t(200)).base();
  ASSERT_GE(b.end() - last, 600);
  EXPECT_TRUE(std::all_of(last, b.end(), [](uint8_t v) { return v == 128; }));
}

TEST(BackgroundMusicTest, RewindsOnceAtTheEndAndPlaysFromTheStart) {
  qxtest::ScratchDir dir("bgm_rewind");
  const std::string path = dir.File("short.wav");
  WriteRamp(path, kRate, kRate / 2, 1000);  // 0.5 s: 1000 .. 4999
  Music m;
  ASSERT_EQ(m.music.StartBgm(path, 0), 1);
  int32_t rewound = 0;
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    rewound = m.music.RewindBgmAtEnd();
    return rewound == 1;
  }));
  EXPECT_EQ(m.music.RewindBgmAtEnd(), 0);  // playing again from 0
  std::vector<int16_t> s;
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    s = m.Samples();
    // the last sample, then the first again
    const auto end = std::find(s.begin(), s.end(), int16_t(4999));
    return end != s.end() && std::find(end, s.end(), int16_t(1000)) != s.end();
  }));
  m.music.StopBgm();
  // Every sample of the file came once before the restart.
  const auto end = std::find(s.begin(), s.end(), int16_t(4999));
  std::vector<int16_t> once;
  std::copy_if(s.begin(), end + 1, std::back_inserter(once), [](int16_t v) { return v != 0; });
  ASSERT_EQ(once.size(), size_t(kRate / 2));
  EXPECT_EQ(once.front(), 1000);
}

TEST(BackgroundMusicTest, FileWithoutPlayableSoundGivesZero) {
  qxtest::ScratchDir dir("bgm_bad");
  const std::string path = dir.File("tune.mid");
  std::ofstream(path, std::ios::binary) << "MThd\0\0\0\6\0\0\0\1\0\x60 not really a tune";
  Music m;
  EXPECT_EQ(m.music.StartBgm(path, 0), 0);
  EXPECT_EQ(m.music.StartBgm(dir.File("missing.mp3"), 0), 0);
  EXPECT_EQ(m.music.MusicMode(), 0);
  EXPECT_EQ(m.music.RewindBgmAtEnd(), 0);
  m.music.StopBgm();
  EXPECT_EQ(m.sink.load(), nullptr);  // nothing was played
}

}  // namespace
}  // namespace qx::picture
