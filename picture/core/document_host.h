// What the picture document asks of the window side: its questions, its
// fault messages and the interface thread. The document's logic never opens
// a window itself; the program's shell answers with message boxes
// (picture/ui/ui_document_host.h), tests with a script.
#pragma once

#include <functional>
#include <string>

namespace qx::picture {

class DocumentHost {
 public:
  virtual ~DocumentHost() = default;
  // A question with Yes and No (the question icon); true for Yes. Only on
  // the interface thread, which waits for the answer.
  virtual bool AskYesNo(const std::string& text) = 0;
  // A fault: the text with OK and the error icon. Only on the interface
  // thread, which waits until it is closed.
  virtual void ShowError(const std::string& text) = 0;
  // Runs task later on the interface thread; callable from any thread.
  virtual void PostToUi(std::function<void()> task) = 0;
  virtual bool IsUiThread() const = 0;
};

}  // namespace qx::picture
