/*
 * Lets the user place a paste by typed numbers or by an edge or the middle, separately for each
 * direction. The combo entries stand in the order of the mode values, so a list index is the mode
 * itself. EnableValues runs once after the controls are filled and again on a selection change,
 * while DoDataExchange carries the values between controls and members.
 */
#include "picture/ui/paste_pos_dlg.h"

#include <algorithm>

namespace qx::picture {

const qxui::DialogTemplate& CDlgPastePos::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{256,
                                      "貼り付け位置の指定",
                                      "MS UI Gothic",
                                      9,
                                      196,
                                      66,
                                      0,
                                      {
                                          {Ctl::Static, -1, "横(&H)", 8, 10, 24, 10},
                                          {Ctl::ComboBox, kIdcPasteModeX, "", 34, 8, 60, 60},
                                          {Ctl::Edit, kIdcPasteX, "", 98, 8, 36, 13, qxui::kCsBorder},
                                          {Ctl::Spin, kIdcPasteSpinX, "", 134, 8, 10, 13, qxui::kCsBuddySpin},
                                          {Ctl::Static, -1, "縦(&V)", 8, 28, 24, 10},
                                          {Ctl::ComboBox, kIdcPasteModeY, "", 34, 26, 60, 60},
                                          {Ctl::Edit, kIdcPasteY, "", 98, 26, 36, 13, qxui::kCsBorder},
                                          {Ctl::Spin, kIdcPasteSpinY, "", 134, 26, 10, 13, qxui::kCsBuddySpin},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 84, 46, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 140, 46, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgPastePos::Template);

// One handler serves both combos, because EnableValues works out both directions at each call.
CDlgPastePos::CDlgPastePos(qxui::Window* parent) : Dialog(Template(), parent) {
  OnNotify(kIdcPasteModeX, qxui::kNotifySelChange, [this] { EnableValues(); });
  OnNotify(kIdcPasteModeY, qxui::kNotifySelChange, [this] { EnableValues(); });
}

bool CDlgPastePos::OnInitDialog() {
  // The position in the list is the stored mode, so these texts must keep the order 0 to 3.
  for (const char* text : {"数値指定", "左端", "中央", "右端"}) Item(kIdcPasteModeX).AddString(text);
  for (const char* text : {"数値指定", "上端", "中央", "下端"}) Item(kIdcPasteModeY).AddString(text);
  // The arrows offer 0 to 9999; a negative position has to be typed, which DoDataExchange accepts
  // down to -9999.
  Item(kIdcPasteSpinX).SetRange(0, 9999);
  Item(kIdcPasteSpinY).SetRange(0, 9999);
  const bool ok = Dialog::OnInitDialog();
  // Comes last, since it reads the combos' selections.
  EnableValues();
  return ok;
}

void CDlgPastePos::EnableValues() {
  // A combo with nothing selected counts as mode 0, so the number stays editable.
  const bool givenX = Item(kIdcPasteModeX).CurSel() <= 0;
  const bool givenY = Item(kIdcPasteModeY).CurSel() <= 0;
  Item(kIdcPasteX).Enable(givenX);
  Item(kIdcPasteSpinX).Enable(givenX);
  Item(kIdcPasteY).Enable(givenY);
  Item(kIdcPasteSpinY).Enable(givenY);
}

void CDlgPastePos::DoDataExchange(qxui::DataExchange& dx) {
  int mx = modeX, my = modeY, vx = x, vy = y;
  dx.ComboIndex(kIdcPasteModeX, mx);
  dx.ComboIndex(kIdcPasteModeY, my);
  dx.Int(kIdcPasteX, vx, -9999, 9999);
  dx.Int(kIdcPasteY, vy, -9999, 9999);
  // The four members change together or not at all: the exchange works on copies, and one bad
  // number leaves the old values.
  if (dx.saving && !dx.failed) {
    modeX = std::clamp(mx, 0, 3);
    modeY = std::clamp(my, 0, 3);
    x = vx;
    y = vy;
  }
}

}  // namespace qx::picture
