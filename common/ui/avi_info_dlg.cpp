/*
 * Shows the properties of an AVI as name and value rows, for the part picked in a combo box. Each
 * combo item carries a code from AviInfoChoices, and Refill passes the selected code to
 * AviInfoRows to rebuild the list. info has to be set before the dialog initialises, because the
 * combo is filled only then.
 */
#include "common/ui/avi_info_dlg.h"

#include "common/ui/file_info.h"

const qxui::DialogTemplate& CDlgAviInfo::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{310,
                                      "AVIヘッダ情報",
                                      "MS UI Gothic",
                                      9,
                                      260,
                                      224,
                                      0,
                                      {
                                          {Ctl::Static, -1, "表示対象(&T)", 7, 9, 50, 10},
                                          {Ctl::ComboBox, kIdcAviInfoChoice, "", 60, 7, 150, 80},
                                          {Ctl::ListView, kIdcAviInfoList, "", 7, 25, 246, 172, qxui::kCsBorder},
                                          {Ctl::PushButton, qxui::kIdCancel, "閉じる", 203, 203, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgAviInfo::Template);

CDlgAviInfo::CDlgAviInfo(qxui::Window* parent) : Dialog(Template(), parent) {
  OnNotify(kIdcAviInfoChoice, qxui::kNotifySelChange, [this] { Refill(); });
}

bool CDlgAviInfo::OnInitDialog() {
  Dialog::OnInitDialog();
  qxui::Control list = Item(kIdcAviInfoList);
  list.InsertColumn(0, "項目", 300);
  list.InsertColumn(1, "値", qxui::Control::kColumnFill);
  qxui::Control choice = Item(kIdcAviInfoChoice);
  if (info)
    for (const auto& [text, code] : qx::AviInfoChoices(*info)) {
      const int at = choice.AddString(text);
      // The code is tied to the position AddString returned, so Refill does not depend on codes
      // matching positions.
      choice.SetItemData(at, code);
    }
  choice.SetCurSel(0);
  // Called directly, so the first rows do not rely on SetCurSel raising a notification.
  Refill();
  choice.SetFocus();
  return false;
}

void CDlgAviInfo::Refill() {
  qxui::Control list = Item(kIdcAviInfoList);
  list.ResetContent();
  const int sel = Item(kIdcAviInfoChoice).CurSel();
  // The list is already cleared, so a null info or no selection leaves it empty rather than
  // showing old rows.
  if (!info || sel < 0) return;
  int row = 0;
  for (const auto& [name, value] : qx::AviInfoRows(*info, static_cast<int>(Item(kIdcAviInfoChoice).ItemData(sel)))) {
    list.AddString(name);
    list.SetSubItemText(row++, 1, value);
  }
  list.SetColumnWidth(1, qxui::Control::kColumnFill);
}
