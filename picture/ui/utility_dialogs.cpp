/*
 * Small modal dialogs that ask for a page number, a marking operation, a mark to jump to, an
 * extended-bar slot, a zoom ratio or a picture size. Each builds its template once and passes it
 * to the Dialog base. The caller fills in the public fields before opening and reads the results
 * after OK. Most dialogs move values in DoDataExchange(), which works on local copies and stores
 * them when saving. The mark dialog instead reads its number in TakeNumber() and looks the mark up
 * in the document at once, so that the file number and preview follow the input.
 */
#include "picture/ui/utility_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "picture/core/document.h"
#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"
#include "picture/ui/ext_bar.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

// ---------------------------------------------------------------- 139

const qxui::DialogTemplate& CDlgPage::Template() {
  // The spin stands directly against the edit's right edge (54 + 60 = 114); move or widen them
  // together.
  static const qxui::DialogTemplate t{139,
                                      "移動 - 指定ファイルへ",
                                      "MS UI Gothic",
                                      9,
                                      180,
                                      58,
                                      0,
                                      {
                                          {Ctl::Static, -1, "番号(&N):", 10, 12, 40, 10},
                                          {Ctl::Edit, kIdcPageNumber, "", 54, 10, 60, 13, qxui::kCsBorder},
                                          {Ctl::Spin, kIdcPageSpin, "", 114, 10, 10, 13, qxui::kCsBuddySpin},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 66, 36, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 122, 36, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgPage::Template);

CDlgPage::CDlgPage(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgPage::OnInitDialog() {
  // maximum is read here, so it must be set before the dialog opens. A negative value still gives
  // the spin the valid range 0 to 0.
  Item(kIdcPageSpin).SetRange(0, std::max(maximum, 0));
  return Dialog::OnInitDialog();
}

void CDlgPage::DoDataExchange(qxui::DataExchange& dx) {
  int v = number;
  // The limit here is a fixed one; the real maximum is checked in OnOK().
  dx.Int(kIdcPageNumber, v, 0, 99999999);
  // A failed exchange leaves the previous number in place.
  if (dx.saving && !dx.failed) number = v;
}

void CDlgPage::OnOK() {
  if (!UpdateData(true)) return;
  // With maximum 41, an input of 50 passes the exchange but is refused here and the dialog stays
  // open. By then number already holds 50, so callers may use it only after OK.
  if (number > maximum) {
    qxui::MessageBox(kWrongValueText, qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  EndDialog(qxui::kIdOk);
}

// ---------------------------------------------------------------- 227

const qxui::DialogTemplate& CDlgMarking::Template() {
  static const qxui::DialogTemplate t{227,
                                      "マーキング",
                                      "MS UI Gothic",
                                      9,
                                      190,
                                      58,
                                      0,
                                      {
                                          {Ctl::ComboBox, kIdcMarkingOperation, "", 10, 10, 170, 60},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 74, 36, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 130, 36, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgMarking::Template);

CDlgMarking::CDlgMarking(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgMarking::OnInitDialog() {
  qxui::Control combo = Item(kIdcMarkingOperation);
  // The order gives operation its meaning: 0 marks the current position, 1 removes the mark there,
  // 2 removes all marks. New entries also need the clamp in DoDataExchange() widened.
  for (const char* text : {"現在位置にマーキング", "現在位置のマーキングを削除", "すべてのマーキングを削除"})
    combo.AddString(text);
  operation = 0;
  return Dialog::OnInitDialog();
}

void CDlgMarking::DoDataExchange(qxui::DataExchange& dx) {
  int v = operation;
  dx.ComboIndex(kIdcMarkingOperation, v);
  // An index outside the list, such as -1, becomes 0.
  if (dx.saving) operation = std::clamp(v, 0, 2);
}

// ---------------------------------------------------------------- 229

const qxui::DialogTemplate& CDlgMarkJump::Template() {
  // The default button is the hidden INPUT one, and OK is a plain button. Enter in the number box
  // therefore looks the mark up and refreshes the preview instead of closing the dialog.
  static const qxui::DialogTemplate t{229,
                                      "移動 - 指定マークへ",
                                      "MS UI Gothic",
                                      9,
                                      190,
                                      148,
                                      0,
                                      {
                                          {Ctl::Static, -1, "マーク番号(&N):", 10, 10, 56, 10},
                                          {Ctl::Edit, kIdcMarkNumber, "", 68, 8, 44, 13, qxui::kCsBorder},
                                          {Ctl::Spin, kIdcMarkSpin, "", 112, 8, 10, 13, qxui::kCsBuddySpin},
                                          {Ctl::Static, -1, "ファイル番号:", 10, 26, 56, 10},
                                          {Ctl::Static, kIdcMarkFileNumber, "", 68, 26, 110, 10},
                                          {Ctl::OwnerDraw, kIdcMarkPreview, "", 10, 40, 116, 87},
                                          {Ctl::DefPushButton, kIdcMarkInput, "INPUT", 130, 8, 10, 10, qxui::kCsHidden},
                                          {Ctl::PushButton, qxui::kIdOk, "OK", 134, 96, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 134, 113, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgMarkJump::Template);

// doc may be null, in which case the dialog behaves as if there were no marks. It is not owned and
// must outlive the dialog.
CDlgMarkJump::CDlgMarkJump(PictureDocument* doc, qxui::Window* parent) : Dialog(Template(), parent), doc_(doc) {
  OnCommand(kIdcMarkInput, [this] { TakeNumber(); });
  // After the spin has written its new position into the number.
  OnNotify(kIdcMarkSpin, qxui::kNotifyScroll, [this] { TakeNumber(); });
}

bool CDlgMarkJump::OnInitDialog() {
  Item(kIdcMarkSpin).SetRange(0, 999);
  // The box needs a valid number before TakeNumber() reads it; that call then fills in the file
  // number and requests the preview.
  Item(kIdcMarkNumber).SetInt(0);
  mark = 0;
  TakeNumber();
  return true;
}

// Reads the number box, fits the value to the existing marks and updates mark, the file number and
// the preview. Returns false, with mark unchanged, when the text is no integer from 0 to 999.
bool CDlgMarkJump::TakeNumber() {
  bool ok = false;
  int v = Item(kIdcMarkNumber).Int(&ok);
  if (!ok || v < 0 || v > 999) {
    qxui::MessageBox("0 から 999 までの整数を入力してください。", qxui::kMbOk | qxui::kMbIconWarning);
    return false;
  }
  const int32_t count = doc_ ? doc_->Marks().markCount : 0;
  // A number past the last mark is moved to it rather than refused: with 12 marks, 40 becomes 11
  // and is written back to the box. Without marks the result is 0.
  v = std::clamp(v, 0, std::max(count - 1, 0));
  if (v != Item(kIdcMarkNumber).Int()) Item(kIdcMarkNumber).SetInt(v);
  mark = v;
  int32_t index = -1;
  int32_t items = 0;
  if (doc_ && count > 0) {
    // The mark's index and the item count are read under one lock, so that they belong to the same
    // state of the list.
    qx::MutexLock lock(doc_->DocumentMutex());
    index = doc_->Marks().marks[static_cast<size_t>(mark)];
    items = doc_->itemCount;
  }
  char text[64] = "";
  // A mark can point past the end of the list: index 57 with 50 items shows as "57 (無効)", meaning
  // invalid. A negative index leaves the text empty.
  if (index >= 0) std::snprintf(text, sizeof text, index < items ? "%d" : "%d (無効)", index);
  Item(kIdcMarkFileNumber).SetText(text);
  // Forces a redraw even if the mark's number is the same as before, as the file behind it may
  // have changed.
  previewMark_ = -1;
  Item(kIdcMarkPreview).Invalidate();
  return true;
}

// The marked file's first page scaled into the box (enlarged too), centred
// on white; a grey box stands for a file that cannot be read.
void CDlgMarkJump::DrawPreview(int width, int height) {
  preview_.Create(width, height);
  preview_.FillRect(0, 0, width, height, qxui::Rgb(255, 255, 255));
  PictureRecord page;
  bool read = false;
  if (doc_ && doc_->Marks().markCount > 0) {
    int32_t index, items;
    {
      // The lock covers just the two reads and is released before the page is fetched, so the
      // mutex is not held here while a file is being read.
      qx::MutexLock lock(doc_->DocumentMutex());
      index = doc_->Marks().marks[static_cast<size_t>(mark)];
      items = doc_->itemCount;
    }
    // Pages without an area count as unread; their size would otherwise be a divisor of zero
    // below.
    if (index >= 0 && index < items) read = doc_->PeekPagePixels(index, 0, &page) && page.width > 0 && page.height > 0;
  }
  if (!read) {
    page.width = width;
    page.height = height;
    page.bytes.reset(new uint8_t[static_cast<size_t>(width) * height * 4]);
    std::fill_n(page.pixels(), static_cast<size_t>(width) * height, 0xFF808080u);
  }
  // The smaller ratio makes the whole page fit: a 400 x 600 page in a 200 x 150 box gets 0.25, is
  // drawn 100 x 150 and starts at x 50.
  const double scale = std::min(static_cast<double>(width) / page.width, static_cast<double>(height) / page.height);
  // Very long or flat pages would round down to nothing: 4000 x 10 in a 200 x 150 box gives a
  // height of 0.5, which is raised to 1.
  const int32_t dw = std::clamp(static_cast<int32_t>(page.width * scale), 1, width);
  const int32_t dh = std::clamp(static_cast<int32_t>(page.height * scale), 1, height);
  std::vector<uint32_t> scaled(static_cast<size_t>(dw) * dh);
  const int32_t nearest = doc_ ? doc_->Environment().Config().noSmoothing : 0;
  // On failure the box stays white.
  if (!ResizePixels(page.pixels(), page.width, page.height, scaled.data(), dw, dh, nearest)) return;
  // Blended over white with the pixels' own alpha.
  for (uint32_t& p : scaled) p = BlendOver(p, 0xFFFFFFFFu, p >> 24);
  preview_.Blit(reinterpret_cast<const uint8_t*>(scaled.data()), dw, dh, false, (width - dw) / 2, (height - dh) / 2);
}

void CDlgMarkJump::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id != kIdcMarkPreview) return;
  // The scaled picture is kept between paints and made again only when the mark or the box's size
  // differs, or after TakeNumber() has reset previewMark_.
  if (previewMark_ != mark || preview_.Width() != canvas.Width() || preview_.Height() != canvas.Height()) {
    DrawPreview(canvas.Width(), canvas.Height());
    previewMark_ = mark;
  }
  canvas.DrawCanvas(preview_, 0, 0);
}

void CDlgMarkJump::OnOK() {
  // Reads the box once more, so a number typed without Enter counts too. An invalid one keeps the
  // dialog open, while one past the last mark is accepted as the last mark.
  if (!TakeNumber()) return;
  EndDialog(qxui::kIdOk);
}

// ---------------------------------------------------------------- 192

const qxui::DialogTemplate& CDlgSetExBar::Template() {
  static const qxui::DialogTemplate t{192,
                                      "拡張ツールバーに登録",
                                      "MS UI Gothic",
                                      9,
                                      200,
                                      92,
                                      0,
                                      {
                                          {Ctl::Static, -1, "登録先(&B):", 10, 12, 50, 10},
                                          {Ctl::ComboBox, kIdcExBarSlot, "", 62, 10, 80, 120},
                                          {Ctl::Static, -1, "新しい登録:", 10, 32, 50, 10},
                                          {Ctl::Static, kIdcExBarNew, "", 62, 32, 128, 10},
                                          {Ctl::Static, -1, "現在の登録:", 10, 48, 50, 10},
                                          {Ctl::Static, kIdcExBarCurrent, "", 62, 48, 128, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 84, 70, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 140, 70, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgSetExBar::Template);

CDlgSetExBar::CDlgSetExBar(qxui::Window* parent) : Dialog(Template(), parent) {
  // Choosing another slot shows what is registered there before it gets replaced.
  OnNotify(kIdcExBarSlot, qxui::kNotifySelChange, [this] { ShowCurrent(); });
}

bool CDlgSetExBar::OnInitDialog() {
  qxui::Control combo = Item(kIdcExBarSlot);
  // The slots are lettered A to Z, hence at most 26; a count of 30 stops at Z and a count of 0
  // still offers A. slotCount, slotCommands and commandId must be set before the dialog opens.
  const int32_t n = std::clamp(slotCount, 1, 26);
  for (int32_t i = 0; i < n; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "ボタン%c", static_cast<char>('A' + i));
    combo.AddString(text);
  }
  // The selection has to be made before ShowCurrent(), which reads it back from the list.
  combo.SetCurSel(0);
  slot = 0;
  Item(kIdcExBarNew).SetText(CommandShortName(commandId));
  ShowCurrent();
  return true;
}

void CDlgSetExBar::ShowCurrent() {
  // Asks the list rather than slot, because slot follows only when the dialog's data is saved.
  // Without a valid selection the text is cleared.
  const int sel = Item(kIdcExBarSlot).CurSel();
  Item(kIdcExBarCurrent).SetText(sel >= 0 && sel < 26 ? CommandShortName(slotCommands[sel]) : std::string());
}

void CDlgSetExBar::DoDataExchange(qxui::DataExchange& dx) {
  int v = slot;
  dx.ComboIndex(kIdcExBarSlot, v);
  // Uses the same count limit as the list: 5 slots allow 0 to 4.
  if (dx.saving) slot = std::clamp(v, 0, std::clamp(slotCount, 1, 26) - 1);
}

// ---------------------------------------------------------------- 152

const qxui::DialogTemplate& CDlgRatioInput::Template() {
  static const qxui::DialogTemplate t{152,
                                      "その他の倍率",
                                      "MS UI Gothic",
                                      9,
                                      170,
                                      58,
                                      0,
                                      {
                                          {Ctl::Static, -1, "倍率(&R):", 10, 12, 40, 10},
                                          {Ctl::Edit, kIdcRatio, "", 52, 10, 60, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "%", 116, 12, 12, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 56, 36, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 112, 36, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgRatioInput::Template);

CDlgRatioInput::CDlgRatioInput(qxui::Window* parent) : Dialog(Template(), parent) {}

void CDlgRatioInput::DoDataExchange(qxui::DataExchange& dx) {
  double v = ratio;
  // The ratio is a percentage, from 1 to 10000.
  dx.Real(kIdcRatio, v, 1.0, 10000.0);
  if (dx.saving && !dx.failed) ratio = v;
}

// ---------------------------------------------------------------- 134

const qxui::DialogTemplate& CDlgSizeInput::Template() {
  static const qxui::DialogTemplate t{134,
                                      "幅と高さで指定",
                                      "MS UI Gothic",
                                      9,
                                      176,
                                      76,
                                      0,
                                      {
                                          {Ctl::CheckBox, kIdcSizeWidthGiven, "幅を指定(&H)", 10, 12, 70, 10},
                                          {Ctl::Edit, kIdcSizeWidth, "", 84, 10, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "ピクセル", 138, 12, 34, 10},
                                          {Ctl::CheckBox, kIdcSizeHeightGiven, "高さを指定(&V)", 10, 30, 70, 10},
                                          {Ctl::Edit, kIdcSizeHeight, "", 84, 28, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "ピクセル", 138, 30, 34, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 62, 54, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 118, 54, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgSizeInput::Template);

CDlgSizeInput::CDlgSizeInput(qxui::Window* parent) : Dialog(Template(), parent) {}

void CDlgSizeInput::DoDataExchange(qxui::DataExchange& dx) {
  // Four local copies make the save all or nothing: if the height is refused, a valid width and
  // both check marks are dropped as well.
  int w = width, h = height, wg = widthGiven, hg = heightGiven;
  dx.Check(kIdcSizeWidthGiven, wg);
  dx.Check(kIdcSizeHeightGiven, hg);
  // Both sizes are exchanged whatever the check boxes say, so the number beside a cleared box goes
  // through the same 1 to 99999 range.
  dx.Int(kIdcSizeWidth, w, 1, 99999);
  dx.Int(kIdcSizeHeight, h, 1, 99999);
  if (dx.saving && !dx.failed) {
    widthGiven = wg;
    heightGiven = hg;
    width = w;
    height = h;
  }
}

}  // namespace qx::picture
