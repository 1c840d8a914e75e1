/*
 * Checks the QX-ADPCM coder from single samples up to whole blocks. The quantiser turns a sample
 * into a four-bit code against the current predictor and step, and the sample decoder applies that
 * code to the same state, so encoder and decoder stay in step as long as both run the same codes.
 * A block starts with a four-byte header per channel holding the state before its first sample,
 * which lets it decode with no earlier block. The expected numbers are worked by hand, except in
 * the last test, which codes sox tones and measures the noise.
 */
#include "engine/media/audio/qx_adpcm.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/media/audio/audio_test_util.h"
#include "tests/support/test_support.h"

namespace {

// Indexes by sample, not by byte, and joins the low byte first. The cast brings the sign back: FF
// FF is 65535 before it and -1 after.
int16_t At(const std::vector<uint8_t>& b, size_t i) {
  return static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
}

TEST(QxAdpcm, SilenceAlternatesAroundZero) {
  QxAdpcmState enc = kQxAdpcmInitialState;
  std::vector<uint8_t> pcm(64, 0), block(16 + 4), out(64);
  // 64 bytes are 32 mono samples, two to a code byte: 16 bytes behind the 4-byte header.
  ASSERT_EQ(QxAdpcmEncodeBlock(&enc, pcm.data(), 64, 1, block.data()), 20);
  EXPECT_EQ(block[0] | block[1] << 8, 127);
  EXPECT_EQ(block[2] | block[3] << 8, 0);
  // The earlier sample sits in the low nibble. Code 0 lifts the predictor by 127 x 1 / 8 = 15; the
  // next zero lies below 15, so code 8 takes 15 off again.
  for (int k = 4; k < 20; ++k) EXPECT_EQ(block[k], 0x80) << "codes 0 then 8";
  EXPECT_EQ(enc.step[0], 127) << "127 x 57 / 64 is raised to 127";

  QxAdpcmState dec = {};
  ASSERT_EQ(QxAdpcmDecodeBlock(&dec, block.data(), 20, 1, out.data()), 64);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(At(out, i), i % 2 ? 0 : 15) << i;
  EXPECT_EQ(dec.step[0], enc.step[0]);
  EXPECT_EQ(dec.predictor[0], enc.predictor[0]);
}

TEST(QxAdpcm, StepLimitsAndWrap) {
  struct Case {
    int16_t step;
    int code;
    int16_t newStep;
    int16_t value;  // from predictor 0
  } cases[] = {
      {127, 0, 127, 15},        {127, 7, 303, 238},       {127, 15, 303, -238},
      {20000, 4, 24062, 22500}, {24576, 7, 127, 32767},   {24576, 6, 127, 32767},
      {24576, 5, 127, 32767},   {24576, 4, 24576, 27648}, {0, 7, 127, 0},  // a damaged step of 0 recovers
      {-40, 3, 127, -35},
  };
  // The change is step x (2 x (code & 7) + 1) / 8, negative when bit 3 is set: 127 x 15 / 8 = 238,
  // and 20000 x 9 / 8 = 22500. From step 24576, code 4 gives 27648, but code 5 gives 33792, which
  // saturates at 32767, and there the step falls back to 127.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " code " << c.code);
    QxAdpcmState s = {{0, 0}, {c.step, 127}};
    EXPECT_EQ(QxAdpcmDecodeSample(&s, 0, c.code), c.value);
    EXPECT_EQ(s.step[0], c.newStep);
    EXPECT_EQ(s.step[1], 127) << "the other channel is untouched";
  }
  // The predictor saturates at -32767, not -32768.
  QxAdpcmState low = {{-32700, 0}, {24576, 127}};
  EXPECT_EQ(QxAdpcmDecodeSample(&low, 0, 15), -32767);

  // A square wave of full scale drives the step up but never past 24576.
  QxAdpcmState st = kQxAdpcmInitialState;
  for (int i = 0; i < 4000; ++i) {
    const int32_t x = (i / 7) % 2 ? 32767 : -32768;
    // Quantising and decoding at once is the encoder's own loop: the state moves by the decoded
    // value, not by the true sample.
    QxAdpcmDecodeSample(&st, 0, QxAdpcmQuantize(&st, 0, x));
    ASSERT_GE(st.step[0], 127);
    ASSERT_LE(st.step[0], 24576);
  }
}

TEST(QxAdpcm, QuantiserPicksTheNearestLevel) {
  // With decision levels halfway between reconstruction levels, the chosen
  // code's reconstruction is the closest of the eight on the sample's side.
  for (int16_t step : {127, 300, 5000, 24576}) {
    for (int16_t pred : {0, -20000, 30000}) {
      for (int32_t x = -32768; x <= 32767; x += 97) {
        QxAdpcmState s = {{pred, 0}, {step, 127}};
        const int code = QxAdpcmQuantize(&s, 0, x);
        // A sample equal to the predictor counts as the positive side.
        ASSERT_EQ(code >= 8, x < pred);
        auto recon = [&](int c) {  // the level before the decoder saturates it
          const int32_t delta = (step * (2 * (c & 7) + 1)) >> 3;
          return c & 8 ? pred - delta : pred + delta;
        };
        const int32_t err = std::abs(recon(code) - x);
        // Tries the eight levels on the chosen side. The allowance of 1 covers the fraction lost
        // by the shift: at step 127 the first level is 15, not 15.875.
        for (int m = 0; m < 8; ++m)
          ASSERT_LE(err, std::abs(recon((code & 8) | m) - x) + 1) << "x " << x << " step " << step;
      }
    }
  }
}

