// The cutter run whole in process: its first start with an empty HOME, the
// settings folder and files, leftovers of an earlier run, save failures shown
// to the user, the about box, the view's layout, control codes posted from
// another thread and the wheel routed to the view in full screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/ui/about_dlg.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_view.h"
#include "platform/thread.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/program_icon_check.h"
#include "ui/dialog.h"
#include "ui/frame.h"
#include "ui/qt_bridge.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;
namespace fs = std::filesystem;

// The result ends in a slash, so callers append a file name directly. The folder lies below the
// harness's own HOME.
std::string SettingsFolder(ProgramHarness& h) {
  return h.HomeFile("Documents/Dreampaintbox/QXVCut/");
}

// A file that cannot be opened gives an empty vector, so a missing file shows up as a failed size
// or byte comparison.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Builds a list item without opening a file, so the path need not exist. The whole source is used,
// since its end equals its length, and the frame duration of 0.04 s is the step the wheel test
// expects.
CutItemInfo Movie(double length) {
  CutItemInfo i;
  i.path = "/movies/clip.mp4";
  i.sourceEnd = i.sourceLength = length;
  i.kind = kKindMediaFoundation;
  i.streams = 3;
  i.frameDuration = 0.04;
  i.width = 320;
  i.height = 240;
  return i;
}

TEST(CutterProgram, FirstStartWritesItsSettingsAndShowsItsWindow) {
  ProgramHarness h("cutter");
  std::string aboutTitle;
  // The script is laid down before the start and runs when the about command opens dialog 100.
  // Until then aboutTitle is empty; the lambda fills it by reference.
  h.Dialogs()
      .On(100)
      .Run([&](qxui::Dialog& d) {
        aboutTitle = d.Item(kIdcAboutTitle).Text();
        EXPECT_TRUE(qxuitest::IconControlShowsProgramIcon(d, kIdcAboutIcon, kIdrMainFrame));
      })
      .Screenshot(h.Artifact("about_100.png"))
      .Ok();
  ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>()));
  const std::string folder = SettingsFolder(h);
  EXPECT_EQ(App(h).paths.folder, folder);
  // These sizes pin the layout on disk. The byte offsets read after the close hold only while
  // Config.bin keeps its 3576 bytes.
  EXPECT_EQ(ReadAll(folder + "Config.bin").size(), 3576u);
  EXPECT_EQ(ReadAll(folder + "Config1.bin").size(), 48u);
  EXPECT_EQ(ReadAll(folder + "Config2.bin").size(), 286u);
  EXPECT_TRUE(MessageTexts(h).empty());
  EXPECT_EQ(App(h).settings.config.codecTestPath, h.HomeFile("Documents/Dreampaintbox/QXVTemp.dat"));
  EXPECT_EQ(App(h).settings.config2.threadLimit, 16);

  qxui::FrameWindow* frame = App(h).MainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Text(), "QX-ムービーカッター");
  EXPECT_TRUE(frame->IsVisible());
  EXPECT_TRUE(qxuitest::ShowsProgramIcon(*frame, kIdrMainFrame));
  EXPECT_FALSE(h.Screenshot(*frame, "main_window").empty());

  EXPECT_TRUE(h.Command(kCmdAppAbout));
  ASSERT_EQ(h.Dialogs().Records().size(), 1u);
  EXPECT_EQ(h.Dialogs().Records()[0].id, 100);
  // The title names the drawing path in use, so the expected text follows gdiDraw and the test
  // passes with either one.
  EXPECT_EQ(aboutTitle, App(h).gdiDraw ? "QX-ムービーカッター Ver1.4.2 (GDI描画)" : "QX-ムービーカッター Ver1.4.2");
  EXPECT_EQ(App(h).AboutTitle(), aboutTitle);

  // Settings changed during the run are written at exit.
  App(h).settings.config.loopPlayback = 1;
  // Byte 726 is expected to read 51 after this 50, so the file does not hold the plain value.
  App(h).settings.config.qxvQuality = 50;
  EXPECT_EQ(h.Close(), 0);
  const auto c = ReadAll(folder + "Config.bin");
  // Must stop the test on a short file, because the next checks index the vector without a bounds
  // check.
  ASSERT_EQ(c.size(), 3576u);
  EXPECT_EQ(c[40], 1);
  EXPECT_EQ(c[726], 51);
}

