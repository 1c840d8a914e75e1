// main() of the test executables that use the interface layer: the Qt
// application must exist before any test makes a widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/ui_test.h"
#include "ui/app.h"
#include "ui/ui_thread.h"

namespace qxuitest {

std::string ArtifactPath(const std::string& group, const std::string& file) {
  // The file may name a sub-folder of the group ("edit/x.png"): its own
  // folder is made, or a screenshot there would fail without a word.
  const std::filesystem::path path = std::filesystem::path(qxtest::BuildDir()) / "test-artifacts" / group / file;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return path.string();
}

bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  return qxui::WaitWhileProcessing(done, timeoutMs);
}

bool RunPosted(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto ran = std::make_shared<bool>(false);
    if (!qxui::PostToUi([ran] { *ran = true; })) return false;
    if (!RunUntil([&] { return *ran; })) return false;
    QCoreApplication::sendPostedEvents();
  }
  return true;
}

}  // namespace qxuitest

namespace {

// A test that leaves a modal loop open (a failed step before its close) would
// hang the executable: after 300 s every open dialog is ended and the test
// fails. The limit is for a hang only: a test that keeps a dialog open for a
// long job runs many times slower on a busy machine or an instrumented build.
constexpr int kModalLimitMs = 300000;
class ModalWatchdog : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [] {
      bool closed = false;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
          d->done(0);
          closed = true;
        }
      if (closed) ADD_FAILURE() << "a dialog was still open after " << kModalLimitMs / 1000 << " s";
    });
    timer_->start(kModalLimitMs);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    timer_.reset();
    // A case that clicked with Ctrl or Shift leaves nothing held for the next.
    qxuitest::LetGoModifiers();
  }

 private:
  std::unique_ptr<QTimer> timer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  qxui::UiRuntime runtime(argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ModalWatchdog);
  return RUN_ALL_TESTS();
}
