// The QXV export end to end without windows: a list of an MP4, an AVI, a
// WMV and a QXV movie (640x360, 25 fps, 48 kHz stereo) exported on one
// segment, measured with ffprobe and ffmpeg (frames, rate, size,
// sound format and length, key frame spacing) and compared with ffmpeg's
// frames of the sources; the video track alone, speed 2, trimming and an output
// that cannot be made. The split export and its abort: qxv_split_export_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cutter/export/qxv_export.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/time.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

class QxvExport : public ExportFixture {};

TEST_F(QxvExport, FourKindsOnOneSegmentMeasureAsTheRange) {
  CheckFourKinds(1);
}

// The same range exported twice on one segment makes the same file, byte
// for byte: the encoder workers and the readers run as they may, the chunks
// lie by their times.
TEST_F(QxvExport, TheSameRangeMakesTheSameFile) {
  const auto items = FourKinds();
  settings.config2.qxvSplitOn = 0;
  std::vector<uint8_t> files[2];
  for (int run = 0; run < 2; ++run) {
    const std::string out = scratch.File("same" + std::to_string(run) + ".qxv");
    ASSERT_TRUE(Run(Inputs(items), out, 0.5, 7.5));
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    std::ifstream f(out, std::ios::binary);
    files[run].assign(std::istreambuf_iterator<char>(f), {});
  }
  ASSERT_GT(files[0].size(), 1000000u);
  ASSERT_EQ(files[0].size(), files[1].size());
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < files[0].size(); ++i) {
    if (files[0][i] != files[1][i] && differ++ == 0) first = i;
  }
  EXPECT_EQ(differ, 0u) << "bytes differ, the first at " << first;
}

TEST_F(QxvExport, VideoTrackAloneJoinsTheSumOfItsParts) {
  const auto items = FourKinds();
  settings.config2.qxvSplitOn = 1;
  settings.config2.qxvSplitCount = 4;
  job.videoOnly = 1;
  const std::string out = scratch.File("video.qxv");
  ASSERT_TRUE(Run(Inputs(items), out, -1, -1));
  const Probe p = ProbeFile(out);
  EXPECT_TRUE(p.audioCodec.empty()) << "no sound stream";
  EXPECT_NEAR(p.frames, 200, 4);
}

TEST_F(QxvExport, AFirstItemWithoutSoundGivesNoSoundAndSpeedTwoHalves) {
  settings.config2.qxvSplitOn = 0;
  const std::string silent = scratch.File("silent.qxv");
  ASSERT_TRUE(Run(
      Inputs({Item(Fixture("silent.mp4"), kKindMediaFoundation, false), Item(Fixture("a.mp4"), kKindMediaFoundation)}),
      silent, -1, -1));
  Probe p = ProbeFile(silent);
  EXPECT_TRUE(p.audioCodec.empty());
  EXPECT_NEAR(p.frames, 100, 1);

  auto in = Inputs({Item(Fixture("a.mp4"), kKindMediaFoundation)});
  in->speedOn = 1;
  in->speed = 2.0;
  const std::string fast = scratch.File("fast.qxv");
  ASSERT_TRUE(Run(in, fast, -1, -1));
  p = ProbeFile(fast);
  EXPECT_NEAR(p.frames, 25, 1);
  EXPECT_NEAR(p.audioSeconds, 1.0, 0.05);
}

TEST_F(QxvExport, TrimmingAndSizeSetTheOutputSize) {
  settings.config.trimmingOn = 1;
  settings.config.trimX = 100;
  settings.config.trimY = 40;
  settings.config.trimWidth = 320;
  settings.config.trimHeight = 240;
  const std::string trimmed = scratch.File("trim.qxv");
  ASSERT_TRUE(Run(Inputs({Item(Fixture("a.mp4"), kKindMediaFoundation)}), trimmed, 0, 1));
  Probe p = ProbeFile(trimmed);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  // A rectangle reaching past the 640 x 360 frame is cut to it.
  settings.config.trimX = 500;
  settings.config.trimY = 300;
  const std::string past = scratch.File("past.qxv");
  ASSERT_TRUE(Run(Inputs({Item(Fixture("a.mp4"), kKindMediaFoundation)}), past, 0, 1));
  p = ProbeFile(past);
  EXPECT_EQ(p.width, 140);
  EXPECT_EQ(p.height, 60);
  settings.config.trimmingOn = 0;
  settings.config.aspectOn = 1;
  settings.config.aspectWidth = 4;
  settings.config.aspectHeight = 3;
  const std::string aspect = scratch.File("aspect.qxv");
  ASSERT_TRUE(Run(Inputs({Item(Fixture("a.mp4"), kKindMediaFoundation)}), aspect, 0, 1));
  p = ProbeFile(aspect);
  EXPECT_EQ(p.width, 480);
  EXPECT_EQ(p.height, 360);
}

TEST_F(QxvExport, AnOutputThatCannotBeMadeStartsNothing) {
  for (int n : {1, 4}) {
    settings.config2.qxvSplitOn = n > 1;
    settings.config2.qxvSplitCount = static_cast<uint8_t>(n);
    host.messages.clear();
    const std::string out = scratch.File("no/such/folder/out.qxv");
    const int r = StartEncodeCut(job, Inputs({Item(Fixture("a.mp4"), kKindMediaFoundation)}), out, kExportQxv, -1, -1);
    WaitExportThreads(job);
    EXPECT_NE(r, 0);
    ASSERT_EQ(host.messages.size(), 1u) << n;
    EXPECT_EQ(host.messages[0], kCannotStartText);
    EXPECT_EQ(job.busy.load(), 0);
    EXPECT_EQ(TempFiles(), 0);
  }
}

}  // namespace
}  // namespace qx::cutter
