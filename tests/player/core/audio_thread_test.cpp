// The player's audio output thread: the chain of a block by numbers, and
// the thread between the audio ring and the fake device.
#include "player/core/audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"

namespace qx::player {
namespace {

std::vector<int16_t> Samples(const uint8_t* p, int32_t bytes) {
  std::vector<int16_t> s(static_cast<size_t>(bytes / 2));
  std::memcpy(s.data(), p, s.size() * 2);
  return s;
}

std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// frames of a sine at hz and amplitude, on every channel.
std::vector<int16_t> Sine(int32_t frames, int32_t channels, double hz, double amplitude, int32_t rate = 44100) {
  std::vector<int16_t> s;
  for (int32_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < channels; ++c)
      s.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate))));
  return s;
}

struct Chain {
  PlayerLiveSettings settings;
  AudioOutputThread out{&settings, [](const std::string&) { return std::make_unique<FakeAudioSink>(); }};
  Chain(int bits = 16, int channels = 2) { out.audioFormat = AudioRingFormat{bits, channels, 44100}; }
  std::vector<int16_t> Run(const std::vector<uint8_t>& in, double speed) {
    int32_t n = 0;
    const uint8_t* p = out.ProcessBlock(in.data(), static_cast<int32_t>(in.size()), speed, &n);
    return Samples(p, n);
  }
};

TEST(AudioOutputThread, OutputLengthsAtEverySpeed) {
  // n' = n / c, truncated and cut to whole frames (0.5 and 0.25 exactly
  // two and four times); 8-bit mono grows four-fold before the tempo stage.
  const struct {
    double speed;
    int32_t bytes;  // from 4096 bytes of 16-bit stereo, or 1024 of 8-bit mono
  } cases[] = {{0.25, 16384}, {0.5, 8192}, {0.75, 5460}, {1.0, 4096}, {1.25, 3276}, {2, 2048}, {4, 1024}, {32, 128}};
  for (const auto& c : cases) {
    Chain stereo;
    EXPECT_EQ(stereo.Run(Bytes(Sine(1024, 2, 440, 8000)), c.speed).size() * 2, static_cast<size_t>(c.bytes)) << c.speed;
    Chain mono(8, 1);
    std::vector<uint8_t> in(1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(128 + 60 * std::sin(i * 0.06));
    EXPECT_EQ(mono.Run(in, c.speed).size() * 2, static_cast<size_t>(c.bytes)) << c.speed;
  }
}

TEST(AudioOutputThread, EightBitMonoBecomesEqualSixteenBitChannels) {
  Chain chain(8, 1);
  const std::vector<uint8_t> in = {0, 1, 127, 128, 129, 200, 255};
  const std::vector<int16_t> out = chain.Run(in, 1.0);
  ASSERT_EQ(out.size(), 2 * in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[2 * i], (in[i] - 128) * 256) << i;
    EXPECT_EQ(out[2 * i + 1], out[2 * i]) << i;
  }
  EXPECT_EQ(chain.out.levelLeft.load(), 100);  // byte 0 is -32768
}

// Pseudo-stereo: L = (x + d) / 2, R = (x - d) / 2 with d the sample 10 ms
// earlier; stereo input is first mixed to mono.
TEST(AudioOutputThread, PseudoStereoOnAClick) {
  for (int channels : {1, 2}) {
    Chain chain(16, channels);
    chain.settings.PseudoStereoOn = 1;
    chain.out.pseudoStereo = CreatePseudoStereo(44100, 1, 16);
    std::vector<int16_t> in(static_cast<size_t>(1000 * channels), 0);
    in[0] = 1000;
    if (channels == 2) in[1] = 3000;  // mixed: 2000
    const int16_t x = channels == 2 ? 2000 : 1000;
    const std::vector<int16_t> out = chain.Run(Bytes(in), 1.0);
    ASSERT_EQ(out.size(), 2000u);
    EXPECT_EQ(out[0], x / 2);
    EXPECT_EQ(out[1], x / 2);
    EXPECT_EQ(out[2 * 441], x / 2);  // the click 10 ms later
    EXPECT_EQ(out[2 * 441 + 1], -x / 2);
    EXPECT_EQ(out[2 * 300], 0);
  }
}

