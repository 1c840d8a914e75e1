/*
 * Forwards the document's questions, error messages and interface-thread calls to the qxui layer,
 * through one shared object without state.
 */
#include "picture/ui/ui_document_host.h"

#include <utility>

#include "ui/prompt.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace qx::picture {

bool UiDocumentHost::AskYesNo(const std::string& text) {
  // Any answer other than Yes counts as no.
  return qxui::MessageBox(text, qxui::kMbYesNo | qxui::kMbIconQuestion) == qxui::kIdYes;
}

void UiDocumentHost::ShowError(const std::string& text) {
  qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconError);
}

void UiDocumentHost::PostToUi(std::function<void()> task) {
  qxui::PostToUi(std::move(task));
}

bool UiDocumentHost::IsUiThread() const {
  return qxui::IsUiThread();
}

UiDocumentHost& UiDocumentHost::Instance() {
  static UiDocumentHost host;
  return host;
}

}  // namespace qx::picture
