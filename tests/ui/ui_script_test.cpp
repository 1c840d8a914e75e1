// The QX_UI_SCRIPT hook: what the parser takes and refuses, and a script
// step that fails in a running program.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ui/sample/sample.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"
#include "ui/qt_bridge.h"
#include "ui/ui_script.h"

namespace {

using Step = qxui::UiScriptStep;

TEST(UiScript, StepsParseWithTheirArgumentsAndLines) {
  const std::string text =
      "# smoke\r\n"
      "wait main\n"
      "\n"
      "  wait dialog 200 1500\n"
      "set 1001   名前 と 空白 \n"
      "set 1005\n"
      "check 1002\n"
      "check 1002 0\n"
      "select 1003 2\n"
      "click 1\n"
      "command 32771\n"
      "answer box 6\n"
      "answer path /tmp/a b/c.png\n"
      "answer url 0\n"
      "answer menu 0\n"
      "screenshot /tmp/s.png\n"
      "touch /tmp/ready\n"
      "close\n"
      "pause 250\n"
      "slide 1022 -50\n"
      "mouse down 10 -20 shift ctrl\n"
      "mouse rclick 3 4\n"
      "mouse dblclick 0 0 alt\n"
      "answer color 3366cC\n"
      "answer filter 2";
  std::vector<Step> steps;
  std::string error;
  ASSERT_TRUE(qxui::ParseUiScript(text, &steps, &error)) << error;
  // The expected steps in script order. Left-out arguments show their defaults here: "wait main"
  // gets a time-out of 120000 and "check 1002" gets state 1. For mouse steps the value is the
  // pointer action; their points and flags are checked after the loop.
  struct Want {
    Step::Kind kind;
    int id, value;
    const char* text;
    int line;
  } const want[] = {
      {Step::WaitMain, 0, 120000, "", 2},
      {Step::WaitDialog, 200, 1500, "", 4},
      {Step::Set, 1001, 0, "名前 と 空白", 5},
      {Step::Set, 1005, 0, "", 6},
      {Step::Check, 1002, 1, "", 7},
      {Step::Check, 1002, 0, "", 8},
      {Step::Select, 1003, 2, "", 9},
      {Step::Click, 1, 0, "", 10},
      {Step::Command, 32771, 0, "", 11},
      {Step::AnswerBox, 0, 6, "", 12},
      {Step::AnswerPath, 0, 0, "/tmp/a b/c.png", 13},
      {Step::AnswerUrl, 0, 0, "", 14},
      {Step::AnswerMenu, 0, 0, "", 15},
      {Step::Screenshot, 0, 0, "/tmp/s.png", 16},
      {Step::Touch, 0, 0, "/tmp/ready", 17},
      {Step::Close, 0, 0, "", 18},
      {Step::Pause, 0, 250, "", 19},
      {Step::Slide, 1022, -50, "", 20},
      {Step::Mouse, 0, Step::PointerDown, "", 21},
      {Step::Mouse, 0, Step::PointerRightClick, "", 22},
      {Step::Mouse, 0, Step::PointerDoubleClick, "", 23},
      {Step::AnswerColor, 0, 0xCC6633, "", 24},
      {Step::AnswerFilter, 0, 2, "", 25},
  };
  // Fatal on a mismatch, because the loop and the fixed indices below read both lists by position.
  ASSERT_EQ(steps.size(), std::size(want));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].kind, want[i].kind);
    EXPECT_EQ(steps[i].id, want[i].id);
    // A colour is written as rrggbb but stored with red in the low byte: 3366cC has red 33, green
    // 66 and blue CC, which makes 0xCC6633.
    EXPECT_EQ(steps[i].value, want[i].value);
    EXPECT_EQ(steps[i].text, want[i].text);
    EXPECT_EQ(steps[i].line, want[i].line);
  }
  // The mouse steps' points and modifiers.
  EXPECT_EQ(steps[18].x, 10);
  EXPECT_EQ(steps[18].y, -20);
  EXPECT_EQ(steps[18].flags, Step::ModShift | Step::ModCtrl);
  EXPECT_EQ(steps[19].x, 3);
  EXPECT_EQ(steps[19].y, 4);
  EXPECT_EQ(steps[19].flags, 0u);
  EXPECT_EQ(steps[20].flags, Step::ModAlt);
}

