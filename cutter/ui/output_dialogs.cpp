/*
 * Puts up the modal dialogs that edit the encode settings, one for each output format, and hooks
 * them to the document's commands. Small row builders return groups of controls, and Join strings
 * them together into each dialog's template. On opening, the shared base sets the ranges and calls
 * Load, which turns the settings into a values struct and shows it. Combo boxes are filled and
 * read by hand, while the other fields pass through DoDataExchange, which UpdateData runs in
 * either direction. Handlers read the fields before they enable or disable controls by them, and
 * OnOK stores the values into the settings only after the fields have been read successfully.
 */
#include "cutter/ui/output_dialogs.h"

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <utility>

#include "cutter/core/command_rules.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "ui/prompt.h"
#include "ui/wait_cursor.h"

namespace qx::cutter {

using qxui::Ctl;

namespace {

using Rows = std::vector<qxui::ControlTemplate>;

constexpr const char* kFont = "MS UI Gothic";

// Keeps the parts in the order given, so the order of the arguments at the call is the order of
// the controls in the template.
Rows Join(std::initializer_list<Rows> parts) {
  Rows all;
  for (const Rows& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The output size and frame rate rows at y (two rows of 16).
Rows FrameRows(int x, int y, int rateId) {
  // The id of the rate field is a parameter because the WMV dialog uses its own. With y = 169, as
  // in the QXV dialog, the size fields sit at 169 and the rate field at 185.
  return {
      {Ctl::CheckBox, kIdcOutSizeOn, "サイズ指定(&X)", x, y + 1, 76, 10},
      {Ctl::Static, -1, "幅(&W)", x + 80, y + 2, 30, 8},
      {Ctl::Edit, kIdcOutWidth, "", x + 112, y, 36, 12, qxui::kCsNumber},
      {Ctl::Spin, kIdcOutWidthSpin, "", x + 148, y, 10, 12, qxui::kCsBuddySpin},
      {Ctl::Static, -1, "高さ(&H)", x + 164, y + 2, 32, 8},
      {Ctl::Edit, kIdcOutHeight, "", x + 198, y, 36, 12, qxui::kCsNumber},
      {Ctl::Spin, kIdcOutHeightSpin, "", x + 234, y, 10, 12, qxui::kCsBuddySpin},
      {Ctl::CheckBox, kIdcOutRateOn, "フレームレート指定(&R)", x, y + 17, 108, 10},
      {Ctl::Edit, rateId, "", x + 112, y + 16, 36, 12},
      {Ctl::Static, -1, "fps", x + 152, y + 18, 20, 8},
  };
}

// The split-parallel row at y.
Rows SplitRows(int x, int y, int splitId) {
  // Only the box's id can be chosen by the caller. The count and its spin have fixed ids, so a
  // dialog can hold this row once.
  return {
      {Ctl::CheckBox, splitId, "分割並列エンコード(&M)", x, y + 1, 108, 10},
      {Ctl::Static, -1, "分割数(&N)", x + 112, y + 2, 44, 8},
      {Ctl::Edit, kIdcOutSplitCount, "", x + 158, y, 30, 12, qxui::kCsNumber},
      {Ctl::Spin, kIdcOutSplitSpin, "", x + 188, y, 10, 12, qxui::kCsBuddySpin},
  };
}

// The volume combo at y.
Rows VolumeRows(int x, int y, int labelWidth) {
  // The combo starts 4 units after the label, so the label width sets the column. In the QXV
  // dialog 15 + 50 + 4 = 69, the same x as its codec combo; in the AVI dialog 15 + 56 + 4 = 75
  // does the same.
  return {
      {Ctl::Static, -1, "音量(&L)", x, y + 2, labelWidth, 8},
      {Ctl::ComboBox, kIdcOutVolume, "", x + labelWidth + 4, y, 80, 100},
  };
}

// Defaults, OK and キャンセル along the bottom of a dialog width cx.
Rows ButtonRows(int cx, int y, const char* defaults) {
  // The buttons are placed from the right edge. For cx = 266, OK covers 152 to 202 and キャンセル 209
  // to 259, which leaves the same margin of 7 as on the left. The defaults caption is passed in
  // because its access key differs between the dialogs.
  return {
      {Ctl::PushButton, kIdcOutDefaults, defaults, 7, y, 112, 14},
      {Ctl::DefPushButton, qxui::kIdOk, "OK", cx - 114, y, 50, 14},
      {Ctl::PushButton, qxui::kIdCancel, "キャンセル", cx - 57, y, 50, 14},
  };
}

// A labelled combo at y.
Rows ComboRow(int x, int y, int labelWidth, const char* label, int id, int width) {
  // Uses the same column rule as VolumeRows, so rows given the same x and label width line up
  // under each other.
  return {
      {Ctl::Static, -1, label, x, y + 2, labelWidth, 8},
      {Ctl::ComboBox, id, "", x + labelWidth + 4, y, width, 100},
  };
}

// The size and frame rate fields, read and written (frame rate 1..maxRate).
void ExchangeFrame(qxui::DataExchange& dx, OutputFrame& f, int rateId, double maxRate) {
  // The limits are applied without regard to the two boxes, so a size or rate that is switched off
  // must still be in range for the exchange to succeed. The highest rate is the caller's: 100 for
  // AVI, 999 for the other dialogs with these rows.
  dx.Check(kIdcOutSizeOn, f.sizeOn);
  dx.Int(kIdcOutWidth, f.width, 16, 9999);
  dx.Int(kIdcOutHeight, f.height, 16, 9999);
  dx.Check(kIdcOutRateOn, f.rateOn);
  dx.Real(rateId, f.frameRate, 1, maxRate);
}

// Works from the values struct and not from the boxes, so the caller must have read the boxes into
// f first. The two boxes themselves are left alone, since they are the way to switch the fields
// back on.
void EnableFrame(qxui::Dialog& d, const OutputFrame& f, int rateId) {
  for (int id : {kIdcOutWidth, kIdcOutWidthSpin, kIdcOutHeight, kIdcOutHeightSpin}) d.Item(id).Enable(f.sizeOn != 0);
  d.Item(rateId).Enable(f.rateOn != 0);
}

// Like EnableFrame, this trusts the value passed in, which must already match the box.
void EnableSplit(qxui::Dialog& d, int splitOn) {
  d.Item(kIdcOutSplitCount).Enable(splitOn != 0);
  d.Item(kIdcOutSplitSpin).Enable(splitOn != 0);
}

void SetFrameSpins(qxui::Dialog& d) {
  d.Item(kIdcOutWidthSpin).SetRange(1, 9999);
  d.Item(kIdcOutHeightSpin).SetRange(1, 9999);
}

// The format list of the WMA switches into the combo, the item selected.
void FillWmaFormats(qxui::Control combo, int vbr, int twoPass, int select) {
  // When no format fits the switches the list stays empty and select is dropped for -1, since
  // there is no entry it could point to.
  std::vector<std::string> texts;
  for (const WmaFormatInfo& f : WmaFormatList(vbr, twoPass)) texts.push_back(WmaDescription(f));
  qxui::FillList(combo, texts, texts.empty() ? -1 : select);
}

// The Windows Media sound group at y (its peak fields' labels given).
Rows WmaSoundRows(int y, const char* peakLabel, const char* windowLabel) {
  // y is the top of the first row, and the group reaches 54 units below it because the window's
  // unit label hangs under its field at y + 46. The two labels are parameters so that their access
  // keys can avoid those of the dialog around them: the WMV dialog already uses 1 and 2 for the
  // video limit and gives 3 and 4 here.
  return {
      {Ctl::CheckBox, kIdcWmaVbr, "可変ビットレート(&E)", 15, y, 96, 10},
      {Ctl::CheckBox, kIdcWmaTwoPass, "2PASSエンコード(&S)", 115, y, 96, 10},
      {Ctl::Static, -1, "フォーマット(&A)", 15, y + 16, 60, 8},
      {Ctl::ComboBox, kIdcWmaFormat, "", 79, y + 14, 188, 100},
      {Ctl::CheckBox, kIdcWmaPeakOn, "制限(&D)", 15, y + 33, 46, 10},
      {Ctl::Static, -1, peakLabel, 63, y + 34, 58, 8},
      {Ctl::Edit, kIdcWmaPeak, "", 123, y + 32, 40, 12, qxui::kCsNumber},
      {Ctl::Static, -1, "kbps", 165, y + 34, 18, 8},
      {Ctl::Static, -1, windowLabel, 185, y + 34, 44, 8},
      {Ctl::Edit, kIdcWmaWindow, "", 231, y + 32, 30, 12, qxui::kCsNumber},
      {Ctl::Static, -1, "ミリ秒", 231, y + 46, 30, 8},
  };
}

// One limit serves both the peak rate and the window: 999999 from the WMV dialog, 99999 from the
// WMA dialog. The format combo is not part of the exchange; OnOK takes its selection.
void ExchangeWmaSound(qxui::DataExchange& dx, WmaSoundValues& v, int peakMax) {
  dx.Check(kIdcWmaVbr, v.vbr);
  dx.Check(kIdcWmaTwoPass, v.twoPass);
  dx.Check(kIdcWmaPeakOn, v.peakOn);
  dx.Int(kIdcWmaPeak, v.peakKbps, 0, peakMax);
  dx.Int(kIdcWmaWindow, v.window, 0, peakMax);
}

// Whether the limit box can be used and whether its fields can be used are separate rules, both
// judged from v, so v must have been read from the controls just before.
void EnableWmaSound(qxui::Dialog& d, const WmaSoundValues& v) {
  d.Item(kIdcWmaPeakOn).Enable(WmaPeakBoxEnabled(v));
  d.Item(kIdcWmaPeak).Enable(WmaPeakFieldsEnabled(v));
  d.Item(kIdcWmaWindow).Enable(WmaPeakFieldsEnabled(v));
}

// A switch clicked: the list for the boxes as they are, its first entry
// selected.
void RebuildWmaFormats(qxui::Dialog& d) {
  // Reads the two boxes straight from the controls, so it doesn't depend on the values struct
  // having been refreshed. The old selection is not carried over, because the same index in the
  // new list may be a different format.
  FillWmaFormats(d.Item(kIdcWmaFormat), d.Item(kIdcWmaVbr).Check(), d.Item(kIdcWmaTwoPass).Check(), 0);
}

}  // namespace

// Only registers the defaults handler. Load is pure virtual at this level and can't be called from
// here, so the first filling waits for OnInitDialog. The settings are held by reference and must
// outlive the dialog.
OutputSettingsDialog::OutputSettingsDialog(const qxui::DialogTemplate& resource, CutterSettings& settings,
                                           void (*setDefaults)(CutterSettings*), qxui::Window* parent)
    : Dialog(resource, parent), s_(settings) {
  // Load rebuilds the values from the settings just overwritten, so edits not yet stored are
  // dropped from the controls as well.
  OnCommand(kIdcOutDefaults, [this, setDefaults] {
    setDefaults(&s_);
    Load();
  });
}

// The ranges come first so that they are in place when Load gives the spins, sliders and fields
// their values.
bool OutputSettingsDialog::OnInitDialog() {
  SetRanges();
  Load();
  return true;
}

// ---- QXV (326) ------------------------------------------------------------------

const qxui::DialogTemplate& CDlgQxvSetup::Template() {
  // Built on the first call and kept for the rest of the program, so the reference returned stays
  // valid for the base class and for later dialogs.
  static const qxui::DialogTemplate t{
      kIddQxvSetup,
      "QXV形式設定",
      kFont,
      9,
      266,
      250,
      0,
      Join({{
                {Ctl::GroupBox, -1, "映像", 7, 7, 252, 64},
                {Ctl::Static, -1, "圧縮(&Q)", 15, 22, 50, 8},
                {Ctl::ComboBox, kIdcQxvCodec, "", 69, 20, 110, 100},
                {Ctl::CheckBox, kIdcQxvHigh, "高圧縮エンコード(&A)", 69, 36, 120, 10},
                {Ctl::Static, -1, "キー周期(&K)", 15, 54, 50, 8},
                {Ctl::Edit, kIdcQxvKey, "", 69, 52, 36, 12, qxui::kCsNumber},
                {Ctl::Spin, kIdcQxvKeySpin, "", 105, 52, 10, 12, qxui::kCsBuddySpin},
                {Ctl::Static, -1, "画質(&P)", 125, 54, 36, 8},
                {Ctl::Edit, kIdcQxvQuality, "", 163, 52, 30, 12, qxui::kCsNumber},
                {Ctl::Spin, kIdcQxvQualitySpin, "", 193, 52, 10, 12, qxui::kCsBuddySpin},
                {Ctl::GroupBox, -1, "音声", 7, 76, 252, 76},
            },
            ComboRow(15, 90, 50, "周波数(&F)", kIdcOutRate, 80),
            ComboRow(15, 105, 50, "CH数(&C)", kIdcOutChannels, 80),
            ComboRow(15, 120, 50, "ビット数(&B)", kIdcOutBits, 80),
            VolumeRows(15, 135, 50),
            {{Ctl::GroupBox, -1, "出力", 7, 157, 252, 70}},
            FrameRows(13, 169, kIdcOutFrameRate),
            SplitRows(13, 199, kIdcOutSplitOn),
            {{Ctl::CheckBox, kIdcQxvParallel, "高並列エンコード(&E)", 13, 213, 120, 10}},
            ButtonRows(266, 231, "デフォルト設定に戻す(&D)")})};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgQxvSetup::Template);

CDlgQxvSetup::CDlgQxvSetup(CutterSettings& settings, qxui::Window* parent)
    : OutputSettingsDialog(Template(), settings, SetQxvSetupDefaults, parent) {
  // A codec brings its own values with it: the rule changes v_, the exchange shows the result, and
  // the enabling follows because the quality field depends on the codec. No selection counts as
  // the first item.
  OnNotify(kIdcQxvCodec, qxui::kNotifySelChange, [this] {
    const int item = Item(kIdcQxvCodec).CurSel();
    ApplyQxvCodecChange(item < 0 ? 0 : item, &v_);
    UpdateData(false);
    ApplyEnabling();
  });
  // The high compression and parallel boxes enable nothing, but reading them here keeps v_ in step
  // with the screen. The codec handler writes v_ back to the controls and would otherwise undo a
  // click on them. If a field can't be read, the enabling stays as it was.
  for (int id : {kIdcOutSizeOn, kIdcOutRateOn, kIdcOutSplitOn, kIdcQxvHigh, kIdcQxvParallel})
    OnCommand(id, [this] {
      if (UpdateData(true)) ApplyEnabling();
    });
}

// Runs for both directions, filling the controls or reading them. The combos are missing on
// purpose: Load sets their selections and OnOK fetches them.
void CDlgQxvSetup::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcQxvHigh, v_.highCompression);
  dx.Int(kIdcQxvKey, v_.keyInterval, 1, 9999);
  dx.Int(kIdcQxvQuality, v_.quality, 0, 100);
  ExchangeFrame(dx, v_.frame, kIdcOutFrameRate, 999);
  dx.Check(kIdcOutSplitOn, v_.splitOn);
  dx.Int(kIdcOutSplitCount, v_.splitCount, 2, 8);
  dx.Check(kIdcQxvParallel, v_.highlyParallel);
}

// These spin limits repeat those in DoDataExchange for the key interval, the quality and the split
// count; change them together.
void CDlgQxvSetup::SetRanges() {
  Item(kIdcQxvKeySpin).SetRange(1, 9999);
  Item(kIdcQxvQualitySpin).SetRange(0, 100);
  SetFrameSpins(*this);
  Item(kIdcOutSplitSpin).SetRange(2, 8);
}

// The codec list must be filled before ApplyEnabling, which asks that combo for its selection, and
// v_ must be loaded before anything is shown from it.
void CDlgQxvSetup::Load() {
  v_ = LoadQxvSetup(s_);
  qxui::FillList(Item(kIdcQxvCodec), kQxvCodecItems, v_.codecItem);
  qxui::FillList(Item(kIdcOutRate), kSampleRateItems, v_.rateItem);
  qxui::FillList(Item(kIdcOutChannels), kChannelItems, v_.channelsItem);
  qxui::FillList(Item(kIdcOutBits), kQxvBitsItems, v_.bitsItem);
  qxui::FillList(Item(kIdcOutVolume), kVolumeItems, v_.volumeItem);
  UpdateData(false);
  ApplyEnabling();
}

// Mixes two sources: the quality rule looks at the codec combo as it stands, while the frame and
// split fields follow v_. Callers therefore bring v_ up to date first.
void CDlgQxvSetup::ApplyEnabling() {
  const bool quality = QxvQualityEnabled(Item(kIdcQxvCodec).CurSel());
  Item(kIdcQxvQuality).Enable(quality);
  Item(kIdcQxvQualitySpin).Enable(quality);
  EnableFrame(*this, v_.frame, kIdcOutFrameRate);
  EnableSplit(*this, v_.splitOn);
}

void CDlgQxvSetup::OnOK() {
  // A field that fails its check ends the method here, with the dialog still open and the settings
  // untouched.
  if (!UpdateData(true)) return;
  v_.codecItem = Item(kIdcQxvCodec).CurSel();
  v_.rateItem = Item(kIdcOutRate).CurSel();
  v_.channelsItem = Item(kIdcOutChannels).CurSel();
  v_.bitsItem = Item(kIdcOutBits).CurSel();
  v_.volumeItem = Item(kIdcOutVolume).CurSel();
  StoreQxvSetup(v_, &s_);
  EndDialog(qxui::kIdOk);
}

// ---- AVI (313) ------------------------------------------------------------------

const qxui::DialogTemplate& CDlgSelDSCodec::Template() {
  static const qxui::DialogTemplate t{kIddAviSetup,
                                      "AVI形式設定",
                                      kFont,
                                      9,
                                      266,
                                      236,
                                      0,
                                      Join({{
                                                {Ctl::GroupBox, -1, "ビデオ", 7, 7, 252, 66},
                                                {Ctl::Static, -1, "コーデック(&V)", 15, 22, 56, 8},
                                                {Ctl::ComboBox, kIdcAviVideo, "", 75, 20, 130, 100},
                                                {Ctl::PushButton, kIdcAviConfigure, "設定(&S)", 209, 19, 42, 14},
                                                {Ctl::Static, -1, "圧縮品質(&Q)", 15, 39, 56, 8},
                                                {Ctl::Slider, kIdcAviQuality, "", 75, 36, 130, 15},
                                                {Ctl::Static, kIdcAviQualityText, "", 209, 39, 42, 8},
                                                {Ctl::Static, -1, "キー周期(&K)", 15, 56, 56, 8},
                                                {Ctl::Edit, kIdcAviKey, "", 75, 54, 36, 12, qxui::kCsNumber},
                                                {Ctl::Spin, kIdcAviKeySpin, "", 111, 54, 10, 12, qxui::kCsBuddySpin},
                                                {Ctl::GroupBox, -1, "オーディオ", 7, 78, 252, 64},
                                            },
                                            ComboRow(15, 91, 56, "コーデック(&A)", kIdcAviAudio, 176),
                                            ComboRow(15, 107, 56, "音質(&T)", kIdcAviFormat, 176),
                                            VolumeRows(15, 123, 56),
                                            {{Ctl::GroupBox, -1, "出力", 7, 147, 252, 64}},
                                            FrameRows(13, 159, kIdcOutFrameRate),
                                            SplitRows(13, 191, kIdcOutSplitOn),
                                            ButtonRows(266, 217, "デフォルト設定に戻す(&D)")})};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgSelDSCodec::Template);

// The hidden list is kept as a member because Load needs it again each time the defaults button
// reloads the dialog; the test path is needed only on OK.
CDlgSelDSCodec::CDlgSelDSCodec(CutterSettings& settings, std::vector<std::string> hidden, std::string testPath,
                               qxui::Window* parent)
    : OutputSettingsDialog(Template(), settings, SetAviSetupDefaults, parent),
      hidden_(std::move(hidden)),
      testPath_(std::move(testPath)) {
  // ShowCapabilities ends by writing the exchanged fields from v_, so what has been typed is read
  // into v_ before the codec is switched.
  OnNotify(kIdcAviVideo, qxui::kNotifySelChange, [this] {
    UpdateData(true);
    SelectAviVideo(&v_.choice, Item(kIdcAviVideo).CurSel());
    ShowCapabilities();
  });
  // A new audio codec affects only the format list, so the other fields need no exchange. The list
  // is disabled when the codec offers no formats.
  OnNotify(kIdcAviAudio, qxui::kNotifySelChange, [this] {
    SelectAviAudio(&v_.choice, Item(kIdcAviAudio).CurSel());
    qxui::FillList(Item(kIdcAviFormat), v_.choice.formatTexts, v_.choice.formatItem);
    Item(kIdcAviFormat).Enable(!v_.choice.formats.empty());
  });
  // The exchange also reads the quality back from its text, which still shows the value before the
  // move. The slider's position must therefore be put into v_ after the read and before the write:
  // at position 75 it becomes 0.75 and the text then shows it.
  OnNotify(kIdcAviQuality, qxui::kNotifyScroll, [this] {
    if (!UpdateData(true)) return;
    v_.choice.quality = Item(kIdcAviQuality).Pos() * 0.01;
    UpdateData(false);
  });
  // No compressor here has a configuration dialog of its own: the button
  // stays disabled and does nothing.
  OnCommand(kIdcAviConfigure, [] {});
  for (int id : {kIdcOutSizeOn, kIdcOutRateOn, kIdcOutSplitOn})
    OnCommand(id, [this] {
      if (UpdateData(true)) ApplyEnabling();
    });
}

// The frame rate stops at 100 here, where the other dialogs allow 999.
void CDlgSelDSCodec::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcAviKey, v_.choice.keyInterval, 1, 9999);
  ExchangeFrame(dx, v_.frame, kIdcOutFrameRate, 100);
  dx.Check(kIdcOutSplitOn, v_.splitOn);
  dx.Int(kIdcOutSplitCount, v_.splitCount, 2, 8);
  // A static text takes part in the exchange as a number, so reading the dialog sets the quality
  // from what the text shows. Code that wants the slider's position has to assign it after
  // UpdateData(true).
  dx.Real(kIdcAviQualityText, v_.choice.quality, 0, 1);
}

