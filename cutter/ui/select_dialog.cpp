/*
 * Runs two modal choice dialogs, one with just a list and one that adds a speed factor and pitch
 * correction. The caller fills the public fields before DoModal; OnInitDialog copies them into the
 * controls, and OnOK copies the controls back into the result fields before the dialog ends.
 * Cancel does not write the results, so they count only after OK.
 */
#include "cutter/ui/select_dialog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/prompt.h"

namespace qx::cutter {

namespace {

// Both choice dialogs start alike: the prompt, the entries with the first
// selected, the caller's caption.
void FillChoice(qxui::Dialog& d, int comboId, const std::string& caption, const std::string& prompt,
                const std::vector<std::string>& entries) {
  d.Item(kIdcSelectPrompt).SetText(prompt);
  qxui::Control combo = d.Item(comboId);
  combo.ResetContent();
  for (const std::string& e : entries) combo.AddString(e);
  combo.SetCurSel(0);
  // Replaces the title given in the template.
  d.SetText(caption);
}

}  // namespace

const qxui::DialogTemplate& DlgSelect::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{360,
                                      "QX-ムービーカッター",
                                      "MS UI Gothic",
                                      9,
                                      186,
                                      62,
                                      0,
                                      {
                                          {Ctl::Static, kIdcSelectPrompt, "", 7, 7, 172, 10},
                                          {Ctl::ComboBox, kIdcSelectList, "", 7, 20, 172, 80},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 72, 41, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 129, 41, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(DlgSelect::Template);

DlgSelect::DlgSelect(qxui::Window* parent) : Dialog(Template(), parent) {}

bool DlgSelect::OnInitDialog() {
  FillChoice(*this, kIdcSelectList, caption, prompt, entries);
  return true;
}

void DlgSelect::OnOK() {
  // An index into entries, as the rows were added in that order.
  selected = Item(kIdcSelectList).CurSel();
  EndDialog(qxui::kIdOk);
}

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
  FillChoice(*this, kIdcSelectCombo, caption, prompt, entries);
  Item(kIdcSpeedFactor).SetText("2.00");
  Item(kIdcSpeedOn).SetCheck(0);
  Item(kIdcPitchOn).SetCheck(0);
  // Hidden, not removed, so the other code can still address the control; OnOK then reports 0 for
  // it.
  if (!pitchOffered) Item(kIdcPitchOn).Show(false);
  // Comes after the ticks are set because it reads the speed box; the dialog therefore opens with
  // the factor and pitch fields disabled.
  EnableSpeedFields();
  return true;
}

// Disabling keeps the contents, so a typed factor and the pitch tick return when the speed box is
// ticked again.
void DlgSelectEx::EnableSpeedFields() {
  const bool on = Item(kIdcSpeedOn).Check() != 0;
  Item(kIdcSpeedFactor).Enable(on);
  Item(kIdcPitchOn).Enable(on);
}

// On a bad factor the dialog stays open, with selected and speedOn already written but speed and
// pitchOn unchanged. The later OK writes them all again.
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
  // The pitch box can stay ticked while disabled, so pitchOn may be 1 with speedOn 0; speedOn
  // decides whether it matters.
  pitchOn = pitchOffered ? Item(kIdcPitchOn).Check() : 0;
  EndDialog(qxui::kIdOk);
}

// Writes *factor on success only. Blanks around the number are accepted, as strtod skips leading
// ones and the loop trailing ones: " 1.5 " gives 1.5, while "1.5x" is refused.
bool ParseSpeedFactor(const std::string& text, double* factor) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // No character was used, so the text is empty or does not begin with a number.
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Both limits are included. The isfinite test is needed for "nan", which strtod accepts and
  // which would slip through both range comparisons, since each is false for it.
  if (*end != '\0' || !std::isfinite(v) || v < 0.1 || v > 100) return false;
  *factor = v;
  return true;
}

}  // namespace qx::cutter
