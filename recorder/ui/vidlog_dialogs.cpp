/*
 * Lays out three settings dialogs and moves values between their controls and the stored settings.
 * Each dialog works on its own fields: OnInitDialog fills them, DoDataExchange passes them to or
 * from the controls with their ranges, and ApplyEnabling greys out what a cleared check box makes
 * pointless. In the environment and limit dialogs OnOK writes the settings back only after the
 * exchange has succeeded, so cancelling leaves them untouched. The first-start dialog stores
 * nothing itself; its caller reads the fields after it closes.
 */
#include "recorder/ui/vidlog_dialogs.h"

#include <cmath>

#include "recorder/ui/resource.h"

namespace qx::recorder {

using qxui::Ctl;

namespace {}  // namespace

// Built on the first call and kept for the life of the program. Each control gives its kind, id,
// text, then x, y, width and height. The letters after & differ throughout this dialog, so a new
// control needs one not yet taken.
const qxui::DialogTemplate& EnvSetupTemplate() {
  static const qxui::DialogTemplate t{
      kIddEnvSetup,
      "環境設定",
      "MS UI Gothic",
      9,
      290,
      280,
      0,
      {
          {Ctl::Static, -1, "マルチスレッド処理のスレッド数制限(&T)", 7, 9, 210, 8},
          {Ctl::Edit, kIdcThreadLimit, "", 233, 7, 50, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "音声のオフセット秒(&O)", 7, 25, 210, 8},
          {Ctl::Edit, kIdcAudioOffset, "", 233, 23, 50, 12},
          {Ctl::CheckBox, kIdcBufferPropose, "オーディオ入力デバイスにバッファリング時間を提案する(&I)", 7, 41, 276,
           10},
          {Ctl::Static, -1, "提案時間(&S)", 19, 57, 60, 8},
          {Ctl::Edit, kIdcBufferMs, "", 81, 55, 36, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "ミリ秒", 121, 57, 30, 8},
          {Ctl::Static, -1, "(提案が無視される/提案により不安定化する場合があります)", 19, 71, 264, 8},
          {Ctl::CheckBox, kIdcSyncClock, "映像キャプチャーに同期クロックを使う(&K)", 7, 85, 276, 10},
          {Ctl::Static, -1, "(映像が遅延する場合もあります)", 19, 99, 264, 8},
          {Ctl::GroupBox, -1, "ノイズフィルター", 7, 113, 276, 60},
          {Ctl::Static, -1, "平滑化フレーム数(&N)", 15, 128, 200, 8},
          {Ctl::Edit, kIdcNoiseFrames, "", 225, 126, 50, 12, qxui::kCsNumber},
          {Ctl::CheckBox, kIdcNoiseExclude, "変化量が大きいピクセルは除外(&P)", 15, 142, 200, 10},
          {Ctl::Static, -1, "閾値(&V)", 27, 158, 60, 8},
          {Ctl::Edit, kIdcNoiseThreshold, "", 225, 156, 50, 12, qxui::kCsNumber},
          {Ctl::GroupBox, -1, "モーション検知", 7, 179, 276, 76},
          {Ctl::Static, -1, "映像が変化したと判定するのピクセルの変化量(&1)", 15, 194, 206, 8},
          {Ctl::Edit, kIdcMotionPixel, "", 225, 192, 50, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "対象が動いたと判定する変化ピクセルの割合(&2)", 15, 210, 206, 8},
          {Ctl::Edit, kIdcMotionRatio, "", 225, 208, 50, 12},
          {Ctl::Static, -1, "待機状態の録画を再開させる音声レベル(&U)", 15, 226, 206, 8},
          {Ctl::Edit, kIdcMotionResume, "", 225, 224, 50, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "検知後の録画継続秒数(&C)", 15, 242, 206, 8},
          {Ctl::Edit, kIdcMotionHold, "", 225, 240, 50, 12},
          {Ctl::PushButton, kIdcDefaults, "デフォルト設定に戻す(&D)", 7, 261, 110, 14},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 176, 261, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 233, 261, 50, 14},
      }};
  return t;
}