TEST(CutterProgram, ACommandLineFileIsOpenedByTheViewAfterStartUp) {
  ProgramHarness h("cutter");
  ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>(), {"/videos/missing.mp4"}));
  EXPECT_EQ(App(h).commandLinePath, "/videos/missing.mp4");
  // Start succeeds although the file cannot be taken, and nothing is pumped here: the message must
  // already have been shown when Start returns.
  EXPECT_TRUE(View(h).Session().List().Empty());
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{"以下のファイルは本ソフトでは扱えません\n\n/videos/missing.mp4"});
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterProgram, OnlyTemporaryFilesOfAnEarlierRunGo) {
  ProgramHarness h("cutter");
  const std::string folder = SettingsFolder(h);
  // Must exist before Start, which does the clearing. The names mark its limits: a folder with the
  // prefix stays, the bare prefix as a file name goes, QXVCut.bin has only part of the prefix and
  // stays, and a matching file one folder up is not touched.
  fs::create_directories(folder + "QXVCutTmpKeep");
  for (const char* name : {"QXVCutTmp123_0_1.bin", "QXVCutTmp", "Work.wmv", "keep.txt", "QXVCut.bin"})
    std::ofstream(folder + name) << "x";
  std::ofstream(h.HomeFile("Documents/Dreampaintbox/QXVCutTmp_shared.bin")) << "x";
  ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>()));
  EXPECT_FALSE(fs::exists(folder + "QXVCutTmp123_0_1.bin"));
  EXPECT_FALSE(fs::exists(folder + "QXVCutTmp"));
  for (const char* name : {"QXVCutTmpKeep", "Work.wmv", "keep.txt", "QXVCut.bin"})
    EXPECT_TRUE(fs::exists(folder + name)) << name;
  EXPECT_TRUE(fs::exists(h.HomeFile("Documents/Dreampaintbox/QXVCutTmp_shared.bin")));
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterProgram, SavedSettingsComeBackAndAreNotWrittenAgainAtStart) {
  ProgramHarness h("cutter");
  const std::string folder = SettingsFolder(h);
  {
    CutterSettings s;
    s.LoadDefaultSettings();
    s.config.loopPlayback = 1;
    s.config2.threadLimit = 4;
    s.config2.seekPreview = 7;  // repaired in memory, the file stays as it is
    // create_directories returns true only if it made something, so this also proves that the
    // folder was not there before.
    ASSERT_TRUE(fs::create_directories(folder));
    ASSERT_EQ(s.SaveSettings(SettingsPathsIn(h.HomeFile("Documents/Dreampaintbox/"), folder), 0, nullptr), 0);
  }
  // Taken before the start and compared before the close, since the exit saves too. A save during
  // the start would put the repaired 0 over the stored 7 and change these bytes.
  const auto before = ReadAll(folder + "Config2.bin");
  ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>()));
  EXPECT_EQ(App(h).settings.config.loopPlayback, 1);
  EXPECT_EQ(App(h).settings.config2.threadLimit, 4);
  EXPECT_EQ(App(h).settings.config2.seekPreview, 0);
  EXPECT_EQ(ReadAll(folder + "Config2.bin"), before);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterProgram, SaveFailuresAreShownWithTheFailingPath) {
  // Each case breaks one file in its own way. A folder cannot be opened for writing, while
  // /dev/full opens normally and fails once data is written, so both the open and the write error
  // are covered.
  struct Case {
    const char* what;
    const char* file;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"Config.bin a folder", "Config.bin", [](const std::string& p) { fs::create_directories(p); }},
      {"Config1.bin a link to a full device", "Config1.bin",
       [](const std::string& p) { fs::create_symlink("/dev/full", p); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new harness for each case keeps the message counts below, one and then two, independent of
    // the case before.
    ProgramHarness h("cutter");
    const std::string folder = SettingsFolder(h);
    fs::create_directories(folder);
    k.make(folder + k.file);
    ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>()));
    EXPECT_EQ(MessageTexts(h), std::vector<std::string>{"現在の環境では以下への設定保存が行えません。\n\n" + folder +
                                                        k.file + "\n\nお使いのPC環境を確認して問題を修正して下さい。"});
    // An explicit save with 1 reports its failure both ways, by the return value and by a second
    // message.
    EXPECT_EQ(App(h).SaveSettings(1), 1);
    EXPECT_EQ(MessageTexts(h).size(), 2u);
    // The exit saves without a word.
    EXPECT_EQ(h.Close(), 0);
    EXPECT_EQ(MessageTexts(h).size(), 2u);
  }
}

