// The mixing pass on blocks of 4096 stereo frames: volume, balance, the
// automatic gain, the limits and the meter values.
#include "mixers/audio/core/mix_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/auto_gain.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using qx::mixers::kMixBlockSamples;
using qx::mixers::MixPass;
using qx::mixers::PassInput;

using Block = std::vector<int16_t>;

// One block of a sox-made tone: 4096 frames of 1 kHz at the given level on
// both channels, or 1 kHz left and 700 Hz right.
Block SoxBlock(const std::string& name, const std::string& synth) {
  // The -D switch turns dither off, so the samples are the same on each run. The length 4096s
  // counts samples per channel: 4096 frames of two 16-bit samples make 16384 bytes.
  const std::vector<uint8_t> raw =
      qxtest::SoxRaw(name, "-D -r 44100 -c 2 -n -b 16 -e signed-integer -t raw \"$OUT\" synth 4096s " + synth);
  // A missing sox and a wrong length both come back as an empty block, which the callers turn into
  // a skip. The check also keeps the memcpy below within the block.
  if (raw.size() != size_t(kMixBlockSamples) * 2) return {};
  Block b(kMixBlockSamples);
  std::memcpy(b.data(), raw.data(), raw.size());
  return b;
}

// The samples are interleaved, so channel 0 starts at index 0 and channel 1 at index 1, and steps
// of two stay on that side. Each side has half the block's samples, hence the divisor.
double Rms(const Block& b, int channel) {
  double sum = 0;
  for (int i = channel; i < kMixBlockSamples; i += 2) sum += double(b[size_t(i)]) * b[size_t(i)];
  return std::sqrt(sum / (kMixBlockSamples / 2));
}

// A code-made sine of the given peak on both channels.
Block Sine(double peak) {
  // The step of 0.1 rad fits no whole number of times into a period, so each crest is sampled at
  // another phase and some samples land near enough to round to the peak itself. The gain test
  // relies on that when it asserts a peak of 16384.
  Block b(kMixBlockSamples);
  for (int f = 0; f < kMixBlockSamples / 2; ++f)
    b[size_t(2 * f)] = b[size_t(2 * f + 1)] = static_cast<int16_t>(std::lround(peak * std::sin(f * 0.1)));
  return b;
}

// The pass input borrows the block's memory, so the block must outlive the MixPass call. The
// record is taken by value: setting inMix here leaves the caller's copy alone.
PassInput Input(Block& b, qx::AudioMixerInput r = qx::DefaultAudioMixerInput("in", 0)) {
  PassInput p;
  p.block = b.data();
  r.inMix = 1;
  p.record = r;
  return p;
}

TEST(MixPass, VolumeStepsOnATone) {
  // A -30 dB tone peaks near 1036, so even the +18 dB case reaches only about 8230. Clipping would
  // flatten the crests and spoil the RMS ratios.
  const Block tone = SoxBlock("amixer_tone_m30.raw", "sine 1000 vol -30dB");
  if (tone.empty()) QX_SKIP_WITHOUT_TOOL("sox");
  struct Case {
    int volume;
    double ratio;
    const char* label;
  };
  // Each step away from 50 is worth 0.36 dB: 75 gives 25 * 0.36 = 9 dB, and 10^(9/20) = 2.818.
  for (const Case& c :
       {Case{0, 0.1259, "-18dB"}, Case{50, 1.0, "0dB"}, Case{100, 7.943, "18dB"}, Case{75, 2.818, "9dB"}}) {
    Block b = tone;
    qx::AudioMixerInput r = qx::DefaultAudioMixerInput("in", 0);
    r.volumeOn = 1;
    r.volume = static_cast<uint8_t>(c.volume);
    std::vector<PassInput> pass{Input(b, r)};
    Block mix(kMixBlockSamples);
    int32_t levels[6] = {};
    ASSERT_TRUE(MixPass(pass, mix.data(), levels));
    for (int ch : {0, 1}) EXPECT_NEAR(Rms(mix, ch) / Rms(tone, ch), c.ratio, c.ratio * 0.005) << c.volume;
    EXPECT_EQ(qx::mixers::VolumeLabel(c.volume), c.label);
  }
  // Volume off leaves the block as it came, whatever the value.
  Block b = tone;
  qx::AudioMixerInput r = qx::DefaultAudioMixerInput("in", 0);
  r.volume = 100;
  std::vector<PassInput> pass{Input(b, r)};
  Block mix(kMixBlockSamples);
  int32_t levels[6] = {};
  MixPass(pass, mix.data(), levels);
  EXPECT_EQ(mix, tone);
}

