// The text paste command: the text dialog's picture as the floating clip,
// placed in the view's paste mode (its placing is the clip paste's region
// edit).
#include <cstring>
#include <memory>
#include <new>

#include "picture/core/view/command_states.h"
#include "picture/edit/edit_frame.h"
#include "picture/edit/text_paste.h"
#include "picture/edit/text_paste_dialog.h"

namespace qx::picture {

TextPaste::TextPaste(CDreampaintboxDoc& doc, PictureEditor& editor) : doc_(doc), editor_(editor) {}

TextPaste::~TextPaste() = default;

void TextPaste::RegisterTextPaste() {
  doc_.RegisterCommand(cmd::kTextPaste, [this] { RunTextPaste(); });
  doc_.OnUpdate(cmd::kTextPaste, [this](qxui::CmdUI& ui) { editor_.OnUpdateEditable(ui); });
}

void TextPaste::RunTextPaste() {
  if (editor_.RefuseMultiPage()) return;
  if (!textSetup) textSetup = std::make_unique<CDlgTextSetup>(doc_.Core().Environment().Config());
  CDlgTextSetup& dlg = *textSetup;
  if (dlg.DoModal() != qxui::kIdOk) return;
  PictureRecord clip;
  // Counted in pixels of four bytes: 200 by 50 gives 10000 pixels and 40000 bytes.
  const size_t count = size_t(dlg.resultWidth) * size_t(dlg.resultHeight);
  // A failed allocation gives null instead of an exception; the check below then ends the command
  // with the document's present clip untouched.
  clip.bytes.reset(new (std::nothrow) uint8_t[count * 4]);
  if (clip.bytes && count > 0) {
    std::memcpy(clip.bytes.get(), dlg.result.data(), count * 4);
    clip.width = dlg.resultWidth;
    clip.height = dlg.resultHeight;
  }
  // The dialog object outlives this call, so its copy of the picture is released here, ahead of
  // the early return, instead of being held until a later opening.
  dlg.result.clear();
  dlg.result.shrink_to_fit();
  dlg.resultWidth = dlg.resultHeight = 0;
  if (!clip.bytes || count == 0) return;
  {
    // The clip has to be in place before paste mode starts below. The lock covers just the
    // hand-over and is released before the view is called.
    MutexLock lock(doc_.Core().DocumentMutex());
    doc_.Core().paste = std::move(clip);
  }
  doc_.Core().ViewFrame().Input().StartPasteMode();
  doc_.Core().RefreshViews(0);
}

}  // namespace qx::picture
