/*
 * Builds and runs three modal dialogs that edit conversion and transcoding settings in a record
 * the caller owns. The index of a combo box's selected line is itself the stored setting, so the
 * text tables fix the meaning of saved values. Fill turns a stored number into a selection when a
 * dialog opens, and Selection turns it back on OK. 311 opens 312 over the same PlayerSettings
 * pointer. 312 buffers its numbers and ticks in members and moves them through DoDataExchange,
 * while 311 and 314 go straight between controls and record.
 */
#include "player/ui/convert/convert_dialogs.h"

#include <algorithm>
#include <vector>

#include "player/core/rules/conversions.h"

namespace qx::player {

using qxui::Ctl;

namespace {

// The position in this table is the value of ConvertFormat: 0 and 1 are the QXV formats, 2 is WMV
// and 3 is MP4. Reordering the lines would change what saved settings mean; the same holds for the
// tables that follow.
const std::vector<const char*> kFormats = {
    "標準変換 (QXV-DCT+) [変換速度:中速 / 圧縮率:中]", "高速変換 (QXV-DCT) [変換速度:高速 / 圧縮率:低]",
    "汎用変換 (WMV) [変換速度:低速 / 圧縮率:高]", "一般変換 (MP4) [変換速度:中～高速 / 圧縮率:高]"};
const std::vector<const char*> kResolutions = {"オリジナル動画の解像度を維持する",
                                               "240pに変換する",
                                               "360pに変換する",
                                               "480pに変換する",
                                               "720pに変換する",
                                               "1080pに変換する"};
const std::vector<const char*> kFrameRates = {"オリジナル動画のフレームレートを維持する",
                                              "30FPSに変換する",
                                              "25FPSに変換する",
                                              "20FPSに変換する",
                                              "15FPSに変換する",
                                              "10FPSに変換する"};
// Index 0 has to stay the "not used" line, because OnNoiseTypeChanged takes an index above 0 as
// filter on.
const std::vector<const char*> kNoiseTypes = {"非使用", "3x3 (効果小)", "5x5 (効果中)", "7x7 (効果大)"};
// Numbered differently from kFormats: 2 is QXV-DCT+ with PCM here but WMV there, so a
// ConvertFormat value can't be used as a TranscodeFormat.
const std::vector<const char*> kTransFormats = {"QXV-DCT+ (ADPCM)", "QXV-DCT (ADPCM)", "QXV-DCT+ (PCM)",
                                                "QXV-DCT (PCM)"};
const std::vector<const char*> kTransResolutions = {"無変換",         "240pに変換する", "360pに変換する",
                                                    "480pに変換する", "720pに変換する", "1080pに変換する"};
// Starts at 25 FPS where kFrameRates starts at 30, so index 1 means 25 here and 30 there.
const std::vector<const char*> kTransFrameRates = {"無変換",          "25FPSに制限する", "20FPSに制限する",
                                                   "15FPSに制限する", "10FPSに制限する", "5FPSに制限する"};

// A stored value outside the table selects the first line instead of leaving the box blank: with
// the four formats, both 4 and -1 select 0. OK then writes that 0 back to the record.
void Fill(qxui::Control list, const std::vector<const char*>& items, int selection) {
  list.ResetContent();
  for (const char* text : items) list.AddString(text);
  list.SetCurSel(selection >= 0 && selection < int(items.size()) ? selection : 0);
}

// A negative index, as when nothing is selected, becomes 0, so the record never receives a
// negative choice.
int Selection(qxui::Control list) {
  return std::max(0, list.CurSel());
}

// Rows of a label and a combo box: 311 and 314 share the form.
std::vector<qxui::ControlTemplate> ChoiceRows(const char* const labels[3], int comboX, int comboWidth) {
  std::vector<qxui::ControlTemplate> c;
  const int ids[] = {kIdcCnvFormat, kIdcCnvResolution, kIdcCnvFrameRate};
  for (int i = 0; i < 3; ++i) {
    // Rows are 20 units apart. A label starts at 7 and is comboX - 11 wide, so it ends 4 units
    // before its box: with comboX 64 it is 53 wide and ends at 60.
    c.push_back({Ctl::Static, -1, labels[i], 7, 9 + i * 20, comboX - 11, 8});
    c.push_back({Ctl::ComboBox, ids[i], "", comboX, 7 + i * 20, comboWidth, 90});
  }
  return c;
}

std::vector<qxui::ControlTemplate> ConvertControls() {
  static const char* const labels[3] = {"形式", "解像度", "フレームレート"};
  // The boxes end at 64 + 215 = 279, in line with the Cancel button (229 + 50), which leaves a
  // margin of 7 in the template's width of 286.
  std::vector<qxui::ControlTemplate> c = ChoiceRows(labels, 64, 215);
  c.push_back({Ctl::PushButton, kIdcCnvAdvanced, "詳細設定", 7, 72, 60, 14});
  c.push_back({Ctl::DefPushButton, qxui::kIdOk, "OK", 175, 72, 50, 14});
  c.push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 229, 72, 50, 14});
  return c;
}