// The order of the radio buttons sets the value of choice: 0 QXV, 1 MP4, 2 AVI, 3 WMV, 4 keep the
// settings. kCsGroup on the first one starts the run, so moving or inserting a button changes what
// the caller receives.
const qxui::DialogTemplate& InitialSelTemplate() {
  static const qxui::DialogTemplate t{
      kIddInitialSel,
      "QX-Webカメラレコーダー",
      "MS UI Gothic",
      9,
      330,
      246,
      0,
      {
          {Ctl::Icon, kIdiMain, "", 7, 7, 21, 20},
          {Ctl::Static, -1, "使用するコーデックを選択して下さい。", 36, 9, 287, 8},
          {Ctl::Static, -1, "(設定はプログラム起動後に「形式」で変更する事も出来ます)", 36, 20, 287, 8},
          {Ctl::GroupBox, -1, "コーデックの選択", 7, 34, 316, 124},
          {Ctl::Radio, kIdcChoiceQxv, "QXV-DCT - オリジナルコーデック (拡張子:qxv)", 15, 46, 300, 10, qxui::kCsGroup},
          {Ctl::Radio, kIdcChoiceMp4, "H.264/AAC - 再生できる環境が多いコーデック (拡張子:mp4)", 15, 70, 300, 10},
          {Ctl::Radio, kIdcChoiceAvi, "Motion JPEG - AVI形式で広く使われているコーデック (拡張子:avi)", 15, 94, 300,
           10},
          {Ctl::Radio, kIdcChoiceWmv, "Windows Media Video - Windowsの標準コーデック (拡張子:wmv)", 15, 118, 300, 10},
          {Ctl::Radio, kIdcChoiceKeep, "ここでは設定を変更しない (「形式」で変更する)", 15, 142, 300, 10},
          // The explanations follow the group, so that the radio buttons are one run.
          {Ctl::Static, -1, "圧縮率は高くないものの、処理負荷が軽い事から、動画編集用に向いています。", 27, 57, 290, 8},
          {Ctl::Static, -1, "視聴用にはお勧めですが、個人利用以外ではライセンスが必要な場合があります。", 27, 81, 290,
           8},
          {Ctl::Static, -1, "圧縮率は低いものの、処理負荷が軽く、扱えるソフトが多いのも利点になります。", 27, 105, 290,
           8},
          {Ctl::Static, -1, "圧縮率/画質共に優秀ですが、エンコード負荷はかなり高くなります。", 27, 129, 290, 8},
          {Ctl::Static, -1, "[ QXV-DCTについて ]", 7, 166, 316, 8},
          {Ctl::Static, -1, "・QXVDecoderをインストールし、拡張子をAVIに変更すれば、AVIファイルとして扱われます。", 15,
           178, 308, 8},
          {Ctl::Static, -1, "・QXVPlayerを使えば、無劣化分割/別形式への再エンコードも行えます。", 15, 190, 308, 8},
          {Ctl::CheckBox, kIdcShiftOnly, "シフトキーを押しながら起動した時だけ表示する", 7, 207, 316, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 216, 226, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 273, 226, 50, 14},
      }};
  return t;
}

