/*
 * Runs a whole program inside a test, in a scratch home of its own, and drives it by commands, a
 * close event and pictures. The constructor points the environment at that home and sets up the
 * prompt and dialog scripts, so the harness has to exist before the program reads its folders.
 * Start then takes ownership of the application, and the calls that drive it work on that one
 * object. The destructor takes things down in the opposite direction and puts the environment
 * back.
 */
#include "tests/ui/support/program_harness.h"

#include <QImage>
#include <QMenu>
#include <QWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/manual_clock.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/frame.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window.h"
#include "ui/window_impl.h"

namespace qxuitest {

namespace fs = std::filesystem;

namespace {

std::string MakeHome() {
  std::random_device rd;
  const fs::path root = fs::path(qxtest::BuildDir()) / "scratch";
  std::error_code ec;
  fs::create_directories(root, ec);
  for (;;) {
    // create_directory gives false for a name that exists already, so a clash draws another number
    // and two test processes never share a home.
    const fs::path p = root / ("home-" + std::to_string(rd()));
    if (fs::create_directory(p, ec)) return p.string();
  }
}

}  // namespace

ProgramHarness::ProgramHarness(std::string group) : group_(std::move(group)), home_(MakeHome()) {
  const std::vector<std::pair<const char*, std::string>> vars = {
      {"HOME", home_},
      {"XDG_CONFIG_HOME", home_ + "/.config"},
      {"XDG_DATA_HOME", home_ + "/.local/share"},
      {"XDG_CACHE_HOME", home_ + "/.cache"},
      {"XDG_STATE_HOME", home_ + "/.local/state"},
      {"XDG_RUNTIME_DIR", home_ + "/.runtime"},
  };
  std::error_code ec;
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    // Keeps whether the variable was set apart from its value, since unset and empty differ when
    // it is restored. The value is copied here because setenv may invalidate the pointer from
    // getenv.
    savedEnv_.push_back({name, {old != nullptr, old ? old : ""}});
    fs::create_directories(value, ec);
    setenv(name, value.c_str(), 1);
  }
  // The XDG rules want the runtime directory open to its owner alone.
  chmod((home_ + "/.runtime").c_str(), 0700);
  std::ofstream dirs(home_ + "/.config/user-dirs.dirs");
  for (const auto& [key, folder] : std::vector<std::pair<const char*, const char*>>{{"DESKTOP", "Desktop"},
                                                                                    {"DOWNLOAD", "Downloads"},
                                                                                    {"DOCUMENTS", "Documents"},
                                                                                    {"MUSIC", "Music"},
                                                                                    {"PICTURES", "Pictures"},
                                                                                    {"VIDEOS", "Videos"}}) {
    fs::create_directories(home_ + "/" + folder, ec);
    // $HOME is written literally, for the reader of the file to expand, as in
    // XDG_DOWNLOAD_DIR="$HOME/Downloads"; HOME already points to the scratch home.
    dirs << "XDG_" << key << "_DIR=\"$HOME/" << folder << "\"\n";
  }
  prompts_ = std::make_unique<qxui::PromptScript>();
  dialogs_ = std::make_unique<qxui::DialogScript>();
}

ProgramHarness::~ProgramHarness() {
  // The order matters: the program finishes and goes first, pending deletions run next, and only
  // then do the clock and the scripts go, so that late window code still finds them. The home is
  // removed last, when the environment no longer points to it.
  if (app_ && app_->IsStarted()) app_->Finish();
  app_.reset();
  qxui::PumpEvents();  // windows deleted later go now
  clock_.reset();
  dialogs_.reset();
  prompts_.reset();
  for (const auto& [name, old] : savedEnv_) {
    if (old.first)
      setenv(name.c_str(), old.second.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(home_, ec);
}

qx::ManualClock& ProgramHarness::Clock() {
  // Made on first use, so a case that never asks has no manual clock; the reference holds until
  // the harness goes.
  if (!clock_) clock_ = std::make_unique<qx::ManualClock>();
  return *clock_;
}

bool ProgramHarness::Start(std::unique_ptr<qxui::Application> app, const std::vector<std::string>& args) {
  app_ = std::move(app);
  if (!app_) return false;
  // The program's name goes first, as in a real argv, so args holds only what follows it.
  std::vector<std::string> argv{app_->Name()};
  argv.insert(argv.end(), args.begin(), args.end());
  return app_->Start(argv);
}

bool ProgramHarness::Command(int id) {
  return app_ && app_->ExecuteCommand(id);
}

qxui::CmdUI ProgramHarness::State(int id) {
  if (!app_) return qxui::CmdUI{};
  qxui::Window* main = app_->MainWindow();
  // The main window answers when there is one; without it the application is asked itself.
  return main ? main->QueryState(id) : app_->QueryState(id);
}

int ProgramHarness::Close(unsigned timeoutMs) {
  if (!app_) return -1;
  qxui::Window* main = app_->MainWindow();
  QWidget* w = main ? qxui::WidgetOf(*main) : nullptr;
  if (w) w->close();  // a close event, as the close box sends
  RunUntil([&] { return app_->QuitRequested(); }, timeoutMs);
  // The wait can also end by timeout, for instance when the program refuses to close. Then -1
  // comes back and the program is left unfinished, for the case to go on with or the destructor to
  // finish.
  if (!app_->QuitRequested()) return -1;
  return app_->Finish();
}

int ProgramHarness::Finish() {
  return app_ ? app_->Finish() : -1;
}

bool ProgramHarness::RunUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  return qxui::WaitWhileProcessing(done, timeoutMs);
}

bool ProgramHarness::RunPosted(int rounds) {
  // The qualified name is needed: a plain RunPosted would find this member and call itself.
  return qxuitest::RunPosted(rounds);
}

std::string ProgramHarness::Artifact(const std::string& file) const {
  return ArtifactPath(group_, file);
}

std::string ProgramHarness::Screenshot(const qxui::Window& window, const std::string& name) {
  const std::string path = Artifact(name + ".png");
  return window.SaveScreenshot(path) ? path : std::string();
}

std::string ProgramHarness::SaveMenuScreenshot(qxui::MenuItem& popup, const std::string& name,
                                               qxui::CommandTarget* target) {
  // The target is the caller's, else the main window, else the application; with none of them the
  // items keep the state they have.
  if (!target && app_) target = app_->MainWindow();
  if (!target) target = app_.get();
  if (target) qxui::Menu::Update(popup, *target);
  QMenu menu;
  qxui::AttachPopup(
      &menu, &popup, [](int) {}, nullptr);
  // The menu is never shown, so its style and size have to be settled by hand before the grab.
  menu.ensurePolished();
  menu.adjustSize();
  const QImage image = menu.grab().toImage();
  const std::string path = Artifact(name + ".png");
  return image.save(qxui::Q(path), "PNG") ? path : std::string();
}

}  // namespace qxuitest
