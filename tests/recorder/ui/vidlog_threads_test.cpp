// The main dialog's threads together, small enough for the ThreadSanitizer
// pass: the camera's and the tone's delivery threads, the frame worker and
// the interface thread through a recording with sound, an automatic restart
// (the worker's blocking code 8 while the interface thread waits for it), a
// data flush, monitor output, a still picture and the close; and the
// volume window's meter (its delivery thread into its ring, timer 0) beside
// a recording whose sound step reads the factor and volume it changes.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/qxv/movie_file.h"
#include "recorder/ui/volume_dlg.h"
#include "tests/recorder/ui/vidlog_dlg_fixture.h"
#include "ui/prompt.h"

namespace qx::recorder {
namespace {

class VidlogThreads : public VidlogDlg {
 protected:
  VidlogThreads() : VidlogDlg("testsrc2=s=64x48:r=30") {}
};

TEST_F(VidlogThreads, RecordRestartFlushMonitorStillAndClose) {
  h.Prompts().AnswerPath(out + "still.jpg");
  Run([&](CVidlogDlg& d) {
    Open(d);
    d.Item(kIdcAudio).Select(d.Item(kIdcAudio).FindStringExact("Tone"));
    SetOutput(d, out + "t.qxv", kOutputQxv);
    // A 1 s limit with automatic restart: the worker starts the second.
    d.app.configEx.timeLimitOn = 1;
    d.app.configEx.timeLimitHours = d.app.configEx.timeLimitMinutes = 0;
    d.app.configEx.timeLimitSeconds = 1;
    d.app.config.autoRestart = 1;
    StartRecording(d);
    const std::string first = d.outputFile;
    d.preview.OnMenuCommand(kCmdFlush);
    // The first file's second is taken with the worker given all the time
    // it needs for each frame; only the restart itself, where the worker
    // waits for this thread, is passed with the short settle time.
    Advance(900);
    Advance(200, 300);
    qxtest::StepUntil([&] { Frames(d, 1); }, [&] { return d.flags.recording.load() != 0; });
    ASSERT_EQ(d.flags.recording.load(), 1);
    EXPECT_NE(d.outputFile, first);
    d.app.config.autoRestart = 0;
    d.app.configEx.timeLimitOn = 0;
    Advance(300, 300);
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.flags.recording.load(), 0);
    MovieInfo* info = ReadMovieInfo(first.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_GT(info->totalFrames, 20);
    FreeMovieInfo(info);
    // Monitor output.
    d.Item(kIdcOutputFormat).Select(kOutputMonitor);
    StartRecording(d);
    Advance(300, 300);
    d.Item(kIdcRecord).Click();
    d.Item(kIdcOutputFormat).Select(kOutputQxv);
    // A still picture.
    d.PostMessage(qxui::kWmApp + 1, 1, 0);
    for (int i = 0; i < 100 && !Exists(out + "still.jpg"); ++i) Frames(d, 1);
    // Its wait moves the manual clock itself: an instrumented worker may
    // miss it, and the command is given again.
    qxtest::StepUntil(
        [&] {
          Frames(d, 1);
          d.SaveStill();
        },
        [&] { return Exists(out + "still.jpg"); });
    EXPECT_TRUE(Exists(out + "still.jpg"));
  });
}

TEST_F(VidlogThreads, VolumeMeterBesideARecording) {
  Run([&](CVidlogDlg& d) {
    Open(d);
    d.Item(kIdcAudio).Select(d.Item(kIdcAudio).FindStringExact("Tone"));
    SetOutput(d, out + "v.qxv", kOutputQxv);
    d.RouteCommand(kCmdVolume);
    CDlgVolume& v = d.Volume();
    ASSERT_TRUE(v.Metering());
    StartRecording(d);
    for (int step = 0; step < 6; ++step) {
      v.Item(kIdcVolumeFactor).Select(step % 5);
      v.Item(kIdcVolumeSlider).Slide(step * 150);
      Advance(100, 300);
    }
    EXPECT_GT(v.meter.left, 0);
    d.Item(kIdcRecord).Click();
    EXPECT_EQ(d.flags.recording.load(), 0);
    d.RouteCommand(kCmdVolume);
    EXPECT_FALSE(v.Metering());
  });
  EXPECT_TRUE(Exists(out + "v.qxv"));
}

}  // namespace
}  // namespace qx::recorder
