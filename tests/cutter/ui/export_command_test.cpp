// The encoded export from the cutter's commands, offscreen: the enable rules,
// the format dialog and its speed field, the save chooser with the type's
// extension, the overwrite question and the write test, a marked range of
// two items written through "動画 [エンコード]" and "映像トラック" and measured
// with ffprobe and ffmpeg, an MP4 clip written as WMV (also split in two), AVI
// and MP4, the job overlay and the minimised title while the
// job runs, a drop while it runs, and the abort command (Esc).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/job_overlay.h"
#include "cutter/ui/select_dialog.h"
#include "engine/media/sound/audio_sink.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/export/format_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/frame.h"
#include "ui/keys.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

CutItemInfo Info(int streams) {
  CutItemInfo i;
  i.path = "item";
  i.kind = kKindMediaFoundation;
  i.sourceEnd = i.sourceLength = 2.0;
  i.streams = streams;
  i.width = 64;
  i.height = 48;
  return i;
}

CutRange Range(int first, int last) {
  CutRange r;
  r.startItem = first;
  r.endItem = last;
  return r;
}

TEST(ExportCommandRules, EnableRulesFollowTheStreamsOfTheRange) {
  const int av = kStreamVideo | kStreamAudio, v = kStreamVideo, a = kStreamAudio;
  CutList list;
  for (int s : {av, av, v, a}) list.AddItem(Info(s));
  struct Case {
    int first, last;
    bool running, trackMode;
    bool encode, videoTrack;
  } cases[] = {
      {0, 1, false, false, true, true},                                     // picture and sound throughout
      {0, 2, false, false, false, true},                                    // the streams change
      {2, 2, false, false, true, true},                                     // picture alone
      {3, 3, false, false, false, false},                                   // no picture at the start
      {0, 3, false, false, false, false},                                   // a sound-only item in the range
      {0, 2, false, true, true, true},                                      // audio track mode: pictures are enough
      {1, 3, false, true, false, false},  {2, 1, false, true, true, true},  // end before start: nothing tested
      {0, 1, true, false, false, false},                                    // a job runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " running " << c.running << " mode "
                                    << c.trackMode);
    const CutRange r = Range(c.first, c.last);
    EXPECT_EQ(EncodeCommandEnabled(list, r, c.running, c.trackMode), c.encode);
    if (c.first <= c.last) {
      EXPECT_EQ(VideoTrackCommandEnabled(list, r, c.running), c.videoTrack);
    }
  }
  EXPECT_FALSE(EncodeCommandEnabled(CutList(), Range(0, 0), false, false));
  EXPECT_FALSE(VideoTrackCommandEnabled(CutList(), Range(0, 0), false));
}

TEST(ExportCommandRules, SaveChoosersOpenInTheCurrentMoviesFolder) {
  CutList list;
  EXPECT_EQ(SaveChooserStart(list, "cut"), "cut") << "no movie: the name alone";
  for (const char* path : {"/movies/a.mp4", "/other/日本語/b.mkv", "c.mp4"}) {
    CutItemInfo i;
    i.path = path;
    i.sourceEnd = i.sourceLength = 1;
    list.AddItem(i);
  }
  EXPECT_EQ(SaveChooserStart(list, "cut"), "/movies/cut") << "none current: the first item's";
  list.current = 1;
  EXPECT_EQ(SaveChooserStart(list, "cut"), "/other/日本語/cut");
  list.current = 2;
  EXPECT_EQ(SaveChooserStart(list, "cut"), "cut") << "a path without a folder";
}