// Press, release and move with a named button; a cancelled colour; and the
// faults of those steps.
TEST(UiScript, ButtonStepsAndACancelledColour) {
  // The flags carry the button bit together with the modifier bits. A move may leave the button
  // out, and then the word after "move" is read as x, as in "mouse move -7 8".
  struct Case {
    const char* line;
    int action;
    unsigned flags;
    int x, y;
  } const good[] = {
      {"mouse press left 12 34", Step::PointerPress, Step::ButtonLeft, 12, 34},
      {"mouse release right -5 6 shift", Step::PointerRelease, Step::ButtonRight | Step::ModShift, -5, 6},
      {"mouse move left 7 8", Step::PointerMove, Step::ButtonLeft, 7, 8},
      {"mouse move right 7 8 ctrl", Step::PointerMove, Step::ButtonRight | Step::ModCtrl, 7, 8},
      {"mouse move -7 8", Step::PointerMove, 0, -7, 8},
  };
  for (const Case& c : good) {
    std::vector<Step> steps;
    std::string error;
    ASSERT_TRUE(qxui::ParseUiScript(c.line, &steps, &error)) << c.line << ": " << error;
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, Step::Mouse) << c.line;
    EXPECT_EQ(steps[0].value, c.action) << c.line;
    EXPECT_EQ(steps[0].flags, c.flags) << c.line;
    EXPECT_EQ(steps[0].x, c.x) << c.line;
    EXPECT_EQ(steps[0].y, c.y) << c.line;
  }
  std::vector<Step> steps;
  std::string error;
  ASSERT_TRUE(qxui::ParseUiScript("answer color none", &steps, &error)) << error;
  EXPECT_EQ(steps[0].kind, Step::AnswerColor);
  // -1 stands for the cancelled choice and cannot clash with a colour, since six hexadecimal
  // digits give at most 0xFFFFFF.
  EXPECT_EQ(steps[0].value, -1);

  // Press and release check the button before the point, so "mouse press 1 2" is refused for its
  // button and not for a missing y. A number that is left out gets the same message as one out of
  // range.
  const std::pair<const char*, const char*> bad[] = {
      {"mouse press 1 2", "line 1: the button must be left or right"},
      {"mouse release middle 1 2", "line 1: the button must be left or right"},
      {"mouse move up 1 2", "line 1: the button must be left or right"},
      {"mouse press left 1", "line 1: y must be a number from -32767 to 32767"},
      {"answer color none 1", "line 1: unexpected \"1\""},
      {"answer color nothing", "line 1: the colour must be six hexadecimal digits (rrggbb) or none"},
  };
  for (const auto& [line, message] : bad) {
    // The vector still holds the step parsed above, so it is emptied to make the last check of the
    // round speak for the refused line alone.
    steps.clear();
    EXPECT_FALSE(qxui::ParseUiScript(line, &steps, &error)) << line;
    EXPECT_EQ(error, message) << line;
    EXPECT_TRUE(steps.empty());
  }
}

