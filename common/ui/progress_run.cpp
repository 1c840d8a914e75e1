#include "common/ui/progress_run.h"

#include "platform/thread.h"
#include "ui/app.h"
#include "ui/ui_thread.h"

namespace {

uint32_t RunFunction(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

// The program held open from the job's start until its worker has ended.
class OpenWhileRunning {
 public:
  explicit OpenWhileRunning(CDlgProgress1& dialog) : app_(qxui::Application::Instance()) {
    if (app_) ticket_ = app_->HoldOpen([&dialog] { dialog.RequestStop(); });
  }
  ~OpenWhileRunning() {
    if (app_ && app_ == qxui::Application::Instance()) app_->LetGo(ticket_);
  }
  OpenWhileRunning(const OpenWhileRunning&) = delete;
  OpenWhileRunning& operator=(const OpenWhileRunning&) = delete;

 private:
  qxui::Application* app_;
  int ticket_ = 0;
};

}  // namespace

bool RunUnderProgress(qxui::Window* parent, const std::string& text, const std::function<void(CDlgProgress1&)>& body,
                      const std::function<void(CDlgProgress1&)>& end) {
  CDlgProgress1 dialog(parent);
  dialog.SetMessage(text);
  return RunUnderProgress(dialog, body, end);
}

bool RunUnderProgress(CDlgProgress1& dialog, const std::function<void(CDlgProgress1&)>& body,
                      const std::function<void(CDlgProgress1&)>& end) {
  std::function<void()> run = [&dialog, &body, &end] {
    dialog.WaitReady();
    body(dialog);
    if (end) return end(dialog);
    if (dialog.stopFlag.load() == 0) dialog.stopFlag = 1;
    dialog.PostMessage(qxui::kWmClose);
  };
  const OpenWhileRunning hold(dialog);
  qx::Thread worker;
  if (!worker.Start(RunFunction, &run)) return false;
  dialog.DoModal();
  // The dialog may have been ended before its worker (the end of the
  // session cancels every dialog): the worker still has it until it ends.
  qxui::WaitForThread(worker, qx::kInfinite);
  return true;
}