TEST(ExportCommandRules, ExtensionAndSpeedFactor) {
  EXPECT_EQ(WithExtension("/t/cut", "qxv"), "/t/cut.qxv");
  EXPECT_EQ(WithExtension("/t/a.b/cut", "qxv"), "/t/a.b/cut.qxv");
  EXPECT_EQ(WithExtension("/t/cut.qxv", "qxv"), "/t/cut.qxv");
  EXPECT_EQ(WithExtension("/t/cut.QXV", "qxv"), "/t/cut.QXV");
  // The write test removes the file it made, but not a link to a device.
  {
    qxtest::ScratchDir dir("cutter-write-test");
    const std::string file = dir.File("out.qxv"), link = dir.File("null-link");
    EXPECT_TRUE(OutputWritable(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::create_symlink("/dev/null", link);
    EXPECT_TRUE(OutputWritable(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(OutputWritable(dir.File("no/such/folder/out.qxv")));
  }
  struct {
    const char* text;
    bool ok;
    double value;
  } factors[] = {{"2.00", true, 2.0}, {"0.1", true, 0.1}, {"100", true, 100}, {"0.09", false, 0},
                 {"200", false, 0},   {"", false, 0},     {"abc", false, 0},  {"2x", false, 0}};
  for (const auto& f : factors) {
    double v = -1;
    EXPECT_EQ(ParseSpeedFactor(f.text, &v), f.ok) << f.text;
    if (f.ok) {
      EXPECT_DOUBLE_EQ(v, f.value) << f.text;
    }
  }
}

TEST(JobOverlayDrawing, BarAndBlink) {
  // 12 x 4 at 50 %: a white border, 5 of the 10 inner pixels lit yellow
  // (0x00BBGGRR 0x00FFFF), black after.
  const std::vector<uint32_t> bar = DrawProgressBar(50, 12, 4, 0x00FFFF);
  ASSERT_EQ(bar.size(), 48u);
  EXPECT_EQ(bar[0], 0xA0FFFFFFu);
  EXPECT_EQ(bar[12 + 1], 0xA0FFFF00u);
  EXPECT_EQ(bar[12 + 5], 0xA0FFFF00u);
  EXPECT_EQ(bar[12 + 6], 0x80000000u);
  EXPECT_EQ(bar[12 + 11], 0xA0FFFFFFu);
  EXPECT_EQ(DrawProgressBar(130, 12, 4, 0x00FFFF)[12 + 10], 0xA0FFFF00u) << "over 100 % is full";

  const int w = 160, h = 120;
  const std::vector<uint32_t> grey(static_cast<size_t>(w) * h, 0xFF808080u);
  JobOverlayState s;
  s.on = true;
  s.percent = 40;
  s.colour = 0xFFFF00;
  s.text = "QXVファイル出力中 40%";
  JobOverlay overlay;
  std::vector<uint32_t> frame = grey;
  s.counter = 9;
  overlay.Draw(frame.data(), w, h, s);
  EXPECT_EQ(frame, grey) << "the blink's dark tenth";
  s.counter = 0;
  overlay.Draw(frame.data(), w, h, s);
  EXPECT_LT(frame[0] & 0xFF, 0x80u) << "the frame is darkened";
  // The simple progress: a bar of w/4 x w/40 in a corner, the rest untouched.
  s.simple = true;
  frame = grey;
  overlay.Draw(frame.data(), w, h, s);
  const int bw = w / 4, bh = w / 40;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inBar = x >= 2 && x < 2 + bw && y >= h - bh - 2 && y < h - 2;
      if (!inBar) {
        ASSERT_EQ(frame[static_cast<size_t>(y) * w + x], 0xFF808080u) << x << "," << y;
      }
    }
  EXPECT_NE(frame[static_cast<size_t>(h - 3) * w + 3], 0xFF808080u);
}

// ---- the whole program -------------------------------------------------------------

int TempFiles(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind(kTempPrefix, 0) == 0) ++n;
  return n;
}

class CutterExport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    first = exporttest::Fixture("a.mp4");
    second = exporttest::Fixture("b.avi");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(StartCutter(h));
    view = &View(h);
    view->GetDocument()->OpenMovie(first);
    view->GetDocument()->AddMovie(second);
    ASSERT_EQ(view->Session().List().Count(), 2);
    ControlBarState& bar = view->ControlBar().state;
    bar.SetStartMark(kStart);  // inside the first item
    bar.SetEndMark(kEnd);      // inside the second
  }
  CutterSettings& Settings() { return h.App<CQXVEditApp>().settings; }
  // The job has ended and the view has taken its end.
  bool WaitForEnd(unsigned ms) {
    return h.RunUntil([&] { return !view->JobRunning(); }, ms);
  }

  static constexpr double kStart = 0.5, kEnd = 3.5;
  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-export-ui"};
  std::string first, second;
  CQXVEditView* view = nullptr;
};