TEST(CutterProgram, TheViewLaysOutTheVideoWindowAboveTheBar) {
  ProgramHarness h("cutter");
  ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>()));
  CQXVEditView& v = View(h);
  const int barHeight = App(h).controlBarHeight;
  // Only the scaled part is truncated, before the unit is added: a scale of 1.1 gives 52.8, so 52
  // plus the unit.
  EXPECT_EQ(barHeight, static_cast<int>(48 * App(h).displayScale) + App(h).controlBarUnit);
  // The rectangles are left, top, right, bottom. The second is 490 x 290, so the layout is also
  // checked when the window shrinks.
  for (const qxui::Rect& r : {qxui::Rect{0, 0, 900, 700}, qxui::Rect{10, 10, 500, 300}}) {
    App(h).MainFrame()->Move(r);
    // The result is not asserted: if the layout never settles, the comparisons below fail and show
    // the actual sizes.
    h.RunUntil([&] { return v.VideoWindow().WindowRect().Height() == v.ClientSize().cy - barHeight; });
    const qxui::Size client = v.ClientSize();
    const qxui::Rect video = v.VideoWindow().WindowRect();
    const qxui::Rect bar = v.ControlBar().WindowRect();
    EXPECT_EQ(video.Width(), client.cx);
    EXPECT_EQ(video.Height(), client.cy - barHeight);
    EXPECT_EQ(bar.Width(), client.cx);
    EXPECT_EQ(bar.Height(), barHeight);
    EXPECT_EQ(bar.top, video.bottom);
  }
  EXPECT_EQ(v.Session().AudioRing().GetSize(), 16777216);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterProgram, ControlCodesPostedFromAnotherThreadReachTheView) {
  ProgramHarness h("cutter");
  ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>()));
  CQXVEditView& v = View(h);
  v.AddItem(Movie(10.0));
  v.AddItem(Movie(5.0));
  ControlBarState& bar = v.ControlBar().state;
  EXPECT_EQ(bar.Duration(), 15.0);
  // Only the joint between the two items counts as a boundary, not the start at 0 or the end at
  // 15.
  EXPECT_EQ(bar.Boundaries(), std::vector<double>{10.0});
  bar.SetPosition(4.0);
  bar.SetVolume(0.25);

  // Lives on this stack frame while the thread reads it, so the thread must be waited for before
  // the test ends. It carries the handle, and the thread only posts to that.
  struct Arg {
    qxui::WindowHandle view;
  } arg{v.Handle()};
  qx::Thread poster;
  ASSERT_TRUE(poster.Start(
      [](void* p) -> uint32_t {
        const qxui::WindowHandle view = static_cast<Arg*>(p)->view;
        // The last argument picks the mark, 0 for start and 1 for end. Both must come before the
        // boundary step, or they would take 10.0 in place of 4.0.
        qxui::PostMessageTo(view, kMsgControl, kCodeMark, 0);
        qxui::PostMessageTo(view, kMsgControl, kCodeMark, 1);
        qxui::PostMessageTo(view, kMsgControl, kCodeMute, 0);
        qxui::PostMessageTo(view, kMsgControl, kCodeNextBoundary, 0);
        // Posted last as an end marker: once the highlight has arrived, the four control codes
        // before it have been handled.
        qxui::PostMessageTo(view, kMsgHighlight, 12, 34);
        return 0;
      },
      &arg));
  ASSERT_TRUE(poster.Wait(qx::kInfinite));
  // The finished thread proves only that the messages were posted. They are handled when this
  // thread runs its message loop.
  ASSERT_TRUE(h.RunUntil([&] { return v.highlight.y == 34; }));
  EXPECT_EQ(bar.StartMark(), 4.0);
  EXPECT_EQ(bar.EndMark(), 4.0);
  EXPECT_TRUE(bar.Muted());
  EXPECT_EQ(v.Session().MasterVolume(), 0.0);
  EXPECT_EQ(bar.Position(), 10.0);  // the next boundary
  EXPECT_EQ(v.highlight.x, 12);

  // Removing an item clamps the position and clears marks beyond the list.
  bar.SetStartMark(12);
  // The list shrinks from 15 to 5 seconds: position 10 is clamped to 5, start mark 12 is cleared
  // to -1, and end mark 4 still fits and stays.
  v.RemoveItem(0);
  EXPECT_EQ(bar.Duration(), 5.0);
  EXPECT_EQ(bar.Position(), 5.0);
  EXPECT_EQ(bar.StartMark(), -1.0);
  EXPECT_EQ(bar.EndMark(), 4.0);
  EXPECT_TRUE(bar.Boundaries().empty());
  v.ClearItems();
  EXPECT_EQ(bar.Duration(), 0.0);
  EXPECT_EQ(bar.EndMark(), -1.0);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterProgram, WheelStepsTheStoppedViewAndReachesItFromOtherWindowsInFullScreen) {
  ProgramHarness h("cutter");
  ASSERT_TRUE(h.Start(std::make_unique<CQXVEditApp>()));
  CQXVEditView& v = View(h);
  ControlBarState& bar = v.ControlBar().state;
  qxuitest::Wheel(v, QPoint(5, 5), 0, -120);
  EXPECT_EQ(bar.Position(), 0.0);  // an empty list does not move
  v.AddItem(Movie(10.0));

  // Over the video window nothing happens while the view is not full screen.
  qxuitest::Wheel(v.VideoWindow(), QPoint(20, 20), 0, -120);
  // There is no change to wait for, so the queue is emptied first. A wheel message wrongly passed
  // on would have moved the position by the check.
  h.RunPosted();
  EXPECT_EQ(bar.Position(), 0.0);

  // Only the flag is set, the window itself is not switched; the routing of the wheel depends on
  // it.
  App(h).fullScreen = 1;
  qxuitest::Wheel(v.VideoWindow(), QPoint(20, 20), 0, -120);
  ASSERT_TRUE(h.RunUntil([&] { return bar.Position() > 0; }));
  EXPECT_DOUBLE_EQ(bar.Position(), 0.04);  // one frame forward
  qxuitest::Wheel(v.ControlBar(), QPoint(20, 20), 0, -120, Qt::ShiftModifier);
  // The position is already 0.04, so a wait for more than 0 would end at once. The limit of 0.5 is
  // passed only by the one-second step to 1.04.
  ASSERT_TRUE(h.RunUntil([&] { return bar.Position() > 0.5; }));
  EXPECT_DOUBLE_EQ(bar.Position(), 1.04);  // with Shift one second
  App(h).fullScreen = 0;
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
