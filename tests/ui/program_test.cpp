// The sample program run whole in process through the program harness:
// commands by id, scripted dialogs (nested, unscripted, from a worker, a
// property sheet), prompts from workers, hook order, the end of the session
// by signal, the manual clock driving window timers, and screenshots.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/manual_clock.h"
#include "platform/thread.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/sample/sample.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"
#include "ui/frame.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace {

namespace sample = qx::sample;
using qxuitest::ProgramHarness;

std::string Fixture(ProgramHarness& h) {
  const std::string path = h.HomeFile("Pictures/fixture.bin");
  std::ofstream(path, std::ios::binary) << std::string(1234, 'x');
  return path;
}

sample::SampleDoc& SampleDocOf(ProgramHarness& h) {
  return *static_cast<sample::SampleDoc*>(h.App().ActiveDocument());
}

// Index of the first log line equal to s; -1 when absent.
int Position(const std::vector<std::string>& log, const std::string& s) {
  auto it = std::find(log.begin(), log.end(), s);
  return it == log.end() ? -1 : static_cast<int>(it - log.begin());
}

TEST(SampleProgram, ACommandsDialogIsFilledByControlIdAndItsValuesReachTheDocument) {
  sample::ClearLog();
  ProgramHarness h("ui");
  h.Dialogs()
      .On(sample::kIddSettings)
      .Set(sample::kIdcName, "テスト")
      .Check(sample::kIdcEnabled)
      .Select(sample::kIdcKind, 1)
      .Slide(sample::kIdcVolume, 80)
      .Spin(sample::kIdcCountSpin, 2)
      .Screenshot(h.Artifact("sample_settings_200.png"))
      .Ok();
  ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
  EXPECT_EQ(SampleDocOf(h).fileSize, 1234);

  // A disabled command is not run, as a greyed menu item cannot be picked.
  EXPECT_FALSE(h.State(sample::kCmdNamedOnly).enabled);
  EXPECT_FALSE(h.Command(sample::kCmdNamedOnly));

  EXPECT_TRUE(h.Command(sample::kCmdSettings));
  EXPECT_EQ(SampleDocOf(h).name, "テスト");
  EXPECT_EQ(SampleDocOf(h).enabled, 1);
  EXPECT_EQ(SampleDocOf(h).kind, 1);
  EXPECT_EQ(SampleDocOf(h).volume, 80);
  EXPECT_EQ(SampleDocOf(h).count, 5);
  ASSERT_EQ(h.Dialogs().Records().size(), 1u);
  const qxui::DialogRecord r = h.Dialogs().Records()[0];
  EXPECT_EQ(r.id, sample::kIddSettings);
  EXPECT_EQ(r.caption, "サンプル設定");
  EXPECT_EQ(r.result, qxui::kIdOk);
  EXPECT_TRUE(r.scripted);
  EXPECT_FALSE(r.cancelledByScript);

  EXPECT_TRUE(h.State(sample::kCmdNamedOnly).enabled);
  EXPECT_TRUE(h.Command(sample::kCmdNamedOnly));
  EXPECT_FALSE(h.Screenshot(*h.App().MainFrame(), "sample_frame").empty());
  EXPECT_EQ(h.Close(), 0);
}