// Expects the exact message for each fault. Many cases sit just past a limit, such as id 65536,
// 1025 characters on a line or 65537 bytes in all. A number too large for an integer gets the
// ordinary range message. The NUL and total-size faults concern the whole script, so their
// messages name no line.
TEST(UiScript, FaultsAreRefusedWithTheirLine) {
  struct Case {
    // A std::string because one case holds a NUL: its length of 7 is given explicitly, as a plain
    // C string would end after "close".
    std::string text;
    const char* error;
  } const cases[] = {
      {"wait main\nfly 3\n", "line 2: unknown step \"fly\""},
      {"wait\n", "line 1: wait needs \"main\" or \"dialog <id>\""},
      {"wait dialog\n", "line 1: the dialog id must be a number from 0 to 65535"},
      {"wait dialog 65536\n", "line 1: the dialog id must be a number from 0 to 65535"},
      {"wait main 0\n", "line 1: the time-out must be a number from 1 to 600000"},
      {"pause 0\n", "line 1: the time must be a number from 1 to 600000"},
      {"pause 5 6\n", "line 1: unexpected \"6\""},
      {"click 1 2\n", "line 1: unexpected \"2\""},
      {"click -1\n", "line 1: the control id must be a number from 0 to 65535"},
      {"select 1003\n", "line 1: the index must be a number from 0 to 1000000"},
      {"check 1002 3\n", "line 1: the state must be a number from 0 to 2"},
      {"command 0\n", "line 1: the command id must be a number from 1 to 65535"},
      {"answer box 99999999999999999999\n", "line 1: the answer must be a number from 1 to 7"},
      {"answer maybe\n", "line 1: answer needs box, path, filter, color, url or menu"},
      {"answer color 12345\n", "line 1: the colour must be six hexadecimal digits (rrggbb) or none"},
      {"answer color 12345g\n", "line 1: the colour must be six hexadecimal digits (rrggbb) or none"},
      {"answer color 1234567\n", "line 1: the colour must be six hexadecimal digits (rrggbb) or none"},
      {"answer color 123456 7\n", "line 1: unexpected \"7\""},
      {"answer filter 0\n", "line 1: the filter must be a number from 1 to 1000"},
      {"slide 1022\n", "line 1: the position must be a number from -1000000 to 1000000"},
      {"slide 1022 1000001\n", "line 1: the position must be a number from -1000000 to 1000000"},
      {"mouse\n", "line 1: mouse needs down, up, move, click, dblclick, rclick, press or release"},
      {"mouse drag 1 2\n", "line 1: mouse needs down, up, move, click, dblclick, rclick, press or release"},
      {"mouse down 1\n", "line 1: y must be a number from -32767 to 32767"},
      {"mouse down 40000 1\n", "line 1: x must be a number from -32767 to 32767"},
      {"mouse up 1 2 shift meta\n", "line 1: unknown modifier \"meta\" (shift, ctrl or alt)"},
      {"touch   \n", "line 1: the step needs a text"},
      {"click 0x10\n", "line 1: the control id must be a number from 0 to 65535"},
      {"close\n" + std::string(1025, 'x') + "\n", "line 2: the line is longer than 1024 bytes"},
      {std::string("close\0\n", 7), "the script holds a NUL byte"},
      {std::string(64 * 1024 + 1, '#'), "the script is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<Step> steps;
    std::string error;
    EXPECT_FALSE(qxui::ParseUiScript(c.text, &steps, &error)) << c.error;
    EXPECT_EQ(error, c.error);
    // A refused script yields no steps at all, even when earlier lines were good, as "wait main"
    // is before "fly 3".
    EXPECT_TRUE(steps.empty());
  }
  std::string many;
  // 1001 lines of 8 bytes are 8008 bytes, well below the size limit, so the step count is what
  // gets refused.
  for (int i = 0; i < 1001; ++i) many += "click 1\n";
  std::vector<Step> steps;
  std::string error;
  EXPECT_FALSE(qxui::ParseUiScript(many, &steps, &error));
  EXPECT_EQ(error, "line 1001: more than 1000 steps");
  // Drops exactly the last "click 1\n", which leaves the 1000 steps that are still allowed.
  many.resize(many.size() - 8);
  EXPECT_TRUE(qxui::ParseUiScript(many, &steps, &error));
  EXPECT_EQ(steps.size(), 1000u);
}

// The second step waits 60 ms for a dialog that never opens. The runner must then report failure
// without touching the file of the third step, and the program must still close normally with exit
// code 0.
TEST(UiScript, AStepThatCannotBeDoneEndsTheScriptAndTheProgramGoesOn) {
  qxuitest::ProgramHarness h("ui");
  const std::string fixture = h.HomeFile("f.bin");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program opens it.
  std::ofstream(fixture) << "f";
  ASSERT_TRUE(h.Start(std::make_unique<qx::sample::SampleApp>(), {fixture}));
  std::vector<Step> steps;
  std::string error;
  const std::string ready = h.HomeFile("ready");
  ASSERT_TRUE(qxui::ParseUiScript("wait main\nwait dialog 999 60\ntouch " + ready + "\n", &steps, &error));
  // The steps are moved into the runner, and the next parse fills the vector again. No call drives
  // the runner: it advances while RunUntil processes events.
  qxui::UiScriptRunner runner(std::move(steps), "test script");
  EXPECT_TRUE(h.RunUntil([&] { return runner.Failed(); }));
  EXPECT_FALSE(runner.Done());
  // The file's absence proves that the steps after the failed one were skipped.
  EXPECT_FALSE(std::ifstream(ready).good());

  // Control steps without a dialog in front have nothing to address.
  ASSERT_TRUE(qxui::ParseUiScript("click 1\n", &steps, &error));
  qxui::UiScriptRunner orphan(std::move(steps), "test script");
  EXPECT_TRUE(h.RunUntil([&] { return orphan.Failed(); }));
  EXPECT_EQ(h.Close(), 0);
}

// The harness's DialogScript cancels a dialog it has no block for; this
// block keeps the dialog (or sheet) open until the script has closed it.
void LeaveToTheScript(qxui::DialogActions& a) {
  // The action runs a nested event loop, and the script's next steps are carried out inside it.
  a.Run([](qxui::Dialog& d) {
    // Closing may destroy the widget, so a QPointer watches it and a null pointer counts as
    // closed. window() climbs to the top level, which for a page is the sheet around it.
    QPointer<QWidget> top = qxui::WidgetOf(d)->window();
    qxuitest::RunUntil([&] { return !top || !top->isVisible(); }, 60000);
  });
}

// Plays one long script against the sample program and checks it from three sides: the lines the
// program logged, the state of its document, and the pixels of the saved screenshots.
TEST(UiScript, EveryStepDrivesTheSampleProgram) {
  // The log is reached through free functions and not through the program object, so it is emptied
  // before this test adds its own lines.
  qx::sample::ClearLog();
  qxuitest::ProgramHarness h("ui");
  const std::string fixture = h.HomeFile("f.bin");
  std::ofstream(fixture) << "f";
  // Both blocks must be in place before the script's commands open the dialogs, or the harness
  // would cancel them at once and the waits for 200 and 211 would fail.
  LeaveToTheScript(h.Dialogs().On(qx::sample::kIddSettings));
  LeaveToTheScript(h.Dialogs().OnSheet(qx::sample::kSheetCaption));
  ASSERT_TRUE(h.Start(std::make_unique<qx::sample::SampleApp>(), {fixture}));
  const std::string shot = h.Artifact("ui_script_background.png"), sheetShot = h.Artifact("ui_script_sheet.png");
  // The artifact folder outlives a test run, so an old picture could satisfy the pixel check below
  // if this run saved none.
  std::remove(shot.c_str());
  // Each answer line stands before the command that asks for it. The two "click 1" lines press OK
  // in different windows, first in the settings dialog and then in the property sheet.
  const std::string script =
      "wait main\n"
      // A command that runs a modal dialog: the steps after it run in its loop.
      "command 32771\n"
      "wait dialog 200\n"
      "slide 1004 70\n"
      "click 1\n"
      // A page of the property sheet, shown and addressed; 1 is the sheet's OK.
      "command 32772\n"
      "wait dialog 211\n"
      "click 1212\n"
      "screenshot " +
      sheetShot +
      "\n"
      "click 1\n"
      // A drag over the view with modifiers.
      "wait main\n"
      "mouse down 40 30 shift\n"
      "mouse move 60 35 shift\n"
      "mouse move 80 40 shift ctrl\n"
      "mouse up 80 40 shift ctrl\n"
      "answer path /nowhere/pic.png\n"
      "answer filter 2\n"
      "command 32778\n"
      // The screenshot right after the command shows what it did.
      "answer color 3366cc\n"
      "command 32777\n"
      "screenshot " +
      shot + "\n";
  std::vector<Step> steps;
  std::string error;
  ASSERT_TRUE(qxui::ParseUiScript(script, &steps, &error)) << error;
  qxui::UiScriptRunner runner(std::move(steps), "test script");
  // Stops on failure as well, so that a broken step is reported at once instead of after the full
  // 60 seconds.
  ASSERT_TRUE(h.RunUntil([&] { return runner.Done() || runner.Failed(); }, 60000));
  EXPECT_FALSE(runner.Failed());

  // The lines the program must log, in this order. The flags follow the drag: 5 with the left
  // button and Shift, 13 once Ctrl joins (5 + 8), and 12 at the end because the button's 1 is
  // gone. The path answer is logged by its file name only.
  const std::vector<std::string> want = {
      "volume 70 code 4",        "volume 70 code 8",   "settings ok",         "properties ok",
      "lbutton 40,30 flags 5",   "drag 60,35 flags 5", "drag 80,40 flags 13", "drag end 80,40 flags 12",
      "chosen pic.png filter 2", "background 3366cc",
  };
  std::vector<std::string> seen;
  // Other log lines are ignored, but order and repeats still count: a wanted line logged twice
  // makes this list longer than the expected one.
  for (const std::string& l : qx::sample::LogLines())
    if (std::find(want.begin(), want.end(), l) != want.end()) seen.push_back(l);
  EXPECT_EQ(seen, want);
  // The cast is unchecked and relies on the program having opened the fixture as a SampleDoc.
  auto& doc = *static_cast<qx::sample::SampleDoc*>(h.App().ActiveDocument());
  EXPECT_EQ(doc.volume, 70);
  EXPECT_EQ(doc.size, 1);
  const QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull());
  // The centre pixel must already have the new colour, although the screenshot step follows the
  // command directly with no pause between them.
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).name().toStdString(), "#3366cc");
  EXPECT_FALSE(QImage(QString::fromStdString(sheetShot)).isNull());
  EXPECT_EQ(h.Close(), 0);
}

