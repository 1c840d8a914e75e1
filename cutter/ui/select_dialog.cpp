#include "cutter/ui/select_dialog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/prompt.h"

namespace qx::cutter {

const qxui::DialogTemplate& DlgSelectEx::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{362,
                                      "QX-ムービーカッター",
                                      "MS UI Gothic",
                                      9,
                                      186,
                                      84,
                                      0,
                                      {
                                          {Ctl::Static, kIdcSelectPrompt, "", 7, 7, 172, 10},
                                          {Ctl::ComboBox, kIdcSelectCombo, "", 7, 20, 172, 80},
                                          {Ctl::CheckBox, kIdcSpeedOn, "速度変更", 7, 42, 50, 10},
                                          {Ctl::Edit, kIdcSpeedFactor, "", 60, 40, 40, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "倍", 103, 42, 12, 10},
                                          {Ctl::CheckBox, kIdcPitchOn, "ピッチ補正", 120, 42, 59, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 72, 63, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 129, 63, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(DlgSelectEx::Template);

DlgSelectEx::DlgSelectEx(qxui::Window* parent) : Dialog(Template(), parent) {
  OnCommand(kIdcSpeedOn, [this] { EnableSpeedFields(); });
}

bool DlgSelectEx::OnInitDialog() {
  Item(kIdcSelectPrompt).SetText(prompt);
  qxui::Control combo = Item(kIdcSelectCombo);
  combo.ResetContent();
  for (const std::string& e : entries) combo.AddString(e);
  combo.SetCurSel(0);
  SetText(caption);
  Item(kIdcSpeedFactor).SetText("2.00");
  Item(kIdcSpeedOn).SetCheck(0);
  Item(kIdcPitchOn).SetCheck(0);
  if (!pitchOffered) Item(kIdcPitchOn).Show(false);
  EnableSpeedFields();
  return true;
}

void DlgSelectEx::EnableSpeedFields() {
  const bool on = Item(kIdcSpeedOn).Check() != 0;
  Item(kIdcSpeedFactor).Enable(on);
  Item(kIdcPitchOn).Enable(on);
}

void DlgSelectEx::OnOK() {
  selected = Item(kIdcSelectCombo).CurSel();
  speedOn = Item(kIdcSpeedOn).Check();
  // The factor is checked whether or not the speed change is ticked.
  double factor = 0;
  if (!ParseSpeedFactor(Item(kIdcSpeedFactor).Text(), &factor)) {
    qxui::MessageBox(kSpeedRangeText, qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  speed = factor;
  pitchOn = pitchOffered ? Item(kIdcPitchOn).Check() : 0;
  EndDialog(qxui::kIdOk);
}

bool ParseSpeedFactor(const std::string& text, double* factor) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || !std::isfinite(v) || v < 0.1 || v > 100) return false;
  *factor = v;
  return true;
}

}  // namespace qx::cutter