TEST_F(CutterExport, EncodeAndVideoTrackCommandsWriteTheMarkedRange) {
  EXPECT_TRUE(h.State(kCmdEncodeCut).enabled);
  EXPECT_TRUE(h.State(kCmdVideoTrack).enabled);
  EXPECT_FALSE(h.State(kCmdAbortJob).enabled);

  // The format dialog: the formats that can be written, the speed fields
  // off until the speed change is ticked; a name without extension.
  h.Dialogs()
      .On(362)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), kEncodeCaption);
        EXPECT_EQ(d.Item(kIdcSelectPrompt).Text(), kChooseFormatText);
        ASSERT_EQ(d.Item(kIdcSelectCombo).Count(), 4);
        const char* formats[] = {"QXV形式", "WMV形式", "AVI形式", "MP4形式"};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(d.Item(kIdcSelectCombo).ItemText(i), formats[i]);
        EXPECT_EQ(d.Item(kIdcSpeedFactor).Text(), "2.00");
        EXPECT_FALSE(d.Item(kIdcSpeedFactor).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcPitchOn).IsVisible());
      })
      .Select(kIdcSelectCombo, 0)
      .Ok();
  const std::string out = scratch.File("cut");
  h.Prompts().AnswerPath(out);
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  EXPECT_FALSE(h.State(kCmdEncodeCut).enabled) << "a job is starting or running";
  ASSERT_TRUE(WaitForEnd(60000));
  EXPECT_TRUE(MessageTexts(h).empty()) << MessageTexts(h)[0];
  EXPECT_EQ(view->Session().Job().busy.load(), 0);
  EXPECT_EQ(h.App().MainFrame()->Text(), kCutterTitle);
  const std::string written = out + ".qxv";
  ASSERT_TRUE(std::filesystem::exists(written)) << "the type's extension is added";
  exporttest::Probe p = exporttest::ProbeFile(written);
  EXPECT_EQ(p.tag, "QXV6");
  EXPECT_EQ(p.width, exporttest::kW);
  EXPECT_EQ(p.height, exporttest::kH);
  EXPECT_EQ(p.rate, "25/1");
  EXPECT_NEAR(p.frames, 75, 1);
  EXPECT_EQ(p.audioRate, 44100);
  EXPECT_NEAR(p.audioSeconds, kEnd - kStart, 0.05);
  const auto records = h.Prompts().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].kind, qxui::PromptKind::SaveFile);
  EXPECT_EQ(records[0].text, kNewMovieName);
  EXPECT_EQ(records[0].initial, SaveChooserStart(view->Session().List(), kNewMovieName));
  EXPECT_EQ(records[0].initial.rfind(std::filesystem::path(first).parent_path().string() + "/", 0), 0u)
      << "the chooser opens in the movie's folder: " << records[0].initial;

  // The same name again: the overwrite question, declined, starts nothing.
  h.Prompts().Clear();
  const auto before = std::filesystem::last_write_time(written);
  h.Dialogs().On(362).Ok();
  h.Prompts().AnswerPath(written);
  h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  EXPECT_FALSE(view->JobRunning());
  ASSERT_EQ(MessageTexts(h), std::vector<std::string>{kOverwriteText});
  EXPECT_EQ(std::filesystem::last_write_time(written), before);

  // A folder that does not exist fails the write test.
  h.Prompts().Clear();
  h.Dialogs().On(362).Ok();
  h.Prompts().AnswerPath(scratch.File("no/such/folder/cut.qxv"));
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  EXPECT_FALSE(view->JobRunning());
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kNotWritableText});

  // The video track on four segments: no sound, the pitch box hidden.
  h.Prompts().Clear();
  Settings().config2.qxvSplitOn = 1;
  Settings().config2.qxvSplitCount = 4;
  h.Dialogs()
      .On(362)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), kVideoTrackCaption);
        EXPECT_FALSE(d.Item(kIdcPitchOn).IsVisible());
      })
      .Ok();
  const std::string track = scratch.File("track.qxv");
  h.Prompts().AnswerPath(track);
  ASSERT_TRUE(h.Command(kCmdVideoTrack));
  ASSERT_TRUE(WaitForEnd(60000));
  EXPECT_TRUE(MessageTexts(h).empty());
  p = exporttest::ProbeFile(track);
  EXPECT_TRUE(p.audioCodec.empty()) << "no sound stream";
  EXPECT_NEAR(p.frames, 75, 4) << "one frame of slack per seam";
  EXPECT_EQ(TempFiles(h.App<CQXVEditApp>().paths.folder), 0);
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(CutterExport, FormatDialogRefusesASpeedOutsideItsRange) {
  struct {
    std::vector<std::string> typed;  // ticks, the factor, unticks
    bool accepted;
  } cases[] = {{{"tick", "200", "untick"}, false}, {{"tick", "0.09"}, false}, {{"tick", "0.1"}, true}};
  for (const auto& c : cases) {
    h.Prompts().Clear();
    qxui::DialogActions& a = h.Dialogs().On(362);
    for (const std::string& step : c.typed) {
      if (step == "tick")
        a.Check(kIdcSpeedOn, 1);
      else if (step == "untick")
        a.Check(kIdcSpeedOn, 0);
      else
        a.Set(kIdcSpeedFactor, step);
    }
    a.Check(kIdcPitchOn, c.accepted ? 1 : 0).Ok();
    DlgSelectEx dlg;
    dlg.caption = kEncodeCaption;
    dlg.entries = {"QXV形式"};
    const int r = dlg.DoModal();
    EXPECT_EQ(r == qxui::kIdOk, c.accepted) << c.typed[1];
    if (c.accepted) {
      EXPECT_EQ(dlg.speedOn, 1);
      EXPECT_DOUBLE_EQ(dlg.speed, 0.1);
      EXPECT_EQ(dlg.pitchOn, 1);
    } else {
      EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kSpeedRangeText});
    }
  }
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(CutterExport, ProgressOverlayMinimisedTitleAndAbort) {
  h.Dialogs().On(362).Ok();
  const std::string out = scratch.File("aborted.qxv");
  h.Prompts().AnswerPath(out);
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  ASSERT_TRUE(h.RunUntil([&] { return view->Session().Job().busy.load() == 1; }));
  EXPECT_TRUE(h.State(kCmdAbortJob).enabled);
  EXPECT_FALSE(h.State(kCmdEncodeCut).enabled);
  EXPECT_FALSE(h.State(kCmdVideoTrack).enabled);

  // The overlay, drawn by the job timer; the counter's tenth 9 leaves it out.
  auto shotAt = [&](int counter, const std::string& name) {
    ASSERT_TRUE(h.RunUntil([&] { return view->Session().Job().animation.load() == counter; }));
    EXPECT_FALSE(h.Screenshot(*h.App().MainFrame(), name).empty());
  };
  // Once some of it is written, the performance limit at 90 % keeps the
  // job running for the rest of the test.
  ASSERT_TRUE(h.RunUntil([&] { return view->Session().Job().LastPercent() >= 5; }));
  Settings().config.performanceLimit = 9;
  shotAt(3, "export_progress");
  Settings().config.simpleProgress = 1;
  shotAt(0, "export_progress_simple");
  shotAt(3, "export_progress_simple");
  Settings().config.simpleProgress = 0;

  // Minimised: the title carries the percent and the caption.
  CQXVEditApp& app = h.App<CQXVEditApp>();
  app.mainMinimized = true;
  ASSERT_TRUE(h.RunUntil([&] {
    return h.App().MainFrame()->Text().find("% (QXVファイル出力中)") != std::string::npos;
  })) << h.App().MainFrame()->Text();
  app.mainMinimized = false;
  ASSERT_TRUE(h.RunUntil([&] { return h.App().MainFrame()->Text() == kCutterTitle; }));

  // A file dropped while the job runs asks first; No keeps the job and
  // ignores the drop.
  const char* kDropQuestion = "処理の実行中です\n\n中止してドロップ処理を行いますか？";
  h.Prompts().AnswerMessageBox(qxui::kIdNo);
  view->DispatchMessage(kMsgControl, kCodeDrop, MakeDroppedPath(first));
  EXPECT_EQ(view->Session().Job().busy.load(), 1);
  EXPECT_EQ(view->Session().List().Count(), 2);

  // Esc asks first; No goes on, Yes stops the job and waits for its end.
  h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(h.App().MainFrame()->TranslateAccelerator(qxui::kVkEscape, 0));
  EXPECT_EQ(view->Session().Job().busy.load(), 1);
  h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(h.App().MainFrame()->TranslateAccelerator(qxui::kVkEscape, 0));
  EXPECT_EQ(view->Session().Job().busy.load(), 0) << "the command returns once the job has ended";
  EXPECT_EQ(MessageTexts(h), (std::vector<std::string>{kDropQuestion, kAbortQuestion, kAbortQuestion}));
  ASSERT_TRUE(WaitForEnd(qxtest::kHangMs));
  EXPECT_EQ(view->Session().Job().overlay.load(), 0);
  EXPECT_FALSE(h.State(kCmdAbortJob).enabled);
  EXPECT_TRUE(h.State(kCmdEncodeCut).enabled);
  // What was written so far is a whole, shorter movie.
  const exporttest::Probe p = exporttest::ProbeFile(out);
  EXPECT_EQ(p.tag, "QXV6");
  EXPECT_GT(p.frames, 0);
  EXPECT_LT(p.frames, 75);
  EXPECT_EQ(h.Close(), 0);
}

