/*
 * Runs a modal progress dialog on the interface thread while a worker thread, or a function posted
 * to the interface thread, drives it. The worker waits until the dialog is ready, reports range,
 * position and text, and looks at stopFlag in each round; Esc or the close box raises that flag,
 * and the worker then closes the dialog. Functions given to PostToUi before DoModal run inside its
 * message loop. The last test leaves the thread and the closing to RunUnderProgress.
 */
#include "common/ui/progress_dlg.h"
#include "common/ui/progress_run.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>

#include "platform/thread.h"
#include "platform/time.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/ui_test.h"
#include "ui/frame.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace {

// Shared by the test and its worker. The inputs are set before the thread starts; textSeen,
// posSeen and answer are plain fields, so the test reads them only after WaitForThread has seen
// the worker end.
struct Job {
  CDlgProgress1* dlg = nullptr;
  int steps = 40;
  std::atomic<int> done{0};
  std::atomic<bool> sawStop{false};
  std::string textSeen;
  int posSeen = -1;
  int answer = 0;
  bool askQuestion = false;
  bool waitForStop = false;
  std::function<void(Job&)> midway;  // runs on the worker halfway
};

uint32_t Worker(void* arg) {
  Job& j = *static_cast<Job*>(arg);
  CDlgProgress1& dlg = *j.dlg;
  dlg.WaitReady();
  dlg.SetRange(0, j.steps);
  const uint32_t start = qx::TickCount();
  int lastPos = 0;
  // With waitForStop the step count no longer ends the loop, only a stop or the time limit does.
  // The position is still held at steps, so it never leaves the range.
  for (int i = 0; i < j.steps || j.waitForStop; ++i) {
    if (i <= j.steps) dlg.SetPos(lastPos = i);
    if (dlg.stopFlag.load() == 1) {
      j.sawStop = true;
      break;
    }
    // With 40 steps this is round 20. The text is read back from the control only after polling,
    // because the interface thread has to put it there first.
    if (i == j.steps / 2) {
      dlg.SetMessage("保存中 (2/4)");
      dlg.PostMessage(qxui::kWmApp);
      qxtest::WaitUntil([&] { return dlg.Item(kIdcProgressText).Text() == "保存中 (2/4)"; });
      j.textSeen = dlg.Item(kIdcProgressText).Text();
      if (j.askQuestion) j.answer = qxui::MessageBox("上書きしますか？", qxui::kMbYesNo | qxui::kMbIconQuestion);
      if (j.midway) j.midway(j);
    }
    if (qx::TickCount() - start > qxtest::kHangMs) break;  // a test that never stops must not hang
    qx::SleepMs(1);
    j.done = i + 1;
  }
  // The bar shows the last position once the hand-over has run (unless the
  // dialog has closed: a second cancel after a stop closes it).
  const qxui::Control bar = dlg.Item(kIdcProgressBar);
  qxtest::WaitUntil([&] { return bar.Pos() == lastPos || !bar.Exists(); });
  j.posSeen = bar.Pos();
  // The flag goes up before the close message is posted, so the message meets a dialog that
  // already counts as stopped. A flag raised by the user is left as it is.
  if (dlg.stopFlag.load() == 0) dlg.stopFlag = 1;
  dlg.PostMessage(qxui::kWmClose);
  return 0;
}

TEST(CDlgProgress1, FollowsItsWorkerToTheEnd) {
  qxui::PromptScript script;
  script.AnswerMessageBox(qxui::kIdYes);
  CDlgProgress1 dlg;
  dlg.SetMessage("画像を保存しています");
  Job job;
  job.dlg = &dlg;
  job.askQuestion = true;  // asked while the interface thread runs the dialog
  job.midway = [](Job& j) { j.dlg->SaveScreenshot(qxuitest::ArtifactPath("common", "progress_177.png")); };
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(Worker, &job));
  dlg.DoModal();
  // DoModal can return while the worker is still finishing. Both dlg and job live on this stack,
  // so the thread must have ended before they are read or destroyed.
  ASSERT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs)) << "the worker's calls are answered while we wait";
  EXPECT_EQ(job.done, job.steps);
  EXPECT_FALSE(job.sawStop);
  // Positions run from 0 to 39 for 40 steps, while done counts the finished rounds and reaches 40.
  EXPECT_EQ(job.posSeen, job.steps - 1);
  EXPECT_EQ(job.textSeen, "保存中 (2/4)");
  EXPECT_EQ(job.answer, qxui::kIdYes);
  ASSERT_EQ(script.Count(qxui::PromptKind::MessageBox), 1u);
  // The worker asked the question, yet the box was shown on the interface thread.
  EXPECT_TRUE(script.Records()[0].onUiThread);
  EXPECT_EQ(dlg.stopFlag.load(), 1);
}

