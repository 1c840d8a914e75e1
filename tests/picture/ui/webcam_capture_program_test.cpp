// The webcam capture tool (dialog 155) in the running program with
// synthetic cameras on the manual clock: three red frames into the list
// checked against ffmpeg's decode, a stopped JPEG run at half size with new
// files at the end, repeated names bound by index then by name, a camera
// that does not run, no camera at all, and a write that fails.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/capture/devices.h"
#include "picture/ui/webcam_capture_dlg.h"
#include "platform/manual_clock.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/support/hang_bound.h"
#include "ui/dialog_script.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

// Solid red lets a captured file be checked pixel by pixel. The width 322 is no multiple of four,
// so 24-bit BMP rows need padding (966 bytes become 968), and half size gives the odd width 161.
constexpr char kRedGraph[] = "color=c=red:s=322x240:r=10,format=bgr24";

// The cast is unchecked, so call this only from steps scripted for kIddImagingCap.
CDlgImagingCap& Cam(qxui::Dialog& d) {
  return static_cast<CDlgImagingCap&>(d);
}

// The index of the first video input of that name, -1 when none.
int32_t CameraIndex(const std::string& name) {
  // The tests pass this position straight to Select on the device list, so both must number the
  // cameras alike. For a repeated name the first position is returned.
  const std::vector<std::string> names = GetDeviceNames(DeviceCategory::kVideoInput);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int32_t>(i);
  return -1;
}

// Moves the manual clock on the interface thread in 10 ms steps until done.
// Before each step the threads it paces sleep on the clock (the camera's
// delivery, and while a run goes its timer): `paced` of them, or done comes
// first; the capture run's posted calls are handled meanwhile.
bool AdvanceUntil(qx::ManualClock& clock, size_t paced, const std::function<bool()>& done) {
  // At most 2000 steps, which is 20 seconds of manual time. After that the result is false, so a
  // run that never ends fails the test instead of looping forever.
  for (int i = 0; i < 2000; ++i) {
    // Advancing before the paced threads sleep could move time past a wait they have not begun
    // yet. done() is part of the condition because a finished run may leave fewer sleepers than
    // `paced`.
    if (!qxui::WaitWhileProcessing([&] { return done() || clock.SleeperCount() >= paced; }, qxtest::kHangMs))
      return false;
    // The wait may have ended through done(), and then the clock must not move again, or one more
    // frame could fall due.
    if (done()) return true;
    clock.Advance(10);
  }
  return false;
}

// The clock's sleepers: the camera's delivery alone, and with the capture
// run's timer.
constexpr size_t kPreview = 1, kCapturing = 2;

