// Dialog 158 "カーソルの作成": a 32 x 32 cursor from one page of the
// document with its depth, hotspot and XOR pixels picked in the cursor
// editor.
#pragma once

#include <cstdint>

#include "picture/create/cursor_editor_pane.h"
#include "picture/create/icon/icon_file.h"
#include "picture/create/icon_dialog.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddMakeCursor = 158;
inline constexpr int kIdcCursorDepth = 1009;
inline constexpr int kIdcHotspotButton = 1089;
inline constexpr int kIdcXorButton = 1085;
inline constexpr int kIdcCellText = 1255;
inline constexpr int kIdbHotspotLegend = 161, kIdbXorLegend = 162;

class CDlgMakeCursor : public qxui::Dialog {
 public:
  CDlgMakeCursor(CreatorSource& source, int32_t nearest, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  CursorEditorPane& Pane() { return pane_; }
  int32_t Depth() const { return kCursorDepths[depthIndex_]; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnRButtonDown(int x, int y, uint32_t flags) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void Render();
  void UpdateControls();
  void ApplyInput();
  void MouseAt(int x, int y, uint32_t flags);

  CreatorSource& source_;
  int32_t nearest_;
  CursorEditorPane pane_;
  CIconFile icon_;
  int depthIndex_ = 0;
  bool dirtyScale_ = false;
  int file_ = 0, page_ = 0;  // the source
};

// The cursor editor's controls, shared with the animated cursor creator.
const char* const kHotspotCaption = "ホットスポットの指定(&H)";
const char* const kHotspotEndCaption = "指定の終了(&H)";
const char* const kXorCaption = "XORピクセルの指定(&X)";
const char* const kXorAgainCaption = "Xorピクセルの指定(&X)";
const char* const kXorEndCaption = "指定の終了(&X)";
inline constexpr const char* kCursorDepthTexts[4] = {"フルカラー透過", "256色", "16色", "2色"};

// Command 33023: the cursor creator on the document.
void RunCursorCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
