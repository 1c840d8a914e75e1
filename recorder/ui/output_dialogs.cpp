/*
 * Builds the four output format dialogs and moves their values between the controls and the
 * application's settings. Each dialog works on its own copy: Load fills the copy and the controls
 * from the settings, and OnOK validates the numbers, gathers the controls and stores the copy
 * under the settings mutex before closing. Fields listed in DoDataExchange travel through
 * UpdateData, where false writes to the controls and true reads and checks them; the remaining
 * controls are read or set by hand. Lists and ranges have to be in place before the values that
 * rely on them are shown.
 */
#include "recorder/ui/output_dialogs.h"

#include <cstdio>

#include "recorder/ui/resource.h"

namespace qx::recorder {

using qxui::Ctl;

namespace {

// A combo's item, 0 when none is selected.
int ItemOr0(const qxui::Control& combo) {
  const int item = combo.CurSel();
  return item < 0 ? 0 : item;
}

}  // namespace

// The template is a local static, built on the first call and shared by every later one, so the
// reference stays valid for the dialogs made from it. Labels and group boxes carry the id -1
// because no code looks them up. Each spin stands right after its edit field and starts where the
// field ends, for example 79 + 40 = 119 for the key interval.
const qxui::DialogTemplate& QxvSetupTemplate() {
  static const qxui::DialogTemplate t{kIddQxvSetup,
                                      "QXV形式の設定",
                                      "MS UI Gothic",
                                      9,
                                      250,
                                      186,
                                      0,
                                      {
                                          {Ctl::GroupBox, -1, "画像", 7, 7, 236, 86},
                                          {Ctl::Static, -1, "圧縮(&Q)", 15, 22, 60, 8},
                                          {Ctl::ComboBox, kIdcQxvCodec, "", 79, 20, 156, 100},
                                          {Ctl::CheckBox, kIdcQxvHigh, "高圧縮エンコード(&H)", 79, 37, 156, 10},
                                          {Ctl::Static, -1, "キー周期(&K)", 15, 54, 60, 8},
                                          {Ctl::Edit, kIdcQxvKey, "", 79, 52, 40, 12, qxui::kCsNumber},
                                          {Ctl::Spin, kIdcQxvKeySpin, "", 119, 52, 10, 12, qxui::kCsBuddySpin},
                                          {Ctl::Static, -1, "画質(&P)", 139, 54, 40, 8},
                                          {Ctl::Edit, kIdcQxvQuality, "", 183, 52, 40, 12, qxui::kCsNumber},
                                          {Ctl::Spin, kIdcQxvQualitySpin, "", 223, 52, 10, 12, qxui::kCsBuddySpin},
                                          {Ctl::CheckBox, kIdcQxvParallel, "高並列エンコード(&E)", 15, 73, 220, 10},
                                          {Ctl::GroupBox, -1, "音声", 7, 99, 236, 60},
                                          {Ctl::Static, -1, "周波数(&F)", 15, 114, 60, 8},
                                          {Ctl::ComboBox, kIdcSetupRate, "", 79, 112, 80, 100},
                                          {Ctl::Static, -1, "CH数(&C)", 15, 129, 60, 8},
                                          {Ctl::ComboBox, kIdcSetupChannels, "", 79, 127, 80, 100},
                                          {Ctl::Static, -1, "ビット数(&B)", 15, 144, 60, 8},
                                          {Ctl::ComboBox, kIdcQxvBits, "", 79, 142, 80, 100},
                                          {Ctl::PushButton, kIdcDefaults, "デフォルト設定に戻す(&D)", 7, 166, 110, 14},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 136, 166, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 193, 166, 50, 14},
                                      }};
  return t;
}