// Gives codec, width and height on one line, such as "bmp,322,240". The exit status is not looked
// at: a failed probe shows up as a text that does not match.
std::string FfmpegProbe(const std::string& path) {
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 \"" + path + "\"",
      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Whether every pixel ffmpeg decodes is red (within tolerance).
bool AllRed(const std::string& path, int tolerance) {
  // raw holds three bytes per pixel in the order R, G, B. An empty output counts as failure, since
  // the loop below would otherwise pass without having looked at a pixel.
  std::string raw;
  if (qxtest::RunCommand("ffmpeg -v error -i \"" + path + "\" -f rawvideo -pix_fmt rgb24 -", &raw) != 0 || raw.empty())
    return false;
  // The casts matter where char is signed: a full red byte would read as -1 and give a difference
  // of 256. With tolerance 8 the pixel (247, 8, 8) passes and (246, 0, 0) does not.
  for (size_t i = 0; i + 2 < raw.size(); i += 3)
    if (255 - static_cast<uint8_t>(raw[i]) > tolerance || static_cast<uint8_t>(raw[i + 1]) > tolerance ||
        static_cast<uint8_t>(raw[i + 2]) > tolerance)
      return false;
  return true;
}

// Synthetic cameras are registered outside the Program object and outlive it. Clearing them after
// each test, also after a failed ASSERT, keeps them out of the next one, which may count on there
// being no camera.
class WebcamProgram : public ::testing::Test {
 protected:
  void TearDown() override { ClearSyntheticDevices(); }
};

// Full path of a completed run: the dialog's fields before and during the capture, then the list
// and the files it leaves behind.
TEST_F(WebcamProgram, ThreeRedFramesBecomeItemsAfterTheShownOne) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Red Camera", "lavfi", kRedGraph);
  // Looked up rather than taken as 0, because the machine may have cameras of its own.
  const int32_t red = CameraIndex("Red Camera");
  ASSERT_GE(red, 0);
  Program p;
  qx::ManualClock& clock = p.h.Clock();
  clock.SetSettleTime(5000);
  ASSERT_TRUE(p.Start());
  const std::string folder = p.h.Artifact("capture/webcam");
  std::filesystem::create_directories(folder);
  p.doc->Core().GoToItem(1);
  // The steps are only queued here. They run when command 33017 below opens the dialog, while this
  // function's locals, which the lambdas hold by reference, are still alive.
  p.h.Dialogs()
      .On(kIddImagingCap)
      .Select(kIdcCamDevice, red)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), "Webカメラ映像のキャプチャー");
        EXPECT_EQ(Cam(d).startIndex, 1);
        EXPECT_EQ(d.Item(kIdcCamDevice).ItemText(red), "Red Camera");
        EXPECT_EQ(d.Item(kIdcCamFormat).Count(), 1);
        EXPECT_EQ(d.Item(kIdcCamFormat).ItemText(0), "322 x 240  10 Frame/Sec (RGB24)");
        EXPECT_EQ(d.Item(kIdcCamRate).Text(), "10");
        EXPECT_EQ(d.Item(kIdcCamFrames).Text(), "1");
        EXPECT_EQ(d.Item(kIdcCamScale).Text(), "100");
        EXPECT_EQ(d.Item(kIdcCamOutputSize).Text(), "322 x 240");
        // Counted without row padding: 322 x 240 x 3 = 231840 bytes, divided by 1024 is 226.41.
        // The BMP file checked further down is larger.
        EXPECT_EQ(d.Item(kIdcCamDataSize).Text(), "データサイズ: 226.41KB");
        EXPECT_EQ(d.Item(kIdcCamTime).Text(), "時間: ----");
        EXPECT_EQ(d.Item(kIdcCamState).Text(), "現在の状態: プレビュー");
        EXPECT_TRUE(d.Item(kIdcCamCapture).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcCamStreamFormat).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcCamProperties).IsEnabled()) << "a synthetic camera has no settings pages";
        // The live picture: 320 wide, 238 high (240 x 320 / 322), grown by
        // the client width / 578, at 8 of those.
        const qxui::Size client = d.ClientSize();
        const double a = client.cx / 578.0;
        const qxui::Rect screen = Cam(d).LiveWindow().WindowRect();
        const qxui::Point corner = d.ScreenToClient(qxui::Point{screen.left, screen.top});
        const qxui::Size live = Cam(d).LiveWindow().ClientSize();
        // Positions and sizes are cut to whole pixels after scaling. A client 867 wide gives a =
        // 1.5, so the corner is at 12, 12 and the picture is 480 x 357.
        EXPECT_EQ(corner.x, static_cast<int>(8 * a));
        EXPECT_EQ(corner.y, static_cast<int>(8 * a));
        EXPECT_EQ(live.cx, static_cast<int>(320 * a));
        EXPECT_EQ(live.cy, static_cast<int>(238 * a));
      })
      .Set(kIdcCamFrames, "3")
      .Run([&](qxui::Dialog& d) {
        // Three frames at 10 per second take 0.30 seconds; a single frame showed no time above.
        // The size is three times the unrounded 231840 bytes, hence 679.22 and not 679.23.
        EXPECT_EQ(d.Item(kIdcCamTime).Text(), "時間: 0.30秒");
        EXPECT_EQ(d.Item(kIdcCamDataSize).Text(), "データサイズ: 679.22KB");
        ASSERT_TRUE(AdvanceUntil(clock, kPreview, [&] { return Cam(d).PreviewFrames() >= 1; }));
        // The condition is never true, so this just handles events for 50 ms and lets the
        // delivered frame be painted before the screenshot.
        qxui::WaitWhileProcessing([] { return false; }, 50);
        d.SaveScreenshot(folder + "/dialog155_live.png");
        d.Item(kIdcCamCapture).Click();
        EXPECT_TRUE(Cam(d).Capturing());
        EXPECT_EQ(d.Item(kIdcCamCapture).Text(), "中止(&X)");
        for (int id : {kIdcCamDevice, kIdcCamFormat, kIdcCamRate, kIdcCamFrames, kIdcCamScale, kIdcCamClose,
                       kIdcCamStreamFormat})
          EXPECT_FALSE(d.Item(id).IsEnabled()) << id;
        EXPECT_TRUE(d.Item(kIdcCamSaveJpeg).IsEnabled());
        // Closing is refused while the run goes.
        d.PostMessage(qxui::kWmClose);
        // Gives the posted close time to be handled; without it IsEnding() would be false merely
        // because nothing had looked at the message yet.
        qxui::WaitWhileProcessing([] { return false; }, 20);
        EXPECT_FALSE(d.IsEnding());
        // From here two threads sleep on the clock, the camera's delivery and the run's timer, so
        // both must be waiting before each step.
        ASSERT_TRUE(AdvanceUntil(clock, kCapturing, [&] { return !Cam(d).Capturing(); }));
        EXPECT_EQ(d.Item(kIdcCamState).Text(), "現在の状態: プレビュー");
        EXPECT_EQ(d.Item(kIdcCamCapture).Text(), "取り込み(&X)");
        EXPECT_TRUE(d.Item(kIdcCamClose).IsEnabled());
        EXPECT_EQ(Cam(d).CaptureRun().Taken(), 3);
      })
      .Click(kIdcCamClose);
  ASSERT_TRUE(p.h.Command(33017));
  EXPECT_EQ(p.h.Dialogs().Count(kIddImagingCap), 1u);
  p.h.RunPosted();
  // Five items at the start plus three frames. They follow the shown item 1, so they sit at 2, 3
  // and 4.
  ASSERT_EQ(p.doc->Core().itemCount, 8);
  EXPECT_EQ(p.doc->Core().currentItem, 4) << "the last item taken";
  for (int32_t i = 2; i < 5; ++i) {
    const FileListItem& item = p.doc->Core().items[i];
    EXPECT_EQ(item.temporary, 1);
    // Rows padded to 968 bytes times 240 is 232320, plus 54 bytes of BMP headers.
    EXPECT_EQ(std::filesystem::file_size(item.path), 232374u) << item.path;
    EXPECT_EQ(FfmpegProbe(item.path), "bmp,322,240");
    EXPECT_TRUE(AllRed(item.path, 0)) << item.path;
    std::filesystem::copy_file(item.path, folder + "/red" + std::to_string(i - 2) + ".bmp",
                               std::filesystem::copy_options::overwrite_existing);
  }
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  EXPECT_EQ(p.h.Close(), 0);
}

