// The sound-only export across readers that run threads of their own: a
// list A, a 1 s cross-fade, B (the transition's play thread with the
// readers handed over), and a list in audio track mode (the tracks' mixing
// thread).
#include <gtest/gtest.h>

#include "tests/cutter/export/sound_export_support.h"

namespace qx::cutter {
namespace {

using namespace soundtest;

// The sources outside the cross-fade; inside it each sample lies where the
// weights put it: B x t / T + A x (T - t) / T, the weights held for a block.
TEST_F(SoundExport, TransitionListIsTheSourcesOutsideAndTheirCrossFadeInside) {
  auto in = TwoItems();
  TransitionRequest r;
  r.effect = 0;
  r.index = 0;
  r.period = 1.0;
  ASSERT_TRUE(in->list.InsertTransition(r));
  const std::string out = scratch.File("t.wav");
  ASSERT_TRUE(RunSound(in, out, kAudioOutputWav, -1, -1));
  EXPECT_EQ(job.busy.load(), 0);
  EXPECT_TRUE(host.messages.empty()) << host.messages[0];
  const std::vector<int16_t> ours = Pcm(out, "ours");
  const std::vector<int16_t> a = Pcm(ChirpMp4(), "a");
  const std::vector<int16_t> b = Pcm(ChirpQxv(), "b");
  EXPECT_NEAR(ours.size() / 2 / 44100.0, 3.0, 0.01) << "2 + 2 - 1 s";
  EXPECT_LE(WorstSampleDiff(ours, 0, a, 0, 44100), 1) << "A before the transition";
  EXPECT_LE(WorstSampleDiff(ours, 2 * 44100, b, 44100, 44100 - 1024), 1) << "B after the transition";
  // Inside: A's last second under B's first.
  const double slack = 4096.0 / 44100;  // a block's change of weight
  int64_t off = 0;
  for (int64_t f = 0; f < 44100 && 2 * (44100 + f) + 1 < static_cast<int64_t>(ours.size()); ++f) {
    const double w = f / 44100.0;
    for (int ch = 0; ch < 2; ++ch) {
      const double sa = a[static_cast<size_t>(2 * (44100 + f) + ch)], sb = b[static_cast<size_t>(2 * f + ch)];
      const double want = sb * w + sa * (1 - w);
      const double got = ours[static_cast<size_t>(2 * (44100 + f) + ch)];
      if (std::abs(got - want) > (std::abs(sa) + std::abs(sb)) * slack + 2) ++off;
    }
  }
  EXPECT_EQ(off, 0) << "samples off the cross-fade's weights";
}

// In audio track mode the mix replaces the items' sound: sox's mix of the
// tracks, lap after lap, within 1.
TEST_F(SoundExport, AudioTrackModeWritesTheTracksMix) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  const std::vector<int16_t> mix = Reference();
  ASSERT_FALSE(mix.empty());
  const std::string out = scratch.File("mix.wav");
  ASSERT_TRUE(RunSound(MixInputs(), out, kAudioOutputWav, -1, -1));
  EXPECT_TRUE(host.messages.empty());
  const std::vector<int16_t> got = Pcm(out, "got");
  EXPECT_NEAR(got.size() / 2 / 44100.0, 6.0, 0.005);
  ExpectMix(got, mix, 0.0, 6.0, 0, 1);
}

}  // namespace
}  // namespace qx::cutter
