#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "engine/media/audio/wave.h"
#include "tests/engine/media/audio/audio_test_util.h"

namespace {

using audiotest::ToBytes;

struct Format {
  int channels, rate, bits;
};

std::vector<uint8_t> ConvertAll(CWave& w, WaveConvertInfo& info, const std::vector<uint8_t>& src) {
  const int inFrame = info.inputChannels * info.inputBits / 8;
  const int n = static_cast<int>(src.size()) / inFrame;
  const int outFrame = (info.outputChannels == 1 ? 1 : 2) * info.outputBits / 8;
  std::vector<uint8_t> dst((static_cast<size_t>(std::ceil(n / info.step)) + 1) * outFrame + 16, 0xCD);
  const int got = w.Convert(&info, src.data(), dst.data(), static_cast<int>(src.size()));
  dst.resize(static_cast<size_t>(got));
  return dst;
}

WaveConvertInfo Info(Format in, Format out) {
  return WaveConvertInfo{in.channels, in.rate,  in.bits, out.channels,
                         out.rate,    out.bits, 0.0,     static_cast<double>(in.rate) / out.rate};
}

// One frame at a time: channel mixing, width changes and the formats whose
// rules differ from the general one.
TEST(WaveConvert, SingleFrameValues) {
  struct Case {
    const char* what;
    int inBits, inCh;
    std::vector<int64_t> in;
    int outBits, outCh;
    std::vector<int64_t> out;
  } cases[] = {
      {"stereo to mono averages", 16, 2, {1000, -1000}, 16, 1, {0}},
      {"the average truncates toward zero", 16, 2, {-3, 0}, 16, 1, {-1}},
      {"16 stereo to 8 mono divides the sum by 512", 16, 2, {-3, 0}, 8, 1, {0}},
      {"full-scale 32-bit stereo to 16 mono does not overflow", 32, 2, {INT_MAX, INT_MAX}, 16, 1, {32767}},
      {"32-bit stereo to 32 mono", 32, 2, {INT_MIN, INT_MIN}, 32, 1, {INT_MIN}},
      {"32-bit stereo to 24 mono", 32, 2, {-256, 0}, 24, 1, {-1}},
      {"32-bit stereo to 8 mono", 32, 2, {INT_MAX, INT_MAX}, 8, 1, {127}},
      {"24 stereo to 8 mono divides the sum by 131072", 24, 2, {-131071, 0}, 8, 1, {0}},
      {"8-bit -128 to 16 bits", 8, 1, {-128}, 16, 1, {-32768}},
      {"8-bit -128 to 32 bits", 8, 1, {-128}, 32, 1, {INT_MIN}},
      {"8 to 24 bits", 8, 1, {-128}, 24, 1, {-8388608}},
      {"narrowing rounds toward minus infinity", 16, 1, {-1}, 8, 1, {-1}},
      {"16 to 24 bits", 16, 1, {0x1234}, 24, 1, {0x123400}},
      {"24 to 16 bits", 24, 1, {-0x123456}, 16, 1, {-0x1235}},
      {"32 to 24 bits", 32, 1, {0x12345678}, 24, 1, {0x123456}},
      {"8 stereo to 16 mono", 8, 2, {-128, -127}, 16, 1, {-127 * 256}},
      {"mono to stereo duplicates", 16, 1, {-5}, 24, 2, {-5 * 256, -5 * 256}},
      {"stereo to stereo keeps channels", 24, 2, {7 << 8, -(9 << 8)}, 16, 2, {7, -9}},
  };
  CWave w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = Info({c.inCh, 8000, c.inBits}, {c.outCh, 8000, c.outBits});
    EXPECT_EQ(ConvertAll(w, info, ToBytes(c.in, c.inBits)), ToBytes(c.out, c.outBits));
  }
}