// The slider counts in hundredths of the quality 0 to 1, so a page step of 10 moves it by 0.1.
void CDlgSelDSCodec::SetRanges() {
  Item(kIdcAviQuality).SetRange(0, 100);
  Item(kIdcAviQuality).SetPageSize(10);
  Item(kIdcAviKeySpin).SetRange(1, 9999);
  SetFrameSpins(*this);
  Item(kIdcOutSplitSpin).SetRange(2, 8);
}

// There is no UpdateData(false) of its own here, because ShowCapabilities ends with one and so
// fills the number fields too. An empty audio list gets no selection.
void CDlgSelDSCodec::Load() {
  v_ = LoadAviSetup(s_, hidden_);
  const AviChoice& c = v_.choice;
  qxui::FillList(Item(kIdcAviVideo), c.video, c.videoItem);
  qxui::FillList(Item(kIdcAviAudio), c.audio, c.audio.empty() ? -1 : c.audioItem);
  qxui::FillList(Item(kIdcAviFormat), c.formatTexts, c.formatItem);
  Item(kIdcAviFormat).Enable(!c.formats.empty());
  qxui::FillList(Item(kIdcOutVolume), kVolumeItems, v_.volumeItem);
  ShowCapabilities();
  ApplyEnabling();
}

// Expects v_.choice to describe the selected compressor already, through LoadAviSetup or
// SelectAviVideo. When no compressor is chosen, the quality and key fields keep whatever state
// they had, but the slider and the exchanged fields are still refreshed.
void CDlgSelDSCodec::ShowCapabilities() {
  const AviVideoCapabilities& caps = v_.choice.caps;
  // "無圧縮" changes nothing.
  if (!IsNoVideoCompressor(AviChoiceText(v_.choice.video, v_.choice.videoItem).c_str())) {
    Item(kIdcAviQuality).Enable(caps.quality);
    Item(kIdcAviQualityText).Enable(caps.quality);
    Item(kIdcAviKey).Enable(caps.keyFrames);
    Item(kIdcAviKeySpin).Enable(caps.keyFrames);
  }
  Item(kIdcAviConfigure).Enable(caps.configure);
  Item(kIdcAviQuality).SetPos(AviQualityToSlider(v_.choice.quality));
  UpdateData(false);
}