// Each spin control comes right after the edit field it serves and starts at that field's right
// edge: the hours field at 19 is 40 wide, so its spin is at 59. Keep the pairs together when
// adding fields.
const qxui::DialogTemplate& LimitTemplate() {
  static const qxui::DialogTemplate t{
      kIddLimit,
      "制限指定",
      "MS UI Gothic",
      9,
      220,
      196,
      0,
      {
          {Ctl::CheckBox, kIdcTimeLimitOn, "最大録画時間を指定(&T)", 7, 7, 206, 10},
          {Ctl::Edit, kIdcHours, "", 19, 21, 40, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcHoursSpin, "", 59, 21, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "時間", 63, 23, 22, 8},
          {Ctl::Edit, kIdcMinutes, "", 89, 21, 32, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcMinutesSpin, "", 121, 21, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "分", 125, 23, 12, 8},
          {Ctl::Edit, kIdcSeconds, "", 141, 21, 32, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcSecondsSpin, "", 173, 21, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "秒", 177, 23, 12, 8},
          {Ctl::CheckBox, kIdcSizeLimitOn, "最大出力サイズを指定(&O)", 7, 41, 206, 10},
          {Ctl::Edit, kIdcSizeMb, "", 19, 55, 60, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcSizeSpin, "", 79, 55, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "MB", 83, 57, 16, 8},
          {Ctl::CheckBox, kIdcStartOn, "録画開始時刻を指定(&R)", 7, 75, 206, 10},
          {Ctl::Edit, kIdcStartHour, "", 19, 89, 32, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcStartHourSpin, "", 51, 89, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "時", 55, 91, 12, 8},
          {Ctl::Edit, kIdcStartMinute, "", 71, 89, 32, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcStartMinuteSpin, "", 103, 89, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "分", 107, 91, 12, 8},
          {Ctl::CheckBox, kIdcAutoRestart, "制限での終了後に次録画を開始 [自動再開](&X)", 7, 111, 206, 10},
          {Ctl::CheckBox, kIdcDeleteOld, "古いファイルを削除(&D)", 19, 125, 194, 10},
          {Ctl::Static, -1, "最大ファイル数(&N)", 19, 141, 80, 8},
          {Ctl::Edit, kIdcMaxFiles, "", 101, 139, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcMaxFilesSpin, "", 137, 139, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "(ファイル名には日時が強制付加されます)", 19, 157, 194, 8},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 106, 176, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 163, 176, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(EnvSetupTemplate);
QXUI_DIALOG_TEMPLATE(InitialSelTemplate);
QXUI_DIALOG_TEMPLATE(LimitTemplate);

// Digits past the thousandth are cut, not rounded: 1.0019 gives 1001 and -0.0019 gives -1. Without
// the inner rounding 1.001 would give 1000, as its product with 1000 falls just below 1001. The
// largest value the dialog accepts, 36000 seconds, gives 36000000 and fits easily.
int32_t ThousandthsOf(double value) {
  // Rounded to millionths of a thousandth first, so that 1.001 gives 1001.
  return static_cast<int32_t>(std::trunc(std::nearbyint(value * 1000.0 * 1e6) / 1e6));
}

// ---- Environment ----------------------------------------------------------

CDlgEnvSetup::CDlgEnvSetup(VidlogConfig& config) : Dialog(EnvSetupTemplate()), config_(config) {
  // The result of UpdateData is not needed here, because ApplyEnabling looks at the check boxes
  // themselves and not at the fields.
  OnCommand(kIdcBufferPropose, [this] {
    UpdateData(true);
    ApplyEnabling();
  });
  OnCommand(kIdcNoiseExclude, [this] {
    UpdateData(true);
    ApplyEnabling();
  });
  // Only the fields and controls change; the stored settings keep their values until OK. The
  // controls must be refreshed before ApplyEnabling, which reads their new check marks.
  OnCommand(kIdcDefaults, [this] {
    LoadDefaults();
    UpdateData(false);
    ApplyEnabling();
  });
}

// Values are in the units shown to the user, seconds and percent, not the thousandths that are
// stored. With these defaults the buffer time is greyed out and the noise threshold can be edited.
void CDlgEnvSetup::LoadDefaults() {
  threadLimit = 16;
  audioOffsetSeconds = 0;
  bufferProposeOn = 0;
  bufferMs = 20;
  captureSyncClock = 0;
  noiseFrames = 4;
  noiseExcludeLarge = 1;
  noiseThreshold = 15;
  motionPixelChange = 15;
  motionRatioPercent = 10;
  motionHoldSeconds = 3;
  motionResumeLevel = 100;
}

bool CDlgEnvSetup::OnInitDialog() {
  const VidlogConfig& c = config_;
  threadLimit = c.threadLimit;
  // Stored milliseconds become seconds, so 250 shows as 0.25. The motion ratio is kept in
  // thousandths of a percent, so 10000 shows as 10. OnOK turns both back through ThousandthsOf.
  audioOffsetSeconds = c.audioOffsetMs / 1000.0;
  bufferProposeOn = c.audioBufferProposeOn;
  bufferMs = c.audioBufferMs;
  captureSyncClock = c.captureSyncClock;
  noiseFrames = c.noiseFrames;
  noiseExcludeLarge = c.noiseExcludeLarge;
  noiseThreshold = c.noiseThreshold;
  motionPixelChange = c.motionPixelChange;
  motionRatioPercent = c.motionRatio / 1000.0;
  motionHoldSeconds = c.motionHoldMs / 1000.0;
  motionResumeLevel = c.motionResumeLevel;
  UpdateData(false);
  ApplyEnabling();
  return true;
}

// Serves both directions: UpdateData(false) fills the controls and UpdateData(true) reads them.
// The limits are in the dialog's units, so the offset of -1 to 1 second is stored as -1000 to
// 1000, and the longest hold time is ten hours.
void CDlgEnvSetup::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcThreadLimit, threadLimit, 1, 16);
  dx.Real(kIdcAudioOffset, audioOffsetSeconds, -1, 1);
  dx.Check(kIdcBufferPropose, bufferProposeOn);
  dx.Int(kIdcBufferMs, bufferMs, 1, 100);
  dx.Check(kIdcSyncClock, captureSyncClock);
  dx.Int(kIdcNoiseFrames, noiseFrames, 2, 99);
  dx.Check(kIdcNoiseExclude, noiseExcludeLarge);
  dx.Int(kIdcNoiseThreshold, noiseThreshold, 0, 255);
  dx.Int(kIdcMotionPixel, motionPixelChange, 0, 255);
  dx.Real(kIdcMotionRatio, motionRatioPercent, 0, 100);
  dx.Int(kIdcMotionResume, motionResumeLevel, 1, 100);
  dx.Real(kIdcMotionHold, motionHoldSeconds, 0, 36000);
}

// Reads the controls rather than the fields, so it must run after UpdateData(false) when the
// fields have been changed by code. A greyed field keeps its number, which OnOK still stores.
void CDlgEnvSetup::ApplyEnabling() {
  Item(kIdcBufferMs).Enable(Item(kIdcBufferPropose).Check() != 0);
  Item(kIdcNoiseThreshold).Enable(Item(kIdcNoiseExclude).Check() != 0);
}

void CDlgEnvSetup::OnOK() {
  // On failure the dialog stays open and nothing has been written yet, so the settings are not
  // left half changed.
  if (!UpdateData(true)) return;
  VidlogConfig& c = config_;
  c.threadLimit = threadLimit;
  c.audioOffsetMs = ThousandthsOf(audioOffsetSeconds);
  c.audioBufferProposeOn = bufferProposeOn;
  c.audioBufferMs = bufferMs;
  c.captureSyncClock = captureSyncClock;
  c.noiseFrames = noiseFrames;
  c.noiseExcludeLarge = noiseExcludeLarge;
  c.noiseThreshold = noiseThreshold;
  c.motionPixelChange = motionPixelChange;
  c.motionRatio = ThousandthsOf(motionRatioPercent);
  c.motionHoldMs = ThousandthsOf(motionHoldSeconds);
  c.motionResumeLevel = motionResumeLevel;
  EndDialog(qxui::kIdOk);
}

// ---- First start ----------------------------------------------------------

CDlgInitialSel::CDlgInitialSel() : Dialog(InitialSelTemplate()) {}

bool CDlgInitialSel::OnInitDialog() {
  // Each opening starts on the first radio button. shiftOnly is left alone, because the caller
  // sets it before DoModal.
  choice = 0;
  UpdateData(false);
  return true;
}

void CDlgInitialSel::DoDataExchange(qxui::DataExchange& dx) {
  dx.Radio(kIdcChoiceQxv, choice);
  dx.Check(kIdcShiftOnly, shiftOnly);
}

// ---- Limits ---------------------------------------------------------------

CDlgLimit::CDlgLimit(VidlogConfigEx* configEx, VidlogConfig& config)
    : Dialog(LimitTemplate()), configEx_(configEx), config_(config) {
  // One handler serves the five check boxes: ApplyEnabling works out the whole state afresh, so it
  // need not know which one was clicked.
  for (int id : {kIdcTimeLimitOn, kIdcSizeLimitOn, kIdcStartOn, kIdcAutoRestart, kIdcDeleteOld}) {
    OnCommand(id, [this] {
      UpdateData(true);
      ApplyEnabling();
    });
  }
}

bool CDlgLimit::OnInitDialog() {
  // The pointer is used here and in OnOK without a test, so the caller must pass a valid object
  // that outlives the dialog. Limits and start time live there, while restart, deletion and file
  // count live in config_.
  const VidlogConfigEx& e = *configEx_;
  timeLimitOn = e.timeLimitOn;
  hours = e.timeLimitHours;
  minutes = e.timeLimitMinutes;
  seconds = e.timeLimitSeconds;
  sizeLimitOn = e.sizeLimitOn;
  sizeMb = e.sizeLimitMB;
  startOn = e.scheduledStartOn;
  startHour = e.scheduledStartHour;
  startMinute = e.scheduledStartMinute;
  autoRestart = config_.autoRestart;
  deleteOldFiles = config_.deleteOldFiles;
  maxFiles = config_.maxFiles;
  // These ranges repeat the ones in DoDataExchange. Change both together, or the arrows could
  // reach a number that the exchange does not allow, or stop short of one it does.
  Item(kIdcHoursSpin).SetRange(0, 999);
  Item(kIdcMinutesSpin).SetRange(0, 59);
  Item(kIdcSecondsSpin).SetRange(0, 59);
  Item(kIdcSizeSpin).SetRange(1, 9999999);
  Item(kIdcStartHourSpin).SetRange(0, 23);
  Item(kIdcStartMinuteSpin).SetRange(0, 59);
  Item(kIdcMaxFilesSpin).SetRange(1, 999);
  UpdateData(false);
  ApplyEnabling();
  return true;
}

// The time parts are limited separately, so 90 minutes has to be entered as 1 hour and 30 minutes.
// The size and the file count start at 1, not 0.
void CDlgLimit::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcTimeLimitOn, timeLimitOn);
  dx.Int(kIdcHours, hours, 0, 999);
  dx.Int(kIdcMinutes, minutes, 0, 59);
  dx.Int(kIdcSeconds, seconds, 0, 59);
  dx.Check(kIdcSizeLimitOn, sizeLimitOn);
  dx.Int(kIdcSizeMb, sizeMb, 1, 9999999);
  dx.Check(kIdcStartOn, startOn);
  dx.Int(kIdcStartHour, startHour, 0, 23);
  dx.Int(kIdcStartMinute, startMinute, 0, 59);
  dx.Check(kIdcAutoRestart, autoRestart);
  dx.Check(kIdcDeleteOld, deleteOldFiles);
  dx.Int(kIdcMaxFiles, maxFiles, 1, 999);
}