std::vector<qxui::ControlTemplate> ConvertExControls() {
  return {
      {Ctl::Static, -1, "品質値 (0～100)", 7, 7, 120, 8},
      {Ctl::Static, -1, "QXV-DCT+", 14, 22, 44, 8},
      {Ctl::Edit, kIdcCnvQualityDctPlus, "", 62, 20, 30, 14, qxui::kCsNumber},
      {Ctl::Static, -1, "QXV-DCT", 114, 22, 44, 8},
      {Ctl::Edit, kIdcCnvQualityDct, "", 162, 20, 30, 14, qxui::kCsNumber},
      {Ctl::Static, -1, "WMV", 14, 40, 44, 8},
      {Ctl::Edit, kIdcCnvQualityWmv, "", 62, 38, 30, 14, qxui::kCsNumber},
      {Ctl::Static, -1, "MP4", 114, 40, 44, 8},
      {Ctl::Edit, kIdcCnvQualityMp4, "", 162, 38, 30, 14, qxui::kCsNumber},
      {Ctl::Static, -1, "ノイズフィルター", 7, 60, 120, 8},
      {Ctl::Static, -1, "タイプ", 14, 75, 44, 8},
      {Ctl::ComboBox, kIdcCnvNoiseType, "", 62, 73, 90, 80},
      {Ctl::Static, -1, "平滑化強度(0～100)", 14, 93, 100, 8},
      {Ctl::Edit, kIdcCnvNoiseSmoothing, "", 122, 91, 30, 14, qxui::kCsNumber},
      {Ctl::Static, -1, "エッジ保存(0～100)", 14, 111, 100, 8},
      {Ctl::Edit, kIdcCnvNoiseEdge, "", 122, 109, 30, 14, qxui::kCsNumber},
      {Ctl::Static, -1, "QXVエンコード", 7, 131, 120, 8},
      {Ctl::CheckBox, kIdcCnvHighCompression, "高圧縮エンコード", 14, 144, 100, 10},
      {Ctl::CheckBox, kIdcCnvHighParallel, "高並列エンコード", 124, 144, 100, 10},
      {Ctl::Static, -1, "MP4エンコード", 7, 162, 120, 8},
      {Ctl::Static, -1, "プロファイル", 14, 177, 56, 8},
      {Ctl::ComboBox, kIdcCnvMp4Profile, "", 74, 175, 60, 60},
      {Ctl::CheckBox, kIdcCnvAllowHw, "HWエンコードを許可", 144, 176, 100, 10},
      {Ctl::PushButton, kIdcCnvRestoreDefaults, "デフォルト設定に戻す", 7, 198, 100, 14},
      {Ctl::DefPushButton, qxui::kIdOk, "OK", 141, 198, 50, 14},
      {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 195, 198, 50, 14},
  };
}

std::vector<qxui::ControlTemplate> TranscodeControls() {
  static const char* const labels[3] = {"変換形式", "解像度の変換", "フレームレートの制限"};
  std::vector<qxui::ControlTemplate> c = ChoiceRows(labels, 100, 120);
  c.push_back({Ctl::CheckBox, kIdcTransQxvToo, "QXV形式動画も変換する", 7, 68, 150, 10});
  c.push_back({Ctl::DefPushButton, qxui::kIdOk, "OK", 116, 88, 50, 14});
  c.push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 170, 88, 50, 14});
  return c;
}

}  // namespace

// ---- 311 ----