// Covers only what the check boxes govern; the fields that depend on the compressor belong to
// ShowCapabilities.
void CDlgSelDSCodec::ApplyEnabling() {
  EnableFrame(*this, v_.frame, kIdcOutFrameRate);
  EnableSplit(*this, v_.splitOn);
}

void CDlgSelDSCodec::OnOK() {
  if (!UpdateData(true)) return;
  // The slider has the last word on the quality, so this comes after the read, which has just set
  // it from the text.
  v_.choice.quality = Item(kIdcAviQuality).Pos() * 0.01;
  v_.choice.videoItem = Item(kIdcAviVideo).CurSel();
  v_.choice.audioItem = Item(kIdcAviAudio).CurSel();
  v_.choice.formatItem = Item(kIdcAviFormat).CurSel();
  v_.volumeItem = Item(kIdcOutVolume).CurSel();
  // Must come before the test below, which takes the compressor from the settings and not from v_.
  StoreAviSetup(v_, &s_);
  // The stored compressor is tried on a throw-away file; a failure only
  // informs, the settings stay.
  {
    qxui::WaitCursor wait;
    if (!TestAviVideoCompressor(s_.config.aviVideoCompressor, testPath_, testWidth, testHeight))
      qxui::MessageBox(kCodecTestFailedText, qxui::kMbOk | qxui::kMbIconWarning);
  }
  EndDialog(qxui::kIdOk);
}