TEST(MixPass, BalanceMakesTheInputMonoAndSilencesOneSide) {
  const Block two = SoxBlock("amixer_tone_lr.raw", "sine 1000 sine 700 vol -12dB");
  if (two.empty()) QX_SKIP_WITHOUT_TOOL("sox");
  for (const int balance : {0, 100, 25}) {
    Block b = two;
    qx::AudioMixerInput r = qx::DefaultAudioMixerInput("in", 0);
    r.balanceOn = 1;
    r.balance = static_cast<uint8_t>(balance);
    std::vector<PassInput> pass{Input(b, r)};
    Block mix(kMixBlockSamples);
    int32_t levels[6] = {};
    MixPass(pass, mix.data(), levels);
    // The side the slider moves towards stays whole and the other fades linearly. At 25 the left
    // keeps 1.0 and the right 1 - 25/50 = 0.5, so a mono value of -301 must come out as -301 and
    // -150, cut towards zero.
    const double keepLeft = balance <= 50 ? 1.0 : 1.0 - (balance - 50) / 50.0;
    const double keepRight = balance >= 50 ? 1.0 : 1.0 - (50 - balance) / 50.0;
    for (int f = 0; f < kMixBlockSamples / 2; ++f) {
      const int mono = (two[size_t(2 * f)] + two[size_t(2 * f + 1)]) / 2;
      ASSERT_EQ(mix[size_t(2 * f)], static_cast<int16_t>(std::trunc(mono * keepLeft))) << balance << " frame " << f;
      ASSERT_EQ(mix[size_t(2 * f + 1)], static_cast<int16_t>(std::trunc(mono * keepRight))) << balance;
    }
    EXPECT_EQ(qx::mixers::BalanceLabel(balance), std::to_string(2 * balance - 100));
  }
  // -32768 counts as -32767 in the mono block.
  Block edge(kMixBlockSamples);
  for (int f = 0; f < kMixBlockSamples / 2; ++f) edge[size_t(2 * f)] = -32768, edge[size_t(2 * f + 1)] = -32766;
  qx::AudioMixerInput r = qx::DefaultAudioMixerInput("in", 0);
  r.balanceOn = 1;
  r.balance = 50;
  std::vector<PassInput> pass{Input(edge, r)};
  Block mix(kMixBlockSamples);
  int32_t levels[6] = {};
  MixPass(pass, mix.data(), levels);
  // Counting -32768 as -32767 gives (-32767 - 32766) / 2 = -32766 after the cut towards zero.
  // Taken as it stands, it would give -32767.
  EXPECT_EQ(mix[0], -32766);
  EXPECT_EQ(mix[1], -32766);
}

TEST(MixPass, AutomaticGainFollowsThePeak) {
  Block half = Sine(16384);
  ASSERT_EQ(GetPeakLevel(half.data(), kMixBlockSamples * 2, 16), 16384);
  const Block before = half;
  // The state is the gain in hundredths. 32767 / 16384 is just under 2 and is stored as 199, and
  // the drop from 1000 happens within one block, unlike the slow rise tested below.
  EXPECT_EQ(qx::mixers::ApplyAgc(half.data(), kMixBlockSamples, 1000), 199);
  for (size_t i = 0; i < half.size(); ++i)
    ASSERT_EQ(half[i], static_cast<int16_t>(static_cast<int32_t>(before[i] * (32767.0 / 16384))));
  // Silence keeps the state, whatever it is.
  Block silence(kMixBlockSamples);
  for (const int32_t state : {199, 29, 1000, 57})
    EXPECT_EQ(qx::mixers::ApplyAgc(silence.data(), kMixBlockSamples, state), state);
  // A quiet block: the gain rises by 10 % a block up to 10.
  int32_t state = 100;
  // Peak 100 would allow a gain of about 327, so only the 10 % step and the cap of 1000 shape this
  // series. Growing from 100 to 1000 takes about 25 blocks, and 30 leave some spare.
  std::vector<int32_t> states;
  for (int k = 0; k < 30; ++k) {
    // ApplyAgc scales the block in place, so each round needs a new quiet one. Reusing it would
    // raise the peak from block to block.
    Block quiet = Sine(100);
    state = qx::mixers::ApplyAgc(quiet.data(), kMixBlockSamples, state);
    states.push_back(state);
  }
  EXPECT_EQ(states[0], 110);
  EXPECT_EQ(states[1], 121);
  for (size_t k = 1; k < states.size(); ++k) EXPECT_GE(states[k], states[k - 1]);
  EXPECT_EQ(states.back(), 1000);
  // Through the pass: the state goes back with the block.
  Block b = Sine(16384);
  qx::AudioMixerInput r = qx::DefaultAudioMixerInput("in", 0);
  r.agcOn = 1;
  std::vector<PassInput> pass{Input(b, r)};
  Block mix(kMixBlockSamples);
  int32_t levels[6] = {};
  MixPass(pass, mix.data(), levels);
  EXPECT_EQ(pass[0].agcState, 199);
}

