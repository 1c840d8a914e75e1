// The QX_UI_SCRIPT hook: what the parser takes and refuses, and a script
// step that fails in a running program.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/ui/sample/sample.h"
#include "tests/ui/support/program_harness.h"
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
      "pause 250";
  std::vector<Step> steps;
  std::string error;
  ASSERT_TRUE(qxui::ParseUiScript(text, &steps, &error)) << error;
  struct Want {
    Step::Kind kind;
    int id, value;
    const char* text;
    int line;
  } const want[] = {
      {Step::WaitMain, 0, 30000, "", 2},     {Step::WaitDialog, 200, 1500, "", 4},
      {Step::Set, 1001, 0, "名前 と 空白", 5}, {Step::Set, 1005, 0, "", 6},
      {Step::Check, 1002, 1, "", 7},         {Step::Check, 1002, 0, "", 8},
      {Step::Select, 1003, 2, "", 9},        {Step::Click, 1, 0, "", 10},
      {Step::Command, 32771, 0, "", 11},     {Step::AnswerBox, 0, 6, "", 12},
      {Step::AnswerPath, 0, 0, "/tmp/a b/c.png", 13}, {Step::AnswerUrl, 0, 0, "", 14},
      {Step::AnswerMenu, 0, 0, "", 15},      {Step::Screenshot, 0, 0, "/tmp/s.png", 16},
      {Step::Touch, 0, 0, "/tmp/ready", 17}, {Step::Close, 0, 0, "", 18},
      {Step::Pause, 0, 250, "", 19},
  };
  ASSERT_EQ(steps.size(), std::size(want));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].kind, want[i].kind);
    EXPECT_EQ(steps[i].id, want[i].id);
    EXPECT_EQ(steps[i].value, want[i].value);
    EXPECT_EQ(steps[i].text, want[i].text);
    EXPECT_EQ(steps[i].line, want[i].line);
  }
}

TEST(UiScript, FaultsAreRefusedWithTheirLine) {
  struct Case {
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
      {"answer maybe\n", "line 1: answer needs box, path, url or menu"},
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
    EXPECT_TRUE(steps.empty());
  }
  std::string many;
  for (int i = 0; i < 1001; ++i) many += "click 1\n";
  std::vector<Step> steps;
  std::string error;
  EXPECT_FALSE(qxui::ParseUiScript(many, &steps, &error));
  EXPECT_EQ(error, "line 1001: more than 1000 steps");
  many.resize(many.size() - 8);
  EXPECT_TRUE(qxui::ParseUiScript(many, &steps, &error));
  EXPECT_EQ(steps.size(), 1000u);
}

TEST(UiScript, AStepThatCannotBeDoneEndsTheScriptAndTheProgramGoesOn) {
  qxuitest::ProgramHarness h("ui");
  const std::string fixture = h.HomeFile("f.bin");
  std::ofstream(fixture) << "f";
  ASSERT_TRUE(h.Start(std::make_unique<qx::sample::SampleApp>(), {fixture}));
  std::vector<Step> steps;
  std::string error;
  const std::string ready = h.HomeFile("ready");
  ASSERT_TRUE(qxui::ParseUiScript("wait main\nwait dialog 999 60\ntouch " + ready + "\n", &steps, &error));
  qxui::UiScriptRunner runner(std::move(steps), "test script");
  EXPECT_TRUE(h.RunUntil([&] { return runner.Failed(); }));
  EXPECT_FALSE(runner.Done());
  EXPECT_FALSE(std::ifstream(ready).good());

  // Control steps without a dialog in front have nothing to address.
  ASSERT_TRUE(qxui::ParseUiScript("click 1\n", &steps, &error));
  qxui::UiScriptRunner orphan(std::move(steps), "test script");
  EXPECT_TRUE(h.RunUntil([&] { return orphan.Failed(); }));
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