// ---- WMV (333) ------------------------------------------------------------------

const qxui::DialogTemplate& CDlgWmvEnc::Template() {
  // Control numbers are unique only within one dialog. Here 1022 is the video limit box and 1023
  // the sound limit box, numbers that mean the split box and high compression in the QXV dialog.
  // That is why the split row gets its own id, 1024.
  static const qxui::DialogTemplate t{
      kIddWmvSetup,
      "WMV形式設定",
      kFont,
      9,
      282,
      300,
      0,
      Join({{
                {Ctl::GroupBox, -1, "映像", 7, 7, 268, 104},
                {Ctl::Static, -1, "方式(&T)", 15, 21, 60, 8},
                {Ctl::ComboBox, kIdcWmvMethod, "", 79, 19, 130, 100},
                {Ctl::Static, -1, "キーフレーム(&K)", 15, 37, 60, 8},
                {Ctl::Edit, kIdcWmvKey, "", 79, 35, 40, 12, qxui::kCsNumber},
                {Ctl::Spin, kIdcWmvKeySpin, "", 119, 35, 10, 12, qxui::kCsBuddySpin},
                {Ctl::Static, -1, "ミリ秒毎", 133, 37, 40, 8},
                {Ctl::Static, -1, "品質(&Q)", 15, 53, 60, 8},
                {Ctl::Slider, kIdcWmvQuality, "", 79, 50, 130, 15},
                {Ctl::Static, kIdcWmvQualityText, "", 213, 53, 24, 8},
                {Ctl::Static, -1, "ビットレート(&B)", 15, 70, 60, 8},
                {Ctl::Edit, kIdcWmvBitRate, "", 79, 68, 44, 12, qxui::kCsNumber},
                {Ctl::Static, -1, "kbps", 127, 70, 20, 8},
                {Ctl::CheckBox, kIdcWmvPeakOn, "制限(&C)", 15, 87, 46, 10},
                {Ctl::Static, -1, "ビットレート(&1)", 63, 88, 58, 8},
                {Ctl::Edit, kIdcWmvPeak, "", 123, 86, 40, 12, qxui::kCsNumber},
                {Ctl::Static, -1, "kbps", 165, 88, 18, 8},
                {Ctl::Static, -1, "ウインドウ(&2)", 185, 88, 44, 8},
                {Ctl::Edit, kIdcWmvWindow, "", 231, 86, 30, 12, qxui::kCsNumber},
                {Ctl::Static, -1, "ミリ秒", 231, 100, 30, 8},
                {Ctl::GroupBox, -1, "音声", 7, 116, 268, 82},
            },
            WmaSoundRows(129, "ビットレート(&3)", "ウインドウ(&4)"),
            VolumeRows(15, 180, 60),
            {{Ctl::GroupBox, -1, "出力", 7, 203, 268, 74}},
            FrameRows(13, 215, kIdcWmvFrameRate),
            SplitRows(13, 247, kIdcWmvSplitOn),
            {{Ctl::CheckBox, kIdcWmvCompatible, "互換性重視の無劣化切り出し(&O)", 13, 263, 140, 10},
             {Ctl::CheckBox, kIdcWmvAdvanced, "Advanced Profileを使用(&P)", 157, 263, 114, 10}},
            ButtonRows(282, 281, "デフォルト設定に戻す(&F)")})};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgWmvEnc::Template);