// The end of the session (SIGTERM) while a split export runs: the program
// stops the job without asking, removes the parts and ends.
TEST_F(CutterExport, SessionEndDuringASplitExportStopsItAndEnds) {
  Settings().config2.qxvSplitOn = 1;
  Settings().config2.qxvSplitCount = 2;
  h.Dialogs().On(362).Ok();
  const std::string out = scratch.File("ended.qxv");
  h.Prompts().AnswerPath(out);
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  ASSERT_TRUE(h.RunUntil([&] { return view->Session().Job().LastPercent() >= 5; }));
  // The performance limit at 90 % keeps the job running until the signal.
  Settings().config.performanceLimit = 9;
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_TRUE(h.RunUntil([&] { return h.App().QuitRequested(); }, qxtest::kHangMs))
      << "the program still runs; asked: " << ::testing::PrintToString(MessageTexts(h));
  EXPECT_TRUE(MessageTexts(h).empty()) << MessageTexts(h)[0];
  EXPECT_FALSE(view->JobRunning());
  EXPECT_EQ(TempFiles(h.App<CQXVEditApp>().paths.folder), 0);
  EXPECT_FALSE(std::filesystem::exists(out)) << "the empty final file stayed under the chosen name";
  EXPECT_EQ(h.Finish(), 0);
}