TEST(SampleProgram, NestedUnscriptedAndWorkerDialogsAndAWorkersPromptDuringADialog) {
  sample::ClearLog();
  ProgramHarness h("ui");
  // The settings dialog opens the detail dialog (nested), then a worker asks
  // a question while the dialog is up; the step waits for its answer.
  h.Dialogs()
      .On(sample::kIddSettings)
      .Click(sample::kIdcDetail)
      .Click(sample::kIdcAsk)
      .Run([&](qxui::Dialog&) { h.App<sample::SampleApp>().WaitForWorkers(qxtest::kHangMs); })
      .Ok();
  h.Dialogs().On(sample::kIddDetail).Set(sample::kIdcNote, "入れ子").Ok();
  h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
  auto& app = h.App<sample::SampleApp>();

  EXPECT_TRUE(h.Command(sample::kCmdSettings));
  EXPECT_EQ(SampleDocOf(h).note, "入れ子");
  EXPECT_EQ(app.lastWorkerAnswer, qxui::kIdYes);
  ASSERT_EQ(h.Prompts().Count(qxui::PromptKind::MessageBox), 1u);
  EXPECT_EQ(h.Prompts().Records()[0].text, "続けますか？");

  // Nothing queued: the dialog is recorded and cancelled, the document keeps
  // its values.
  EXPECT_TRUE(h.Command(sample::kCmdSettings));
  // A worker's dialog plays its block too.
  h.Dialogs().On(sample::kIddDetail).Set(sample::kIdcNote, "ワーカー").Ok();
  EXPECT_TRUE(h.Command(sample::kCmdWorkerDialog));
  EXPECT_TRUE(app.WaitForWorkers(qxtest::kHangMs));

  const std::vector<qxui::DialogRecord> rec = h.Dialogs().Records();
  ASSERT_EQ(rec.size(), 4u);
  // The nested dialog ended first but was shown second.
  EXPECT_EQ(rec[0].id, sample::kIddSettings);
  EXPECT_EQ(rec[1].id, sample::kIddDetail);
  EXPECT_EQ(rec[1].result, qxui::kIdOk);
  EXPECT_EQ(rec[2].id, sample::kIddSettings);
  EXPECT_FALSE(rec[2].scripted);
  EXPECT_TRUE(rec[2].cancelledByScript);
  EXPECT_EQ(rec[2].result, qxui::kIdCancel);
  EXPECT_EQ(rec[3].id, sample::kIddDetail);
  EXPECT_TRUE(rec[3].fromWorker);
  EXPECT_EQ(rec[3].result, qxui::kIdOk);
  EXPECT_EQ(SampleDocOf(h).note, "入れ子");
  const auto log = sample::LogLines();
  EXPECT_GE(Position(log, "settings cancel"), 0);
  EXPECT_GE(Position(log, "worker dialog 1 ワーカー"), 0);
  EXPECT_EQ(h.Dialogs().Pending(), 0u);
  EXPECT_EQ(h.Close(), 0);
}

TEST(SampleProgram, APropertySheetIsScriptedByCaptionAcrossItsPages) {
  ProgramHarness h("ui");
  h.Dialogs()
      .OnSheet(sample::kSheetCaption)
      .Check(sample::kIdcAutoSave, 0)
      .Click(sample::kIdcLarge)  // on the second page, shown for it
      .Screenshot(h.Artifact("sample_sheet.png"))
      .Ok();
  ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
  EXPECT_TRUE(h.Command(sample::kCmdProperties));
  EXPECT_EQ(SampleDocOf(h).autoSave, 0);
  EXPECT_EQ(SampleDocOf(h).size, 1);
  ASSERT_EQ(h.Dialogs().Records().size(), 1u);
  EXPECT_EQ(h.Dialogs().Records()[0].caption, sample::kSheetCaption);
  EXPECT_EQ(h.Dialogs().Records()[0].result, qxui::kIdOk);
  EXPECT_EQ(h.Close(), 0);
}

TEST(SampleProgram, HooksRunInOrderAndAFailedStartStillRunsExitInstance) {
  sample::ClearLog();
  {
    ProgramHarness h("ui");
    ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
    EXPECT_EQ(h.Close(), 0);
    EXPECT_EQ(sample::LogLines(), (std::vector<std::string>{"InitInstance", "OnOpenDocument fixture.bin",
                                                            "OnInitialUpdate", "OnCloseDocument", "ExitInstance"}));
    // The trio is gone once the program has finished.
    EXPECT_EQ(h.App().MainFrame(), nullptr);
  }
  sample::ClearLog();
  {
    ProgramHarness h("ui");
    EXPECT_FALSE(h.Start(std::make_unique<sample::SampleApp>(), {"--fail-init"}));
    EXPECT_TRUE(h.App().IsFinished());
    EXPECT_EQ(h.FinishCode(), 3);  // ExitInstance's result
    EXPECT_EQ(sample::LogLines(), (std::vector<std::string>{"InitInstance", "ExitInstance"}));
  }
}