CDlgWmvEnc::CDlgWmvEnc(CutterSettings& settings, qxui::Window* parent)
    : OutputSettingsDialog(Template(), settings, SetWmvSetupDefaults, parent) {
  // Moving the slider changes only the number beside it; the position reaches v_ at the next
  // exchange.
  OnNotify(kIdcWmvQuality, qxui::kNotifyScroll,
           [this] { Item(kIdcWmvQualityText).SetText(std::to_string(Item(kIdcWmvQuality).Pos())); });
  OnNotify(kIdcWmvMethod, qxui::kNotifySelChange, [this] { ReadAndEnable(); });
  // The Advanced Profile box has no handler because nothing is enabled by it; its state is picked
  // up by the next read.
  for (int id : {kIdcOutSizeOn, kIdcOutRateOn, kIdcWmvPeakOn, kIdcWmaPeakOn, kIdcWmvCompatible, kIdcWmvSplitOn})
    OnCommand(id, [this] { ReadAndEnable(); });
  // The list is rebuilt first and from the boxes themselves, so it matches them even if
  // ReadAndEnable stops at a field that fails its check.
  for (int id : {kIdcWmaVbr, kIdcWmaTwoPass})
    OnCommand(id, [this] {
      RebuildWmaFormats(*this);
      ReadAndEnable();
    });
}

