// Dialog 158 "カーソルの作成": a 32 x 32 cursor from one page of the
// document with its depth, hotspot and XOR pixels picked in the cursor
// editor.
#pragma once

#include <cstdint>

#include "picture/core/icon/icon_file.h"
#include "picture/create/cursor_editor_pane.h"
#include "picture/create/icon_dialog.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddMakeCursor = 158;

class CDlgMakeCursor : public CursorEditorDialog {
 public:
  CDlgMakeCursor(CreatorSource& source, int32_t nearest, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void Render() override;
  void OnPicked(int32_t modeBefore) override;

 private:
  void UpdateControls();
  void ApplyInput();

  CreatorSource& source_;
  int32_t nearest_;
  CIconFile icon_;
  int file_ = 0, page_ = 0;  // the source
};

// Command kCreateCursor: the cursor creator on the document.
void RunCursorCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
