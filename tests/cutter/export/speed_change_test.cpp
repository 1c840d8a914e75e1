// The speed change of the exports' sound: the same sound gives the same
// output however the readers cut it into reads (whole, a frame at a time, in
// uneven pieces, in 0.2 s reads), as long as the input over the speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cutter/export/speed_change.h"

namespace qx::cutter {
namespace {

// Two tones, one a channel, as 16-bit or 8-bit (unsigned) frames.
std::vector<uint8_t> ToneFrames(int frames, int channels, int bits, int rate) {
  std::vector<uint8_t> out;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double v = 0.6 * std::sin(2 * M_PI * (c ? 1237.0 : 441.0) * i / rate);
      if (bits == 16) {
        const auto s = static_cast<int16_t>(std::lround(v * 32767));
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      } else {
        out.push_back(static_cast<uint8_t>(std::lround(128 + v * 127)));
      }
    }
  }
  return out;
}

// The whole input through one speed change, in reads of the sizes `cut`
// gives (in frames), then flushed.
template <class Cut>
std::vector<uint8_t> Changed(const std::vector<uint8_t>& in, int frameBytes, double speed, bool pitch, int channels,
                             int bits, int rate, Cut cut) {
  SpeedChange s;
  EXPECT_TRUE(s.Init(speed, pitch, channels, rate, bits));
  std::vector<uint8_t> out;
  const int frames = static_cast<int>(in.size()) / frameBytes;
  for (int at = 0, k = 0; at < frames; ++k) {
    const int n = std::min(frames - at, std::max(1, cut(k)));
    s.Put(in.data() + static_cast<size_t>(at) * frameBytes, n * frameBytes, &out);
    at += n;
  }
  s.Flush(&out);
  return out;
}

TEST(SpeedChange, TheOutputDoesNotDependOnHowTheReadsFall) {
  constexpr int kRate = 44100, kFrames = 30011;
  struct Case {
    double speed;
    bool pitch;
    int channels, bits;
  } cases[] = {{0.5, false, 2, 16}, {0.3, false, 2, 16}, {0.1, false, 1, 16}, {2.5, false, 2, 16},
               {7.0, false, 1, 16}, {0.3, false, 1, 8},  {2.5, false, 2, 8},  {0.5, true, 2, 16},
               {0.3, true, 2, 16},  {1.7, true, 1, 16},  {0.7, true, 2, 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE("speed " + std::to_string(k.speed) + (k.pitch ? " pitch" : "") + " channels " +
                 std::to_string(k.channels) + " bits " + std::to_string(k.bits));
    const int frameBytes = k.channels * k.bits / 8;
    const std::vector<uint8_t> in = ToneFrames(kFrames, k.channels, k.bits, kRate);
    const auto go = [&](auto cut) { return Changed(in, frameBytes, k.speed, k.pitch, k.channels, k.bits, kRate, cut); };
    const std::vector<uint8_t> whole = go([](int) { return kFrames; });
    const auto owed = static_cast<size_t>(std::floor(kFrames / k.speed + 1e-6));
    EXPECT_EQ(whole.size(), owed * frameBytes) << "the input over the speed";
    // Frame by frame; reads of uneven sizes as readers deliver them; the
    // sound-only export's longest reads.
    EXPECT_EQ(go([](int) { return 1; }), whole);
    EXPECT_EQ(go([](int r) { return 1 + (r * 7919) % 2500; }), whole);
    EXPECT_EQ(go([](int) { return kRate / 5; }), whole);
    if (!k.pitch && k.bits == 16) {
      // One buffer resampled at once: the same frames.
      std::vector<uint8_t> once(whole.size());
      ResampleLinear(k.speed, k.channels, reinterpret_cast<const int16_t*>(in.data()), static_cast<int>(in.size()),
                     reinterpret_cast<int16_t*>(once.data()), static_cast<int>(once.size()));
      EXPECT_EQ(once, whole);
    }
  }
}

// Resampled, InputFor is the least input that makes the frames; stretched,
// enough input to make them (the stretch looks ahead by its lag).
TEST(SpeedChange, InputForIsTheInputThatMakesTheFrames) {
  constexpr int kRate = 44100, kFrames = 20011, kFrameBytes = 4;
  const std::vector<uint8_t> in = ToneFrames(kFrames, 2, 16, kRate);
  for (const auto& [speed, pitch] : {std::pair{0.5, false},
                                     {0.3, false},
                                     {1.5, false},
                                     {2.5, false},
                                     {7.0, false},
                                     {0.5, true},
                                     {1.5, true},
                                     {2.0, true}}) {
    SCOPED_TRACE("speed " + std::to_string(speed) + (pitch ? " pitch" : ""));
    SpeedChange s;
    ASSERT_TRUE(s.Init(speed, pitch, 2, kRate, 16));
    std::vector<uint8_t> out;
    const auto put = [&](int at, int64_t n) {
      s.Put(in.data() + static_cast<size_t>(at) * kFrameBytes, static_cast<int32_t>(n * kFrameBytes), &out);
    };
    int at = 0;
    for (int r = 0;; ++r) {
      const int64_t want = 1 + (r * 7919) % 700;
      const int64_t n = s.InputFor(want);
      if (at + n > kFrames) break;
      ASSERT_GE(n, 1);
      const size_t had = out.size() / kFrameBytes;
      if (pitch) {
        put(at, n);
      } else {
        // One frame short of it the frames are not all there; with it they are.
        put(at, n - 1);
        EXPECT_LT(static_cast<int64_t>(out.size() / kFrameBytes - had), want) << "read " << r;
        put(at + static_cast<int>(n) - 1, 1);
      }
      EXPECT_GE(static_cast<int64_t>(out.size() / kFrameBytes - had), want) << "read " << r;
      at += static_cast<int>(n);
    }
  }
}

}  // namespace
}  // namespace qx::cutter
