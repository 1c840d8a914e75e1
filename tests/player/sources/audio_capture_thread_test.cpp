// The sound recording's Close against its capture thread while sound flows
// (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <string>

#include "platform/manual_clock.h"
#include "player/sources/capture/audio_capture.h"
#include "tests/player/sources/capture_support.h"
#include "tests/support/clock_steps.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

TEST_F(AudioCapture, CloseWhileSoundFlowsEndsTheThreadAndFinishesTheFile) {
  qxtest::ScratchDir dir("audio_capture_close");
  for (const char* device : {"Tone", "Speakers"}) {
    SCOPED_TRACE(device);
    const std::string path = dir.File(std::string(device) + ".wav");
    qx::ManualClock clock;
    CAudioCapture capture;
    ASSERT_EQ(capture.Open(device, path, 0, 44100, 2, 16, 0, 1.5), 1);
    // The clock keeps moving while the sound is written and closed.
    int32_t closed = -1;
    qxtest::WhileAdvancing(clock, [&] {
      EXPECT_TRUE(qxtest::WaitUntil([&] { return capture.WrittenBytes() > 0; }));
      closed = capture.Close();
    });
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(capture.Running(), 0);
    EXPECT_FALSE(capture.Input().Running());
    const int64_t written = capture.WrittenBytes();
    const WavSizes w = ReadWavSizes(path);
    EXPECT_EQ(w.dataBytes, written);
    EXPECT_EQ(w.dataBytes, w.fileBytes - 44);
    EXPECT_EQ(w.dataBytes % 4, 0);
  }
}

}  // namespace
}  // namespace qx::player