// Interpolated 8-bit values: 8-bit mono to 8-bit stereo truncates after
// adding the offset, 8-bit mono to mono before.
TEST(WaveConvert, EightBitInterpolationRounding) {
  CWave w;
  const auto src = ToBytes({0, -1}, 8);
  auto toStereo = Info({1, 22050, 8}, {2, 44100, 8});
  EXPECT_EQ(ConvertAll(w, toStereo, src), ToBytes({0, 0, -1, -1, -1, -1}, 8));
  auto toMono = Info({1, 22050, 8}, {1, 44100, 8});
  EXPECT_EQ(ConvertAll(w, toMono, src), ToBytes({0, 0, -1}, 8));
}

TEST(WaveConvert, FrameCountsAndCarriedPosition) {
  CWave w;
  std::vector<int64_t> ramp(1001);
  for (int i = 0; i < 1001; ++i) ramp[i] = i * 30 - 15000;
  const auto block1001 = ToBytes(ramp, 16);
  const std::vector<uint8_t> block1000(block1001.begin(), block1001.end() - 2);

  // 2:1 in blocks of 1000 frames: 500 each, position stays 0.
  auto down = Info({1, 44100, 16}, {1, 22050, 16});
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ConvertAll(w, down, block1000).size(), 1000u);
    EXPECT_EQ(down.position, 0.0);
  }
  // Blocks of 1001 frames give 501, 500, 501, ... frames.
  auto odd = Info({1, 44100, 16}, {1, 22050, 16});
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ConvertAll(w, odd, block1001).size(), k % 2 ? 1000u : 1002u) << "block " << k;
    EXPECT_EQ(odd.position, k % 2 ? 0.0 : 1.0);
  }

  // 1:2 doubles the frames. The one between the block's last input frame and
  // the next block's first waits for that block, and is interpolated there.
  auto up = Info({1, 22050, 16}, {1, 44100, 16});
  const auto doubled = ConvertAll(w, up, block1000);
  ASSERT_EQ(doubled.size(), 3998u);
  EXPECT_EQ(doubled[3996] | doubled[3997] << 8, static_cast<uint16_t>(ramp[999]));
  EXPECT_EQ(static_cast<int16_t>(doubled[2] | doubled[3] << 8), (ramp[0] + ramp[1]) / 2);
  EXPECT_EQ(up.position, -0.5);
  const auto next = ConvertAll(w, up, ToBytes({ramp[999] + 30, ramp[999] + 60}, 16));
  ASSERT_EQ(next.size(), 8u);
  EXPECT_EQ(static_cast<int16_t>(next[0] | next[1] << 8), ramp[999] + 15);
  EXPECT_EQ(static_cast<int16_t>(next[2] | next[3] << 8), ramp[999] + 30);

  // 8000 to 44100 over one second of 1000-frame blocks: exactly 44100 frames,
  // counting those that wait past the last input frame for more sound.
  auto wide = Info({2, 8000, 16}, {2, 44100, 16});
  std::vector<uint8_t> block(4000, 0);
  size_t frames = 0;
  for (int k = 0; k < 8; ++k) frames += ConvertAll(w, wide, block).size() / 4;
  const auto waiting = static_cast<size_t>(std::ceil(-wide.position / wide.step - 1e-9));
  EXPECT_EQ(frames + waiting, 44100u);
  EXPECT_GT(waiting, 0u);

  // A width change alone gives exactly n frames.
  auto narrow = Info({2, 44100, 16}, {2, 44100, 8});
  EXPECT_EQ(ConvertAll(w, narrow, block).size(), 2000u);
}

// Converting a stream in pieces gives exactly the frames of converting it at
// once, whatever the pieces' lengths: the position is carried without
// rounding and the interpolation runs on across every boundary.
TEST(WaveConvert, PiecesMatchOneBlock) {
  CWave w;
  std::mt19937 rng(11);
  std::vector<int64_t> values(2 * 3000);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int64_t>(20000 * std::sin(i * 0.01) + static_cast<int>(rng() % 200) - 100);
  const auto src = ToBytes(values, 16);
  for (int outRate : {22050, 88200, 44100, 11025, 48000, 96000, 8000, 32000}) {
    SCOPED_TRACE(outRate);
    auto whole = Info({2, 44100, 16}, {2, outRate, 16});
    const auto ref = ConvertAll(w, whole, src);
    auto pieces = Info({2, 44100, 16}, {2, outRate, 16});
    std::vector<uint8_t> joined;
    size_t at = 0;
    while (at < src.size()) {
      const size_t frames = 1 + rng() % 700;
      const size_t len = std::min(frames * 4, src.size() - at);
      const std::vector<uint8_t> piece(src.begin() + at, src.begin() + at + len);
      const auto out = ConvertAll(w, pieces, piece);
      joined.insert(joined.end(), out.begin(), out.end());
      at += len;
    }
    EXPECT_EQ(joined, ref);
    EXPECT_EQ(pieces.position, whole.position);
  }
}