const qxui::DialogTemplate& CDlgCnv::Template() {
  // Built on the first call and kept for the life of the program, so the reference handed to the
  // Dialog base stays valid.
  static const qxui::DialogTemplate t{kIddConvert, "変換設定", "MS UI Gothic", 9, 286, 93, 0, ConvertControls()};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgCnv::Template);

CDlgCnv::CDlgCnv(PlayerSettings* settings, qxui::Window* parent) : Dialog(Template(), parent), settings_(settings) {
  OnCommand(kIdcCnvAdvanced, [this] { OnAdvanced(); });
}

bool CDlgCnv::OnInitDialog() {
  Fill(Item(kIdcCnvFormat), kFormats, settings_->ConvertFormat);
  Fill(Item(kIdcCnvResolution), kResolutions, settings_->ConvertResolution);
  Fill(Item(kIdcCnvFrameRate), kFrameRates, settings_->ConvertFrameRate);
  return true;
}

void CDlgCnv::OnAdvanced() {
  // 312 gets the same record, so what its OK writes is there at once and stays however 311 is
  // closed. The two dialogs write different fields, so 311's OK doesn't overwrite 312's values.
  CDlgCnvEx advanced(settings_, this);
  advanced.DoModal();
}

void CDlgCnv::OnOK() {
  settings_->ConvertFormat = Selection(Item(kIdcCnvFormat));
  settings_->ConvertResolution = Selection(Item(kIdcCnvResolution));
  settings_->ConvertFrameRate = Selection(Item(kIdcCnvFrameRate));
  EndDialog(qxui::kIdOk);
}

// ---- 312 ----

const qxui::DialogTemplate& CDlgCnvEx::Template() {
  static const qxui::DialogTemplate t{kIddConvertEx,      "詳細設定 - 変換設定", "MS UI Gothic", 9, 252, 219, 0,
                                      ConvertExControls()};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgCnvEx::Template);

CDlgCnvEx::CDlgCnvEx(PlayerSettings* settings, qxui::Window* parent) : Dialog(Template(), parent), settings_(settings) {
  OnNotify(kIdcCnvNoiseType, qxui::kNotifySelChange, [this] { OnNoiseTypeChanged(); });
  OnCommand(kIdcCnvRestoreDefaults, [this] { OnRestoreDefaults(); });
}

bool CDlgCnvEx::OnInitDialog() {
  const PlayerSettings& s = *settings_;
  // The edits and check boxes are loaded by way of these members; UpdateData(false) below puts
  // them into the controls, so it has to come after the last assignment.
  qualityDctPlus_ = s.QualityDctPlus;
  qualityDct_ = s.QualityDct;
  qualityWmv_ = s.QualityWmv;
  qualityMp4_ = s.QualityMp4;
  smoothing_ = s.NoiseSmoothing;
  edge_ = s.NoiseEdgeKeep;
  highCompression_ = (s.EncodeFlags & kEncodeHighCompression) ? 1 : 0;
  highParallel_ = (s.EncodeFlags & kEncodeHighParallel) ? 1 : 0;
  allowHw_ = s.AllowHwEncode ? 1 : 0;
  Fill(Item(kIdcCnvNoiseType), kNoiseTypes, s.NoiseFilterType);
  qxui::Control profile = Item(kIdcCnvMp4Profile);
  profile.ResetContent();
  profile.AddString("Baseline");
  profile.AddString("Main");
  // "High" is appended last, so indexes 0 and 1 mean Baseline and Main whether or not it is
  // offered.
  if (kBeforeWindows8)
    Item(kIdcCnvAllowHw).Show(false);
  else
    profile.AddString("High");
  // An excessive value is limited to the last profile rather than reset to the first as in Fill:
  // with three profiles a stored 5 selects 2, and -1 selects 0.
  profile.SetCurSel(std::clamp(s.Mp4Profile, 0, kBeforeWindows8 ? 1 : 2));
  UpdateData(false);
  // Called directly so that the two strength edits match the type just selected, before the user
  // changes anything.
  OnNoiseTypeChanged();
  return true;
}