// A dialog whose button runs the window's messages while it works, as a
// handler waiting on a worker does.
class BusyDlg : public qxui::Dialog {
 public:
  // The script in the test below spells these ids out as 290 and 1901, so they must change
  // together.
  static constexpr int kId = 290, kIdcWork = 1901;
  explicit BusyDlg(std::vector<std::string>* log) : Dialog(Template()), log_(log) {
    // Logs before and after a nested event loop, so anything handled in the meantime shows up
    // between the two lines.
    OnCommand(kIdcWork, [this] {
      log_->push_back("work begins");
      QEventLoop loop;
      QTimer turns;
      int n = 0;
      QObject::connect(&turns, &QTimer::timeout, &loop, [&] {
        // Fifty turns of a 2 ms timer keep the handler busy for about 100 ms, which gives the
        // script runner many chances to take its next step too early.
        if (++n == 50) loop.quit();
      });
      turns.start(2);
      loop.exec();
      log_->push_back("work ends");
    });
  }
  // Static, because the constructor calls it to initialise the base class, before the members of
  // this class exist.
  static const qxui::DialogTemplate& Template() {
    using Ctl = qxui::Ctl;
    static const qxui::DialogTemplate t{kId,
                                        "作業",
                                        "MS UI Gothic",
                                        9,
                                        120,
                                        40,
                                        0,
                                        {
                                            {Ctl::PushButton, kIdcWork, "作業(&W)", 7, 20, 50, 14},
                                            {Ctl::DefPushButton, qxui::kIdOk, "OK", 63, 20, 50, 14},
                                        }};
    return t;
  }

