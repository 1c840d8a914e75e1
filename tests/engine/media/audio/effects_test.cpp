/*
 * Feeds integer PCM through the FIR filter, delay, pseudo-stereo and gain code and compares the
 * results with values worked out by hand or by formula. Sample values become bytes through
 * ToBytes, pass through an apply call on CWave, and are read back with Samples or compared as raw
 * bytes. The filter, delay and pseudo-stereo states carry sound from one call to the next, so they
 * are set up once, applied in stream order and then released. Gain needs no such state, just a
 * settings struct.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <random>

#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "tests/engine/media/audio/audio_test_util.h"
#include "tests/support/test_support.h"

namespace {

using audiotest::Db;
using audiotest::Samples;
using audiotest::ToBytes;
using audiotest::ToneAmplitude;

// Scales the generator's 32-bit range to -1..1, then to 70 % of full scale: at 16 bits the values
// stay within +-22936. The fixed seed makes a failing run repeatable.
std::vector<uint8_t> RandomPcm(size_t frames, int channels, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int64_t> v(frames * channels);
  const double lim = std::ldexp(1.0, bits - 1) - 1;
  for (auto& x : v) x = static_cast<int64_t>((static_cast<double>(rng()) / 4294967295.0 * 2 - 1) * lim * 0.7);
  return ToBytes(v, bits);
}

// Runs fn over src in one block and in random pieces (whole frames).
using Processor = std::function<int(const uint8_t*, uint8_t*, int)>;
// outPerIn is the ratio of output bytes to input bytes, so a piece read at offset `at` is written
// at `at * outPerIn`. The pieces go through fn in stream order, because the effect behind it
// remembers what came before.
std::vector<uint8_t> InPieces(const std::vector<uint8_t>& src, int frameBytes, int outPerIn, const Processor& fn,
                              uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(src.size() * outPerIn);
  size_t at = 0;
  while (at < src.size()) {
    // Pieces hold 1 to 300 frames, and the remainder caps the last one so the loop ends exactly at
    // the end of src. For 16-bit stereo, 3000 frames are 12000 bytes and a piece is at most 1200,
    // which makes ten calls or more.
    const size_t len = std::min<size_t>((1 + rng() % 300) * frameBytes, src.size() - at);
    EXPECT_EQ(fn(src.data() + at, out.data() + at * outPerIn, static_cast<int>(len)), static_cast<int>(len) * outPerIn);
    at += len;
  }
  return out;
}

// Runs two equal effects over the same sound, one in a single call and one in pieces, and wants
// identical bytes. History lost or counted twice at a piece boundary would show up as a
// difference.
TEST(Effects, ResultsDoNotDependOnBlockSize) {
  struct Case {
    const char* what;
    int channels, bits;
    // The state travels as void* so that one loop can drive three effect types. apply and free
    // cast it back, so the three functions of a case must agree on the type that make returned.
    std::function<void*(CWave&)> make;
    std::function<int(CWave&, void*, const uint8_t*, uint8_t*, int)> apply;
    std::function<void(void*)> free;
    int outPerIn = 1;
  };
  // l and h are the edges of the filter, with -1 for an edge that is not used: l alone is a
  // low-pass, h alone a high-pass. With both, l above h keeps the band between them and l below h
  // removes it.
  auto fir = [](int ch, int bits, double l, double h, int m) {
    return Case{"fir",
                ch,
                bits,
                [=](CWave& w) -> void* { return w.CreateFirFilter(ch, 44100, bits, l, h, m); },
                [](CWave& w, void* s, const uint8_t* a, uint8_t* b, int n) {
                  return w.ApplyFirFilter(static_cast<FirFilter*>(s), a, b, n);
                },
                [](void* s) { FreeFirFilter(static_cast<FirFilter*>(s)); }};
  };
  auto delay = [](int ch, int bits, int shape) {
    return Case{"delay",
                ch,
                bits,
                [=](CWave& w) -> void* {
                  auto* e = new DelayEffect{};
                  // The format has to be in place before setup, which sizes the delay line from
                  // it.
                  e->rate = 44100, e->channels = ch, e->bits = bits;
                  // p ends with this call while the effect lives on, so the later apply calls
                  // depend on setup having taken what it needs from p.
                  DelayEffectParams p{3.0, 1.5, 40, 60, {shape, 0}, {2.0, 0}, {5.0, 0}};
                  EXPECT_EQ(w.SetupDelayEffect(e, &p), 1);
                  return e;
                },
                [](CWave& w, void* s, const uint8_t* a, uint8_t* b, int n) {
                  return w.ApplyDelayEffect(static_cast<DelayEffect*>(s), a, b, n);
                },
                [](void* s) {
                  // Release gives up what the effect holds, not the struct, which came from new in
                  // make and is deleted separately.
                  ReleaseDelayEffect(static_cast<DelayEffect*>(s));
                  delete static_cast<DelayEffect*>(s);
                }};
  };
  // Mono input comes out as stereo and doubles the byte count, hence the ratio of 2; stereo input
  // keeps its size.
  auto pseudo = [](int ch, int bits) {
    return Case{"pseudo-stereo",
                ch,
                bits,
                [=](CWave&) -> void* { return CreatePseudoStereo(8000, ch, bits); },
                [](CWave& w, void* s, const uint8_t* a, uint8_t* b, int n) {
                  return w.ApplyPseudoStereo(static_cast<PseudoStereo*>(s), a, b, n);
                },
                [](void* s) { FreePseudoStereo(static_cast<PseudoStereo*>(s)); },
                ch == 1 ? 2 : 1};
  };
  // Covers the four filter kinds, the four delay shapes 0 to 3 and both pseudo-stereo inputs, with
  // the sample widths spread over them.
  const Case cases[] = {fir(2, 16, 5000, -1, 20),
                        fir(1, 24, -1, 3000, 20),
                        fir(2, 8, 4000, 1000, 100),
                        fir(1, 32, 1000, 4000, 30),
                        delay(2, 16, 0),
                        delay(1, 24, 1),
                        delay(2, 32, 2),
                        delay(2, 8, 3),
                        pseudo(1, 16),
                        pseudo(2, 24)};
  uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " " << c.channels << " ch " << c.bits << " bits");
    const auto src = RandomPcm(3000, c.channels, c.bits, ++seed);
    const int frameBytes = c.channels * c.bits / 8;
    // Separate CWave objects and separate states keep the history of the first run out of the
    // second.
    CWave w1, w2;
    void* one = c.make(w1);
    void* many = c.make(w2);
    ASSERT_TRUE(one && many);
    std::vector<uint8_t> whole(src.size() * c.outPerIn);
    ASSERT_EQ(c.apply(w1, one, src.data(), whole.data(), static_cast<int>(src.size())),
              static_cast<int>(src.size()) * c.outPerIn);
    const auto pieces = InPieces(
        src, frameBytes, c.outPerIn, [&](const uint8_t* a, uint8_t* b, int n) { return c.apply(w2, many, a, b, n); },
        seed);
    EXPECT_EQ(whole, pieces);
    c.free(one);
    c.free(many);
  }
}

// With the cutoff at half the rate, the sinc is zero at every tap but the middle one, so the
// filter can do nothing except delay. A half-length of 20 gives 2 * 20 + 1 = 41 taps.
TEST(Fir, LowPassAtHalfTheRateIsADelayedIdentity) {
  CWave w;
  for (int bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    FirFilter* f = w.CreateFirFilter(2, 48000, bits, 24000, -1, 20);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->taps, 41);
    const auto src = RandomPcm(500, 2, bits, 7);
    std::vector<uint8_t> dst(src.size());
    ASSERT_EQ(w.ApplyFirFilter(f, src.data(), dst.data(), static_cast<int>(src.size())), static_cast<int>(src.size()));
    const auto in = Samples({2, 48000, bits, src}), out = Samples({2, 48000, bits, dst});
    // The unit impulse sits at the middle tap: 20 frames of delay.
    for (size_t i = 0; i < out.size(); ++i) {
      // i counts interleaved stereo samples, so 20 frames are 40 entries, and the first 40 outputs
      // come from the silence before the sound. The tolerance below is about 1 unit at 16 bits and
      // about 9.6 at 32 bits, where 4e-9 * 2^31 adds 8.6.
      const double want = i < 40 ? 0.0 : in[i - 40];
      // Within one unit, and the far taps' residue (sin(pi k) with the
      // nine-decimal pi) on 32-bit samples.
      ASSERT_NEAR(out[i], want, 1.0 + 4e-9 * std::ldexp(1.0, bits - 1)) << i;
    }
    FreeFirFilter(f);
  }
  // Three channels, a 12-bit width and a filter with neither edge are refused with a null pointer,
  // so there is nothing to free.
  EXPECT_EQ(w.CreateFirFilter(3, 48000, 16, 1000, -1, 20), nullptr);
  EXPECT_EQ(w.CreateFirFilter(2, 48000, 12, 1000, -1, 20), nullptr);
  EXPECT_EQ(w.CreateFirFilter(2, 48000, 16, -1, -1, 20), nullptr);
}

// Pass and stop bands measured on tones made by sox.
TEST(Fir, ToneAttenuationInPassAndStopBands) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  qxtest::ScratchDir dir("fir-tones");
  struct Case {
    const char* kind;
    double low, high;
    int half;
    double hz;
    // In amplitude, +-0.5 dB is a factor of about 0.94 to 1.06, and -40 dB leaves at most a
    // hundredth of the tone.
    double minDb, maxDb;
  } cases[] = {
      {"low-pass rate/4, tone rate/8", 11025, -1, 20, 5512.5, -0.5, 0.5},
      {"low-pass rate/4, tone 3 rate/8", 11025, -1, 20, 16537.5, -200, -40},
      {"high-pass 3000, tone 8000", -1, 3000, 100, 8000, -0.5, 0.5},
      {"high-pass 3000, tone 500", -1, 3000, 100, 500, -200, -40},
      {"band-pass 1000..3000, tone 2000", 3000, 1000, 100, 2000, -0.5, 0.5},
      {"band-pass 1000..3000, tone 300", 3000, 1000, 100, 300, -200, -40},
      {"band-pass 1000..3000, tone 8000", 3000, 1000, 100, 8000, -200, -40},
      {"band-stop 1000..3000, tone 2000", 1000, 3000, 100, 2000, -200, -40},
      {"band-stop 1000..3000, tone 300", 1000, 3000, 100, 300, -0.5, 0.5},
      {"band-stop 1000..3000, tone 8000", 1000, 3000, 100, 8000, -0.5, 0.5},
  };
  // One sox run: one tone per channel.
  const double tones[] = {5512.5, 16537.5, 8000, 500, 2000, 300};
  // 0.3 s at 44100 Hz is 13230 frames, or 26460 bytes once a channel is taken out as 16-bit mono.
  // That clears the 20000-byte check below and leaves room for the measuring window, which ends at
  // frame 9192.
  std::string synth = "0.3";
  for (double hz : tones) synth += " sine " + std::to_string(hz);
  const auto all = audiotest::SoxSynth(dir.path(), 44100, 6, 16, synth + " vol 0.5");
  ASSERT_EQ(all.channels, 6);
  CWave w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The position in tones is also the channel number, so both lists must keep the same order. A
    // frequency absent from tones gives 6 and stops at the next check.
    const int channel = static_cast<int>(std::find(std::begin(tones), std::end(tones), c.hz) - std::begin(tones));
    ASSERT_LT(channel, 6);
    std::vector<int64_t> mono;
    for (double v : Samples(all, channel)) mono.push_back(static_cast<int64_t>(v));
    const auto tone = ToBytes(mono, 16);
    ASSERT_GT(tone.size(), 20000u);
    FirFilter* f = w.CreateFirFilter(1, 44100, 16, c.low, c.high, c.half);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out(tone.size());
    w.ApplyFirFilter(f, tone.data(), out.data(), static_cast<int>(out.size()));
    FreeFirFilter(f);
    // Measure past the filter's start-up.
    const auto x = Samples({1, 44100, 16, tone}), y = Samples({1, 44100, 16, out});
    // Both amplitudes are taken over the same frames, so the level of the tone cancels out, and
    // the delay of the filter changes just the phase.
    const double gain = ToneAmplitude(y, 44100, c.hz, 1000, 8192) / ToneAmplitude(x, 44100, c.hz, 1000, 8192);
    EXPECT_GE(Db(gain), c.minDb);
    EXPECT_LE(Db(gain), c.maxDb);
  }
}

TEST(Fir, OutputSaturatesAtTheWidthsLimit) {
  CWave w;
  for (int bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    // The shift is done in 64 bits because 1 << 31 does not fit a 32-bit int. The limits run from
    // 127 at 8 bits to 2147483647 at 32.
    const int64_t lim = (int64_t{1} << (bits - 1)) - 1;
    // Full-scale samples with the signs of the taps add up to more than full
    // scale (the taps' absolute sum exceeds 1), for the low-pass and for the
    // band-stop's two partial outputs: the output must stop at +-limit.
    for (auto [low, high] : {std::pair{5000.0, -1.0}, std::pair{1000.0, 15000.0}}) {
      FirFilter* f = w.CreateFirFilter(1, 44100, bits, low, high, 20);
      ASSERT_NE(f, nullptr);
      std::vector<int64_t> pattern;
      // The first run of taps samples pushes the sum to the positive limit, the second, with all
      // signs turned, to the negative one.
      for (int sign : {1, -1})
        for (int k = 0; k < f->taps; ++k) {
          // secondCoefficients is null when the filter has one set of taps. With two sets their
          // outputs add up, so the sign has to come from the sum of both.
          const double c = f->coefficients[k] + (f->secondCoefficients ? f->secondCoefficients[k] : 0.0);
          pattern.push_back(c * sign >= 0 ? lim : -lim);
        }
      const auto src = ToBytes(pattern, bits);
      std::vector<uint8_t> dst(src.size());
      w.ApplyFirFilter(f, src.data(), dst.data(), static_cast<int>(src.size()));
      FreeFirFilter(f);
      const auto y = Samples({1, 44100, bits, dst});
      double top = 0, bottom = 0;
      for (double v : y) top = std::max(top, v), bottom = std::min(bottom, v);
      EXPECT_EQ(top, static_cast<double>(lim));
      // The lower limit is -lim, not -lim - 1: at 16 bits the output stops at -32767.
      EXPECT_EQ(bottom, static_cast<double>(-lim));
    }
  }
}

TEST(DelayEffect, EchoOf4410Samples) {
  CWave w;
  DelayEffect e{};
  e.rate = 44100, e.channels = 1, e.bits = 16;
  DelayEffectParams p{100, 0, 0, 50, {0, 0}, {0, 0}, {0, 0}};
  ASSERT_EQ(w.SetupDelayEffect(&e, &p), 1);
  // This length is in bytes: 100 ms at 44100 Hz is 4410 frames of 2 bytes.
  EXPECT_EQ(e.length, 8820);
  EXPECT_EQ(p.lfoFrequency[0], 0.0001) << "a zero LFO frequency is replaced in the parameters";
  const auto src = RandomPcm(10000, 1, 16, 3);
  std::vector<uint8_t> dst(src.size());
  w.ApplyDelayEffect(&e, src.data(), dst.data(), static_cast<int>(src.size()));
  const auto x = Samples({1, 44100, 16, src}), y = Samples({1, 44100, 16, dst});
  // Wet 50 without feedback is half the sound plus half the echo, and the echo is silent for the
  // first 4410 samples. The sum is truncated once, toward zero: -3 with no echo gives -1.5 and so
  // -1.
  for (size_t i = 0; i < y.size(); ++i)
    ASSERT_EQ(y[i], std::trunc(x[i] * 0.5 + (i >= 4410 ? x[i - 4410] : 0.0) * 0.5)) << i;
  ReleaseDelayEffect(&e);
}

TEST(DelayEffect, BadParametersPassTheSoundAndOutputSaturates) {
  CWave w;
  const auto src = RandomPcm(4000, 2, 16, 9);
  struct Case {
    DelayEffectParams p;
    int ok;
  } cases[] = {
      {{10, 0, -100, 50, {0, 0}, {0, 0}, {0, 0}}, 0},  // feedback -100 % would divide by zero
      {{10, 0, 0, 150, {0, 0}, {0, 0}, {0, 0}}, 0},    // wet above 100 makes dry negative
      {{-5, 0, 0, 50, {0, 0}, {0, 0}, {0, 0}}, 0},    {{NAN, 0, 0, 50, {0, 0}, {0, 0}, {0, 0}}, 0},
      {{20000, 0, 0, 50, {0, 0}, {0, 0}, {0, 0}}, 0},  // 20 s of delay line
      {{10, 0, -95, 100, {0, 0}, {0, 0}, {0, 0}}, 1},  // strong negative feedback: saturated
      {{5, 2, 0, 50, {7, 9}, {3, 3}, {50000, 1}}, 1},  // unknown shapes, an LFO faster than the rate
  };
  for (auto& c : cases) {
    DelayEffect e{};
    e.rate = 44100, e.channels = 2, e.bits = 16;
    EXPECT_EQ(w.SetupDelayEffect(&e, &c.p), c.ok);
    std::vector<uint8_t> dst(src.size());
    // Apply and release also run after a refused setup, which returns 0. The effect then still
    // reports the full byte count.
    EXPECT_EQ(w.ApplyDelayEffect(&e, src.data(), dst.data(), static_cast<int>(src.size())),
              static_cast<int>(src.size()));
    const auto y = Samples({2, 44100, 16, dst});
    if (!c.ok) {
      EXPECT_EQ(dst, src) << "rejected parameters pass the sound unchanged";
    }
    // The input peaks near 22936, so this limit also holds for sound that is passed through.
    // -32768 would fail it.
    for (double v : y) ASSERT_LE(std::fabs(v), 32767.0);
    ReleaseDelayEffect(&e);
  }
}

TEST(PseudoStereo, MonoAndStereo) {
  CWave w;
  PseudoStereo* p = CreatePseudoStereo(8000, 1, 16);
  // This length is in frames, unlike that of DelayEffect: 10 ms at 8000 Hz.
  ASSERT_EQ(p->length, 80);
  std::vector<int64_t> constant(200, 1001);
  const auto src = ToBytes(constant, 16);
  std::vector<uint8_t> dst(src.size() * 2);
  ASSERT_EQ(w.ApplyPseudoStereo(p, src.data(), dst.data(), static_cast<int>(src.size())), 800);
  const auto y = Samples({2, 8000, 16, dst});
  for (size_t i = 0; i < 200; ++i) {
    // Until frame 80 the delayed sound is silence and both sides get 1001 / 2 = 500. After that
    // the delayed 1001 adds to the left, (1001 + 1001) / 2, and cancels the right.
    ASSERT_EQ(y[2 * i], i < 80 ? 500 : 1001) << i;
    ASSERT_EQ(y[2 * i + 1], i < 80 ? 500 : 0) << i;
  }
  FreePseudoStereo(p);

  // Stereo: left = (d - L) / 2, right = -(d + R) / 2, d the difference L - R
  // 10 ms earlier; full scale saturates.
  PseudoStereo* s = CreatePseudoStereo(100, 2, 16);
  ASSERT_EQ(s->length, 1);
  // Frame by frame, d is 0, then 300 + 100 = 400, then 32767 + 32768 = 65535. The last one is too
  // large for 16 bits but must be kept whole: half of it gives the expected 32767, while a d cut
  // to 32767 would give 16383.
  const auto st = ToBytes({300, -100, 32767, -32768, 0, 0}, 16);
  std::vector<uint8_t> out(st.size());
  ASSERT_EQ(w.ApplyPseudoStereo(s, st.data(), out.data(), static_cast<int>(st.size())), 12);
  EXPECT_EQ(Samples({2, 100, 16, out}),
            (std::vector<double>{-150, 50, (400 - 32767) / 2, -(400 - 32768) / 2, 32767, -32767}));
  FreePseudoStereo(s);
}

// A gain of 256 is unity, and mono uses the left gain alone, so the 999 in the first case has no
// effect. Halves round down: -1001 * 128 / 256 = -500.5 becomes -501, and 3.5 becomes 3. Doubling
// 20000 gives 40000, which stops at 32767, and the negative side stops at -32767.
TEST(Gain, ScalesPerChannelAndSaturates) {
  CWave w;
  struct Case {
    int bits, channels, left, right;
    std::vector<int64_t> in, out;
  } cases[] = {
      {16, 1, 128, 999, {1000, -1001, 7}, {500, -501, 3}},
      {16, 2, 512, 256, {20000, 20000, -20000, -20000}, {32767, 20000, -32767, -20000}},
      {24, 2, 256, 512, {8000000, 5000000}, {8000000, 8388607}},
      {24, 2, 128, 384, {-8388608, 4000000}, {-4194304, 6000000}},
      {32, 1, 512, 0, {INT_MAX, -5}, {INT_MAX, -10}},
      {8, 2, 512, 128, {100, -100}, {127, -50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.channels << " ch");
    GainSettings g{c.channels, 44100, c.bits, c.left, c.right};
    const auto src = ToBytes(c.in, c.bits);
    std::vector<uint8_t> dst(src.size());
    ASSERT_EQ(w.ApplyGain(&g, src.data(), dst.data(), static_cast<int>(src.size())), static_cast<int>(src.size()));
    EXPECT_EQ(dst, ToBytes(c.out, c.bits));
  }
  // The returned count looks the same as for a processed block, so the output is checked too. It
  // starts at zero and the input at 1, so a plain copy would be noticed.
  GainSettings odd{2, 44100, 20, 256, 256};
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
  EXPECT_EQ(w.ApplyGain(&odd, buf, out, 8), 8) << "an unsupported width passes nothing";
  EXPECT_EQ(out[0], 0);
}

}  // namespace