void CDlgLimit::ApplyEnabling() {
  const bool time = Item(kIdcTimeLimitOn).Check() != 0;
  const bool size = Item(kIdcSizeLimitOn).Check() != 0;
  const bool start = Item(kIdcStartOn).Check() != 0;
  const bool restart = Item(kIdcAutoRestart).Check() != 0;
  const bool remove = Item(kIdcDeleteOld).Check() != 0;
  for (int id : {kIdcHours, kIdcHoursSpin, kIdcMinutes, kIdcMinutesSpin, kIdcSeconds, kIdcSecondsSpin})
    Item(id).Enable(time);
  Item(kIdcSizeMb).Enable(size);
  Item(kIdcSizeSpin).Enable(size);
  for (int id : {kIdcStartHour, kIdcStartHourSpin, kIdcStartMinute, kIdcStartMinuteSpin}) Item(id).Enable(start);
  // Deletion depends on automatic restart, and the file count on both. Switching restart off greys
  // the deletion box but keeps its mark, so deleteOldFiles can be stored as 1 while autoRestart is
  // 0; code that uses it has to look at both.
  Item(kIdcDeleteOld).Enable(restart);
  Item(kIdcMaxFiles).Enable(restart && remove);
  Item(kIdcMaxFilesSpin).Enable(restart && remove);
}

void CDlgLimit::OnOK() {
  // Both settings objects are written only once every field has been read, and EndDialog comes
  // last, so a caller that sees kIdOk finds them up to date.
  if (!UpdateData(true)) return;
  VidlogConfigEx& e = *configEx_;
  e.timeLimitOn = timeLimitOn;
  e.timeLimitHours = hours;
  e.timeLimitMinutes = minutes;
  e.timeLimitSeconds = seconds;
  e.sizeLimitOn = sizeLimitOn;
  e.sizeLimitMB = sizeMb;
  e.scheduledStartOn = startOn;
  e.scheduledStartHour = startHour;
  e.scheduledStartMinute = startMinute;
  config_.autoRestart = autoRestart;
  config_.deleteOldFiles = deleteOldFiles;
  config_.maxFiles = maxFiles;
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::recorder
