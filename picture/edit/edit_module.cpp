#include "picture/edit/edit_module.h"

#include "picture/core/document.h"
#include "picture/core/main_frame.h"
#include "ui/frame.h"

namespace qx::picture {

namespace {

void RegisterWithDocument(CDreampaintboxDoc& doc) {
  doc.RegisterFilterCommands();
}

bool RelayPreview(CDreampaintboxDoc& doc, uint32_t message, intptr_t wParam, intptr_t lParam) {
  return doc.RelayPreviewMessage(message, wParam, lParam);
}

}  // namespace

void RegisterPictureEditing() {
  CDreampaintboxDoc::AddExtension(RegisterWithDocument);
  for (uint32_t n : {1u, 2u, 5u, 8u}) CMainFrame::AddAppMessageRelay(qxui::kWmApp + n, RelayPreview);
}

}  // namespace qx::picture
