/*
 * Builds the six adjustment dialogs and moves values between their controls and the settings, in
 * two styles. The video, noise and equaliser dialogs write each change straight into the settings
 * and then call ShowValues, which sets the controls again from there, so the settings are the one
 * source of what is shown. The aspect and audio offset dialogs edit private copies and store them
 * in OnOK once the fields have passed their range checks. The trimming dialog holds its rectangle
 * in its own members, which the caller fills before and reads after, and redraws an overlay window
 * over the video as they change.
 */
#include "cutter/ui/adjust_dialogs.h"

#include <string>

#include "cutter/ui/cutter_view.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

using qxui::Ctl;

std::string Number(int v) {
  return std::to_string(v);
}

std::string Decibels(int gain) {
  return std::to_string(gain) + "dB";
}

// The video dialog's rows in the order they are shown, by Adjustment.
constexpr Adjustment kVideoRows[kAdjustmentCount] = {kBrightness, kContrast, kSaturation, kTemperature, kHue};
// Indexed by row, unlike the control ids, which are built from the Adjustment value; a change of
// row order must move both this table and kVideoRows.
constexpr const char* kVideoLabels[kAdjustmentCount] = {"明るさ(&1)", "コントラスト(&2)", "彩度(&3)", "色温度(&4)",
                                                        "色相(&5)"};

qxui::DialogTemplate MakeFilterTemplate() {
  qxui::DialogTemplate t{332, "映像調整", "MS UI Gothic", 9, 266, 128, 0, {}};
  for (int row = 0; row < kAdjustmentCount; ++row) {
    const int a = kVideoRows[row];
    // Rows are 18 units apart: the fifth starts at 8 + 4 * 18 = 80 and its slider ends at 95,
    // clear of the buttons at 107.
    const int y = 8 + row * 18;
    t.controls.push_back({Ctl::CheckBox, kIdcAdjustCheck + a, kVideoLabels[row], 7, y + 2, 70, 10});
    t.controls.push_back({Ctl::Slider, kIdcAdjustSlider + a, "", 80, y, 146, 15});
    t.controls.push_back({Ctl::Static, kIdcAdjustValue + a, "", 230, y + 2, 28, 10, qxui::kCsRight});
  }
  t.controls.push_back({Ctl::PushButton, kIdcAdjustDefault, "無調整に戻す(&D)", 7, 107, 76, 14});
  t.controls.push_back({Ctl::DefPushButton, qxui::kIdOk, "OK", 152, 107, 50, 14});
  t.controls.push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 209, 107, 50, 14});
  return t;
}

constexpr const char* kEqLabels[kEqualizerBands + 1] = {"31Hz", "82Hz", "125Hz", "250Hz", "500Hz",     "1kHz",
                                                        "2kHz", "4kHz", "8kHz",  "16kHz", "ブースター"};

qxui::DialogTemplate MakeEqualizerTemplate() {
  qxui::DialogTemplate t{339, "イコライザ設定", "MS UI Gothic", 9, 344, 150, 0, {}};
  t.controls.push_back({Ctl::CheckBox, kIdcAdjustCheck, "イコライザ機能を有効にする(&E)", 7, 7, 160, 10});
  // The loop runs one past the bands; the extra column is the booster, set 8 units apart and
  // wider. With ten bands it starts at 7 + 280 + 8 = 295 and ends at 339, inside the dialog's 344.
  for (int i = 0; i <= kEqualizerBands; ++i) {
    const int x = 7 + i * 28 + (i == kEqualizerBands ? 8 : 0);
    const int w = i == kEqualizerBands ? 44 : 26;
    t.controls.push_back({Ctl::Static, kIdcEqValue + i, "", x, 22, w, 10, qxui::kCsCenter});
    // The 16 unit slider is centred in its column: for the first band 7 + 13 - 8 = 12, so it spans
    // 12 to 28 around the middle at 20.
    t.controls.push_back({Ctl::Slider, kIdcEqSlider + i, "", x + w / 2 - 8, 34, 16, 70, qxui::kCsVertical});
    t.controls.push_back({Ctl::Static, -1, kEqLabels[i], x, 106, w, 10, qxui::kCsCenter});
  }
  t.controls.push_back({Ctl::PushButton, kIdcAdjustDefault, "無調整に戻す(&D)", 7, 129, 76, 14});
  t.controls.push_back({Ctl::DefPushButton, qxui::kIdOk, "OK", 230, 129, 50, 14});
  t.controls.push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 287, 129, 50, 14});
  return t;
}

}  // namespace