// A 1 kHz tone at -6 dBFS from 48000 to 44100 Hz in blocks of the sizes the
// players and readers use: every frame lies on the tone within what linear
// interpolation costs at that frequency (about 35 units), with no click at a
// block boundary, and five seconds give exactly 220,500 frames.
TEST(WaveConvert, ResampledToneHasNoStepAtBlockBoundaries) {
  CWave w;
  constexpr int kIn = 48000, kOut = 44100;
  std::vector<int64_t> tone(5 * kIn);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::lround(16384 * std::sin(2 * M_PI * 1000.0 * i / kIn));
  const auto src = ToBytes(tone, 16);
  for (size_t blockFrames : {1024u, 4096u, 8192u, 4801u}) {
    SCOPED_TRACE(blockFrames);
    auto info = Info({1, kIn, 16}, {1, kOut, 16});
    std::vector<uint8_t> out;
    for (size_t at = 0; at < src.size(); at += blockFrames * 2) {
      const std::vector<uint8_t> piece(src.begin() + at, src.begin() + std::min(src.size(), at + blockFrames * 2));
      const auto o = ConvertAll(w, info, piece);
      out.insert(out.end(), o.begin(), o.end());
    }
    ASSERT_EQ(out.size() / 2, 220500u);
    double worst = 0;
    for (size_t k = 0; k < out.size() / 2; ++k) {
      const int v = static_cast<int16_t>(out[2 * k] | out[2 * k + 1] << 8);
      worst = std::max(worst, std::abs(v - 16384 * std::sin(2 * M_PI * 1000.0 * k / kOut)));
    }
    EXPECT_LT(worst, 60.0);
  }
}

TEST(WaveConvert, UnsupportedFormatsWriteNothing) {
  CWave w;
  uint8_t src[8] = {}, dst[64];
  WaveConvertInfo cases[] = {
      {1, 8000, 16, 1, 8000, 12, 0.5, 1.0},  // output width
      {1, 8000, 12, 1, 8000, 16, 0.5, 1.0},  // input width
      {3, 8000, 16, 1, 8000, 16, 0.5, 1.0},  // input channels
      {1, 8000, 16, 1, 8000, 16, 0.5, 0.0},  // step
      {1, 8000, 16, 1, 8000, 16, 0.5, -1.0}, {1, 8000, 16, 1, 8000, 16, 0.5, NAN},
  };
  for (auto& info : cases) {
    EXPECT_EQ(w.Convert(&info, src, dst, 8), 0);
    EXPECT_EQ(info.position, 0.5) << "the position stays usable";
  }
  auto ok = Info({1, 8000, 16}, {1, 8000, 16});
  EXPECT_EQ(w.Convert(&ok, src, dst, -4), 0);
  EXPECT_EQ(w.Convert(&ok, src, dst, 1), 0) << "a partial frame is ignored";
}

TEST(WaveConvert, FftOrderForRate) {
  const std::pair<int, int> cases[] = {{0, 7},      {2000, 7},    {2001, 8},    {4000, 8},    {8000, 9},    {11025, 10},
                                       {16000, 10}, {22050, 11},  {32000, 11},  {44100, 12},  {48000, 12},  {64000, 12},
                                       {96000, 13}, {128000, 13}, {128001, 14}, {192000, 14}, {INT_MAX, 14}};
  for (auto [rate, order] : cases) EXPECT_EQ(FftOrderForRate(rate), order) << rate;
}

}  // namespace
