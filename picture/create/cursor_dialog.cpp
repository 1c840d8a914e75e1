/*
 * Lets the user make one 32 x 32 cursor from a document page and save it as a .cur file. Control
 * events change the file, page, depth or editor mode; Render then samples the source page again
 * into the shared editor pane, and UpdateControls decides which controls answer in the current
 * mode. File and page changes end in ApplyInput, those from the spins by way of a posted message.
 */
#include "picture/create/cursor_dialog.h"

#include <algorithm>

#include "picture/create/document_source.h"
#include "picture/ui/document.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

// The four small numbers place the actual-size and magnified views at scale 1, and 441 is the
// client width there: the template's 294 dialog units at 1.5 pixels each.
CDlgMakeCursor::CDlgMakeCursor(CreatorSource& source, int32_t nearest, qxui::Window* parent)
    : CursorEditorDialog(Template(), parent, 50, 75, 160, 65, 441.0), source_(source), nearest_(nearest) {
  OnCommand(kIdcCreatorInput, [this] { ApplyInput(); });
  // The number is read when the posted message arrives, after this notification handler has
  // returned.
  for (int spin : {kIdcSourceFileSpin, kIdcSourcePageSpin})
    OnNotify(spin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmApplySource, 0); });
  OnNotify(kIdcCursorDepth, qxui::kNotifySelChange, [this] {
    // Depth() indexes its table with this value unchecked, so whatever CurSel gives is held to
    // 0..3.
    depthIndex_ = std::clamp(Item(kIdcCursorDepth).CurSel(), 0, 3);
    Render();
    UpdateControls();
  });
  OnCommand(kIdcHotspotButton, [this] {
    pane_.editor.editorMode = pane_.editor.editorMode == kEditorHotspot ? kEditorIdle : kEditorHotspot;
    if (pane_.editor.editorMode == kEditorIdle) pane_.Release();
    UpdateControls();
  });
  // Unlike the hotspot, XOR picking lasts over many picks until this button ends it. The caption
  // is set here because UpdateControls leaves the XOR caption alone.
  OnCommand(kIdcXorButton, [this] {
    if (pane_.editor.editorMode != kEditorIdle) {
      pane_.editor.editorMode = kEditorIdle;
      pane_.Release();
      Item(kIdcXorButton).SetText(kXorAgainCaption);
    } else {
      pane_.editor.editorMode = kEditorXor;
      Item(kIdcXorButton).SetText(kXorEndCaption);
    }
    UpdateControls();
  });
}

