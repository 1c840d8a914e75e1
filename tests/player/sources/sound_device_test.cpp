// The player's device list and the speed resampler.
#include "player/sources/playback/sound_ex.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

TEST(FindSoundDevice, ByIndexThenByNameElseDefault) {
  const std::vector<std::string> list = {"default", "hw:0", "hw:1", "plughw:1", "hw:1"};
  const struct {
    int index;
    const char* name;
    int want;
  } cases[] = {
      {-1, "hw:0", -1},    // the default device was chosen
      {0, "hw:0", 0},      // still where it was
      {1, "hw:1", 1},      // the first of two equal names by index
      {3, "hw:1", 3},      // the second one by index
      {0, "plughw:1", 2},  // moved: found by name
      {9, "hw:1", 1},      // index past the list: by name
      {0, "gone", -1},     // disappeared
      {0, "default", -1},  // entry 0 is no device
  };
  for (const auto& c : cases) EXPECT_EQ(FindSoundDevice(c.index, c.name, list), c.want) << c.index << " " << c.name;
}

TEST(OutputDevices, ListStartsWithDefaultAndKeeps128) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("pcm" + std::to_string(i));
  const std::vector<std::string> list = OutputDeviceList(names);
  ASSERT_EQ(list.size(), 128u);
  EXPECT_EQ(list[0], "default");
  EXPECT_EQ(list[127], "pcm126");
  EXPECT_EQ(FindSoundDevice(0, "pcm150", list), -1);
  EXPECT_EQ(FindSoundDevice(0, "pcm126", list), 126);
  EXPECT_EQ(OutputDeviceName(list, 126), "pcm126");
  EXPECT_EQ(OutputDeviceName(list, 127), "default");
  const std::vector<std::string> real = ListOutputDevices();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real[0], "default");
  EXPECT_LE(real.size(), 128u);
}

std::vector<int16_t> Resample(const std::vector<int16_t>& in, float factor, int32_t capacity = 1 << 20) {
  std::vector<int16_t> out(static_cast<size_t>(capacity / 2 + 8), 12345);
  const int32_t n = ResampleSpeedStereo16(in.data(), static_cast<int32_t>(in.size() * 2), factor, out.data(), capacity);
  EXPECT_EQ(out[static_cast<size_t>(n / 2)], 12345) << "wrote past its count";
  out.resize(static_cast<size_t>(n / 2));
  return out;
}

TEST(ResampleSpeedStereo16, EdgeCases) {
  std::vector<int16_t> ramp;
  for (int i = 0; i < 8; ++i) {
    ramp.push_back(static_cast<int16_t>(100 * i));
    ramp.push_back(static_cast<int16_t>(-100 * i));
  }
  EXPECT_EQ(Resample(ramp, 1.0f), ramp);
  EXPECT_EQ(Resample(ramp, 2.0f), (std::vector<int16_t>{0, 0, 200, -200, 400, -400, 600, -600}));
  const std::vector<int16_t> four(ramp.begin(), ramp.begin() + 8);
  EXPECT_EQ(Resample(four, 0.5f),
            (std::vector<int16_t>{0, 0, 50, -50, 100, -100, 150, -150, 200, -200, 250, -250, 300, -300, 300, -300}));
  // Saturation: a source sample of -32768 is held to -32767; the upper end
  // too.
  EXPECT_EQ(Resample({-32768, 32767, -32768, 32767}, 0.5f),
            (std::vector<int16_t>{-32767, 32767, -32767, 32767, -32767, 32767, -32767, 32767}));
  // A capacity below n / factor: whole frames up to it, nothing past it.
  EXPECT_EQ(Resample(four, 0.5f, 10), (std::vector<int16_t>{0, 0, 50, -50}));
  EXPECT_TRUE(Resample(four, 0.5f, 3).empty());
  EXPECT_TRUE(Resample({}, 0.5f).empty());
}

// The frame-by-frame formula: x = i x factor in single precision, frames
// k and k + 1 held to the last, s_b x f in single precision plus s_a x (1 -
// f) in double, truncated and held to -32767..32767. The resampler gives
// the same samples on loud random sound at every speed (its two-frame path
// and its tail alike).
TEST(ResampleSpeedStereo16, MatchesTheFormulaSampleForSample) {
  uint32_t r = 7;
  std::vector<int16_t> in(2 * 1001);
  for (auto& v : in) {
    r = r * 1664525u + 1013904223u;
    v = static_cast<int16_t>(r >> 16);
  }
  in[10] = -32768;
  in[11] = 32767;
  const int32_t frames = static_cast<int32_t>(in.size() / 2);
  for (float factor :
       {0.25f, 0.3f, 0.5f, 0.6f, 0.75f, 1.0f, 1.25f, 1.3333f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 4.0f, 7.3f, 32.0f}) {
    const std::vector<int16_t> got = Resample(in, factor);
    const auto m = static_cast<int32_t>(static_cast<float>(frames * 4) / factor) / 4;
    ASSERT_EQ(got.size(), static_cast<size_t>(2 * m)) << factor;
    for (int32_t i = 0; i < m; ++i) {
      const float x = static_cast<float>(i) * factor;
      const auto k = static_cast<int32_t>(x);
      const float f = x - static_cast<float>(k);
      const int32_t a = std::min(k, frames - 1), b = std::min(k + 1, frames - 1);
      for (int c = 0; c < 2; ++c) {
        const float hi = static_cast<float>(in[2 * b + c]) * f;
        const double y = static_cast<double>(hi) + in[2 * a + c] * (1.0 - static_cast<double>(f));
        const auto want = static_cast<int16_t>(std::clamp(std::trunc(y), -32767.0, 32767.0));
        ASSERT_EQ(got[2 * i + c], want) << "factor " << factor << " frame " << i << " channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace qx::player

namespace qx::player {
namespace {}  // namespace
}  // namespace qx::player
