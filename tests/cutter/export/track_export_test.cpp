// The QXV export with audio tracks: the file's sound is the tracks' mix
// (sox's mix of the same files), looped over the cut list with the mix's
// length, on one segment, and in 8 bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cutter/export/track_export_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

TEST_F(TrackExport, TheMixLoopsOverTheListOnOneSegment) {
  CheckLoopedMix(1);
}

TEST_F(TrackExport, AnEightBitSettingWritesTheMixInEightBits) {
  if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("soxi")) QX_SKIP_WITHOUT_TOOL("sox");
  const std::vector<int16_t> mix = Reference();
  settings.config.qxvAudioBits = 8;
  settings.config.qxvAdpcm = 0;
  const std::string out = scratch.File("mix8.qxv");
  // From a start mark inside the first lap to past the second's start.
  ASSERT_TRUE(Run(MixInputs(), out, 1.0, 5.0));
  const std::string wav = scratch.File("mix8.wav");
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + out + "' -vn -c:a copy '" + wav + "'");
  std::string bits;
  qxtest::RunCommand("soxi -b '" + wav + "'", &bits);
  EXPECT_EQ(std::atoi(bits.c_str()), 8);
  const std::vector<int16_t> got = DecodedPcm(out, scratch.File("got8.raw"));
  // The file starts at 1.0 s of the list.
  ExpectMix(got, mix, 1.0, 5.0, -44100, 257);
}

}  // namespace
}  // namespace qx::cutter