// Aborting a run must keep the frames already taken. Of ten requested frames two are let through
// before the button is pressed again.
TEST_F(WebcamProgram, AStoppedJpegRunAtHalfSizeKeepsWhatItTookAtTheEnd) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Red Camera", "lavfi", kRedGraph);
  const int32_t red = CameraIndex("Red Camera");
  ASSERT_GE(red, 0);
  Program p;
  qx::ManualClock& clock = p.h.Clock();
  clock.SetSettleTime(5000);
  ASSERT_TRUE(p.Start());
  // Puts new files at the end of the list instead of after the shown item, so they are expected at
  // 5 and 6 while item 1 stays current.
  p.Config().appendOpened = 1;
  p.Config().jpegQuality = 57;
  p.doc->Core().GoToItem(1);
  p.h.Dialogs()
      .On(kIddImagingCap)
      .Select(kIdcCamDevice, red)
      .Set(kIdcCamFrames, "10")
      .Set(kIdcCamScale, "50")
      .Click(kIdcCamSaveJpeg)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcCamOutputSize).Text(), "161 x 120");
        EXPECT_EQ(d.Item(kIdcCamTime).Text(), "時間: 1.00秒");
        ASSERT_TRUE(AdvanceUntil(clock, kPreview, [&] { return Cam(d).PreviewFrames() >= 1; }));
        d.Item(kIdcCamCapture).Click();
        // The clock stands still once the second file is added, so no third frame falls due before
        // the click that stops the run.
        ASSERT_TRUE(AdvanceUntil(clock, kCapturing, [&] { return Cam(d).CaptureRun().Added() >= 2; }));
        d.Item(kIdcCamCapture).Click();  // 中止
        // The click only asks for the stop; time has to go on until the run reports its end.
        ASSERT_TRUE(AdvanceUntil(clock, kCapturing, [&] { return !Cam(d).Capturing(); }));
        EXPECT_EQ(Cam(d).CaptureRun().Taken(), 2);
      })
      .Click(kIdcCamClose);
  ASSERT_TRUE(p.h.Command(33017));
  p.h.RunPosted();
  ASSERT_EQ(p.doc->Core().itemCount, 7);
  EXPECT_EQ(p.doc->Core().currentItem, 1) << "new files at the end: the start item is shown";
  for (int32_t i = 5; i < 7; ++i) {
    const std::string& path = p.doc->Core().items[i].path;
    EXPECT_EQ(FfmpegProbe(path), "mjpeg,161,120") << path;
    // JPEG is lossy, so the decoded red may be off by up to 8 per channel, where the BMP had to
    // match exactly.
    EXPECT_TRUE(AllRed(path, 8)) << path;
    if (qxtest::HaveProgram("identify")) {
      std::string q;
      qxtest::RunCommand("identify -format %Q \"" + path + "\"", &q);
      EXPECT_EQ(q, "57");
    }
  }
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  EXPECT_EQ(p.h.Close(), 0);
}

