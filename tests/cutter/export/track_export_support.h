// What the QXV export tests with audio tracks share: a list of three small
// QXV movies under two tracks, sox's mix of the tracks, and the comparison
// of an export's sound with it, lap by lap and segment by segment.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cutter/export/qxv_export.h"
#include "cutter/export/segment.h"
#include "tests/cutter/export/audio_track_support.h"
#include "tests/cutter/export/export_test_support.h"

namespace qx::cutter {

class TrackExport : public exporttest::ExportFixture {
 protected:
  static constexpr double kLoop = 4.171;  // the mix's length
  // Where each lap's mix ends: the first block at or after 0.2 s before its
  // length (22 blocks of 8192 frames); silence follows until the next lap.
  static constexpr double kMixEnd = 22 * 8192 / 44100.0;
  void CheckLoopedMix(int n);
  static std::mutex& SmallMutex() {
    static std::mutex m;
    return m;
  }
  // Three QXV movies (6 s) under a chord at 0 s and a tone at 1.671 s at
  // volume 50: the mix lasts 4.171 s, so the list plays it a second time
  // from 4.171 s.
  std::shared_ptr<ExportInputs> MixInputs() {
    // A small picture: the sound is what is measured.
    static const std::string qxv = [] {
      const std::string f = "ffmpeg -v error -nostdin -y -f lavfi -i ";
      const std::string raw =
          qxtest::MakeFixture("cutter-tracks", "small.raw",
                              f + "testsrc2=size=160x96:rate=25:duration=2 -pix_fmt bgra -f rawvideo \"$OUT\"");
      const std::string pcm = qxtest::MakeFixture(
          "cutter-tracks", "small.pcm", f + "sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -f s16le \"$OUT\"");
      const std::string path = qxtest::BuildDir() + "/fixtures/cutter-tracks-small.qxv";
      std::lock_guard<std::mutex> lock(SmallMutex());
      if (std::filesystem::exists(path)) return path;
      return exporttest::WriteQxvFixture(path, raw, pcm, 160, 96, 48000);
    }();
    CutItemInfo item = exporttest::Item(qxv, kKindQxv);
    item.width = 160;
    item.height = 96;
    auto in = Inputs({item, item, item});
    in->audioTracks = {{tracktest::ChordWav(), 0.0, 3.5, 100}, {tracktest::ToneWav(), 1.671, 2.5, 50}};
    return in;
  }
  // sox's mix, laid from each lap's start.
  std::vector<int16_t> Reference() {
    const std::vector<int16_t> mix = tracktest::SoxMix(tracktest::ChordWav(), tracktest::ToneWav(),
                                                       tracktest::FirstBlockFrameAtOrAfter(1.671), scratch.path());
    return mix;
  }
  // The frames of [from, to) seconds of the list where the lap's mix sounds,
  // compared with the reference; the file's frame of list time t is t + shift.
  void ExpectMix(const std::vector<int16_t>& got, const std::vector<int16_t>& mix, double from, double to,
                 int64_t shift, int tolerance) {
    int64_t worstAt = -1, compared = 0;
    const int worst = Compare(got, mix, from, to, shift, &worstAt, &compared);
    EXPECT_GT(compared, 2 * 4410) << "enough of the file compared";
    EXPECT_LE(worst, tolerance) << "at sample frame " << worstAt << " from " << from;
  }
  static int Compare(const std::vector<int16_t>& got, const std::vector<int16_t>& mix, double from, double to,
                     int64_t shift, int64_t* worstAt, int64_t* compared) {
    const int64_t lapFrames = std::llround(kLoop * 44100);
    int worst = 0;
    for (int64_t f = std::llround(from * 44100); f < std::llround(to * 44100); ++f) {
      const int64_t inLap = f % lapFrames;
      if (inLap >= std::llround(kMixEnd * 44100)) continue;
      for (int ch = 0; ch < 2; ++ch) {
        const int64_t i = (f + shift) * 2 + ch, r = inLap * 2 + ch;
        if (i < 0 || i >= static_cast<int64_t>(got.size()) || r >= static_cast<int64_t>(mix.size())) continue;
        ++*compared;
        const int d = std::abs(got[static_cast<size_t>(i)] - mix[static_cast<size_t>(r)]);
        if (d > worst) worst = d, *worstAt = f;
      }
    }
    return worst;
  }
  // Segment by segment: the parts are joined as written, each its span's
  // length, so a segment's sound lies in the file where the spans before it
  // end (the list's 0.01 s between spans is in no part); within a segment
  // the mix is exact.
  void ExpectMixBySegments(const std::vector<int16_t>& got, const std::vector<int16_t>& mix,
                           const std::vector<SegmentSpan>& spans, int tolerance) {
    double written = 0;
    for (size_t k = 0; k < spans.size(); ++k) {
      SCOPED_TRACE("segment " + std::to_string(k));
      const int64_t shift = std::llround(written * 44100) - std::llround(spans[k].start * 44100);
      ExpectMix(got, mix, spans[k].start, spans[k].end, shift, tolerance);
      written += spans[k].end - spans[k].start;
    }
  }
};

// The whole list exported on n segments: both laps (the second starts again
// at 4.171 s), with the movies' own 440 Hz tone nowhere (the tracks replace
// it).
inline void TrackExport::CheckLoopedMix(int n) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  const std::vector<int16_t> mix = Reference();
  ASSERT_FALSE(mix.empty());
  {
    settings.config2.qxvSplitOn = n > 1;
    settings.config2.qxvSplitCount = static_cast<uint8_t>(n);
    const std::string out = scratch.File("mix" + std::to_string(n) + ".qxv");
    ASSERT_TRUE(Run(MixInputs(), out, -1, -1));
    EXPECT_TRUE(host.messages.empty());
    std::string rate;
    qxtest::RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 '" + out + "'", &rate);
    EXPECT_EQ(std::atoi(rate.c_str()), 44100);
    const std::vector<int16_t> got = exporttest::DecodedPcm(out, scratch.File("got.raw"));
    // The whole list: the segments meet without a gap.
    EXPECT_NEAR(got.size() / 2 / 44100.0, 6.0, 0.005);
    ExpectMixBySegments(got, mix, SplitRange(MixInputs()->list, -1, -1, n, AudioBlockSeconds(44100)), 1);
  }
}

}  // namespace qx::cutter