// ---- WMV, AVI and MP4 of an ffmpeg-made clip -----------------------------------------

class FormatExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    clip = exporttest::Fixture("a.mp4");
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(StartCutter(h));
    view = &View(h);
    view->GetDocument()->OpenMovie(clip);
    ASSERT_EQ(view->Session().List().Count(), 1);
  }
  // The encode command with the format at `entry` of the list into name.
  std::string Export(int entry, const std::string& name) {
    h.Prompts().Clear();
    h.Dialogs().On(362).Select(kIdcSelectCombo, entry).Ok();
    const std::string out = scratch.File(name);
    h.Prompts().AnswerPath(out);
    EXPECT_TRUE(h.Command(kCmdEncodeCut));
    EXPECT_TRUE(h.RunUntil([&] { return !view->JobRunning(); }, qxtest::kHangMs));
    EXPECT_TRUE(MessageTexts(h).empty()) << MessageTexts(h)[0];
    return out;
  }

  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-format-export"};
  std::string clip;
  CQXVEditView* view = nullptr;
};

TEST_F(FormatExportCommand, WmvAviAndMp4OfTheClip) {
  struct Case {
    int entry;
    const char* name;
    const char* video;
    const char* audio;
  } cases[] = {{1, "clip.wmv", "wmv2", "wmav2"}, {2, "clip.avi", "mjpeg", "pcm_s16le"}, {3, "clip.mp4", "h264", "aac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const exporttest::MovieFacts m = exporttest::MeasureMovie(Export(c.entry, c.name));
    EXPECT_EQ(m.videoCodec, c.video);
    EXPECT_EQ(m.audioCodec, c.audio);
    EXPECT_EQ(m.width, exporttest::kW);
    EXPECT_EQ(m.height, exporttest::kH);
    EXPECT_EQ(m.audioChannels, 2);
    EXPECT_NEAR(m.frames, 50, 2) << "the clip's pictures";
    EXPECT_EQ(m.decodeErrors, "");
  }
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(FormatExportCommand, WmvSplitInTwoIsOneFile) {
  CutterSettings& s = h.App<CQXVEditApp>().settings;
  s.config2.wmvSplitOn = 1;
  s.config2.wmvSplitCount = 2;
  const exporttest::MovieFacts m = exporttest::MeasureMovie(Export(1, "split.wmv"));
  EXPECT_EQ(m.videoCodec, "wmv2");
  EXPECT_EQ(m.audioCodec, "wmav2");
  EXPECT_NEAR(m.frames, 50, 2);
  EXPECT_TRUE(m.videoTimesRise);
  EXPECT_EQ(m.decodeErrors, "");
  const std::string temp = h.App<CQXVEditApp>().paths.folder;
  for (const auto& e : std::filesystem::directory_iterator(temp))
    EXPECT_NE(e.path().filename().string().rfind(kTempPrefix, 0), 0u) << e.path();
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
