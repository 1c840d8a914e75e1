// The audio track mixer: its arithmetic, its blocks on the time line and its
// conversions, measured against sox on sound files sox made.
#include "cutter/export/audio_track_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cutter/export/audio_track_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

using namespace tracktest;

bool HaveSox() {
  if (qxtest::HaveProgram("sox")) return true;
  return false;
}

TEST(AudioTrackMixer, SamplesAddWithTruncatedVolumeAndClipSymmetrically) {
  struct Case {
    int16_t out, track;
    int32_t volume;
    int16_t expected;
  } cases[] = {
      {0, 3, 50, 1},
      {0, -3, 50, -1},
      {0, 29, 100, 29},
      {10, -7, 100, 3},
      {32000, 32000, 100, 32767},
      {-32000, -32000, 100, -32767},
      {0, -32768, 100, -32767},
      {100, 1000, 0, 100},
      {0, 32767, 200, 32767},
      {0, 12345, 33, 4073},
  };
  for (const Case& c : cases) {
    int16_t out = c.out;
    MixTrackSamples(&out, &c.track, 1, c.volume);
    EXPECT_EQ(out, c.expected) << c.out << " + " << c.track << " at " << c.volume;
  }
}

TEST(AudioTrackMixer, LoopPositionNeverSpinsOnAZeroLength) {
  struct Case {
    double t, length, position;
    int32_t loop;
  } cases[] = {
      {5.0, 2.0, 1.0, 2}, {1.5, 2.0, 1.5, 0},  {4.0, 2.0, 0.0, 2},
      {7.0, 0.0, 7.0, 0}, {7.0, -1.0, 7.0, 0}, {1e300, 1e-300, 0.0, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(LoopPosition(c.t, c.length), c.position, 1e-9) << c.t << " over " << c.length;
    EXPECT_EQ(LoopIndex(c.t, c.length), c.loop) << c.t << " over " << c.length;
  }
  EXPECT_EQ(TrackDisplayName("/music/曲.wav"), "曲.wav");
  EXPECT_EQ(TrackDisplayName("C:\\music\\a.mp3"), "a.mp3");
  EXPECT_EQ(TrackDisplayName("plain.wav"), "plain.wav");
}

TEST(AudioTrackMixer, TwoTracksMixAsSoxMixesThem) {
  if (!HaveSox()) GTEST_SKIP() << "sox is needed";
  qxtest::ScratchDir scratch("track-mix-sox");
  const std::string a = ChordWav(), b = ToneWav();
  CAudioTrackMixer m;
  m.AddTrack(a, -1);
  m.AddTrack(b, -1);
  ASSERT_EQ(m.TrackCount(), 2);
  EXPECT_NEAR(m.Track(0).duration, 3.5, 0.001);
  EXPECT_NEAR(m.Track(1).duration, 2.5, 0.001);
  m.Track(1).start = 1.671;
  m.Track(1).volume = 50;
  m.UpdateTotalLength();
  EXPECT_NEAR(m.TotalLength(), 4.171, 0.001);
  const std::vector<int16_t> mix = AsS16(DrainMixer(m, 44100, 2, 16));
  // Blocks up to the first at or after the total less 0.2 s.
  EXPECT_EQ(mix.size() % (8192 * 2), 0u);
  EXPECT_GE(mix.size() / 2, static_cast<size_t>((4.171 - 0.2) * 44100));

  const int64_t pad = FirstBlockFrameAtOrAfter(1.671);
  EXPECT_EQ(pad, 73728);
  const std::vector<int16_t> ref = SoxMix(a, b, pad, scratch.path());
  ASSERT_GT(ref.size(), 0u);
  // Everything mixed: the tracks' ends included, up to where mixing stops
  // (the first block at or after 0.2 s before the end of the longest track).
  const size_t compare = std::min(mix.size(), ref.size());
  EXPECT_EQ(compare, mix.size());
  size_t at = 0;
  EXPECT_LE(WorstDifference(mix, ref, compare, &at), 1) << "at sample frame " << at;
  // The second track is silent before its block and sounds from it on.
  EXPECT_LT(Rms(mix, (pad - 8192) * 2, pad * 2), Rms(mix, pad * 2, (pad + 8192) * 2) * 0.9);
}

TEST(AudioTrackMixer, TracksStartOnBlocksAndRemovingTheLastEmptiesTheList) {
  if (!HaveSox()) GTEST_SKIP() << "sox is needed";
  CAudioTrackMixer m;
  m.AddTrack(ToneWav(), -1);
  m.Track(0).start = 10.0;
  m.UpdateTotalLength();
  m.Seek(9.0);
  const std::vector<int16_t> mix = AsS16(DrainMixer(m, 44100, 2, 16));
  // From 9 s, the first block at or after 10 s is the sixth (0.186 s each).
  const size_t first = static_cast<size_t>(std::ceil((10.0 - 9.0) * 44100 / 8192)) * 8192;
  ASSERT_GT(mix.size(), (first + 8192) * 2);
  EXPECT_EQ(Rms(mix, 0, first * 2), 0.0) << "silent before the track's block";
  EXPECT_GT(Rms(mix, first * 2, (first + 8192) * 2), 0.3 * 32767 / std::sqrt(2.0));
  EXPECT_NEAR(m.Position(), 12.5 - 0.2, 0.19);

  m.RemoveTrack(0);
  EXPECT_EQ(m.TrackCount(), 0);
  EXPECT_EQ(m.TotalLength(), 0.0);
  EXPECT_EQ(m.Position(), 0.0);
  // Without tracks the thread never mixes.
  EXPECT_TRUE(DrainMixer(m, 44100, 2, 16).empty());
  // A file no reader takes stays as a silent track of length 0.
  m.AddTrack("/no/such/track.wav", -1);
  EXPECT_EQ(m.TrackCount(), 1);
  EXPECT_EQ(m.Track(0).duration, 0.0);
  EXPECT_EQ(m.Track(0).displayName, "track.wav");
}

TEST(AudioTrackMixer, RatesAreConvertedWithTheLowPassOnlyWhenTheSourceIsFaster) {
  if (!HaveSox()) GTEST_SKIP() << "sox is needed";
  const double full = 0.5 * 32767 / std::sqrt(2.0);  // a sine at half of full scale
  struct Case {
    const char* name;
    const char* format;
    const char* synth;
    double minDb, maxDb;  // the mix's level against the tone's
  } cases[] = {
      // 30 kHz at 96 kHz would alias to 14.1 kHz at 44.1 kHz: the low-pass
      // takes it at least 45 dB down.
      {"high96.wav", "96000 2 16", "2 sine 30000 vol 0.5", -200, -45},
      // 22.05 kHz is converted up without a filter.
      {"low22k.wav", "22050 2 16", "2 sine 2000 vol 0.5", -1, 1},
      // Mono 48 kHz within the band passes the filter.
      {"mono48.wav", "48000 1 16", "2 sine 1000 vol 0.5", -1, 1},
      // 192 kHz 24-bit: blocks larger than the ring still come whole.
      {"hd192.wav", "192000 2 24", "2 sine 1000 vol 0.5", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioTrackMixer m;
    m.AddTrack(SoxFixture(c.name, c.format, c.synth), -1);
    ASSERT_NEAR(m.TotalLength(), 2.0, 0.01);
    const std::vector<int16_t> mix = AsS16(DrainMixer(m, 44100, 2, 16));
    const size_t blocks = mix.size() / (8192 * 2);
    ASSERT_GE(blocks, 8u);
    // Every block but the track's last half second sounds at the level
    // (no gap of silence anywhere); the first block holds the filter's rise.
    for (size_t k = 1; k + 3 < blocks; ++k) {
      const double db = 20 * std::log10(std::max(Rms(mix, k * 8192 * 2, (k + 1) * 8192 * 2), 1e-3) / full);
      EXPECT_GE(db, c.minDb) << "block " << k;
      EXPECT_LE(db, c.maxDb) << "block " << k;
    }
  }
}

TEST(AudioTrackMixer, AnEightBitMixIsTheSixteenBitMixInEightBits) {
  if (!HaveSox()) GTEST_SKIP() << "sox is needed";
  CAudioTrackMixer m;
  m.AddTrack(ChordWav(), -1);
  m.AddTrack(ToneWav(), -1);
  m.Track(1).start = 0.5;
  m.Track(1).volume = 70;
  m.UpdateTotalLength();
  const std::vector<int16_t> wide = AsS16(DrainMixer(m, 22050, 1, 16));
  m.Seek(0);
  const std::vector<uint8_t> narrow = DrainMixer(m, 22050, 1, 8);
  ASSERT_EQ(narrow.size(), wide.size());
  ASSERT_FALSE(narrow.empty());
  int worst = 0;
  for (size_t i = 0; i < std::min(narrow.size(), static_cast<size_t>(2.5 * 22050)); ++i)
    worst = std::max(worst, std::abs(int(narrow[i]) - (wide[i] / 256 + 128)));
  EXPECT_LE(worst, 1);
  EXPECT_GT(Rms(wide, 0, wide.size() / 2), 3000) << "the mix sounds";
}

}  // namespace
}  // namespace qx::cutter
