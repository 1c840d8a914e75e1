#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>

#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_fft.h"
#include "tests/engine/media/audio/audio_test_util.h"
#include "tests/support/test_support.h"

namespace {

using audiotest::Db;
using audiotest::Samples;
using audiotest::ToBytes;
using audiotest::ToneAmplitude;

TEST(Fft, ForwardMatchesTheDefinitionAndInverseGivesNTimesTheInput) {
  CWave w;
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int order = 1; order <= 14; ++order) {
    SCOPED_TRACE(order);
    const size_t n = size_t{1} << order;
    std::vector<double> re(n), im(n);
    for (size_t k = 0; k < n; ++k) re[k] = u(rng), im[k] = u(rng);
    const auto re0 = re, im0 = im;
    w.Fft(re.data(), im.data(), order, -1);
    if (order <= 7) {
      // Forward kernel e^(+2 pi i k n / N).
      for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; ++j)
          sum += std::complex<double>(re0[j], im0[j]) * std::polar(1.0, 2 * M_PI * double(k * j % n) / n);
        ASSERT_NEAR(re[k], sum.real(), 1e-6 * n);
        ASSERT_NEAR(im[k], sum.imag(), 1e-6 * n);
      }
    }
    w.Fft(re.data(), im.data(), order, 1);
    for (size_t k = 0; k < n; ++k) {
      ASSERT_NEAR(re[k], re0[k] * n, 1e-9 * n);
      ASSERT_NEAR(im[k], im0[k] * n, 1e-9 * n);
    }
  }
  EXPECT_FALSE(w.PrepareFftTables(0));
  EXPECT_FALSE(w.PrepareFftTables(21));
}

// Interleaved samples of a tone made by sox.
audiotest::Pcm Tone(const qxtest::ScratchDir& dir, int rate, int channels, const std::string& synth) {
  return audiotest::SoxSynth(dir.path(), rate, channels, 16, synth);
}

std::vector<uint8_t> Process(const std::vector<uint8_t>& src, size_t blockBytes,
                             const std::function<int(const uint8_t*, uint8_t*, int)>& fn) {
  std::vector<uint8_t> out(src.size());
  for (size_t at = 0; at < src.size(); at += blockBytes) {
    const int len = static_cast<int>(std::min(blockBytes, src.size() - at));
    EXPECT_EQ(fn(src.data() + at, out.data() + at, len), len);
  }
  return out;
}

TEST(PitchShift, FactorOneIsTheInputLessDc) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  qxtest::ScratchDir dir("pitch1");
  const auto tone = Tone(dir, 44100, 1, "0.4 sine 440 vol 0.4 dcshift 0.1");
  ASSERT_GT(tone.data.size(), 30000u);
  CWave w;
  PitchShifter* p = w.CreatePitchShifter(1, 44100, 16, 1.0, 1.0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->worker, nullptr);
  EXPECT_EQ(p->n, 4096);
  const auto out =
      Process(tone.data, 16384, [&](const uint8_t* a, uint8_t* b, int n) { return w.ApplyPitchShift(p, a, b, n); });
  FreePitchShifter(p);
  const auto x = Samples(tone), y = Samples({1, 44100, 16, out});
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  EXPECT_NEAR(mean, 3277, 50) << "the input carries DC";
  // The anti-alias filter delays the sound by 10 frames; the rest matches
  // the input without its DC, within the per-block DC of the tone itself.
  // (The last call's partial block is padded with silence, which changes its
  // DC: it is left out.)
  double err = 0, sig = 0;
  for (size_t i = 200; i < y.size() / 8192 * 8192; ++i) {
    const double want = x[i - 10] - mean;
    err += (y[i] - want) * (y[i] - want);
    sig += want * want;
  }
  EXPECT_LT(std::sqrt(err / sig), 0.02);
}

// A 1 kHz tone comes out at 2 kHz on both paths: single-thread at normal
// speed, and the two worker threads at half speed (the quarter-hop mode).
TEST(PitchShift, FactorTwoMovesOneKilohertzToTwo) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  qxtest::ScratchDir dir("pitch2");
  const auto tone = Tone(dir, 22050, 2, "0.5 sine 1000 sine 1000 vol 0.5");
  ASSERT_GT(tone.data.size(), 40000u);
  for (double speed : {1.0, 0.5}) {
    SCOPED_TRACE(speed);
    CWave w;
    PitchShifter* p = w.CreatePitchShifter(2, 22050, 16, 2.0, speed);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->worker != nullptr, speed <= 0.5);
    const auto out =
        Process(tone.data, 8192, [&](const uint8_t* a, uint8_t* b, int n) { return w.ApplyPitchShift(p, a, b, n); });
    FreePitchShifter(p);
    // Measured inside one transform block: the single-thread path's blocks
    // do not overlap, and each starts with its own phase.
    for (int c = 0; c < 2; ++c) {
      const auto y = Samples({2, 22050, 16, out}, c);
      const size_t from = 4096 + 64, count = 896;
      const double at2k = ToneAmplitude(y, 22050, 2000, from, count);
      const double at1k = ToneAmplitude(y, 22050, 1000, from, count);
      EXPECT_GT(Db(at2k / at1k), 20.0) << "channel " << c;
      EXPECT_GT(at2k, 1000.0);
      EXPECT_NEAR(audiotest::PeakFrequency(std::vector<double>(y.begin() + from, y.begin() + from + count), 22050, 500,
                                           4000, 25),
                  2000, 30);
    }
  }
}