// The twins share a name but differ in size and rate, so the format text tells which of them the
// dialog has bound.
TEST_F(WebcamProgram, RepeatedNamesBindByIndexThenByNameAndABrokenCameraSaysSo) {
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Twin Camera", "lavfi", "color=c=blue:s=32x24:r=10,format=bgr24");
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Twin Camera", "lavfi", "color=c=green:s=16x12:r=5,format=bgr24");
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Broken Camera", "lavfi", "nosuchfilter=s=8x8");
  const int32_t twin = CameraIndex("Twin Camera");
  const int32_t broken = CameraIndex("Broken Camera");
  ASSERT_GE(twin, 0);
  Program p;
  p.h.Clock();
  ASSERT_TRUE(p.Start());
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  p.h.Dialogs()
      .On(kIddImagingCap)
      .Select(kIdcCamDevice, twin + 1)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcCamFormat).ItemText(0), "16 x 12  5 Frame/Sec (RGB24)") << "the second, by its index";
        EXPECT_EQ(d.Item(kIdcCamOutputSize).Text(), "16 x 12");
      })
      .Select(kIdcCamDevice, broken)
      .Run([](qxui::Dialog& d) {
        for (int id : {kIdcCamCapture, kIdcCamProperties, kIdcCamStreamFormat, kIdcCamFormat})
          EXPECT_FALSE(d.Item(id).IsEnabled()) << id;
        EXPECT_TRUE(d.Item(kIdcCamDevice).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcCamClose).IsEnabled());
        // A third camera appears: the count differs, so the name decides.
        AddSyntheticDevice(DeviceCategory::kVideoInput, "Late Camera", "lavfi", "testsrc2=s=8x8:r=5");
      })
      .Select(kIdcCamDevice, twin + 1)
      .Run([](qxui::Dialog& d) {
        // The list still has three entries while four devices now exist, so its position is no
        // longer trusted. The name lookup finds the first twin, 32 x 24, although the second one's
        // row was selected.
        EXPECT_EQ(d.Item(kIdcCamFormat).ItemText(0), "32 x 24  10 Frame/Sec (RGB24)") << "the first of the name";
        EXPECT_TRUE(d.Item(kIdcCamCapture).IsEnabled());
      })
      .Click(kIdcCamStreamFormat)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcCamFormat).CurSel(), 0);
        EXPECT_TRUE(d.Item(kIdcCamCapture).IsEnabled());
      })
      .Click(kIdcCamClose);
  ASSERT_TRUE(p.h.Command(33017));
  int notReady = 0;
  // Exactly one message is expected: choosing the broken camera reports it, and switching between
  // the working ones stays silent.
  for (const qxui::PromptRecord& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox && r.text == kCameraNotReadyText) ++notReady;
  EXPECT_EQ(notReady, 1);
  EXPECT_EQ(p.doc->Core().itemCount, 5);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST_F(WebcamProgram, NoCameraClosesAndAFailedWriteAddsNothing) {
  Program p;
  // The first half needs an empty device list, which a real camera would spoil.
  if (CountDevices(DeviceCategory::kVideoInput) != 0) GTEST_SKIP() << "this machine has a camera";
  qx::ManualClock& clock = p.h.Clock();
  clock.SetSettleTime(5000);
  ASSERT_TRUE(p.Start());
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  ASSERT_TRUE(p.h.Command(33017));
  ASSERT_EQ(p.h.Dialogs().Count(kIddImagingCap), 1u);
  // No script was queued for this opening, so the dialog has to end by itself after its message.
  EXPECT_FALSE(p.h.Dialogs().Records().back().scripted);
  ASSERT_FALSE(p.h.Prompts().Records().empty());
  EXPECT_EQ(p.h.Prompts().Records().back().text, kNoCameraText);

  // Under a file size limit the BMP cannot be written: the message, and no
  // item without its file.
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Red Camera", "lavfi", kRedGraph);
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  p.h.Dialogs()
      .On(kIddImagingCap)
      .Set(kIdcCamFrames, "2")
      .Run([&](qxui::Dialog& d) {
        ASSERT_TRUE(AdvanceUntil(clock, kPreview, [&] { return Cam(d).PreviewFrames() >= 1; }));
        // The limit is set only after the preview has delivered a frame, and it covers the whole
        // process, so it is kept to the capture alone.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // The default action of SIGXFSZ ends the process. Ignored, the signal lets the oversized
        // write return an error that the capture run can report.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Far below the 232374 bytes of one frame's BMP. Only the soft limit is lowered, so it can
        // be raised again without privileges.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        d.Item(kIdcCamCapture).Click();
        const bool ended = AdvanceUntil(clock, kCapturing, [&] { return !Cam(d).Capturing(); });
        // Limit and handler are put back before `ended` is asserted, because a failing ASSERT
        // returns at once and would leave both in force for the rest of the process.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(ended);
        EXPECT_EQ(Cam(d).CaptureRun().Taken(), 0);
        EXPECT_TRUE(Cam(d).CaptureRun().WriteFailedOnce());
      })
      .Click(kIdcCamClose);
  ASSERT_TRUE(p.h.Command(33017));
  p.h.RunPosted();
  // Two frames were requested and none was written, so the list keeps its five starting items.
  EXPECT_EQ(p.doc->Core().itemCount, 5);
  EXPECT_EQ(p.h.Prompts().Records().back().text, "書き込みに失敗しました");
  for (int32_t i = 0; i < p.doc->Core().itemCount; ++i) {
    EXPECT_TRUE(std::filesystem::exists(p.doc->Core().items[i].path)) << p.doc->Core().items[i].path;
  }
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