// A null view is accepted, so a dialog without a picture to refresh can pass none.
void RedrawView(CQXVEditView* view) {
  if (view) view->RedrawFrame();
}

// ---- video adjustments ----------------------------------------------------------

const qxui::DialogTemplate& CDlgFilter::Template() {
  static const qxui::DialogTemplate t = MakeFilterTemplate();
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgFilter::Template);

CDlgFilter::CDlgFilter(CutterConfig& config, CQXVEditView* redraw, qxui::Window* parent)
    : LiveAdjustDialog(Template(), config, redraw, parent) {
  for (int a = 0; a < kAdjustmentCount; ++a) {
    OnNotify(kIdcAdjustSlider + a, qxui::kNotifyScroll, [this] {
      // Whichever slider moved, all of them are read, so one handler body serves every row. A
      // slider that did not move gives back the value ShowValues put there.
      for (int i = 0; i < kAdjustmentCount; ++i) config_.adjustValue[i] = Item(kIdcAdjustSlider + i).Pos();
      Redraw();
      ShowValues();
    });
    OnCommand(kIdcAdjustCheck + a, [this] {
      // Only the switches are stored; the values stay, so an adjustment switched off and on again
      // returns at its old strength.
      for (int i = 0; i < kAdjustmentCount; ++i) config_.adjustOn[i] = Item(kIdcAdjustCheck + i).Check();
      ShowValues();
      Redraw();
    });
  }
  OnCommand(kIdcAdjustDefault, [this] {
    // The reset also switches every adjustment off, and ShowValues then disables their sliders.
    for (int i = 0; i < kAdjustmentCount; ++i) {
      config_.adjustOn[i] = 0;
      config_.adjustValue[i] = 0;
    }
    ShowValues();
    Redraw();
  });
}

void CDlgFilter::SetUpControls() {
  for (int a = 0; a < kAdjustmentCount; ++a) {
    // Hue runs from -90 to 90, the others from -100 to 100. The settings hold the slider position
    // itself, so these are also the limits of what a scroll can store.
    const int range = a == kHue ? 90 : 100;
    Item(kIdcAdjustSlider + a).SetRange(-range, range);
    Item(kIdcAdjustSlider + a).SetPageSize(10);
  }
}

void CDlgFilter::ShowValues() {
  for (int a = 0; a < kAdjustmentCount; ++a) {
    const int v = config_.adjustValue[a];
    const bool on = config_.adjustOn[a] != 0;
    Item(kIdcAdjustCheck + a).SetCheck(on ? 1 : 0);
    Item(kIdcAdjustSlider + a).SetPos(v);
    // Only the displayed number of the hue is converted; the setting and the slider keep the raw
    // position.
    Item(kIdcAdjustValue + a).SetText(Number(a == kHue ? HueShown(v) : v));
    Item(kIdcAdjustSlider + a).Enable(on);
    Item(kIdcAdjustValue + a).Enable(on);
  }
}

// ---- noise filter ----------------------------------------------------------------

