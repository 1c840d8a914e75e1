// A QXV export with QX-ADPCM sound ends its sound with its range, as the
// movie engine reads it back and as ffprobe counts it: every block whole but
// the last, which is as short as the sound, on one segment and on four
// (joined by copying the parts' blocks, also when a speed change puts the
// seams inside the range's blocks), and the beeps on their flashes as the
// single-segment export has them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/media/audio/qx_adpcm.h"
#include "tests/cutter/export/sync_support.h"

namespace qx::cutter::exporttest {
namespace {

class QxvSoundEnd : public ExportFixture {};

TEST_F(QxvSoundEnd, QxAdpcmSoundEndsWithTheRange) {
  const std::string source = BeepFixture();
  ASSERT_FALSE(source.empty());
  settings.config.qxvAdpcm = 1;  // 44.1 kHz stereo, blocks of 4096 sample frames
  const int rate = 44100;
  const int64_t block = QxAdpcmBlockSamples(rate);
  // 5.9 s: the range's sound ends inside a block. At speed 4 a quarter of
  // that, the parts of the range 16 blocks of it each (4 of the output).
  const double start = 1.0, end = 6.9;
  const struct {
    int segments;
    double speed;
  } cases[] = {{1, 1.0}, {4, 1.0}, {4, 4.0}};
  std::vector<double> single;
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.segments) + " segments, speed " + std::to_string(c.speed);
    settings.config2.qxvSplitOn = c.segments > 1;
    settings.config2.qxvSplitCount = static_cast<uint8_t>(c.segments);
    auto in = Inputs({BeepItem(source)});
    in->speedOn = c.speed != 1.0;
    in->speed = c.speed;
    const std::string out = scratch.File("adpcm" + std::to_string(c.segments) + "x" + std::to_string(c.speed) + ".qxv");
    host.messages.clear();
    ASSERT_EQ(StartEncodeCut(job, in, out, kExportQxv, start, end), 1) << what;
    WaitExportThreads(job);
    EXPECT_TRUE(host.messages.empty()) << what << ": " << host.messages[0];
    EXPECT_EQ(TempFiles(), 0);

    const QxvSound s = ReadQxvSound(out);
    ASSERT_TRUE(s.adpcm) << what;
    ASSERT_EQ(s.rate, rate);
    ASSERT_GT(s.chunkFrames.size(), 2u) << what;
    for (size_t k = 0; k + 1 < s.chunkFrames.size(); ++k)
      ASSERT_EQ(s.chunkFrames[k], block) << what << ": block " << k << " of " << s.chunkFrames.size();
    EXPECT_LT(s.chunkFrames.back(), block) << what << ": the last block is as short as the sound";
    // The range's sound to the sample frame (the speed change's rounding at
    // each part's end aside), and no more than the pictures.
    const double seconds = (end - start) / c.speed;
    EXPECT_NEAR(static_cast<double>(s.Frames()), seconds * rate, c.speed == 1.0 ? 1.0 : 2.0 * c.segments) << what;
    const int pictures = VideoPackets(out);
    EXPECT_NEAR(pictures, seconds * kSyncFps, 1.0) << what;
    EXPECT_LE(static_cast<double>(s.Frames()) / rate, pictures / kSyncFps + 1.0 / rate) << what;
    // ffprobe finds a packet a block, as the headers count them.
    std::string packets;
    qxtest::RunCommand(
        "ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets "
        "-of csv=p=0 '" +
            out + "'",
        &packets);
    EXPECT_EQ(std::atoi(packets.c_str()), static_cast<int>(s.chunkFrames.size())) << what;

    if (c.speed != 1.0) continue;
    // The beeps where the single-segment export has them against their
    // flashes: the seams move nothing.
    const std::vector<double> offsets = BeepOffsets(MeasureQxvSync(out));
    std::printf("%s: sound %lld sample frames, %d pictures, beep offsets (ms) %s\n", what.c_str(),
                static_cast<long long>(s.Frames()), pictures, Describe(offsets).c_str());
    ASSERT_GE(offsets.size(), 12u) << what;
    if (single.empty()) single = offsets;
    ASSERT_EQ(offsets.size(), single.size()) << what;
    for (size_t k = 0; k < offsets.size(); ++k) {
      EXPECT_LT(std::fabs(offsets[k]), 0.025) << what << ", beep " << k;
      EXPECT_NEAR(offsets[k], single[k], 0.001) << what << ", beep " << k;
    }
  }
}

}  // namespace
}  // namespace qx::cutter::exporttest