TEST(AudioOutputThread, AutomaticGainFromItsStartValue) {
  Chain chain;
  chain.settings.AutoVolume = 1;
  EXPECT_EQ(chain.out.autoGain.factor, 10.0);
  // Silence changes nothing.
  EXPECT_EQ(chain.Run(std::vector<uint8_t>(400, 0), 1.0), std::vector<int16_t>(200, 0));
  EXPECT_EQ(chain.out.autoGain.factor, 10.0);
  // A full-scale block: 1.0 at once.
  const std::vector<int16_t> loud = chain.Run(Bytes({32767, -32767, 100, -100}), 1.0);
  EXPECT_EQ(chain.out.autoGain.factor, 1.0);
  EXPECT_EQ(loud, (std::vector<int16_t>{32767, -32767, 100, -100}));
  // Quieter blocks: +10 % a block, truncated samples.
  const std::vector<int16_t> q1 = chain.Run(Bytes({1000, -1000, 333, 0}), 1.0);
  EXPECT_DOUBLE_EQ(chain.out.autoGain.factor, 1.1);
  EXPECT_EQ(q1, (std::vector<int16_t>{1100, -1100, 366, 0}));
  chain.Run(Bytes({1000, -1000}), 1.0);
  EXPECT_DOUBLE_EQ(chain.out.autoGain.factor, 1.1 * 1.1);
}

TEST(AudioOutputThread, VolumeZeroPlaysSilenceButLevelsStillRead) {
  Chain chain;
  chain.settings.Volume = 0.0;
  const std::vector<int16_t> out = chain.Run(Bytes({16384, -8192, 0, 0}), 1.0);
  EXPECT_EQ(out, std::vector<int16_t>(4, 0));
  EXPECT_EQ(chain.out.levelLeft.load(), 50);
  EXPECT_EQ(chain.out.levelRight.load(), 25);
  chain.settings.Volume = 0.5;
  EXPECT_EQ(chain.Run(Bytes({-1001, 1001}), 1.0), (std::vector<int16_t>{-500, 500}));
}

TEST(AudioOutputThread, EqualiserCurveFollowsTheSettings) {
  Chain chain;
  chain.settings.EqualiserGains[5] = 6.0;  // 1 kHz
  chain.settings.EqualiserGains[0] = -3.5;
  chain.settings.EqualiserBoost = 2.0;
  FftEqualizer* eq = chain.out.wave.CreateEqualizer(2, 44100, 16, 0.0);
  ASSERT_NE(eq, nullptr);
  ASSERT_EQ(eq->n, 1024);
  chain.out.ApplyEqualizerSettings(eq, 0);
  EXPECT_DOUBLE_EQ(eq->masterGain, std::pow(10.0, 2.0 * 0.05));
  const int n = eq->n;
  auto band = [&](int k, double centre, double gain) {
    const double e = std::fabs(std::log10(k * 44100.0 / n) - std::log10(centre)) * (M_PI / 2) * 3.3333332;
    return e < M_PI / 2 ? gain * std::cos(e) : 0.0;
  };
  for (int k : {1, 2, 10, 20, 23, 24, 30, 100, 511}) {
    const double db = band(k, 1000, 6.0) + band(k, 32, -3.5);
    EXPECT_NEAR(eq->linear[k], std::pow(10.0, db * 0.05) / n, 1e-9) << k;
    EXPECT_EQ(eq->linear[n - k], eq->linear[k]);
  }
  EXPECT_EQ(eq->linear[n / 2], 0.0);
  // Filled again (fill 0) the curve does not add up.
  chain.out.ApplyEqualizerSettings(eq, 0);
  EXPECT_NEAR(eq->linear[23], std::pow(10.0, band(23, 1000, 6.0) * 0.05) / n, 1e-9);
  FreeEqualizer(eq);
}

double Rms(const std::vector<int16_t>& s, size_t from) {
  double sum = 0;
  for (size_t i = from; i < s.size(); ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(s.size() - from));
}

TEST(AudioOutputThread, EqualiserLiftsAOneKilohertzToneBySixDecibels) {
  Chain chain;
  chain.settings.EqualiserOn = 1;
  chain.settings.EqualiserGains[5] = 6.0;
  chain.out.equalizer = chain.out.wave.CreateEqualizer(2, 44100, 16, 0.0);
  const std::vector<int16_t> tone = Sine(8192, 2, 1000, 4000);
  std::vector<int16_t> out;
  for (int b = 0; b < 4; ++b) {
    const std::vector<int16_t> part(tone.begin() + b * 4096, tone.begin() + (b + 1) * 4096);
    const std::vector<int16_t> o = chain.Run(Bytes(part), 1.0);
    out.insert(out.end(), o.begin(), o.end());
  }
  const double gainDb = 20 * std::log10(Rms(out, 4096) / Rms(tone, 0));
  EXPECT_NEAR(gainDb, 6.0, 0.3);
}

// Blocks stay within a quarter of the sound ring after their largest growth.
TEST(AudioOutputThread, BlocksAreBoundedByTheirGrowth) {
  Chain mono(8, 1);
  EXPECT_EQ(mono.out.MaxReadBytes(0.25), 2756);  // x16: 44096 bytes out
  EXPECT_EQ(mono.out.MaxReadBytes(1.0), 11024);
  Chain stereo;
  EXPECT_EQ(stereo.out.MaxReadBytes(1.0), 44096);
  EXPECT_EQ(stereo.out.MaxReadBytes(4.0), 44096);
  EXPECT_EQ(stereo.out.MaxReadBytes(0.75), 33072);
}