TEST(SampleProgram, ADialogCanBeTheMainWindowThatInitInstanceRuns) {
  sample::ClearLog();
  ProgramHarness h("ui");
  h.Dialogs()
      .On(sample::kIddMain)
      .Click(sample::kIdcStart)
      .Run([&](qxui::Dialog& d) { EXPECT_EQ(h.App().MainWindow(), &d); })
      .Screenshot(h.Artifact("sample_main_220.png"));
  // No OK or Cancel: the script cancels it, and InitInstance ends the program.
  EXPECT_FALSE(h.Start(std::make_unique<sample::SampleApp>(), {"--dialog-main"}));
  EXPECT_EQ(h.FinishCode(), 0);
  EXPECT_EQ(sample::LogLines(),
            (std::vector<std::string>{"InitInstance", "main dialog start", "main dialog 2", "ExitInstance"}));
}

TEST(SampleProgram, ScreenshotsOfTheWindowAMenuAndAContextMenuPickedByARightClick) {
  sample::ClearLog();
  ProgramHarness h("ui");
  ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
  qxui::FrameWindow* frame = h.App().MainFrame();
  EXPECT_FALSE(h.SaveMenuScreenshot(*frame->GetMenu().SubMenu(0), "sample_menu_file").empty());
  qxui::Menu context = sample::ContextMenu();
  EXPECT_FALSE(h.SaveMenuScreenshot(*context.SubMenu(0), "sample_context_menu").empty());
  // Drawn with the states of the update handlers: no name yet.
  EXPECT_FALSE(context.Root().Find(sample::kCmdNamedOnly)->enabled);
  EXPECT_TRUE(context.Root().Find(sample::kCmdSettings)->enabled);

  h.Prompts().AnswerMenu(sample::kCmdStartTimer);
  qxuitest::MouseClick(*h.App().ActiveView(), QPoint(50, 40), Qt::RightButton);
  ASSERT_EQ(h.Prompts().Count(qxui::PromptKind::Menu), 1u);
  EXPECT_EQ(h.Prompts().Records().back().enabledMenuIds,
            (std::vector<int>{sample::kCmdSettings, sample::kCmdStartTimer}));
  EXPECT_TRUE(h.App().ActiveView()->HasTimer(1));
  EXPECT_GE(Position(sample::LogLines(), "context " + std::to_string(sample::kCmdStartTimer)), 0);
  EXPECT_EQ(h.Close(), 0);
}

TEST(SampleProgram, WindowTimersRunOnTheManualClockInDueOrder) {
  sample::ClearLog();
  ProgramHarness h("ui");
  qx::ManualClock& clock = h.Clock();
  const uint64_t t0 = clock.Now();
  ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
  EXPECT_TRUE(h.Command(sample::kCmdStartTimer));
  auto* view = static_cast<sample::SampleView*>(h.App().ActiveView());
  clock.Advance(99);
  EXPECT_EQ(view->ticks, 0);
  clock.Advance(251);
  EXPECT_EQ(view->ticks, 3);
  const auto log = sample::LogLines();
  for (int i = 1; i <= 3; ++i) EXPECT_GE(Position(log, "timer 1 at " + std::to_string(t0 + 100 * i)), 0) << i;
  view->KillTimer(1);
  EXPECT_FALSE(view->HasTimer(1));
  clock.Advance(1000);
  EXPECT_EQ(view->ticks, 3);
  EXPECT_EQ(h.Close(), 0);
}

