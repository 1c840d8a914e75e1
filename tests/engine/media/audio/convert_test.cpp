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
  EXPECT_EQ(ConvertAll(w, toStereo, src), ToBytes({0, 0, -1, -1, -1, -1, -1, -1}, 8));
  auto toMono = Info({1, 22050, 8}, {1, 44100, 8});
  EXPECT_EQ(ConvertAll(w, toMono, src), ToBytes({0, 0, -1, -1}, 8));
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

  // 1:2 doubles the frames; the last one repeats the last input frame.
  auto up = Info({1, 22050, 16}, {1, 44100, 16});
  const auto doubled = ConvertAll(w, up, block1000);
  ASSERT_EQ(doubled.size(), 4000u);
  EXPECT_EQ(doubled[3998] | doubled[3999] << 8, static_cast<uint16_t>(ramp[999]));
  EXPECT_EQ(static_cast<int16_t>(doubled[2] | doubled[3] << 8), (ramp[0] + ramp[1]) / 2);

  // 8000 to 44100 over one second of 1000-frame blocks: 44100 frames within one.
  auto wide = Info({2, 8000, 16}, {2, 44100, 16});
  std::vector<uint8_t> block(4000, 0);
  size_t frames = 0;
  for (int k = 0; k < 8; ++k) frames += ConvertAll(w, wide, block).size() / 4;
  EXPECT_NEAR(static_cast<double>(frames), 44100.0, 1.0);

  // A width change alone gives exactly n frames.
  auto narrow = Info({2, 44100, 16}, {2, 44100, 8});
  EXPECT_EQ(ConvertAll(w, narrow, block).size(), 2000u);
}

// Converting a stream in pieces gives the frames of converting it at once:
// the same count, the same values (within one unit where the accumulated
// position rounds differently), except that a frame falling in the last
// input interval of a piece holds that piece's last frame.
TEST(WaveConvert, PiecesMatchOneBlock) {
  CWave w;
  std::mt19937 rng(11);
  std::vector<int64_t> values(2 * 3000);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int64_t>(20000 * std::sin(i * 0.01) + static_cast<int>(rng() % 200) - 100);
  const auto src = ToBytes(values, 16);
  for (int outRate : {22050, 88200, 44100, 11025, 48000, 96000, 8000}) {
    SCOPED_TRACE(outRate);
    auto whole = Info({2, 44100, 16}, {2, outRate, 16});
    const auto ref = ConvertAll(w, whole, src);
    auto pieces = Info({2, 44100, 16}, {2, outRate, 16});
    std::vector<uint8_t> joined;
    std::vector<bool> held;  // per output frame: lies in a piece's last interval
    size_t at = 0;
    while (at < src.size()) {
      const size_t frames = 1 + rng() % 700;
      const size_t len = std::min(frames * 4, src.size() - at);
      const double start = pieces.position;
      const std::vector<uint8_t> piece(src.begin() + at, src.begin() + at + len);
      const auto out = ConvertAll(w, pieces, piece);
      const int n = static_cast<int>(len / 4);
      for (size_t k = 0; k < out.size() / 4; ++k) held.push_back(start + k * pieces.step >= n - 1 - 1e-9);
      joined.insert(joined.end(), out.begin(), out.end());
      at += len;
    }
    ASSERT_NEAR(static_cast<double>(joined.size()), static_cast<double>(ref.size()), 4.0);
    const size_t count = std::min(joined.size(), ref.size()) / 4;
    int differing = 0;
    for (size_t k = 0; k < count; ++k) {
      if (held[k]) continue;
      for (int c = 0; c < 2; ++c) {
        const int a = static_cast<int16_t>(joined[4 * k + 2 * c] | joined[4 * k + 2 * c + 1] << 8);
        const int b = static_cast<int16_t>(ref[4 * k + 2 * c] | ref[4 * k + 2 * c + 1] << 8);
        if (a != b) {
          ++differing;
          ASSERT_LE(std::abs(a - b), 1) << "frame " << k;  // rounding of the accumulated position
        }
      }
    }
    // Steps that are exact binary fractions accumulate no rounding at all.
    const double step = 44100.0 / outRate;
    if (step == std::ldexp(std::round(std::ldexp(step, 8)), -8)) {
      EXPECT_EQ(differing, 0);
    }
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