template <typename Pred>
bool WaitFor(Pred pred, uint32_t ms = qxtest::kHangMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The thread: a full audio ring of 8-bit mono at speed 0.25 (the largest
// growth, sixteen-fold) goes through to a fast fake device with no block
// dropped; stopping wakes the waiting thread with one byte and joins it.
TEST(AudioOutputThread, AFullRingAtQuarterSpeedPassesWithoutADrop) {
  PlayerLiveSettings settings;
  AudioOutputThread out(&settings, [](const std::string&) { return std::make_unique<FakeAudioSink>(0.005); });
  ASSERT_TRUE(out.Start(AudioRingFormat{8, 1, 44100}, -1, [] { return 0.25; }));
  std::vector<uint8_t> pcm(AudioOutputThread::kAudioRingBytes - 1);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.1));
  ASSERT_EQ(out.audioRing.Write(pcm.data(), static_cast<int32_t>(pcm.size()), 0), 1);
  const int64_t want = int64_t{16} * static_cast<int64_t>(pcm.size());
  // Sixteen-fold growth under the thread checker on a busy machine can take
  // longer than the hang bound: the wait goes on while the bytes keep moving.
  for (int64_t seen = -1; out.BytesOut() != want && out.BytesOut() != seen;) {
    seen = out.BytesOut();
    WaitFor([&] { return out.BytesOut() == want || out.BytesOut() != seen; });
  }
  ASSERT_EQ(out.BytesOut(), want);
  EXPECT_EQ(out.DroppedBlocks(), 0);
  EXPECT_GT(out.levelLeft.load(), 50);
  out.Stop();
  EXPECT_FALSE(out.Running());
  EXPECT_EQ(out.audioStop.load(), 0);
  EXPECT_EQ(out.equalizer, nullptr);
}

// A device that stopped playing: a block waits for room as long as the
// program clock stands still and is dropped once 2 s of it have passed, so
// the thread goes on.
TEST(AudioOutputThread, ABlockForAStalledDeviceIsDroppedAfterTwoSeconds) {
  qx::ManualClock clock;
  PlayerLiveSettings settings;
  // Its buffers would take hours to come back: the sound ring never drains.
  AudioOutputThread out(&settings, [](const std::string&) { return std::make_unique<FakeAudioSink>(1e6); });
  ASSERT_TRUE(out.Start(AudioRingFormat{16, 2, 44100}, -1, [] { return 1.0; }));
  const int32_t block = out.MaxReadBytes(1.0);  // 44096: four fit the 176,400-byte ring, not five
  std::vector<uint8_t> pcm(static_cast<size_t>(block), 1);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(out.audioRing.Write(pcm.data(), block, 5000), 1);
    ASSERT_TRUE(WaitFor([&] { return out.BytesOut() == int64_t{block} * (i + 1); }));
  }
  ASSERT_EQ(out.audioRing.Write(pcm.data(), block, 5000), 1);
  ASSERT_TRUE(WaitFor([&] { return out.audioRing.GetUsed() == 0; }));  // the fifth is waiting
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(out.DroppedBlocks(), 0);
  clock.Advance(2100);
  EXPECT_TRUE(WaitFor([&] { return out.DroppedBlocks() == 1; }));
  EXPECT_EQ(out.BytesOut(), int64_t{block} * 4);
  out.Stop();
}

TEST(AudioOutputThread, StopWakesAThreadWaitingForSound) {
  PlayerLiveSettings settings;
  AudioOutputThread out(&settings, [](const std::string&) { return std::make_unique<FakeAudioSink>(0.01); });
  ASSERT_TRUE(out.Start(AudioRingFormat{16, 2, 48000}, -1, [] { return 1.0; }));
  EXPECT_TRUE(out.sound.RefillRunning());
  EXPECT_EQ(out.sound.BufferLength(), 16384);
  out.Stop();  // returns only once the thread was joined
  EXPECT_FALSE(out.Running());
  // The device stays, silent, for the next playback: at the same rate it
  // goes on with it; at another it is replaced.
  EXPECT_TRUE(out.sound.RefillRunning());
  ASSERT_TRUE(out.Start(AudioRingFormat{16, 1, 48000}, -1, [] { return 2.0; }));
  out.Stop();
  EXPECT_EQ(out.sound.Opens(), 1);
  ASSERT_TRUE(out.Start(AudioRingFormat{16, 1, 22050}, -1, [] { return 2.0; }));
  out.Stop();
  EXPECT_EQ(out.sound.Opens(), 2);
  out.sound.Stop();
  EXPECT_FALSE(out.sound.RefillRunning());
}

}  // namespace
}  // namespace qx::player