TEST(QxAdpcm, BlockSizesFollowTheRate) {
  const int cases[][3] = {{2000, 1, 68},    {8000, 1, 260},   {22050, 2, 2056},
                          {44100, 2, 4104}, {48000, 1, 2052}, {192000, 2, 16392}};
  // Half a byte per sample and channel, plus the headers: 44100 Hz stereo has 4096 x 2 / 2 + 8 =
  // 4104 bytes.
  for (const auto& c : cases) EXPECT_EQ(QxAdpcmBlockBytes(c[0], c[1]), c[2]) << c[0];
  EXPECT_EQ(QxAdpcmBlockSamples(44100), 4096);

  std::vector<uint8_t> block(4104, 0x35), pcm(16384 + 8, 0xEE);
  QxAdpcmState s;
  EXPECT_EQ(QxAdpcmDecodeBlock(&s, block.data(), 4104, 2, pcm.data()), 16384);
  // (4104 - 8) code bytes x 2 samples x 2 bytes fill exactly 16384, so the next byte must still
  // hold its filler.
  EXPECT_EQ(pcm[16384], 0xEE);
  EXPECT_EQ(QxAdpcmDecodeBlock(&s, block.data(), 7, 2, pcm.data()), 0) << "shorter than the stereo header";
  EXPECT_EQ(QxAdpcmDecodeBlock(&s, block.data(), 4, 1, pcm.data()), 0) << "a header alone has no samples";
  EXPECT_EQ(QxAdpcmDecodeBlock(&s, block.data(), 100, 3, pcm.data()), 0);

  // Three mono samples: the odd one is not coded.
  QxAdpcmState e = kQxAdpcmInitialState;
  EXPECT_EQ(QxAdpcmEncodeBlock(&e, pcm.data(), 6, 1, block.data()), 5);
}

// Tones made by sox, coded block by block as the movie writer does: the
// decoder reaches the encoder's state after every block, every block decodes
// on its own, and the sound keeps a signal-to-noise floor.
TEST(QxAdpcm, ToneRoundTripKeepsStateAndQuality) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  qxtest::ScratchDir dir("adpcm");
  struct Case {
    int rate, channels;
    const char* synth;
    double minSnrDb;
  } cases[] = {
      {44100, 2, "0.5 sine 440 sine 1000 vol 0.8", 37.0},
      {8000, 1, "0.5 sine 300-3000 vol 0.5", 16.0},
      {48000, 2, "0.3 square 100 sine 5000 vol 0.5", 11.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.synth);
    const auto pcm = audiotest::SoxSynth(dir.path(), c.rate, c.channels, 16, c.synth);
    ASSERT_GT(pcm.data.size(), 1000u);
    const int frameBytes = 2 * c.channels;
    const int blockPcm = QxAdpcmBlockSamples(c.rate) * frameBytes;
    QxAdpcmState enc = kQxAdpcmInitialState;
    std::vector<uint8_t> block(static_cast<size_t>(QxAdpcmBlockBytes(c.rate, c.channels)));
    std::vector<uint8_t> decoded;
    // A tail shorter than a block is left out, so the decoded sound is a prefix of the source and
    // the same index means the same sample in both.
    for (size_t at = 0; at + blockPcm <= pcm.data.size(); at += blockPcm) {
      // Encoding advances the state, so the copy is needed to check the header against the block's
      // start.
      const QxAdpcmState before = enc;
      const int bytes = QxAdpcmEncodeBlock(&enc, pcm.data.data() + at, blockPcm, c.channels, block.data());
      ASSERT_EQ(bytes, static_cast<int>(block.size()));
      for (int ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(static_cast<int16_t>(block[4 * ch] | block[4 * ch + 1] << 8), before.step[ch]);
        ASSERT_EQ(static_cast<int16_t>(block[4 * ch + 2] | block[4 * ch + 3] << 8), before.predictor[ch]);
      }
      QxAdpcmState dec = {{1234, -99}, {5, 6}};  // whatever it held: the header decides
      std::vector<uint8_t> out(static_cast<size_t>(blockPcm));
      ASSERT_EQ(QxAdpcmDecodeBlock(&dec, block.data(), bytes, c.channels, out.data()), blockPcm);
      for (int ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(dec.step[ch], enc.step[ch]);
        ASSERT_EQ(dec.predictor[ch], enc.predictor[ch]);
      }
      decoded.insert(decoded.end(), out.begin(), out.end());
    }
    ASSERT_FALSE(decoded.empty());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < decoded.size() / 2; ++i) {
      const double x = At(pcm.data, i), y = At(decoded, i);
      signal += x * x;
      noise += (x - y) * (x - y);
    }
    // A ratio of powers, hence 10 and not 20: the floor of 37 dB asks for a signal about 5000
    // times the noise.
    const double snr = 10 * std::log10(signal / noise);
    EXPECT_GE(snr, c.minSnrDb);
    RecordProperty(std::string("snr_db_") + std::to_string(c.rate), std::to_string(snr));
    std::printf("[ snr ] %s: %.1f dB\n", c.synth, snr);
  }
}

}  // namespace