const qxui::DialogTemplate& CDlgMakeCursor::Template() {
  static const qxui::DialogTemplate t{
      kIddMakeCursor,
      "カーソルの作成",
      "MS UI Gothic",
      9,
      294,
      258,
      0,
      {
          {Ctl::GroupBox, -1, "原寸表示", 24, 40, 40, 38},
          {Ctl::GroupBox, -1, "拡大表示", 102, 33, 180, 185},
          {Ctl::GroupBox, -1, "使用画像", 7, 84, 88, 50},
          {Ctl::Static, -1, "ファイル(&F)", 12, 98, 34, 8},
          {Ctl::Edit, kIdcSourceFile, "", 48, 96, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcSourceFileSpin, "", 84, 96, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ページ(&P)", 12, 116, 34, 8},
          {Ctl::Edit, kIdcSourcePage, "", 48, 114, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcSourcePageSpin, "", 84, 114, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "カーソルの色数(&C)", 7, 140, 88, 8},
          {Ctl::ComboBox, kIdcCursorDepth, "", 7, 150, 88, 80},
          {Ctl::PushButton, kIdcHotspotButton, kHotspotCaption, 7, 168, 88, 14},
          {Ctl::PushButton, kIdcXorButton, kXorCaption, 7, 186, 88, 14},
          {Ctl::OwnerDraw, kIdbHotspotLegend, "", 108, 222, 8, 8},
          {Ctl::Static, -1, ":ホットスポット", 118, 222, 56, 8},
          {Ctl::OwnerDraw, kIdbXorLegend, "", 178, 222, 8, 8},
          {Ctl::Static, -1, ":XORピクセル", 188, 222, 50, 8},
          {Ctl::Static, kIdcCellText, "", 244, 222, 44, 8},
          {Ctl::DefPushButton, kIdcCreatorInput, "Input", 7, 5, 30, 14, qxui::kCsHidden},
          {Ctl::PushButton, qxui::kIdOk, "OK", 182, 238, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 238, 238, 50, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMakeCursor::Template);

bool CDlgMakeCursor::OnInitDialog() {
  // Must come before the first Render, which sizes both views by the scale.
  TakeScale();
  for (const char* text : kCursorDepthTexts) Item(kIdcCursorDepth).AddString(text);
  const int32_t shown = std::max(source_.ShownItem(), 0);
  file_ = shown;
  // A source with no pages gives max(0 - 1, 0) = 0, so the clamp's upper bound never falls below
  // its lower one.
  page_ = std::clamp(source_.ShownPage(), 0, std::max(source_.PageCount(shown) - 1, 0));
  Item(kIdcSourceFileSpin).SetRange(0, std::max(source_.ItemCount() - 1, 0));
  pane_.editor.TakeOver(source_, file_, page_, false);
  depthIndex_ = 0;
  Item(kIdcCursorDepth).SetCurSel(0);
  UpdateData(false);
  Render();
  pane_.editor.editorMode = kEditorIdle;
  Item(kIdcCellText).SetText("");
  // The editor opens without XOR pixels; the hotspot taken over stays.
  pane_.editor.xorMap.fill(0);
  // Drawn again because the XOR map was cleared after the first rendering.
  Render();
  UpdateControls();
  return true;
}

void CDlgMakeCursor::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcSourceFile, file_, 0, 99999999);
  dx.Int(kIdcSourcePage, page_, 0, 99999999);
}

void CDlgMakeCursor::Render() {
  // The editor's picture has to be set first: the pane builds both of its views from it.
  pane_.editor.picture = RenderCreatorImage(source_, file_, page_, kCursorSide, kCursorSide, Depth(), nearest_);
  pane_.Render(Depth());
}

// Sets all the controls with an id from the mode, then corrects the exceptions. While picking,
// only the active button stays enabled, so OK and Cancel wait until the mode has ended.
void CDlgMakeCursor::UpdateControls() {
  const int32_t mode = pane_.editor.editorMode;
  const bool idle = mode == kEditorIdle;
  for (const qxui::ControlTemplate& c : Template().controls)
    if (c.id > 0 && c.id != kIdcCreatorInput) Item(c.id).Enable(idle);
  if (idle) {
    Item(kIdcHotspotButton).SetText(kHotspotCaption);
    Item(kIdcCellText).SetText("");
    // XOR pixels can be picked at the palette depths only; index 0 is full colour with
    // transparency.
    Item(kIdcXorButton).Enable(depthIndex_ != 0);
    const bool files = source_.ItemCount() > 1;
    Item(kIdcSourceFile).Enable(files);
    Item(kIdcSourceFileSpin).Enable(files);
    const int32_t pages = source_.PageCount(file_);
    Item(kIdcSourcePage).Enable(pages > 1);
    Item(kIdcSourcePageSpin).Enable(pages > 1);
    if (pages > 1) Item(kIdcSourcePageSpin).SetRange(0, pages - 1);
  } else {
    const int active = mode == kEditorHotspot ? kIdcHotspotButton : kIdcXorButton;
    Item(active).Enable(true);
    if (mode == kEditorHotspot) Item(kIdcHotspotButton).SetText(kHotspotEndCaption);
  }
}

void CDlgMakeCursor::ApplyInput() {
  // Kept because UpdateData overwrites both members, and the comparison below needs the old
  // numbers.
  const int oldFile = file_, oldPage = page_;
  if (!UpdateData(true)) return;
  if (file_ != oldFile) {
    // A new file wins over a page typed at the same time and starts at its page 0. With 3 files,
    // typing 7 gives file 2, page 0.
    file_ = std::clamp(file_, 0, std::max(source_.ItemCount() - 1, 0));
    page_ = 0;
  } else if (page_ != oldPage) {
    page_ = std::clamp(page_, 0, std::max(source_.PageCount(file_) - 1, 0));
  }
  UpdateData(false);
  pane_.editor.TakeOver(source_, file_, page_, false);
  UpdateControls();
  Render();
}

intptr_t CDlgMakeCursor::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmApplySource) {
    ApplyInput();
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

// The earlier mode is not needed here, as UpdateControls reads the mode the editor is in after the
// pick.
void CDlgMakeCursor::OnPicked(int32_t) {
  Render();
  UpdateControls();
}

void CDlgMakeCursor::OnOK() {
  // The dialog stays open after a cancelled or failed save, so the image of an earlier OK must go
  // before a new one is added.
  icon_.Clear();
  icon_.kind = kCursorKind;
  const std::vector<uint32_t> image =
      RenderCreatorImage(source_, file_, page_, kCursorSide, kCursorSide, Depth(), nearest_);
  const int32_t i = icon_.AddImage(kCursorSide, kCursorSide, Depth(), image.data(), pane_.editor.xorMap.data());
  icon_.images[size_t(i)].hotspotX = pane_.editor.hotspotX;
  icon_.images[size_t(i)].hotspotY = pane_.editor.hotspotY;
  const std::string path = qxui::ChooseSaveFile(std::string(), "カーソル形式|*.cur|", "新しいカーソル", "cur");
  if (path.empty()) return;
  if (icon_.Write(path) != 0) {
    qxui::MessageBox(kCreatorSaveFailedText, qxui::kMbOk | qxui::kMbIconError);
    return;
  }
  EndDialog(qxui::kIdOk);
}

void RunCursorCreator(CDreampaintboxDoc& doc) {
  // Declared before the dialog, which keeps a reference to it, so that it is destroyed after the
  // dialog.
  DocumentCreatorSource source(doc.Core());
  CDlgMakeCursor dialog(source, doc.Core().Environment().Config().noSmoothing);
  dialog.DoModal();
}

}  // namespace qx::picture
