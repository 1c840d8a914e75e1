#include "common/ui/progress_run.h"

#include "platform/thread.h"
#include "ui/ui_thread.h"

namespace {

uint32_t RunFunction(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

bool RunUnderProgress(qxui::Window* parent, const std::string& text, const std::function<void(CDlgProgress1&)>& body,
                      const std::function<void(CDlgProgress1&)>& end) {
  CDlgProgress1 dialog(parent);
  dialog.SetMessage(text);
  std::function<void()> run = [&dialog, &body, &end] {
    dialog.WaitReady();
    body(dialog);
    if (end) return end(dialog);
    if (dialog.stopFlag.load() == 0) dialog.stopFlag = 1;
    dialog.PostMessage(qxui::kWmClose);
  };
  qx::Thread worker;
  if (!worker.Start(RunFunction, &run)) return false;
  dialog.DoModal();
  qxui::WaitForThread(worker, qx::kInfinite);
  return true;
}
