// Runs a whole program in process, offscreen, without its message loop:
// under a temporary HOME with XDG folders, with its prompts and dialogs
// scripted, commands pressed by id as menu picks, and screenshots saved under
// build/test-artifacts/<group>/.
//
//   qxuitest::ProgramHarness h("picture");
//   h.Dialogs().On(200).Set(1001, "名前").Check(1002).Ok();
//   ASSERT_TRUE(h.Start(std::make_unique<MyApp>(), {fixture}));
//   EXPECT_TRUE(h.Command(32771));
//   EXPECT_EQ(h.Close(), 0);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hang_bound.h"
#include "ui/app.h"
#include "ui/command.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx {
class ManualClock;
}

namespace qxui {
class Window;
}

namespace qxuitest {

class ProgramHarness {
 public:
  // Makes the temporary HOME (with .config, .local/share, .cache,
  // .local/state, a runtime folder and the user folders of
  // user-dirs.dirs), points HOME and XDG_* at it, and puts a PromptScript
  // and a DialogScript in place.
  explicit ProgramHarness(std::string group = "ui");
  // Finishes a program still running, then restores the environment and
  // removes the temporary HOME.
  ~ProgramHarness();
  ProgramHarness(const ProgramHarness&) = delete;
  ProgramHarness& operator=(const ProgramHarness&) = delete;

  // Starts the program with args after its name (Application::Start). False
  // when its start failed: FinishCode() then holds ExitInstance's result.
  bool Start(std::unique_ptr<qxui::Application> app, const std::vector<std::string>& args = {});
  qxui::Application& App() { return *app_; }
  template <class A>
  A& App() {
    return static_cast<A&>(*app_);
  }
  int FinishCode() const { return app_ ? app_->FinishCode() : -1; }

  const std::string& Home() const { return home_; }
  std::string HomeFile(const std::string& relative) const { return home_ + "/" + relative; }

  qxui::PromptScript& Prompts() { return *prompts_; }
  qxui::DialogScript& Dialogs() { return *dialogs_; }
  // A manual clock, installed on first use (before Start, so the program's
  // timers land on it).
  qx::ManualClock& Clock();

  // A command routed as a menu pick: false when its update handler disables
  // it or nobody handles it.
  bool Command(int id);
  // The state the command's update handlers give it.
  qxui::CmdUI State(int id);
  // Closes the main window by its close-box path and finishes the program;
  // returns the exit code, or -1 when the program stayed open (it refused,
  // or timeoutMs passed).
  int Close(unsigned timeoutMs = qxtest::kHangMs);
  // Finishes the program without closing anything (Application::Finish).
  int Finish();

  // Processes events until done() (real time); returns done().
  bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs = qxtest::kHangMs);
  // Lets the calls posted to the interface thread be handled, and what they
  // post in turn (qxuitest::RunPosted).
  bool RunPosted(int rounds = 3);

  // A file below build/test-artifacts/<group>/.
  std::string Artifact(const std::string& file) const;
  // Saves the window as <name>.png below the group's folder; returns the
  // path (empty on failure).
  std::string Screenshot(const qxui::Window& window, const std::string& name);
  // Draws a menu model (states from target's update handlers; the main
  // window's by default) without running it and saves it as <name>.png.
  std::string SaveMenuScreenshot(qxui::MenuItem& popup, const std::string& name, qxui::CommandTarget* target = nullptr);

 private:
  std::string group_;
  std::string home_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnv_;
  std::unique_ptr<qxui::PromptScript> prompts_;
  std::unique_ptr<qxui::DialogScript> dialogs_;
  std::unique_ptr<qx::ManualClock> clock_;
  std::unique_ptr<qxui::Application> app_;
};

}  // namespace qxuitest
