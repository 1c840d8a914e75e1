/*
 * Defines three modal dialogs, each from a fixed template, and moves values between their controls
 * and public members. Each exchange runs on local copies, which reach the members only when the
 * dialog is saving. The dialogs with number fields also require that no field failed, so a
 * rejected entry leaves the earlier values in place.
 */
#include "cutter/ui/option_dialogs.h"

#include "cutter/core/cut_list.h"

namespace qx::cutter {

const qxui::DialogTemplate& CDlgThreadNum::Template() {
  using qxui::Ctl;
  // Built on the first call and shared by later instances. Each row ends in x, y, width and
  // height: OK ends at 118 + 50 = 168, 7 before Cancel at 175, which ends 7 short of the dialog's
  // width of 232.
  static const qxui::DialogTemplate t{
      371,
      "スレッド制限",
      "MS UI Gothic",
      9,
      232,
      66,
      0,
      {
          {Ctl::Static, -1, "マルチスレッド処理のスレッド数制限(&T)", 7, 9, 150, 10},
          {Ctl::Edit, kIdcThreadLimit, "", 160, 7, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "(一部の処理では次回起動時まで適用されません)", 7, 26, 218, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 118, 45, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 175, 45, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgThreadNum::Template);

// Template is static, so it can be called here before the base class is constructed.
CDlgThreadNum::CDlgThreadNum(qxui::Window* parent) : Dialog(Template(), parent) {}

void CDlgThreadNum::DoDataExchange(qxui::DataExchange& dx) {
  // The exchange works on a copy with the limits 1 and 16. If it reports a failure, threadLimit
  // keeps the value it had before.
  int v = threadLimit;
  dx.Int(kIdcThreadLimit, v, 1, 16);
  if (dx.saving && !dx.failed) threadLimit = v;
}

const qxui::DialogTemplate& CDlgSaveOption::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{
      373,
      "ファイルリストの保存",
      "MS UI Gothic",
      9,
      250,
      168,
      0,
      {
          {Ctl::Icon, 128, "", 7, 7, 21, 20},
          {Ctl::Static, -1, "読み込まれているファイルのパスとオプションで指定された項目を保存します。", 34, 9, 209, 18},
          {Ctl::GroupBox, -1, "オプション", 7, 32, 236, 86},
          {Ctl::CheckBox, kIdcSaveAudio, "音声トラック設定(&T)", 16, 45, 150, 10},
          {Ctl::CheckBox, kIdcSaveOverlay, "合成映像設定(&V)", 16, 59, 150, 10},
          {Ctl::CheckBox, kIdcSaveZoom, "ズーム領域設定(&Z)", 16, 73, 150, 10},
          {Ctl::CheckBox, kIdcSaveAdjust, "トリミング等の各種調整(&S)", 16, 87, 150, 10},
          {Ctl::PushButton, kIdcSelectAll, "全て選択(&A)", 16, 100, 60, 13},
          {Ctl::PushButton, kIdcClearAll, "全て解除(&C)", 80, 100, 60, 13},
          {Ctl::CheckBox, kIdcSaveRelative, "パスに保存フォルダーからの相対パスを使用(&R)", 7, 126, 236, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 136, 147, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 193, 147, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgSaveOption::Template);

CDlgSaveOption::CDlgSaveOption(qxui::Window* parent) : Dialog(Template(), parent) {
  // Both buttons change just the boxes on screen. The members follow at the next saving exchange,
  // so the relative-path choice and the stored values are unaffected by a click.
  OnCommand(kIdcSelectAll, [this] { SetFour(1); });
  OnCommand(kIdcClearAll, [this] { SetFour(0); });
}

void CDlgSaveOption::SetFour(int check) {
  for (int id : {kIdcSaveAudio, kIdcSaveOverlay, kIdcSaveZoom, kIdcSaveAdjust}) Item(id).SetCheck(check);
}

void CDlgSaveOption::DoDataExchange(qxui::DataExchange& dx) {
  // The values, the ids and the assignments below are tied together by position: index 3 links
  // adjustments with kIdcSaveAdjust. A new switch needs the same place in all three, and the array
  // sizes and the loop bound of 5 must grow with it.
  int v[5] = {audioTracks, overlays, zooms, adjustments, relativePaths};
  const int ids[5] = {kIdcSaveAudio, kIdcSaveOverlay, kIdcSaveZoom, kIdcSaveAdjust, kIdcSaveRelative};
  for (int i = 0; i < 5; ++i) dx.Check(ids[i], v[i]);
  // No failure test is needed for these members, since a check box has no range to violate.
  if (dx.saving) {
    audioTracks = v[0];
    overlays = v[1];
    zooms = v[2];
    adjustments = v[3];
    relativePaths = v[4];
  }
}

const qxui::DialogTemplate& CDlgTransitionAdd::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{368,
                                      "トランジションの追加",
                                      "MS UI Gothic",
                                      9,
                                      196,
                                      82,
                                      0,
                                      {
                                          {Ctl::Static, -1, "期間(&P)", 7, 9, 40, 10},
                                          {Ctl::Edit, kIdcTransitionPeriod, "", 50, 7, 60, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "秒", 114, 9, 20, 10},
                                          {Ctl::Static, -1, "効果(&E)", 7, 30, 40, 10},
                                          {Ctl::ComboBox, kIdcTransitionEffect, "", 50, 28, 139, 120},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 82, 61, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 139, 61, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgTransitionAdd::Template);

CDlgTransitionAdd::CDlgTransitionAdd(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgTransitionAdd::OnInitDialog() {
  qxui::Control combo = Item(kIdcTransitionEffect);
  // The entries are added in table order, so the selected index is itself the effect number.
  // Reordering the table changes what a stored effect means.
  for (const char* name : kTransitionEffectNames) combo.AddString(name);
  // Assigned on every start, so values a caller put into the members before the run are replaced.
  period = 1.0;
  effect = 0;
  // Must come after the names are added: the exchange selects entry 0, which an empty combo box
  // does not have.
  UpdateData(false);
  return true;
}

void CDlgTransitionAdd::DoDataExchange(qxui::DataExchange& dx) {
  double p = period;
  int e = effect;
  dx.Real(kIdcTransitionPeriod, p, 0.1, 99999);
  dx.ComboIndex(kIdcTransitionEffect, e);
  // Both results are stored together or not at all, so a rejected period also leaves the effect as
  // it was.
  if (dx.saving && !dx.failed) {
    period = p;
    effect = e;
  }
}

}  // namespace qx::cutter