TEST(CDlgProgress1, EscOnlyStopsTheWorkerWhichThenClosesTheDialog) {
  CDlgProgress1 dlg;
  Job job;
  job.dlg = &dlg;
  job.waitForStop = true;
  bool openAfterEsc = false, buttonDisabled = false;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(Worker, &job));
  qxui::PostToUi([&] {
    QWidget* w = qxui::WidgetOf(dlg);
    // A failed assertion leaves only this lambda. The worker would then run into its time limit,
    // raise the flag and close the dialog itself, so DoModal still returns.
    ASSERT_NE(w, nullptr);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &esc);
    // sendEvent delivers the key before it returns, so the effect of Esc can be read at once.
    openAfterEsc = dlg.IsVisible();
    buttonDisabled = !dlg.Item(kIdcProgressStop).IsEnabled();
    // The close box too only stops while the worker runs.
    dlg.PostMessage(qxui::kWmClose);
  });
  dlg.DoModal();
  ASSERT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs)) << "the worker's calls are answered while we wait";
  EXPECT_TRUE(openAfterEsc);
  EXPECT_TRUE(buttonDisabled);
  EXPECT_TRUE(job.sawStop);
}

TEST(CDlgProgress1, MinimisingShowsThePercentInTheFramesTitle) {
  qxui::FrameWindow frame;
  ASSERT_TRUE(frame.CreateFrame("Dreampaintbox - a.jpg", qxui::Rect{0, 0, 400, 300}));
  frame.Show(qxui::kSwShow);
  std::vector<bool> hooks;
  // The hook is static and holds a reference to the local vector, so it is cleared after DoModal,
  // before the vector goes away.
  CDlgProgress1::SetToolBarHook([&](bool show) { hooks.push_back(show); });
  CDlgProgress1 dlg(&frame);
  std::string minimisedTitle, restoredTitle;
  bool dialogBack = false;
  qxui::PostToUi([&] {
    dlg.SetRange(0, 200);
    dlg.SetPos(50);
    dlg.Show(qxui::kSwMinimize);
    // Minimising finishes over several messages, so the loop is pumped until the state reaches 2.
    // The title is awaited separately and compared after the dialog has closed: 50 of 200 is 25%.
    qxuitest::RunUntil([&] { return dlg.minimisedState == 2; });
    EXPECT_TRUE(frame.IsIconic());
    EXPECT_FALSE(dlg.IsVisible());
    qxuitest::RunUntil([&] { return frame.Text() != "Dreampaintbox - a.jpg"; });
    minimisedTitle = frame.Text();
    frame.Show(qxui::kSwRestore);
    qxuitest::RunUntil([&] { return dlg.IsVisible(); });
    restoredTitle = frame.Text();
    dialogBack = dlg.IsVisible() && !dlg.IsIconic();
    dlg.stopFlag = 1;
    dlg.PostMessage(qxui::kWmClose);
  });
  dlg.DoModal();
  CDlgProgress1::SetToolBarHook(nullptr);
  EXPECT_EQ(minimisedTitle, "25% 完了");
  EXPECT_EQ(restoredTitle, "Dreampaintbox - a.jpg");
  EXPECT_TRUE(dialogBack);
  EXPECT_EQ(hooks, (std::vector<bool>{false, true}));
  EXPECT_EQ(dlg.minimisedState, 0);
}

// The range has length zero, so there is nothing to divide by; the answer stays 0 even at position
// 5.
TEST(CDlgProgress1, AnEmptyRangeShowsZeroPercent) {
  CDlgProgress1 dlg;
  int percent = -1;
  qxui::PostToUi([&] {
    dlg.SetRange(0, 0);
    dlg.SetPos(5);
    percent = dlg.Percent();
    dlg.stopFlag = 1;
    dlg.PostMessage(qxui::kWmClose);
  });
  dlg.DoModal();
  EXPECT_EQ(percent, 0);
}

// The runner keeps the dialog for its worker until the worker has ended,
// also when the dialog was ended first (the end of the session cancels every
// dialog): what the worker reports after that is dropped without waiting for
// the interface thread. A stop asked before the dialog is up reaches the
// worker at its first look.
TEST(RunUnderProgress, AWorkerOutlivingItsDialogReportsIntoNothingAndIsWaitedFor) {
  CDlgProgress1 dlg;
  std::atomic<bool> ended{false}, bodyDone{false};
  int shownAtEnd = -1;
  const bool ran = RunUnderProgress(dlg, [&](CDlgProgress1& d) {
    d.SetRange(0, 10);
    d.SetPos(3);
    qxui::PostToUi([&d, &shownAtEnd, &ended] {
      shownAtEnd = d.Item(kIdcProgressBar).Pos();
      d.EndDialog(qxui::kIdCancel);
      ended = true;
    });
    // From here on the dialog has ended, so the calls below test reports that no longer have a
    // dialog to show them.
    qxtest::WaitUntil([&] { return ended.load(); });
    for (int i = 4; i < 1000; ++i) {
      d.SetPos(i);
      d.SetRange(0, i);
    }
    d.SetMessage("終わり");
    d.PostMessage(qxui::kWmApp);
    bodyDone = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(bodyDone.load()) << "returned before its worker ended";
  EXPECT_EQ(shownAtEnd, 3);
  // The dialog object still records the last position set, although the bar showed 3 when the
  // dialog ended.
  EXPECT_EQ(dlg.Pos(), 999);

  CDlgProgress1 stopped;
  stopped.RequestStop();
  bool sawStop = false;
  // The body neither raises the flag nor posts a close message; its return is enough for
  // RunUnderProgress to end the dialog.
  ASSERT_TRUE(RunUnderProgress(stopped, [&sawStop](CDlgProgress1& d) { sawStop = d.StopRequested(); }));
  EXPECT_TRUE(sawStop);
}

}  // namespace