void CDlgWmvEnc::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcWmvKey, v_.keyInterval, 1, 99999);
  // The slider is exchanged without limits; its bounds are the 1 to 100 given in SetRanges.
  dx.SliderPos(kIdcWmvQuality, v_.quality);
  dx.Int(kIdcWmvBitRate, v_.bitRateKbps, 1, 999999);
  dx.Check(kIdcWmvPeakOn, v_.peakOn);
  dx.Int(kIdcWmvPeak, v_.peakKbps, 0, 999999);
  dx.Int(kIdcWmvWindow, v_.window, 0, 999999);
  ExchangeWmaSound(dx, v_.sound, 999999);
  ExchangeFrame(dx, v_.frame, kIdcWmvFrameRate, 999);
  dx.Check(kIdcWmvSplitOn, v_.splitOn);
  dx.Int(kIdcOutSplitCount, v_.splitCount, 2, 8);
  dx.Check(kIdcWmvCompatible, v_.compatibleCut);
  dx.Check(kIdcWmvAdvanced, v_.advanced);
}

void CDlgWmvEnc::SetRanges() {
  Item(kIdcWmvKeySpin).SetRange(1, 99999);
  Item(kIdcWmvQuality).SetRange(1, 100);
  SetFrameSpins(*this);
  Item(kIdcOutSplitSpin).SetRange(2, 8);
}

// ReadAndEnable reads everything back from the controls, so it has to come last. Called earlier,
// it would overwrite the loaded values with those of controls not yet filled. The quality text is
// outside the exchange and is set from the slider once that has its position.
void CDlgWmvEnc::Load() {
  v_ = LoadWmvSetup(s_);
  qxui::FillList(Item(kIdcWmvMethod), kWmvMethodItems, v_.method);
  qxui::FillList(Item(kIdcOutVolume), kVolumeItems, v_.volumeItem);
  UpdateData(false);
  Item(kIdcWmvQualityText).SetText(std::to_string(Item(kIdcWmvQuality).Pos()));
  FillWmaFormats(Item(kIdcWmaFormat), v_.sound.vbr, v_.sound.twoPass, v_.sound.formatItem);
  ReadAndEnable();
}

// Leaves the enabling as it is when a field fails its check. Unlike the other combos, the method
// is fetched here and not only on OK, because WmvEnablingOf judges by it.
void CDlgWmvEnc::ReadAndEnable() {
  if (!UpdateData(true)) return;
  v_.method = Item(kIdcWmvMethod).CurSel();
  const WmvEnabling e = WmvEnablingOf(v_);
  Item(kIdcWmvQuality).Enable(e.quality);
  Item(kIdcWmvQualityText).Enable(e.quality);
  Item(kIdcWmvBitRate).Enable(e.bitRate);
  Item(kIdcWmvPeakOn).Enable(e.peakBox);
  Item(kIdcWmvPeak).Enable(e.peakFields);
  Item(kIdcWmvWindow).Enable(e.peakFields);
  EnableWmaSound(*this, v_.sound);
  EnableFrame(*this, v_.frame, kIdcWmvFrameRate);
  EnableSplit(*this, v_.splitOn);
}

// The method is fetched again along with the sound format and the volume, so the stored values
// follow the combos as they stand at OK.
void CDlgWmvEnc::OnOK() {
  if (!UpdateData(true)) return;
  v_.method = Item(kIdcWmvMethod).CurSel();
  v_.sound.formatItem = Item(kIdcWmaFormat).CurSel();
  v_.volumeItem = Item(kIdcOutVolume).CurSel();
  StoreWmvSetup(v_, &s_);
  EndDialog(qxui::kIdOk);
}

// ---- WMA (335) ------------------------------------------------------------------

const qxui::DialogTemplate& CDlgWmaEnc::Template() {
  // The sound group starts at 9 and ends at 9 + 54 = 63, which leaves the volume row at 74 clear
  // of it.
  static const qxui::DialogTemplate t{kIddWmaSetup,
                                      "WMA形式設定",
                                      kFont,
                                      9,
                                      282,
                                      118,
                                      0,
                                      Join({WmaSoundRows(9, "ビットレート(&1)", "ウインドウ(&2)"),
                                            VolumeRows(15, 74, 60), ButtonRows(282, 98, "デフォルト設定に戻す(&F)")})};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgWmaEnc::Template);

CDlgWmaEnc::CDlgWmaEnc(CutterSettings& settings, qxui::Window* parent)
    : OutputSettingsDialog(Template(), settings, SetWmaSetupDefaults, parent) {
  OnCommand(kIdcWmaPeakOn, [this] { ReadAndEnable(); });
  for (int id : {kIdcWmaVbr, kIdcWmaTwoPass})
    OnCommand(id, [this] {
      RebuildWmaFormats(*this);
      ReadAndEnable();
    });
}

void CDlgWmaEnc::DoDataExchange(qxui::DataExchange& dx) {
  // This dialog has no spins or sliders, so it keeps the base's empty SetRanges, and the limit
  // given here is the only bound on its two numbers.
  ExchangeWmaSound(dx, v_.sound, 99999);
}

// The exchange must fill the boxes before ReadAndEnable reads them back; in the other order the
// loaded switches would be lost.
void CDlgWmaEnc::Load() {
  v_ = LoadWmaSetup(s_);
  qxui::FillList(Item(kIdcOutVolume), kVolumeItems, v_.volumeItem);
  UpdateData(false);
  FillWmaFormats(Item(kIdcWmaFormat), v_.sound.vbr, v_.sound.twoPass, v_.sound.formatItem);
  ReadAndEnable();
}