TEST(MixPass, SumsAndGainsStopAtTheLimits) {
  const Block loud = SoxBlock("amixer_tone_m3.raw", "sine 1000 vol -3dB");
  const Block m6 = SoxBlock("amixer_tone_m6.raw", "sine 1000 vol -6dB");
  if (loud.empty() || m6.empty()) QX_SKIP_WITHOUT_TOOL("sox");
  {  // two in-phase -3 dBFS tones
    Block a = loud, b = loud;
    std::vector<PassInput> pass{Input(a), Input(b)};
    Block mix(kMixBlockSamples);
    int32_t levels[6] = {};
    ASSERT_TRUE(MixPass(pass, mix.data(), levels));
    for (size_t i = 0; i < mix.size(); ++i) {
      // A -3 dB tone peaks near 23200 and doubles to about 46400, which int still holds before the
      // clamp. The lower limit is -32767, not -32768.
      const int want = std::clamp(2 * loud[i], -32767, 32767);
      ASSERT_EQ(mix[i], want) << i;
    }
    EXPECT_EQ(*std::max_element(mix.begin(), mix.end()), 32767);
    EXPECT_EQ(*std::min_element(mix.begin(), mix.end()), -32767);
  }
  {  // volume 100 on -6 dBFS
    Block a = m6;
    qx::AudioMixerInput r = qx::DefaultAudioMixerInput("in", 0);
    r.volumeOn = 1;
    r.volume = 100;
    std::vector<PassInput> pass{Input(a, r)};
    Block mix(kMixBlockSamples);
    int32_t levels[6] = {};
    MixPass(pass, mix.data(), levels);
    for (size_t i = 0; i < mix.size(); ++i) {
      // The gain of 7.943 takes a peak of about 16400 to about 130000. Wrapping to 16 bits would
      // turn some crests negative, which the sign comparison catches; zero samples have no sign to
      // compare.
      ASSERT_TRUE(m6[i] == 0 || (mix[i] > 0) == (m6[i] > 0)) << "sign flip at " << i;
      ASSERT_LE(std::abs(mix[i]), 32767);
    }
    EXPECT_EQ(*std::max_element(mix.begin(), mix.end()), 32767);
    EXPECT_EQ(*std::min_element(mix.begin(), mix.end()), -32767);
  }
}

TEST(MixPass, MeterValues) {
  struct Case {
    int32_t peak, value;
  };
  // The meter shows tenths of 32767, rounded to the nearest: 1638 is 0.4999 and gives 0, 1639 is
  // 0.5002 and gives 1. 4915 and 4916 lie on either side of 1.5 in the same way.
  for (const Case& c : {Case{32767, 10}, Case{32768, 10}, Case{1639, 1}, Case{1638, 0}, Case{1637, 0}, Case{0, 0},
                        Case{16384, 5}, Case{4916, 2}, Case{4915, 1}})
    EXPECT_EQ(qx::mixers::MeterValue(c.peak), c.value) << c.peak;
  // The pass: the meter source before and after, and the mix.
  Block a = Sine(32767), b = Sine(3277);
  qx::AudioMixerInput quiet = qx::DefaultAudioMixerInput("b", 0);
  quiet.volumeOn = 1;
  quiet.volume = 0;
  std::vector<PassInput> pass{Input(a), Input(b, quiet)};
  pass[1].meterSource = true;
  Block mix(kMixBlockSamples);
  // No expected value is 9, so a slot the pass failed to write would show.
  int32_t levels[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(MixPass(pass, mix.data(), levels));
  // The source's peak of 3277 reads 1 before its stages. At -18 dB it is about 412 and reads 0,
  // while the mix with the full-scale sine stops at the limit and reads 10.
  EXPECT_EQ(std::vector<int32_t>(levels, levels + 6), (std::vector<int32_t>{1, 1, 0, 0, 10, 10}));
  // Nothing mixed: the levels stay.
  std::vector<PassInput> none;
  EXPECT_FALSE(MixPass(none, mix.data(), levels));
  EXPECT_EQ(levels[4], 10);
}

TEST(MixPass, Labels) {
  EXPECT_EQ(qx::mixers::PitchLabel(100), "100%");
  EXPECT_EQ(qx::mixers::PitchLabel(0), "-100%");
  EXPECT_EQ(qx::mixers::EchoLabel(37), "37%");
  EXPECT_EQ(qx::mixers::LowPassLabel(0), "1.0kHz");
  EXPECT_EQ(qx::mixers::LowPassLabel(50), "2.5kHz");
  EXPECT_EQ(qx::mixers::LowPassLabel(100), "4.0kHz");
  // The scale runs 0.03 kHz a step, so 33 is 1.99 kHz and the label rounds it up.
  EXPECT_EQ(qx::mixers::LowPassLabel(33), "2.0kHz");
  EXPECT_DOUBLE_EQ(qx::mixers::PitchFactor(100), 2.0);
  EXPECT_DOUBLE_EQ(qx::mixers::PitchFactor(0), 0.5);
  // 0.75 is halfway between 0.5 and 1.0, so the lower half of the scale is linear in the factor;
  // equal musical steps would give 0.707.
  EXPECT_DOUBLE_EQ(qx::mixers::PitchFactor(25), 0.75);
}

}  // namespace
