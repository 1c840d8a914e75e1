// The picture document's host in the program: message boxes and the
// interface layer's thread.
#pragma once

#include "picture/core/document_host.h"

namespace qx::picture {

class UiDocumentHost : public DocumentHost {
 public:
  bool AskYesNo(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void PostToUi(std::function<void()> task) override;
  bool IsUiThread() const override;
  // The one every program document uses; it holds nothing and lives as
  // long as the program.
  static UiDocumentHost& Instance();
};

}  // namespace qx::picture