// Needs no combo selection, since the limit rules take only the sound values that the exchange has
// read.
void CDlgWmaEnc::ReadAndEnable() {
  if (!UpdateData(true)) return;
  EnableWmaSound(*this, v_.sound);
}

// The format index refers to the list built for the current switches. The handlers rebuild that
// list on each click of a switch, so index and boxes belong together here.
void CDlgWmaEnc::OnOK() {
  if (!UpdateData(true)) return;
  v_.sound.formatItem = Item(kIdcWmaFormat).CurSel();
  v_.volumeItem = Item(kIdcOutVolume).CurSel();
  StoreWmaSetup(v_, &s_);
  EndDialog(qxui::kIdOk);
}

// ---- WAV (336) and M4A (343) ----------------------------------------------------

namespace {

// The three sound combos and the volume, with the buttons below.
qxui::DialogTemplate SoundTemplate(int id, const char* caption, const char* bitsLabel) {
  // The third combo keeps the id kIdcOutBits whatever it lists, and only its label changes: bits
  // for WAV, bit rate for M4A. That lets one Load and one OnOK serve both dialogs.
  return qxui::DialogTemplate{
      id,
      caption,
      kFont,
      9,
      238,
      92,
      0,
      Join({ComboRow(11, 9, 60, "周波数(&F)", kIdcOutRate, 80), ComboRow(11, 25, 60, "CH数(&C)", kIdcOutChannels, 80),
            ComboRow(11, 41, 60, bitsLabel, kIdcOutBits, 80), VolumeRows(11, 57, 60),
            ButtonRows(238, 73, "デフォルト設定に戻す(&D)")})};
}

}  // namespace

// The format is kept by reference, so it must outlive the dialog; the two used below live as long
// as the program. The base is built before format_ is set, hence the defaults function is taken
// from the parameter.
SoundSetupDialog::SoundSetupDialog(const qxui::DialogTemplate& resource, CutterSettings& settings, const Format& format,
                                   qxui::Window* parent)
    : OutputSettingsDialog(resource, settings, format.setDefaults, parent), format_(format) {}

// The dialog consists of combos only, so it has no exchange, no enabling and no values kept
// between Load and OnOK; the selections on the screen are the whole state.
void SoundSetupDialog::Load() {
  const SoundSetupValues v = format_.load(s_);
  qxui::FillList(Item(kIdcOutRate), format_.rateItems, v.rateItem);
  qxui::FillList(Item(kIdcOutChannels), kChannelItems, v.channelsItem);
  qxui::FillList(Item(kIdcOutBits), format_.bitsItems, v.bitsItem);
  qxui::FillList(Item(kIdcOutVolume), kVolumeItems, v.volumeItem);
}

void SoundSetupDialog::OnOK() {
  // The values are given by position, in the order rate, channels, bits, volume. With no typed
  // field there is nothing to check, so OK always stores and closes.
  format_.store(SoundSetupValues{Item(kIdcOutRate).CurSel(), Item(kIdcOutChannels).CurSel(), Item(kIdcOutBits).CurSel(),
                                 Item(kIdcOutVolume).CurSel()},
                &s_);
  EndDialog(qxui::kIdOk);
}

namespace {

// The item tables differ in length and so in type; copying them into vectors lets one Format
// struct hold any of them.
template <size_t N>
std::vector<std::string> ItemList(const char* const (&items)[N]) {
  return std::vector<std::string>(std::begin(items), std::end(items));
}

// The load and store functions speak in indexes into these lists, so the functions and lists in
// one entry must belong to the same format.
const SoundSetupDialog::Format kWav{SetWavSetupDefaults, LoadWavSetup, StoreWavSetup, ItemList(kSampleRateItems),
                                    ItemList(kWavBitsItems)};
// The second list holds AAC bit rates here, shown in the combo that lists bits for WAV.
const SoundSetupDialog::Format kM4a{SetM4aSetupDefaults, LoadM4aSetup, StoreM4aSetup, ItemList(kAacRateItems),
                                    ItemList(kAacBitRateItems)};

}  // namespace

const qxui::DialogTemplate& CDlgWavEnc::Template() {
  // SoundTemplate returns by value, so the static copy is what gives the returned reference
  // something lasting to point to.
  static const qxui::DialogTemplate t = SoundTemplate(kIddWavSetup, "WAV形式設定", "ビット数(&B)");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgWavEnc::Template);

CDlgWavEnc::CDlgWavEnc(CutterSettings& settings, qxui::Window* parent)
    : SoundSetupDialog(Template(), settings, kWav, parent) {}

const qxui::DialogTemplate& CDlgM4a::Template() {
  static const qxui::DialogTemplate t = SoundTemplate(kIddM4aSetup, "M4A形式設定", "ビットレート(&B)");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgM4a::Template);

CDlgM4a::CDlgM4a(CutterSettings& settings, qxui::Window* parent)
    : SoundSetupDialog(Template(), settings, kM4a, parent) {}

// ---- MP4 (345) ------------------------------------------------------------------