// Serves both directions: UpdateData(false) fills the controls from the members and
// UpdateData(true) reads them back. The noise type and the MP4 profile are not exchanged here;
// they are set and read through their combo boxes.
void CDlgCnvEx::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcCnvQualityDctPlus, qualityDctPlus_, 0, 100);
  dx.Int(kIdcCnvQualityDct, qualityDct_, 0, 100);
  dx.Int(kIdcCnvQualityWmv, qualityWmv_, 0, 100);
  dx.Int(kIdcCnvQualityMp4, qualityMp4_, 0, 100);
  dx.Int(kIdcCnvNoiseSmoothing, smoothing_, 0, 100);
  dx.Int(kIdcCnvNoiseEdge, edge_, 0, 100);
  dx.Check(kIdcCnvAllowHw, allowHw_);
  dx.Check(kIdcCnvHighParallel, highParallel_);
  dx.Check(kIdcCnvHighCompression, highCompression_);
}

void CDlgCnvEx::OnNoiseTypeChanged() {
  // Without a filter the strengths are greyed but keep their numbers, and OnOK still stores them,
  // so they are there when a filter is chosen again.
  const bool on = Item(kIdcCnvNoiseType).CurSel() > 0;
  Item(kIdcCnvNoiseSmoothing).Enable(on);
  Item(kIdcCnvNoiseEdge).Enable(on);
}

// Touches the members and controls but not the record, so Cancel still drops the defaults. The
// numbers repeat the member initialisers in the header and should be changed together with them.
void CDlgCnvEx::OnRestoreDefaults() {
  qualityDctPlus_ = 50;
  qualityDct_ = 75;
  qualityWmv_ = 90;
  qualityMp4_ = 90;
  smoothing_ = 75;
  edge_ = 75;
  allowHw_ = highParallel_ = highCompression_ = 1;
  Item(kIdcCnvNoiseType).SetCurSel(0);
  Item(kIdcCnvMp4Profile).SetCurSel(0);
  UpdateData(false);
  OnNoiseTypeChanged();
}

void CDlgCnvEx::OnOK() {
  // A failed exchange returns before the first write, so the dialog stays open and the record is
  // unchanged.
  if (!UpdateData(true)) return;
  PlayerSettings& s = *settings_;
  s.QualityDctPlus = qualityDctPlus_;
  s.QualityDct = qualityDct_;
  s.QualityWmv = qualityWmv_;
  s.QualityMp4 = qualityMp4_;
  s.NoiseFilterType = Selection(Item(kIdcCnvNoiseType));
  s.NoiseSmoothing = smoothing_;
  s.NoiseEdgeKeep = edge_;
  s.Mp4Profile = Selection(Item(kIdcCnvMp4Profile));
  s.AllowHwEncode = kBeforeWindows8 ? 0 : allowHw_;
  // The two ticks are merged into the present flags, the counterpart of the bit tests in
  // OnInitDialog. The command that opens 311 copies EncodeFlags to the threads' copy after that
  // dialog closes.
  s.EncodeFlags = WithEncodeSwitches(s.EncodeFlags, highCompression_ != 0, highParallel_ != 0);
  EndDialog(qxui::kIdOk);
}

// ---- 314 ----

const qxui::DialogTemplate& CDlgTrans::Template() {
  static const qxui::DialogTemplate t{kIddTranscode,      "トランスコード設定", "MS UI Gothic", 9, 227, 109, 0,
                                      TranscodeControls()};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgTrans::Template);

CDlgTrans::CDlgTrans(NetSettings* settings, qxui::Window* parent) : Dialog(Template(), parent), settings_(settings) {}

bool CDlgTrans::OnInitDialog() {
  // ChoiceRows gives 314 the same control ids as 311, but the tables and record fields are the
  // transcoding ones.
  Fill(Item(kIdcCnvFormat), kTransFormats, settings_->TranscodeFormat);
  Fill(Item(kIdcCnvResolution), kTransResolutions, settings_->TranscodeResolution);
  Fill(Item(kIdcCnvFrameRate), kTransFrameRates, settings_->TranscodeFrameRate);
  Item(kIdcTransQxvToo).SetCheck(settings_->TranscodeQxvToo ? 1 : 0);
  return true;
}

void CDlgTrans::OnOK() {
  settings_->TranscodeFormat = Selection(Item(kIdcCnvFormat));
  settings_->TranscodeResolution = Selection(Item(kIdcCnvResolution));
  settings_->TranscodeFrameRate = Selection(Item(kIdcCnvFrameRate));
  settings_->TranscodeQxvToo = Item(kIdcTransQxvToo).Check() ? 1 : 0;
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::player