const qxui::DialogTemplate& CDlgNoiseF::Template() {
  static const qxui::DialogTemplate t{
      340,
      "ノイズフィルタ",
      "MS UI Gothic",
      9,
      250,
      112,
      0,
      {
          {Ctl::CheckBox, kIdcAdjustCheck, "ノイズフィルタ機能を有効にする(&F)", 7, 7, 180, 10},
          {Ctl::Static, -1, "平滑化範囲(&A)", 7, 26, 70, 10},
          {Ctl::ComboBox, kIdcNoiseRange, "", 80, 24, 120, 60},
          {Ctl::Static, -1, "平滑化強度(&S)", 7, 46, 70, 10},
          {Ctl::Slider, kIdcNoiseStrength, "", 80, 44, 130, 15},
          {Ctl::Static, kIdcNoiseStrengthValue, "", 214, 46, 28, 10, qxui::kCsRight},
          {Ctl::Static, -1, "エッジ保存感度(&E)", 7, 66, 70, 10},
          {Ctl::Slider, kIdcNoiseEdge, "", 80, 64, 130, 15},
          {Ctl::Static, kIdcNoiseEdgeValue, "", 214, 66, 28, 10, qxui::kCsRight},
          {Ctl::PushButton, kIdcAdjustDefault, "デフォルト設定に戻す(&D)", 7, 91, 96, 14},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 136, 91, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 193, 91, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgNoiseF::Template);

CDlgNoiseF::CDlgNoiseF(CutterConfig2& config, CQXVEditView* redraw, qxui::Window* parent)
    : LiveAdjustDialog(Template(), config, redraw, parent) {
  OnNotify(kIdcNoiseRange, qxui::kNotifySelChange, [this] {
    // The list index is the stored value, so the order of the strings added in SetUpControls is
    // part of the settings' meaning.
    config_.noiseRange = Item(kIdcNoiseRange).CurSel();
    Redraw();
  });
  for (int id : {kIdcNoiseStrength, kIdcNoiseEdge})
    OnNotify(id, qxui::kNotifyScroll, [this] {
      // Both sliders share this handler and are read together, whichever of them scrolled.
      config_.noiseStrength = Item(kIdcNoiseStrength).Pos();
      config_.noiseSensitivity = Item(kIdcNoiseEdge).Pos();
      ShowValues();
      Redraw();
    });
  OnCommand(kIdcAdjustCheck, [this] {
    config_.noiseOn = Item(kIdcAdjustCheck).Check();
    ShowValues();
    Redraw();
  });
  OnCommand(kIdcAdjustDefault, [this] {
    // The filter's own switch is left as it is: the button is enabled only while the filter is on,
    // and a reset should not turn it off.
    config_.noiseRange = 0;
    config_.noiseStrength = 75;
    config_.noiseSensitivity = 75;
    ShowValues();
    Redraw();
  });
}

void CDlgNoiseF::SetUpControls() {
  qxui::Control range = Item(kIdcNoiseRange);
  // Index 0 is 3x3, 1 is 5x5 and 2 is 7x7. ShowValues selects by index, so the strings must be in
  // the list before it runs.
  for (const char* s : {"3x3 (通常のノイズ用)", "5x5 (大きめのノイズ用)", "7x7 (特大のノイズ用)"}) range.AddString(s);
  Item(kIdcNoiseStrength).SetRange(0, 100);
  Item(kIdcNoiseEdge).SetRange(0, 100);
}

void CDlgNoiseF::ShowValues() {
  const bool on = config_.noiseOn != 0;
  Item(kIdcAdjustCheck).SetCheck(on ? 1 : 0);
  Item(kIdcNoiseRange).SetCurSel(config_.noiseRange);
  Item(kIdcNoiseStrength).SetPos(config_.noiseStrength);
  Item(kIdcNoiseEdge).SetPos(config_.noiseSensitivity);
  Item(kIdcNoiseStrengthValue).SetText(Number(config_.noiseStrength));
  Item(kIdcNoiseEdgeValue).SetText(Number(config_.noiseSensitivity));
  // The check box is left out of this list, as it must stay usable to switch the filter back on.
  for (int id : {kIdcNoiseRange, kIdcNoiseStrength, kIdcNoiseStrengthValue, kIdcNoiseEdge, kIdcNoiseEdgeValue,
                 kIdcAdjustDefault})
    Item(id).Enable(on);
}

// ---- equaliser -----------------------------------------------------------------------

const qxui::DialogTemplate& CDlgEqulizer::Template() {
  static const qxui::DialogTemplate t = MakeEqualizerTemplate();
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgEqulizer::Template);

// No view is passed for redrawing, since these settings affect sound; the handlers below
// accordingly update the controls and leave the picture alone.
CDlgEqulizer::CDlgEqulizer(CutterConfig1& config, qxui::Window* parent)
    : LiveAdjustDialog(Template(), config, nullptr, parent) {
  for (int i = 0; i <= kEqualizerBands; ++i)
    OnNotify(kIdcEqSlider + i, qxui::kNotifyScroll, [this] {
      // Slider positions go through EqualizerGainOf on the way in and EqualizerSliderPos on the
      // way out. The two must stay inverse to each other, or ShowValues would move a slider away
      // from where the user has just put it.
      for (int b = 0; b < kEqualizerBands; ++b)
        config_.equalizerGain[b] = EqualizerGainOf(Item(kIdcEqSlider + b).Pos());
      config_.equalizerBooster = EqualizerGainOf(Item(kIdcEqSlider + kEqualizerBands).Pos());
      ShowValues();
    });
  OnCommand(kIdcAdjustCheck, [this] {
    config_.equalizerOn = Item(kIdcAdjustCheck).Check();
    ShowValues();
  });
  OnCommand(kIdcAdjustDefault, [this] {
    for (int b = 0; b < kEqualizerBands; ++b) config_.equalizerGain[b] = 0;
    config_.equalizerBooster = 0;
    ShowValues();
  });
}

void CDlgEqulizer::SetUpControls() {
  for (int i = 0; i <= kEqualizerBands; ++i) {
    // 37 positions, with 0 in the middle for no change; a page step of 6 crosses the whole range
    // in six steps.
    Item(kIdcEqSlider + i).SetRange(-18, 18);
    Item(kIdcEqSlider + i).SetPageSize(6);
  }
}

void CDlgEqulizer::ShowValues() {
  const bool on = config_.equalizerOn != 0;
  Item(kIdcAdjustCheck).SetCheck(on ? 1 : 0);
  for (int i = 0; i <= kEqualizerBands; ++i) {
    // The booster is a setting of its own, not an element of the gain array, so the index
    // kEqualizerBands must not reach the array.
    const int gain = i < kEqualizerBands ? config_.equalizerGain[i].Get() : config_.equalizerBooster.Get();
    Item(kIdcEqSlider + i).SetPos(EqualizerSliderPos(gain));
    Item(kIdcEqValue + i).SetText(Decibels(gain));
    Item(kIdcEqSlider + i).Enable(on);
    Item(kIdcEqValue + i).Enable(on);
  }
  Item(kIdcAdjustDefault).Enable(on);
}

// ---- aspect ratio --------------------------------------------------------------------

const qxui::DialogTemplate& CDlgAspect::Template() {
  static const qxui::DialogTemplate t{
      338,
      "アスペクト比調整",
      "MS UI Gothic",
      9,
      212,
      72,
      0,
      {
          {Ctl::CheckBox, kIdcAdjustCheck, "アスペクト比調整機能を有効にする(&A)", 7, 7, 198, 10},
          {Ctl::Static, -1, "横(&W)", 16, 27, 30, 10},
          {Ctl::Edit, kIdcAspectWidth, "", 48, 25, 44, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "縦(&H)", 106, 27, 30, 10},
          {Ctl::Edit, kIdcAspectHeight, "", 138, 25, 44, 13, qxui::kCsBorder},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 98, 51, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 155, 51, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgAspect::Template);

CDlgAspect::CDlgAspect(CutterConfig& config, qxui::Window* parent) : Dialog(Template(), parent), config_(config) {
  OnCommand(kIdcAdjustCheck, [this] {
    UpdateData(true);
    EnableEdits();
  });
}

bool CDlgAspect::OnInitDialog() {
  // The copies are filled before the base call, which puts them into the controls; EnableEdits
  // then reads the check box and so has to come last.
  on_ = config_.aspectOn;
  width_ = config_.aspectWidth;
  height_ = config_.aspectHeight;
  Dialog::OnInitDialog();
  EnableEdits();
  return true;
}

void CDlgAspect::EnableEdits() {
  // Asks the control and not on_, so the fields follow the check box even when the exchange before
  // it was refused for a number out of range.
  const bool on = Item(kIdcAdjustCheck).Check() != 0;
  Item(kIdcAspectWidth).Enable(on);
  Item(kIdcAspectHeight).Enable(on);
}

void CDlgAspect::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcAdjustCheck, on_);
  // The lower limit of 1 keeps zero and negative sides out of the ratio. A width of 0.5 is
  // refused, while one of 2.35 against a height of 1 passes.
  dx.Real(kIdcAspectWidth, width_, 1, 9999);
  dx.Real(kIdcAspectHeight, height_, 1, 9999);
}

void CDlgAspect::OnOK() {
  // A refused field keeps the dialog open with the settings untouched; they are written only after
  // every field has passed, so no half of a ratio is stored.
  if (!UpdateData(true)) return;
  config_.aspectOn = on_;
  config_.aspectWidth = width_;
  config_.aspectHeight = height_;
  EndDialog(qxui::kIdOk);
}

// ---- audio offset --------------------------------------------------------------------

const qxui::DialogTemplate& CDlgAudioDelay::Template() {
  static const qxui::DialogTemplate t{
      347,
      "音声オフセット",
      "MS UI Gothic",
      9,
      236,
      96,
      0,
      {
          {Ctl::CheckBox, kIdcAdjustCheck, "音声オフセット機能を有効にする(&E)", 7, 7, 222, 10},
          {Ctl::Static, -1, "(本機能はQXV形式動画にのみ適用されます）", 18, 20, 211, 10},
          {Ctl::Static, -1, "オフセット時間(&O)", 18, 38, 74, 10},
          {Ctl::Edit, kIdcOffsetTime, "", 94, 36, 50, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "秒", 148, 38, 14, 10},
          {Ctl::CheckBox, kIdcOffsetLossless, "無劣化切り出し時にも適用(&R)", 18, 56, 211, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 122, 75, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 179, 75, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgAudioDelay::Template);

CDlgAudioDelay::CDlgAudioDelay(CutterConfig2& config, qxui::Window* parent)
    : Dialog(Template(), parent), config_(config) {
  OnCommand(kIdcAdjustCheck, [this] { EnableFields(); });
}

bool CDlgAudioDelay::OnInitDialog() {
  on_ = config_.audioOffsetOn;
  lossless_ = config_.audioOffsetLossless;
  offset_ = config_.audioOffset;
  Dialog::OnInitDialog();
  EnableFields();
  return true;
}

void CDlgAudioDelay::EnableFields() {
  // The result is not needed: the switch is the first item of the exchange, so on_ is current
  // before the offset's range can fail.
  UpdateData(true);
  Item(kIdcOffsetTime).Enable(on_ != 0);
  Item(kIdcOffsetLossless).Enable(on_ != 0);
}

void CDlgAudioDelay::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcAdjustCheck, on_);
  // Seconds, up to ten in either direction; zero is allowed.
  dx.Real(kIdcOffsetTime, offset_, -10, 10);
  dx.Check(kIdcOffsetLossless, lossless_);
}

void CDlgAudioDelay::OnOK() {
  if (!UpdateData(true)) return;
  config_.audioOffsetOn = on_;
  config_.audioOffset = offset_;
  config_.audioOffsetLossless = lossless_;
  EndDialog(qxui::kIdOk);
}

// ---- trimming ------------------------------------------------------------------------

const qxui::DialogTemplate& CDlgTrimming::Template() {
  static const qxui::DialogTemplate t{
      331,
      "トリミング設定",
      "MS UI Gothic",
      9,
      226,
      96,
      0,
      {
          {Ctl::CheckBox, kIdcAdjustCheck, "トリミング機能を有効にする(&T)", 7, 7, 212, 10},
          {Ctl::Static, -1, "始点(&1)", 12, 27, 44, 10},
          {Ctl::Static, -1, "横", 58, 27, 12, 10},
          {Ctl::Edit, kIdcTrimX, "", 72, 25, 44, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcTrimXSpin, "", 106, 25, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "縦", 126, 27, 12, 10},
          {Ctl::Edit, kIdcTrimY, "", 140, 25, 44, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcTrimYSpin, "", 174, 25, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "サイズ(&2)", 12, 47, 44, 10},
          {Ctl::Static, -1, "横", 58, 47, 12, 10},
          {Ctl::Edit, kIdcTrimW, "", 72, 45, 44, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcTrimWSpin, "", 106, 45, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "縦", 126, 47, 12, 10},
          {Ctl::Edit, kIdcTrimH, "", 140, 45, 44, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcTrimHSpin, "", 174, 45, 10, 13, qxui::kCsBuddySpin},
          {Ctl::PushButton, kIdcTrimMouse, "マウスで指定(&M)", 7, 75, 76, 14},
          {Ctl::DefPushButton, kIdcTrimInput, "INPUT", 90, 75, 10, 14, qxui::kCsHidden},
          {Ctl::PushButton, qxui::kIdOk, "OK", 112, 75, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 169, 75, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgTrimming::Template);

CDlgTrimming::CDlgTrimming(qxui::Window* parent) : Dialog(Template(), parent) {
  // Leaving a field redraws the rectangle, so the overlay follows typed numbers without a redraw
  // at every key.
  for (int id : {kIdcTrimX, kIdcTrimY, kIdcTrimW, kIdcTrimH})
    OnNotify(id, qxui::kNotifyKillFocus, [this] { DrawOverlay(); });
  // A spin click draws with the values from before the spin changes them.
  for (int id : {kIdcTrimXSpin, kIdcTrimYSpin, kIdcTrimWSpin, kIdcTrimHSpin})
    OnNotify(id, qxui::kNotifyDeltaPos, [this] { DrawOverlay(); });
  // This hidden button is the dialog's default one, so Enter in a field redraws the rectangle
  // instead of closing the dialog as OK would.
  OnCommand(kIdcTrimInput, [this] { DrawOverlay(); });
  OnCommand(kIdcAdjustCheck, [this] {
    EnableFields();
    DrawOverlay();
    // DrawOverlay may just have shown the popup, so the dialog is raised after it and not before.
    BringToFront();
  });
  OnCommand(kIdcTrimMouse, [this] {
    mouseRequested = 1;
    // Ends with kIdOk but does not pass through OnOK, so the minimum size is not asked for: the
    // rectangle is about to be drawn anew. The caller tells the two exits apart by mouseRequested.
    if (UpdateData(true)) EndDialog(qxui::kIdOk);
  });
}

bool CDlgTrimming::OnInitDialog() {
  // A fresh setting or a drag towards the upper left can bring a size below 1, which the fields
  // and spins do not accept. This has to precede the base call, which fills the fields.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  // The object is used again for each opening, so the request of the last one is cleared.
  mouseRequested = 0;
  Dialog::OnInitDialog();
  for (int id : {kIdcTrimXSpin, kIdcTrimYSpin}) Item(id).SetRange(0, 9999);
  for (int id : {kIdcTrimWSpin, kIdcTrimHSpin}) Item(id).SetRange(1, 9999);
  // Positions are set after the ranges, so that they are judged against 0 to 9999 or 1 to 9999 and
  // not against a spin's initial range.
  Item(kIdcTrimXSpin).SetPos(x);
  Item(kIdcTrimYSpin).SetPos(y);
  Item(kIdcTrimWSpin).SetPos(width);
  Item(kIdcTrimHSpin).SetPos(height);
  EnableFields();
  if (overlayWindow && overlayWindow->IsCreated()) overlayWindow->Show(qxui::kSwShow);
  DrawOverlay();
  return true;
}

void CDlgTrimming::EnableFields() {
  const bool on = Item(kIdcAdjustCheck).Check() != 0;
  // Relies on the ids from kIdcTrimX to kIdcTrimHSpin being consecutive and belonging to the
  // fields and spins alone.
  for (int id = kIdcTrimX; id <= kIdcTrimHSpin; ++id) Item(id).Enable(on);
  // The mouse also needs a picture to draw on, which the caller reports in mouseAllowed.
  Item(kIdcTrimMouse).Enable(on && mouseAllowed != 0);
}

void CDlgTrimming::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcAdjustCheck, on);
  dx.Int(kIdcTrimX, x, 0, 9999);
  dx.Int(kIdcTrimY, y, 0, 9999);
  dx.Int(kIdcTrimW, width, 1, 9999);
  dx.Int(kIdcTrimH, height, 1, 9999);
}

bool CDlgTrimming::DrawOverlay() {
  // False means only that a field was refused, and the overlay then stays where it was. A dialog
  // without an overlay window still succeeds, as its numbers are valid.
  if (!UpdateData(true)) return false;
  if (!overlayWindow || !overlayWindow->IsCreated()) return true;
  if (!on || !videoWindow) {
    overlayWindow->Show(qxui::kSwHide);
    return true;
  }
  const qxui::Size client = videoWindow->ClientSize();
  // The rectangle goes from frame pixels to the video window's client area and then to the screen,
  // where the popup lives. With r.left at 40 in a client area that begins at screen column 100,
  // the left edge is 140; a width of 320 puts the right edge at 460.
  const PixelRect r =
      TrimOverlayClientRect(x, y, width, height, frameWidth, frameHeight, client.cx, client.cy, neverEnlarge);
  const qxui::Point a = videoWindow->ClientToScreen(qxui::Point{r.left, r.top});
  overlayWindow->Move(qxui::Rect{a.x, a.y, a.x + r.Width(), a.y + r.Height()});
  // The same colour as during a mouse drag, replacing the idle one the popup was created with.
  overlayWindow->SetBackground(qxui::Rgb(255, 2, 3));
  overlayWindow->Show(qxui::kSwShow);
  overlayWindow->Invalidate();
  return true;
}

void CDlgTrimming::OnOK() {
  if (!UpdateData(true)) return;
  // Each side needs at least 16 pixels: 15x200 brings the message and the dialog stays open, 16x16
  // is accepted.
  if (width < 16 || height < 16) {
    qxui::MessageBox(kTrimTooSmallText);
    return;
  }
  // An earlier mouse request that failed its field check has left this set; without the reset, OK
  // would start a mouse selection.
  mouseRequested = 0;
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::cutter