// The key and slider controls use the ids shared with the AVI dialog, which works because ids are
// looked up inside one dialog. The format list has no fixed entries here: its content depends on
// the VBR box and is filled at run time.
const qxui::DialogTemplate& WmvSetupTemplate() {
  static const qxui::DialogTemplate t{
      kIddWmvSetup,
      "WMV形式の設定",
      "MS UI Gothic",
      9,
      250,
      154,
      0,
      {
          {Ctl::Static, -1, "方式(&T)", 7, 9, 64, 8},
          {Ctl::ComboBox, kIdcWmvMethod, "", 75, 7, 110, 100},
          {Ctl::Static, -1, "キーフレーム(&K)", 7, 26, 64, 8},
          {Ctl::Edit, kIdcSetupKey, "", 75, 24, 50, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcSetupKeySpin, "", 125, 24, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ミリ秒毎", 139, 26, 50, 8},
          {Ctl::Static, -1, "品質(&Q)", 7, 44, 64, 8},
          {Ctl::Slider, kIdcSetupSlider, "", 75, 41, 130, 15},
          {Ctl::Static, kIdcSetupSliderText, "", 209, 44, 34, 8},
          {Ctl::Static, -1, "ビットレート(&B)", 7, 62, 64, 8},
          {Ctl::Edit, kIdcWmvBitRate, "", 75, 60, 50, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "kbps", 129, 62, 30, 8},
          {Ctl::CheckBox, kIdcWmvAdvanced, "Advanced Profileを使用(&P)", 7, 79, 236, 10},
          {Ctl::CheckBox, kIdcWmvVbr, "可変ビットレート(&V)", 7, 97, 236, 10},
          {Ctl::Static, -1, "フォーマット(&A)", 7, 115, 64, 8},
          {Ctl::ComboBox, kIdcWmvFormat, "", 75, 113, 168, 100},
          {Ctl::PushButton, kIdcDefaults, "デフォルト設定に戻す(&E)", 7, 134, 110, 14},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 136, 134, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 193, 134, 50, 14},
      }};
  return t;
}

// Rate and channel lists reuse the QXV ids, but the rate list is filled from a different table, so
// an item index from one dialog doesn't carry over to the other.
const qxui::DialogTemplate& Mp4SetupTemplate() {
  static const qxui::DialogTemplate t{
      kIddMp4Setup,
      "MP4形式の設定",
      "MS UI Gothic",
      9,
      250,
      150,
      0,
      {
          {Ctl::Static, -1, "プロファイル(&O)", 7, 9, 64, 8},
          {Ctl::ComboBox, kIdcMp4Profile, "", 75, 7, 80, 100},
          {Ctl::Static, -1, "画質(&P)", 7, 26, 64, 8},
          {Ctl::Edit, kIdcMp4Quality, "", 75, 24, 40, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcMp4QualitySpin, "", 115, 24, 10, 12, qxui::kCsBuddySpin},
          {Ctl::CheckBox, kIdcMp4Hardware, "HWエンコードを許可(&D)", 7, 42, 236, 10},
          {Ctl::CheckBox, kIdcMp4NoPad, "フレームレート維持用の追加フレーム書き込みを禁止(&W)", 7, 56, 236, 10},
          {Ctl::Static, -1, "周波数(&F)", 7, 76, 64, 8},
          {Ctl::ComboBox, kIdcSetupRate, "", 75, 74, 80, 100},
          {Ctl::Static, -1, "CH数(&C)", 7, 92, 64, 8},
          {Ctl::ComboBox, kIdcSetupChannels, "", 75, 90, 80, 100},
          {Ctl::Static, -1, "ビットレート(&B)", 7, 108, 64, 8},
          {Ctl::ComboBox, kIdcMp4BitRate, "", 75, 106, 80, 100},
          {Ctl::PushButton, kIdcDefaults, "デフォルト設定に戻す(&E)", 7, 130, 110, 14},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 136, 130, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 193, 130, 50, 14},
      }};
  return t;
}