// The two-thread path is created and freed repeatedly, also while its
// workers could still be busy: the workers end before anything is freed.
TEST(PitchShift, TwoThreadPathStartsAndStopsCleanly) {
  CWave w;
  for (double speed : {0.5, 0.25, 0.1}) {
    PitchShifter* p = w.CreatePitchShifter(1, 8000, 16, 1.5, speed);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->worker, nullptr);
    EXPECT_EQ(p->n, 1 << (9 + (speed <= 0.125 ? 3 : speed <= 0.25 ? 2 : 1)));
    std::vector<int64_t> saw(3000);
    for (size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<int64_t>(i % 100) * 300 - 15000;
    const auto src = ToBytes(saw, 16);
    std::vector<uint8_t> dst(src.size());
    EXPECT_EQ(w.ApplyPitchShift(p, src.data(), dst.data(), static_cast<int>(src.size())), static_cast<int>(src.size()));
    FreePitchShifter(p);
  }
  PitchShifter* big = w.CreatePitchShifter(2, 44100, 16, 0.8, 0.25);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->n, 1 << 14) << "44.1 kHz at speed 0.25 uses N = 2^14 at the 88.2 kHz working rate";
  FreePitchShifter(big);
  EXPECT_EQ(w.CreatePitchShifter(2, 44100, 16, 0.0, 1.0), nullptr);
}

void FillLinear(FftEqualizer* e) {
  const int n = e->n;
  for (int k = 0; k < n / 2; ++k) e->linear[k] = std::pow(10.0, e->curveDb[k] * 0.05) / n;
  for (int k = 1; k < n / 2; ++k) e->linear[n - k] = e->linear[k];
  e->linear[n / 2] = 0;
}

TEST(Equalizer, FlatIsTheDelayedInputAndABandRaisesItsTone) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  qxtest::ScratchDir dir("eq");
  CWave w;
  for (auto [rate, n] : {std::pair{8000, 128}, std::pair{4000, 128}, std::pair{16000, 256}, std::pair{96000, 2048}}) {
    FftEqualizer* e = w.CreateEqualizer(1, rate, 16, 0);
    EXPECT_EQ(e->n, n) << rate;
    FreeEqualizer(e);
  }

  const auto tone = Tone(dir, 44100, 2, "0.4 sine 1000 sine 2000 vol 0.4");
  ASSERT_GT(tone.data.size(), 60000u);
  const auto x0 = Samples(tone, 0), x1 = Samples(tone, 1);

  FftEqualizer* flat = w.CreateEqualizer(2, 44100, 16, 0);
  ASSERT_EQ(flat->n, 1024);
  const double bands[] = {31, 82, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  for (double hz : bands) w.AddEqualizerBand(flat, 0.0, hz);
  FillLinear(flat);
  // Blocks of any multiple of N/2 frames give the same stream.
  const auto out = Process(tone.data, 4 * 512 * 3,
                           [&](const uint8_t* a, uint8_t* b, int n) { return w.ApplyEqualizer(flat, a, b, n); });
  FftEqualizer* flat2 = w.CreateEqualizer(2, 44100, 16, 0);
  FillLinear(flat2);
  const auto out2 = Process(tone.data, 4 * 512,
                            [&](const uint8_t* a, uint8_t* b, int n) { return w.ApplyEqualizer(flat2, a, b, n); });
  EXPECT_EQ(out, out2);
  FreeEqualizer(flat);
  FreeEqualizer(flat2);
  const auto y0 = Samples({2, 44100, 16, out}, 0);
  // Past the start-up, within rounding and what removing each windowed
  // frame's bin 0 takes from a tone (a few units at this level).
  double worst = 0;
  // (The last, partial half block is padded with silence: left out.)
  for (size_t i = 2048; i < y0.size() / 512 * 512; ++i) worst = std::max(worst, std::fabs(y0[i] - x0[i - 512]));
  EXPECT_LE(worst, 8.0);

  // +6 dB at 1 kHz: the 1 kHz tone (left) gains 6 dB, the 2 kHz tone
  // (right, 0.3 decade away) stays.
  FftEqualizer* eq = w.CreateEqualizer(2, 44100, 16, 0);
  w.AddEqualizerBand(eq, 6.0, 1000);
  FillLinear(eq);
  const auto boosted =
      Process(tone.data, 8192, [&](const uint8_t* a, uint8_t* b, int n) { return w.ApplyEqualizer(eq, a, b, n); });
  FreeEqualizer(eq);
  const auto b0 = Samples({2, 44100, 16, boosted}, 0), b1 = Samples({2, 44100, 16, boosted}, 1);
  EXPECT_NEAR(Db(ToneAmplitude(b0, 44100, 1000, 4096, 8192) / ToneAmplitude(x0, 44100, 1000, 4096 - 512, 8192)), 6.0,
              0.3);
  EXPECT_NEAR(Db(ToneAmplitude(b1, 44100, 2000, 4096, 8192) / ToneAmplitude(x1, 44100, 2000, 4096 - 512, 8192)), 0.0,
              0.3);

  // The booster raises everything; the output saturates.
  FftEqualizer* loud = w.CreateEqualizer(2, 44100, 16, 24.0);
  FillLinear(loud);
  const auto sat =
      Process(tone.data, 8192, [&](const uint8_t* a, uint8_t* b, int n) { return w.ApplyEqualizer(loud, a, b, n); });
  FreeEqualizer(loud);
  double top = 0;
  for (double v : Samples({2, 44100, 16, sat})) top = std::max(top, std::fabs(v));
  EXPECT_EQ(top, 32767.0);
}

}  // namespace