 protected:
  void OnOK() override {
    // Logged before the base class handles OK, so the entry marks the moment the click arrived.
    log_->push_back("ok");
    Dialog::OnOK();
  }

 private:
  // Not owned; the caller's vector must outlive the dialog.
  std::vector<std::string>* log_;
};

// The script clicks the work button and then OK. Since the work handler processes messages, the
// runner gets control while the first click is still in progress, and it must hold the OK click
// back. If it did not, "ok" would be logged between "work begins" and "work ends".
TEST(UiScript, AClickWhoseHandlerRunsTheMessagesHoldsTheNextStepUntilItReturns) {
  qxuitest::ProgramHarness h("ui");
  const std::string fixture = h.HomeFile("f.bin");
  std::ofstream(fixture) << "f";
  LeaveToTheScript(h.Dialogs().On(BusyDlg::kId));
  ASSERT_TRUE(h.Start(std::make_unique<qx::sample::SampleApp>(), {fixture}));
  std::vector<std::string> log;
  int result = 0;
  // DoModal blocks until the dialog closes, so it is deferred to the event loop. It starts once
  // RunUntil processes events, by which time the runner exists.
  QTimer::singleShot(0, [&] {
    BusyDlg d(&log);
    result = d.DoModal();
  });
  std::vector<Step> steps;
  std::string error;
  ASSERT_TRUE(qxui::ParseUiScript("wait dialog 290\nclick 1901\nclick 1\n", &steps, &error)) << error;
  qxui::UiScriptRunner runner(std::move(steps), "test script");
  // The runner can finish its last click before DoModal has returned, so the wait also needs a
  // result other than 0. Leaving earlier would let the checks run while the dialog is still
  // closing.
  ASSERT_TRUE(h.RunUntil([&] { return (runner.Done() && result != 0) || runner.Failed(); }, 60000));
  EXPECT_FALSE(runner.Failed());
  EXPECT_EQ(log, (std::vector<std::string>{"work begins", "work ends", "ok"}));
  EXPECT_EQ(result, qxui::kIdOk);
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