// The compressor's own settings button is part of the layout although its state follows the
// selected codec's capabilities, so it has to be enabled or disabled each time the codec changes.
const qxui::DialogTemplate& AviSetupTemplate() {
  static const qxui::DialogTemplate t{kIddAviSetup,
                                      "AVI形式の設定",
                                      "MS UI Gothic",
                                      9,
                                      250,
                                      168,
                                      0,
                                      {
                                          {Ctl::GroupBox, -1, "ビデオ", 7, 7, 236, 78},
                                          {Ctl::Static, -1, "コーデック(&V)", 15, 22, 60, 8},
                                          {Ctl::ComboBox, kIdcAviVideo, "", 79, 20, 110, 100},
                                          {Ctl::PushButton, kIdcAviConfigure, "設定(&S)", 193, 19, 42, 14},
                                          {Ctl::Static, -1, "圧縮品質(&Q)", 15, 42, 60, 8},
                                          {Ctl::Slider, kIdcSetupSlider, "", 79, 39, 110, 15},
                                          {Ctl::Static, kIdcSetupSliderText, "", 193, 42, 42, 8},
                                          {Ctl::Static, -1, "キーフレーム(&K)", 15, 64, 60, 8},
                                          {Ctl::Edit, kIdcSetupKey, "", 79, 62, 50, 12, qxui::kCsNumber},
                                          {Ctl::Spin, kIdcSetupKeySpin, "", 129, 62, 10, 12, qxui::kCsBuddySpin},
                                          {Ctl::GroupBox, -1, "オーディオ", 7, 91, 236, 50},
                                          {Ctl::Static, -1, "コーデック(&A)", 15, 106, 60, 8},
                                          {Ctl::ComboBox, kIdcAviAudio, "", 79, 104, 156, 100},
                                          {Ctl::Static, -1, "音質(&T)", 15, 123, 60, 8},
                                          {Ctl::ComboBox, kIdcAviFormat, "", 79, 121, 156, 100},
                                          {Ctl::PushButton, kIdcDefaults, "デフォルト設定に戻す(&E)", 7, 148, 110, 14},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 136, 148, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 193, 148, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(QxvSetupTemplate);
QXUI_DIALOG_TEMPLATE(WmvSetupTemplate);
QXUI_DIALOG_TEMPLATE(Mp4SetupTemplate);
QXUI_DIALOG_TEMPLATE(AviSetupTemplate);

// ---- QXV ------------------------------------------------------------------------

CDlgQxvSetup::CDlgQxvSetup(VidlogSettings& app) : Dialog(QxvSetupTemplate()), app_(app) {
  // A selection change by the user applies the codec's preset; Load sets the same combo but then
  // shows the stored values, not the preset.
  OnNotify(kIdcQxvCodec, qxui::kNotifySelChange, [this] { OnCodecChange(); });
  OnCommand(kIdcDefaults, [this] {
    {
      // The inner block ends the lock before Load touches the controls, so the mutex is held just
      // for the change to the settings.
      qx::MutexLock lock(app_.settingsMutex);
      SetQxvSetupDefaults(&app_.config);
    }
    Load();
  });
}

void CDlgQxvSetup::DoDataExchange(qxui::DataExchange& dx) {
  // The limits match the spin ranges set in OnInitDialog; change both together, or the arrows and
  // the check on OK will disagree.
  dx.Int(kIdcQxvKey, values_.keyInterval, 1, 9999);
  dx.Int(kIdcQxvQuality, values_.quality, 0, 100);
}

bool CDlgQxvSetup::OnInitDialog() {
  // Ranges come before Load, so the spins already know their limits when the first values appear.
  Item(kIdcQxvKeySpin).SetRange(1, 9999);
  Item(kIdcQxvQualitySpin).SetRange(0, 100);
  Load();
  return true;
}

// Discards whatever the controls hold and starts again from the settings, which is why the
// defaults button can reuse it. The combos and boxes are set by hand, the two numbers by
// UpdateData, and the enabling comes last because it reads the codec combo.
void CDlgQxvSetup::Load() {
  values_ = LoadQxvSetup(app_.config);
  qxui::FillList(Item(kIdcQxvCodec), kQxvCodecItems, values_.codecItem);
  qxui::FillList(Item(kIdcSetupRate), kSampleRateItems, values_.rateItem);
  qxui::FillList(Item(kIdcSetupChannels), kChannelItems, values_.channelsItem);
  qxui::FillList(Item(kIdcQxvBits), kQxvBitsItems, values_.bitsItem);
  Item(kIdcQxvHigh).SetCheck(values_.highCompression);
  Item(kIdcQxvParallel).SetCheck(values_.parallel);
  UpdateData(false);
  ApplyEnabling();
}

// The preset changes values_, and UpdateData(false) then writes the key interval and quality back
// to their fields. Numbers typed since the last exchange are not read first, so they give way to
// the ones in values_.
void CDlgQxvSetup::OnCodecChange() {
  ApplyQxvCodecPreset(ItemOr0(Item(kIdcQxvCodec)), &values_);
  UpdateData(false);
  ApplyEnabling();
}

void CDlgQxvSetup::ApplyEnabling() {
  // Takes the raw selection, which can be -1, so QxvQualityEnabled decides for the unselected case
  // too. The field and its spin have to change together, or the arrows would still alter a
  // disabled number.
  const bool quality = QxvQualityEnabled(Item(kIdcQxvCodec).CurSel());
  Item(kIdcQxvQuality).Enable(quality);
  Item(kIdcQxvQualitySpin).Enable(quality);
}

void CDlgQxvSetup::OnOK() {
  // A number that fails its check leaves the dialog open with the settings untouched, since
  // nothing has been stored yet.
  if (!UpdateData(true)) return;
  // The codec falls back to item 0, while the rate, channel and bit lists below pass on -1 when
  // nothing is selected.
  values_.codecItem = ItemOr0(Item(kIdcQxvCodec));
  values_.highCompression = Item(kIdcQxvHigh).Check() ? 1 : 0;
  values_.parallel = Item(kIdcQxvParallel).Check() ? 1 : 0;
  values_.rateItem = Item(kIdcSetupRate).CurSel();
  values_.channelsItem = Item(kIdcSetupChannels).CurSel();
  values_.bitsItem = Item(kIdcQxvBits).CurSel();
  {
    // All controls are read before the lock is taken, so other users of the settings wait for the
    // store alone.
    qx::MutexLock lock(app_.settingsMutex);
    StoreQxvSetup(values_, &app_.config);
  }
  EndDialog(qxui::kIdOk);
}

// ---- WMV ------------------------------------------------------------------------

CDlgWmvSetup::CDlgWmvSetup(VidlogSettings& app) : Dialog(WmvSetupTemplate()), app_(app) {
  // Dragging the slider updates just the number beside it; values_.quality follows at the next
  // UpdateData(true).
  OnNotify(kIdcSetupSlider, qxui::kNotifyScroll, [this] { ShowQuality(); });
  OnNotify(kIdcWmvMethod, qxui::kNotifySelChange, [this] {
    // The result is ignored on purpose of flow: the enabling reads the combo itself, so it follows
    // the new method even when a number on the page is out of range.
    UpdateData(true);
    ApplyEnabling();
  });
  OnCommand(kIdcWmvVbr, [this] {
    UpdateData(true);
    // The other mode has a different format list, so an old index would point at an unrelated
    // entry; the selection restarts at the first one.
    FillFormats(Item(kIdcWmvVbr).Check(), 0);
  });
  OnCommand(kIdcDefaults, [this] {
    {
      qx::MutexLock lock(app_.settingsMutex);
      SetWmvSetupDefaults(&app_.config);
    }
    Load();
  });
}

void CDlgWmvSetup::DoDataExchange(qxui::DataExchange& dx) {
  // The format combo is left out because its index has meaning only together with the VBR state
  // that filled the list; FillFormats and OnOK handle it.
  dx.ComboIndex(kIdcWmvMethod, values_.method);
  dx.Int(kIdcSetupKey, values_.keyIntervalMs, 1, 999999);
  dx.SliderPos(kIdcSetupSlider, values_.quality);
  dx.Int(kIdcWmvBitRate, values_.bitRateKbps, 1, 999999);
  dx.Check(kIdcWmvAdvanced, values_.advanced);
  dx.Check(kIdcWmvVbr, values_.vbr);
}

bool CDlgWmvSetup::OnInitDialog() {
  // The method list needs its items before Load, since the exchange selects by index. Item 0 is a
  // placeholder that Load replaces with the stored method.
  qxui::FillList(Item(kIdcWmvMethod), kWmvMethodItems, 0);
  Item(kIdcSetupKeySpin).SetRange(1, 99999);
  Item(kIdcSetupSlider).SetRange(1, 100);
  Load();
  return true;
}

// The order matters. UpdateData(false) places the slider, and ShowQuality then reads its position
// for the label. The formats are filled for the stored VBR state with the stored item selected.
// Reading everything back with UpdateData(true) leaves values_ equal to what the controls
// accepted, and the enabling follows the method now selected.
void CDlgWmvSetup::Load() {
  values_ = LoadWmvSetup(app_.config);
  UpdateData(false);
  ShowQuality();
  FillFormats(values_.vbr, values_.formatItem);
  UpdateData(true);
  ApplyEnabling();
}

void CDlgWmvSetup::FillFormats(int vbr, int select) {
  qxui::Control combo = Item(kIdcWmvFormat);
  // Old entries go first; otherwise each toggle of the VBR box would append a second list below
  // the first.
  combo.ResetContent();
  for (const WmaFormatInfo& f : WmaFormatList(vbr)) combo.AddString(WmaDescription(f));
  // An empty list gets no selection, and OnOK then stores whatever CurSel reports for it.
  combo.SetCurSel(combo.Count() > 0 ? select : -1);
}

void CDlgWmvSetup::ShowQuality() {
  // Reads the slider rather than values_, because during a drag the copy still holds the earlier
  // quality.
  Item(kIdcSetupSliderText).SetText(std::to_string(Item(kIdcSetupSlider).Pos()));
}

void CDlgWmvSetup::ApplyEnabling() {
  const int method = Item(kIdcWmvMethod).CurSel();
  // The slider and its number are switched by one rule and the bit rate by another, both from the
  // method. A disabled control keeps its value, so switching back to the earlier method shows it
  // again.
  Item(kIdcSetupSlider).Enable(WmvQualityEnabled(method));
  Item(kIdcSetupSliderText).Enable(WmvQualityEnabled(method));
  Item(kIdcWmvBitRate).Enable(WmvBitRateEnabled(method));
}

void CDlgWmvSetup::OnOK() {
  if (!UpdateData(true)) return;
  // Read by hand after the exchange has succeeded, as DoDataExchange doesn't cover this combo.
  values_.formatItem = Item(kIdcWmvFormat).CurSel();
  {
    qx::MutexLock lock(app_.settingsMutex);
    StoreWmvSetup(values_, &app_.config);
  }
  EndDialog(qxui::kIdOk);
}

// ---- MP4 ------------------------------------------------------------------------

CDlgMP4Setup::CDlgMP4Setup(VidlogSettings& app) : Dialog(Mp4SetupTemplate()), app_(app) {
  // Like the other defaults buttons this changes the settings themselves, so Load afterwards shows
  // exactly what was written.
  OnCommand(kIdcDefaults, [this] {
    {
      qx::MutexLock lock(app_.settingsMutex);
      SetMp4SetupDefaults(&app_.config);
    }
    Load();
  });
}

// Every editable value of this dialog is listed here, which is why Load and OnOK need no reading
// or writing by hand. A new control has to be added here to be both shown and stored.
void CDlgMP4Setup::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcMp4Profile, values_.profile);
  dx.Int(kIdcMp4Quality, values_.quality, 0, 100);
  dx.Check(kIdcMp4Hardware, values_.hardware);
  dx.Check(kIdcMp4NoPad, values_.noPadFrames);
  dx.ComboIndex(kIdcSetupRate, values_.rateItem);
  dx.ComboIndex(kIdcSetupChannels, values_.channelsItem);
  dx.ComboIndex(kIdcMp4BitRate, values_.bitRateItem);
}

bool CDlgMP4Setup::OnInitDialog() {
  // Every system this runs on has the High profile and lets the encoder
  // choose hardware: the whole list and the box are shown.
  qxui::FillList(Item(kIdcMp4Profile), kMp4ProfileItems, 0);
  // The lists start at item 0 until Load selects the stored items; filling them after Load would
  // throw those selections away.
  qxui::FillList(Item(kIdcSetupRate), kAacRateItems, 0);
  qxui::FillList(Item(kIdcSetupChannels), kChannelItems, 0);
  qxui::FillList(Item(kIdcMp4BitRate), kAacBitRateItems, 0);
  Item(kIdcMp4QualitySpin).SetRange(0, 100);
  Load();
  return true;
}

void CDlgMP4Setup::Load() {
  values_ = LoadMp4Setup(app_.config);
  UpdateData(false);
}

void CDlgMP4Setup::OnOK() {
  if (!UpdateData(true)) return;
  {
    qx::MutexLock lock(app_.settingsMutex);
    StoreMp4Setup(values_, &app_.config);
  }
  EndDialog(qxui::kIdOk);
}

// ---- AVI ------------------------------------------------------------------------

CDlgAviSetup::CDlgAviSetup(VidlogSettings& app) : Dialog(AviSetupTemplate()), app_(app) {
  OnNotify(kIdcAviVideo, qxui::kNotifySelChange, [this] {
    // The selection rule works on state_ and the controls are refreshed from it, so state_ stays
    // the source of what is shown.
    SelectAviVideo(&state_, Item(kIdcAviVideo).CurSel());
    ApplyCapabilities();
  });
  OnNotify(kIdcAviAudio, qxui::kNotifySelChange, [this] {
    // A codec change replaces the format list, but leaves the video controls alone.
    SelectAviAudio(&state_, Item(kIdcAviAudio).CurSel());
    FillFormats();
  });
  OnNotify(kIdcSetupSlider, qxui::kNotifyScroll, [this] {
    // Positions 0 to 100 become a quality from 0 to 1, so 75 gives 0.75. The state is updated at
    // once because ShowQuality prints from it.
    state_.quality = Item(kIdcSetupSlider).Pos() / 100.0;
    ShowQuality();
  });
  // No compressor here has a configuration dialog of its own: the button
  // stays disabled and does nothing.
  OnCommand(kIdcAviConfigure, [] {});
  OnCommand(kIdcDefaults, [this] {
    {
      qx::MutexLock lock(app_.settingsMutex);
      // AVI settings live in two places, the configuration and the codec state, and both are reset
      // under one lock so that no other holder sees them half changed.
      SetAviSetupDefaults(&app_.config, &app_.codecState);
    }
    Load();
  });
}

void CDlgAviSetup::DoDataExchange(qxui::DataExchange& dx) {
  // The exchange works on keyInterval_, not on state_: ApplyCapabilities copies the number out and
  // OnOK copies it back after the check.
  dx.Int(kIdcSetupKey, keyInterval_, 1, 9999);
}

bool CDlgAviSetup::OnInitDialog() {
  Item(kIdcSetupKeySpin).SetRange(1, 9999);
  Item(kIdcSetupSlider).SetRange(0, 100);
  Load();
  return true;
}

void CDlgAviSetup::Load() {
  // Codec lists come with the loaded state instead of from fixed tables, so item indexes are valid
  // just for this state_ and are not to be kept across a reload.
  state_ = LoadAviSetup(app_.config, app_.codecState, app_.hiddenCodecs);
  qxui::FillList(Item(kIdcAviVideo), state_.video, state_.videoItem);
  qxui::FillList(Item(kIdcAviAudio), state_.audio, state_.audioItem);
  FillFormats();
  ApplyCapabilities();
}

void CDlgAviSetup::FillFormats() {
  qxui::FillList(Item(kIdcAviFormat), state_.formatTexts, state_.formatItem);
  // With no formats there is nothing to choose, so the combo is disabled instead of opening empty.
  Item(kIdcAviFormat).Enable(!state_.formats.empty());
}

void CDlgAviSetup::ApplyCapabilities() {
  // A reference to the state's own capabilities: it shows the codec selected last, provided that
  // SelectAviVideo or Load has run before.
  const AviVideoCapabilities& caps = state_.caps;
  Item(kIdcAviVideo).Enable(true);
  Item(kIdcSetupSlider).Enable(caps.quality);
  Item(kIdcSetupSliderText).Enable(caps.quality);
  Item(kIdcSetupKey).Enable(caps.keyFrames);
  Item(kIdcSetupKeySpin).Enable(caps.keyFrames);
  Item(kIdcAviConfigure).Enable(caps.configure);
  // keyInterval_ has to be set before UpdateData(false), which writes it to the field. An interval
  // typed but not yet stored is replaced by the state's value here.
  keyInterval_ = state_.keyInterval;
  Item(kIdcSetupSlider).SetPos(AviQualityToSlider(state_.quality));
  ShowQuality();
  UpdateData(false);
}

void CDlgAviSetup::ShowQuality() {
  char text[32];
  // Fifteen digits hide the binary rounding of hundredths: position 29 shows 0.29, where seventeen
  // digits would show 0.28999999999999998. Position 100 shows 1.
  std::snprintf(text, sizeof text, "%.15g", state_.quality);
  Item(kIdcSetupSliderText).SetText(text);
}

void CDlgAviSetup::OnOK() {
  if (!UpdateData(true)) return;
  state_.keyInterval = keyInterval_;
  // Quality is taken from the slider again, so what gets stored is always a whole hundredth, even
  // if the loaded value was finer.
  state_.quality = Item(kIdcSetupSlider).Pos() / 100.0;
  state_.videoItem = Item(kIdcAviVideo).CurSel();
  state_.audioItem = Item(kIdcAviAudio).CurSel();
  state_.formatItem = Item(kIdcAviFormat).CurSel();
  {
    qx::MutexLock lock(app_.settingsMutex);
    // The configuration and the codec state are stored under the same lock because they belong
    // together.
    StoreAviSetup(state_, &app_.config, &app_.codecState);
  }
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::recorder