// A worker raises the signal while the settings dialog is open: the session
// ends on the interface thread, the dialog is cancelled, then the main
// window closes and the program finishes normally.
struct Raiser {
  int signal = SIGTERM;
  static uint32_t Main(void* p) {
    kill(getpid(), static_cast<Raiser*>(p)->signal);
    return 0;
  }
};

TEST(SampleProgram, AnEndSignalCancelsTheOpenDialogThenClosesTheMainWindow) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    sample::ClearLog();
    ProgramHarness h("ui");
    Raiser raiser{sig};
    qx::Thread worker;
    h.Dialogs().On(sample::kIddSettings).Run([&](qxui::Dialog& d) {
      ASSERT_TRUE(worker.Start(&Raiser::Main, &raiser));
      EXPECT_TRUE(qxuitest::RunUntil([&] { return d.IsEnding(); }));
    });
    ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
    EXPECT_TRUE(h.Command(sample::kCmdSettings));
    EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
    EXPECT_TRUE(h.RunUntil([&] { return h.App().QuitRequested(); }));
    EXPECT_EQ(h.Finish(), 0);
    const auto log = sample::LogLines();
    const int end = Position(log, "OnEndSession"), cancel = Position(log, "settings cancel"),
              close = Position(log, "OnCloseDocument"), exit = Position(log, "ExitInstance");
    EXPECT_TRUE(end >= 0 && end < cancel && cancel < close && close < exit) << end << cancel << close << exit;
    EXPECT_FALSE(h.Dialogs().Records()[0].cancelledByScript);
  }
}

// Work held open (a job on a worker under a modal dialog): the main frame's
// close, by its close box or by SIGTERM, asks it to stop once and leaves the
// program open, also when the close comes again; when the work lets go, a
// modal dialog still open is cancelled and the program closes.
TEST(SampleProgram, WorkHeldOpenIsStoppedAndWaitedForByTheClose) {
  struct Case {
    const char* what;
    bool signal;  // SIGTERM, else the close box
    bool dialog;  // closed while the settings dialog is open
  };
  const Case cases[] = {{"close box over a dialog", false, true}, {"SIGTERM", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sample::ClearLog();
    ProgramHarness h("ui");
    ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {Fixture(h)}));
    QWidget* frame = qxui::WidgetOf(*h.App().MainFrame());
    ASSERT_NE(frame, nullptr);
    int stops = 0;
    const int ticket = h.App().HoldOpen([&stops] { ++stops; });
    auto closeWhileHeld = [&] {
      if (c.signal)
        ASSERT_EQ(raise(SIGTERM), 0);
      else
        frame->close();
      ASSERT_TRUE(qxuitest::RunUntil([&] { return stops == 1; }));
      frame->close();
      EXPECT_TRUE(qxuitest::RunPosted());
      EXPECT_EQ(stops, 1) << "asked once";
      EXPECT_FALSE(h.App().QuitRequested()) << "closed under the held work";
      EXPECT_TRUE(h.App().HeldOpen());
      EXPECT_EQ(Position(sample::LogLines(), "OnCloseDocument"), -1);
      h.App().LetGo(ticket);
    };
    if (c.dialog) {
      h.Dialogs().On(sample::kIddSettings).Run([&](qxui::Dialog&) { closeWhileHeld(); });
      EXPECT_TRUE(h.Command(sample::kCmdSettings));
    } else {
      closeWhileHeld();
    }
    EXPECT_TRUE(h.RunUntil([&] { return h.App().QuitRequested(); }));
    EXPECT_FALSE(h.App().HeldOpen());
    EXPECT_EQ(h.Finish(), 0);
    const auto log = sample::LogLines();
    const int close = Position(log, "OnCloseDocument");
    EXPECT_GE(close, 0);
    if (c.dialog) {
      EXPECT_LT(Position(log, "settings cancel"), close);
    }
  }
}

}  // namespace