const qxui::DialogTemplate& CDlgMP4::Template() {
  // The hardware box has the number 1039, which is also the split count's. SplitRows therefore
  // can't be added to this dialog without giving one of them a new id.
  static const qxui::DialogTemplate t{
      kIddMp4Setup,
      "MP4形式設定",
      kFont,
      9,
      266,
      218,
      0,
      Join({{
                {Ctl::GroupBox, -1, "映像", 7, 7, 252, 58},
                {Ctl::Static, -1, "プロファイル(&O)", 15, 21, 60, 8},
                {Ctl::ComboBox, kIdcMp4Profile, "", 79, 19, 80, 100},
                {Ctl::Static, -1, "画質(&P)", 15, 37, 60, 8},
                {Ctl::Edit, kIdcMp4Quality, "", 79, 35, 36, 12, qxui::kCsNumber},
                {Ctl::Spin, kIdcMp4QualitySpin, "", 115, 35, 10, 12, qxui::kCsBuddySpin},
                {Ctl::CheckBox, kIdcMp4Hardware, "HWエンコードを許可(&D)", 15, 51, 140, 10},
                {Ctl::GroupBox, -1, "音声", 7, 70, 252, 74},
            },
            ComboRow(15, 83, 60, "周波数(&F)", kIdcOutRate, 80),
            ComboRow(15, 98, 60, "CH数(&C)", kIdcOutChannels, 80),
            ComboRow(15, 113, 60, "ビットレート(&B)", kIdcOutBits, 80),
            VolumeRows(15, 128, 60),
            {{Ctl::GroupBox, -1, "出力", 7, 148, 252, 44}},
            FrameRows(13, 160, kIdcOutFrameRate),
            ButtonRows(266, 198, "デフォルト設定に戻す(&E)")})};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMP4::Template);

CDlgMP4::CDlgMP4(CutterSettings& settings, qxui::Window* parent)
    : OutputSettingsDialog(Template(), settings, SetMp4SetupDefaults, parent) {
  // Only the size and rate boxes govern other fields. The hardware box needs no handler and is
  // read with the rest.
  for (int id : {kIdcOutSizeOn, kIdcOutRateOn})
    OnCommand(id, [this] {
      if (UpdateData(true)) ApplyEnabling();
    });
}

void CDlgMP4::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcMp4Quality, v_.quality, 0, 100);
  dx.Check(kIdcMp4Hardware, v_.hardware);
  ExchangeFrame(dx, v_.frame, kIdcOutFrameRate, 999);
}

void CDlgMP4::SetRanges() {
  Item(kIdcMp4QualitySpin).SetRange(0, 100);
  SetFrameSpins(*this);
}

void CDlgMP4::Load() {
  v_ = LoadMp4Setup(s_);
  // Every system here has the High profile and may let the encoder choose
  // hardware: the whole list and the box are shown.
  qxui::FillList(Item(kIdcMp4Profile), kMp4ProfileItems, v_.profile);
  qxui::FillList(Item(kIdcOutRate), kAacRateItems, v_.rateItem);
  qxui::FillList(Item(kIdcOutChannels), kChannelItems, v_.channelsItem);
  qxui::FillList(Item(kIdcOutBits), kAacBitRateItems, v_.bitRateItem);
  qxui::FillList(Item(kIdcOutVolume), kVolumeItems, v_.volumeItem);
  UpdateData(false);
  // The values just shown are read back through the same checks as typed ones, and the frame
  // fields are enabled by them only if that succeeds.
  if (UpdateData(true)) ApplyEnabling();
}

void CDlgMP4::ApplyEnabling() {
  EnableFrame(*this, v_.frame, kIdcOutFrameRate);
}

// As in the other dialogs, the combos are outside the exchange and are collected by hand once the
// number fields have passed.
void CDlgMP4::OnOK() {
  if (!UpdateData(true)) return;
  v_.profile = Item(kIdcMp4Profile).CurSel();
  v_.rateItem = Item(kIdcOutRate).CurSel();
  v_.channelsItem = Item(kIdcOutChannels).CurSel();
  v_.bitRateItem = Item(kIdcOutBits).CurSel();
  v_.volumeItem = Item(kIdcOutVolume).CurSel();
  StoreMp4Setup(v_, &s_);
  EndDialog(qxui::kIdOk);
}

// ---- the commands ---------------------------------------------------------------

void RegisterOutputCommands(CQXVEditDoc& doc) {
  // The handlers outlive this call, so they capture the document's pointer and their own copy of
  // run, and nothing local by reference. The document must stay alive as long as they can be
  // called.
  CQXVEditDoc* d = &doc;
  auto on = [d](int id, std::function<void(CQXVEditApp&, CQXVEditView&)> run) {
    // The application and the view are looked up when the command runs, not when it is registered,
    // and without either of them nothing happens. The job test is made here as well, so it holds
    // however the menu item looks at that moment.
    d->OnCommand(id, [d, run] {
      CQXVEditApp* app = TheCutterApp();
      CQXVEditView* v = d->View();
      if (app && v && !CommandStateOf(*d).jobRunning) run(*app, *v);
    });
    // Only the enabled part of the look is used, and an id for which DocumentCommandLook returns
    // false is left as it is.
    d->OnUpdate(id, [d](qxui::CmdUI& ui) {
      CommandLook look;
      if (DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) ui.Enable(look.enabled);
    });
  };
  // The dialog is a temporary that lives until DoModal returns. It works on the application's
  // settings directly, so its result needs no copying back.
  on(kCmdQxvSettings, [](CQXVEditApp& a, CQXVEditView& v) { CDlgQxvSetup(a.settings, &v).DoModal(); });
  on(kCmdAviSettings, [](CQXVEditApp& a, CQXVEditView& v) {
    // This one needs a name, because the size of the test picture has to be set before DoModal;
    // otherwise OK would test with the default 320 x 240.
    CDlgSelDSCodec dlg(a.settings, a.hiddenCodecs, a.settings.config.codecTestPath, &v);
    dlg.testWidth = a.codecTestWidth;
    dlg.testHeight = a.codecTestHeight;
    dlg.DoModal();
  });
  on(kCmdWmvSettings, [](CQXVEditApp& a, CQXVEditView& v) { CDlgWmvEnc(a.settings, &v).DoModal(); });
  on(kCmdWmaSettings, [](CQXVEditApp& a, CQXVEditView& v) { CDlgWmaEnc(a.settings, &v).DoModal(); });
  on(kCmdWavSettings, [](CQXVEditApp& a, CQXVEditView& v) { CDlgWavEnc(a.settings, &v).DoModal(); });
  on(kCmdM4aSettings, [](CQXVEditApp& a, CQXVEditView& v) { CDlgM4a(a.settings, &v).DoModal(); });
  on(kCmdMp4Settings, [](CQXVEditApp& a, CQXVEditView& v) { CDlgMP4(a.settings, &v).DoModal(); });
}

}  // namespace qx::cutter
