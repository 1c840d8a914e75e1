/*
 * Gives each document it is called for an editor of its own, and hands the main frame's preview
 * messages to the filters of that document's editor.
 */
#include "picture/edit/edit_module.h"

#include <memory>

#include "picture/edit/edit_frame.h"
#include "picture/edit/preview_relays.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"

namespace qx::picture {

namespace {

void RegisterWithDocument(CDreampaintboxDoc& doc) {
  auto editor = std::make_unique<PictureEditor>(doc);
  // The commands capture the editor's address, which stays the same when ownership moves; this
  // must come before Adopt, as the move leaves the local pointer null.
  editor->RegisterFilterCommands();
  doc.Extensions().Adopt(std::move(editor));
}

bool RelayPreview(CDreampaintboxDoc& doc, uint32_t message, intptr_t wParam, intptr_t lParam) {
  PictureEditor* editor = PictureEditor::Of(doc);
  // A document without an editor yields false before Filters() is reached.
  return editor && editor->Filters().RelayPreviewMessage(message, wParam, lParam);
}

}  // namespace

void RegisterPictureEditing() {
  DocumentExtensions::Add(RegisterWithDocument);
  for (uint32_t message : kPreviewMessages) CMainFrame::AddAppMessageRelay(message, RelayPreview);
}

}  // namespace qx::picture
