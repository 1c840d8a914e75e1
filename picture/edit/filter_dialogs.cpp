/*
 * Describes the filters' parameter dialogs as data and ties each one to a menu command. A
 * previewing dialog hands its base class a layout and a Spec: the message to post, the sliders
 * with their ranges, and the values that switch the preview off. When such a command runs, a small
 * record of callbacks goes to the editor, which can show the dialog, replay or clear the preview
 * through the same relay the posted messages use, and run the batch body. Values chosen with OK
 * are copied into the filter bodies' final values, where the batch reads them; colour reduction
 * and monotone follow the same path without a preview.
 */
#include "picture/edit/filter_dialogs.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture/core/filters/colour_reduction.h"
#include "picture/core/view/command_states.h"
#include "picture/edit/edit_frame.h"
#include "ui/window.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

// The one-slider dialogs' layout: a caption for the slider 1018, its value
// in 1020, the preview box, OK and Cancel.
qxui::DialogTemplate OneSlider(int id, const char* caption, const char* label) {
  // The slider ends at 75 + 128 = 203 and the value label starts at 205, right-aligned to end at
  // 233 like the Cancel button, so a longer caption has to fit the 66 units left of the slider.
  return qxui::DialogTemplate{id,
                              caption,
                              "MS UI Gothic",
                              9,
                              240,
                              56,
                              0,
                              {
                                  {Ctl::Static, -1, label, 7, 11, 66, 8},
                                  {Ctl::Slider, kIdcStrength, "", 75, 7, 128, 15},
                                  {Ctl::Static, kIdcStrengthLabel, "0", 205, 11, 28, 8, qxui::kCsRight},
                                  {Ctl::CheckBox, kIdcPreview, "プレビュー(&P)", 7, 36, 80, 10},
                                  {Ctl::DefPushButton, qxui::kIdOk, "OK", 128, 34, 50, 14},
                                  {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 183, 34, 50, 14},
                              }};
}

// The level count dialogs' layout: the count, three boxes, OK and Cancel.
qxui::DialogTemplate LevelChoice(int id, const char* caption, const char* label,
                                 const std::vector<std::pair<int, const char*>>& boxes) {
  // Returns the template by value with its controls in the order they are added; the callers keep
  // it in a static. The combo's height of 100 includes its dropped-down list, as is usual for
  // Windows combo boxes.
  qxui::DialogTemplate t{id,
                         caption,
                         "MS UI Gothic",
                         9,
                         180,
                         100,
                         0,
                         {
                             {Ctl::Static, -1, label, 7, 10, 50, 8},
                             {Ctl::ComboBox, kIdcLevelChoice, "", 60, 8, 70, 100},
                         }};
  // Boxes are stacked 14 units apart: three land at 28, 42 and 56 and end at 66, clear of the
  // buttons at 78. A fourth would sit at 70 and run to 80, into the buttons, so more boxes need a
  // taller dialog.
  int y = 28;
  for (const auto& [boxId, text] : boxes) {
    t.controls.push_back({Ctl::CheckBox, boxId, text, 7, y, 120, 10});
    y += 14;
  }
  // The buttons are appended after the boxes so that they also come last in the control list.
  t.controls.push_back({Ctl::DefPushButton, qxui::kIdOk, "OK", 68, 78, 50, 14});
  t.controls.push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 123, 78, 50, 14});
  return t;
}

// Builds the Spec of a dialog with a single slider, whose position becomes values[0]. The off
// value must be one the filter's preview function treats as clearing and should lie outside the
// slider's range; the second message value stays 0. The closing true makes the dialog post a
// preview as it opens, which a caller can undo afterwards, as MozaikuSpec does.
CPreviewDialog::Spec OneSliderSpec(uint32_t message, int32_t lo, int32_t hi, int32_t page, int32_t opening,
                                   int32_t off) {
  return CPreviewDialog::Spec{message, {{kIdcStrength, kIdcStrengthLabel, lo, hi, page, opening}}, {off, 0}, true};
}

}  // namespace

// The template is a function-local static: built at the first call and valid until the program
// ends, so the reference can be handed out freely. Being a static member function, it can also be
// called in the constructor's initialiser list, before the dialog object exists.
const qxui::DialogTemplate& CDlgBright::Template() {
  static const qxui::DialogTemplate t{143,
                                      "明るさ・コントラスト",
                                      "MS UI Gothic",
                                      9,
                                      240,
                                      76,
                                      0,
                                      {
                                          {Ctl::Static, -1, "明るさ(&B):", 7, 11, 66, 8},
                                          {Ctl::Slider, kIdcBrightness, "", 75, 7, 128, 15},
                                          {Ctl::Static, kIdcBrightnessLabel, "0", 205, 11, 28, 8, qxui::kCsRight},
                                          {Ctl::Static, -1, "コントラスト(&C):", 7, 31, 66, 8},
                                          {Ctl::Slider, kIdcContrast, "", 75, 27, 128, 15},
                                          {Ctl::Static, kIdcContrastLabel, "0", 205, 31, 28, 8, qxui::kCsRight},
                                          {Ctl::CheckBox, kIdcPreview, "プレビュー(&P)", 7, 56, 80, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 128, 54, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 183, 54, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgBright::Template);

// The order of the sliders fixes the meaning of values[]: brightness is values[0] and contrast
// values[1], which Brightness(), Contrast() and the relay's preview call all count on. The off
// value -1000 lies below the -100 at which PreviewBrightContrast still filters. The final false
// means no post at opening, when both sliders stand at 0.
CDlgBright::CDlgBright(qxui::Window* parent)
    : CPreviewDialog(Template(),
                     Spec{qxui::kWmApp + 1,
                          {{kIdcBrightness, kIdcBrightnessLabel, -100, 100, 10, 0},
                           {kIdcContrast, kIdcContrastLabel, -100, 100, 10, 0}},
                          {-1000, 0},
                          false},
                     parent) {}

// ---------------------------------------------------------------- 146

const qxui::DialogTemplate& CDlgTemp::Template() {
  static const qxui::DialogTemplate t{146,
                                      "色温度・彩度",
                                      "MS UI Gothic",
                                      9,
                                      240,
                                      76,
                                      0,
                                      {
                                          {Ctl::Static, -1, "色温度(&T):", 7, 11, 66, 8},
                                          {Ctl::Slider, kIdcTemperature, "", 75, 7, 128, 15},
                                          {Ctl::Static, kIdcTemperatureLabel, "0", 205, 11, 28, 8, qxui::kCsRight},
                                          {Ctl::Static, -1, "彩度(&S):", 7, 31, 66, 8},
                                          {Ctl::Slider, kIdcSaturation, "", 75, 27, 128, 15},
                                          {Ctl::Static, kIdcSaturationLabel, "0", 205, 31, 28, 8, qxui::kCsRight},
                                          {Ctl::CheckBox, kIdcPreview, "プレビュー(&P)", 7, 56, 80, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 128, 54, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 183, 54, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgTemp::Template);

// Temperature comes first although its control number, 1033, is the higher one: the position in
// this list, not the number, decides which value Temperature() and the preview call receive.
CDlgTemp::CDlgTemp(qxui::Window* parent)
    : CPreviewDialog(Template(),
                     Spec{qxui::kWmApp + 2,
                          {{kIdcTemperature, kIdcTemperatureLabel, -100, 100, 10, 0},
                           {kIdcSaturation, kIdcSaturationLabel, -100, 100, 10, 0}},
                          {-1000, 0},
                          false},
                     parent) {}

// ---------------------------------------------------------------- one slider

const qxui::DialogTemplate& CDlgSharp::Template() {
  static const qxui::DialogTemplate t = OneSlider(144, "鮮鋭化", "強さ(&S):");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgSharp::Template);
// Off is -1, just under the slider's range; PreviewSharpen clears for anything up to 0, so the
// post at opening, with strength 0, shows the backup.
CDlgSharp::CDlgSharp(qxui::Window* parent)
    : CPreviewDialog(Template(), OneSliderSpec(qxui::kWmApp + 3, 0, 100, 10, 0, -1), parent) {}

const qxui::DialogTemplate& CDlgShade::Template() {
  static const qxui::DialogTemplate t = OneSlider(147, "ぼかし", "強さ(&S):");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgShade::Template);
// Uses -1 as its off value for the same reason as sharpening: PreviewBlur clears for radius 0 and
// below.
CDlgShade::CDlgShade(qxui::Window* parent)
    : CPreviewDialog(Template(), OneSliderSpec(qxui::kWmApp + 4, 0, 100, 10, 0, -1), parent) {}

const qxui::DialogTemplate& CDlgMonoColor::Template() {
  static const qxui::DialogTemplate t = OneSlider(142, "二値化", "しきい値(&T):");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMonoColor::Template);
namespace {
// Opens at 128, the middle of 0..255 and also the default of the final threshold value. Off has to
// be negative because 0 is a threshold the user can pick; PreviewBinarize clears for any value
// below 0.
CPreviewDialog::Spec MonoColorSpec() {
  CPreviewDialog::Spec s = OneSliderSpec(qxui::kWmApp + 5, 0, 255, 10, 128, -1000);
  s.rereadOnClick = true;
  return s;
}
}  // namespace
CDlgMonoColor::CDlgMonoColor(qxui::Window* parent) : CPreviewDialog(Template(), MonoColorSpec(), parent) {}

const qxui::DialogTemplate& CDlgHalfTransparent::Template() {
  static const qxui::DialogTemplate t = OneSlider(170, "半透明化", "強さ(&S):");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgHalfTransparent::Template);
// Off must be -1000 here: PreviewHalfTransparent clears only at -1000 or below, so the -1 used for
// sharpening and blur would run the kernel instead of restoring the backup.
CDlgHalfTransparent::CDlgHalfTransparent(qxui::Window* parent)
    : CPreviewDialog(Template(), OneSliderSpec(qxui::kWmApp + 7, 0, 100, 10, 0, -1000), parent) {}

const qxui::DialogTemplate& CDlgColor::Template() {
  static const qxui::DialogTemplate t = OneSlider(148, "色相の調整", "色相(&H):");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgColor::Template);
// Negative phases down to -180 are real settings, so -1 could not serve as off; -1000 is the bound
// at which PreviewHue restores the backup.
CDlgColor::CDlgColor(qxui::Window* parent)
    : CPreviewDialog(Template(), OneSliderSpec(qxui::kWmApp + 8, -180, 180, 10, 0, -1000), parent) {}

// ---------------------------------------------------------------- 220

const qxui::DialogTemplate& CDlgMozaiku::Template() {
  static const qxui::DialogTemplate t = OneSlider(220, "モザイク", "大きさ(&S):");
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMozaiku::Template);
namespace {
// Starts at block size 1, the smallest on the slider and the default of the final value. Page 0
// asks for the slider's default page instead of a fixed step. Nothing is posted at opening, so the
// picture stays as it is until the user acts.
CPreviewDialog::Spec MozaikuSpec() {
  CPreviewDialog::Spec s = OneSliderSpec(qxui::kWmApp + 25, 1, 128, 0, 1, -1000);
  s.postsAtOpening = false;
  s.rereadOnClick = true;
  s.boundLabels = true;
  return s;
}
}  // namespace
CDlgMozaiku::CDlgMozaiku(qxui::Window* parent) : CPreviewDialog(Template(), MozaikuSpec(), parent) {}

// The label takes part in the exchange as a number, after the base class has done its own. Working
// on the copy v means that a label that cannot be read leaves values[0] alone; on a good save the
// label's number replaces it.
void CDlgMozaiku::DoDataExchange(qxui::DataExchange& dx) {
  CPreviewDialog::DoDataExchange(dx);
  int v = values[0];
  dx.Int(kIdcStrengthLabel, v);
  if (dx.saving && !dx.failed) values[0] = v;
}

void CDlgMozaiku::OnOK() {
  // The slider is read first and the label rewritten from it before the base class handles OK.
  // Because the label is a bound field, a save that found old text in it would put the old number
  // back into values[0].
  values[0] = Item(kIdcStrength).Pos();
  Item(kIdcStrengthLabel).SetText(std::to_string(values[0]));
  CPreviewDialog::OnOK();
}

// ---------------------------------------------------------------- 231

const qxui::DialogTemplate& CDlgNoiseF::Template() {
  static const qxui::DialogTemplate t{
      231,
      "エッジ保存平滑化",
      "MS UI Gothic",
      9,
      240,
      96,
      0,
      {
          {Ctl::Static, -1, "範囲(&R):", 7, 11, 66, 8},
          {Ctl::ComboBox, kIdcSmoothingRange, "", 75, 9, 80, 60},
          {Ctl::Static, -1, "平滑化の強さ(&S):", 7, 31, 66, 8},
          {Ctl::Slider, kIdcSmoothingStrength, "", 75, 27, 128, 15},
          {Ctl::Static, kIdcSmoothingStrengthLabel, "75", 205, 31, 28, 8, qxui::kCsRight},
          {Ctl::Static, -1, "エッジの感度(&E):", 7, 51, 66, 8},
          {Ctl::Slider, kIdcEdgeSensitivity, "", 75, 47, 128, 15},
          {Ctl::Static, kIdcEdgeSensitivityLabel, "75", 205, 51, 28, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcPreview, "プレビュー(&P)", 7, 76, 80, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 128, 74, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 183, 74, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgNoiseF::Template);

// Only the two sliders are described in the Spec; the range combo is not a slider, so it is wired
// by hand below and added to the message by Packed(). Off, 0x30000, is range 3 with strength and
// sensitivity 0, a range the three-entry combo cannot give.
CDlgNoiseF::CDlgNoiseF(qxui::Window* parent)
    : CPreviewDialog(Template(),
                     Spec{qxui::kWmApp + 26,
                          {{kIdcSmoothingStrength, kIdcSmoothingStrengthLabel, 0, 100, 0, 75},
                           {kIdcEdgeSensitivity, kIdcEdgeSensitivityLabel, 0, 100, 0, 75}},
                          {0x30000, 0},
                          true},
                     parent) {
  OnNotify(kIdcSmoothingRange, qxui::kNotifySelChange, [this] {
    // CurSel() can be negative when nothing is selected, as with a Windows combo box, and the
    // clamp turns that into 0. The range must be stored before PostIfChanged, since Packed() reads
    // it.
    range = std::max(0, Item(kIdcSmoothingRange).CurSel());
    PostIfChanged();
  });
}

// Puts three values into the first message value, one byte each. Range 2 with 75 and 75 gives
// 0x20000 + 0x4B00 + 0x4B = 0x24B4B. The largest the controls allow, 2 with 100 and 100, is
// 0x26464, still below the off value 0x30000. A field that could exceed 255 would be cut by its
// mask and need a wider layout.
PreviewTuple CDlgNoiseF::Packed() const {
  return PreviewTuple{intptr_t((range & 0xFF) << 16 | (values[0] & 0xFF) << 8 | (values[1] & 0xFF)), 0};
}

bool CDlgNoiseF::OnInitDialog() {
  qxui::Control c = Item(kIdcSmoothingRange);
  // The order of the texts is the range index, 0 for 3x3 up to 2 for 7x7, and this index is what
  // the preview and the batch receive.
  for (const char* text : {"3x3ピクセル", "5x5ピクセル", "7x7ピクセル"}) c.AddString(text);
  // Reset before the base class opens the dialog: the object outlives its window, so a preview
  // packed during opening would otherwise carry the range of the previous use.
  range = 0;
  c.SetCurSel(0);
  return CPreviewDialog::OnInitDialog();
}

// ---------------------------------------------------------------- 135, 137

const qxui::DialogTemplate& CDlgColorReduction::Template() {
  static const qxui::DialogTemplate t = LevelChoice(
      135, "減色", "色数(&C):",
      {{kIdcDither, "ディザリング(&D)"}, {kIdcWebSafe, "Webセーフカラー(&W)"}, {kIdcFixedPalette, "固定パレット(&P)"}});
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgColorReduction::Template);
CDlgColorReduction::CDlgColorReduction(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgColorReduction::OnInitDialog() {
  // The entries go in before the base class's step, so that selecting by colorIndex has a list to
  // act on. The default index 7 is the last entry, 256 colours.
  for (const char* text : {"2色", "4色", "8色", "16色", "32色", "64色", "128色", "256色"})
    Item(kIdcLevelChoice).AddString(text);
  return Dialog::OnInitDialog();
}

void CDlgColorReduction::DoDataExchange(qxui::DataExchange& dx) {
  // The same lines load the controls from the fields and save them back, the direction being held
  // in dx. The boxes are kept as int32_t and become bool only in the command.
  dx.ComboIndex(kIdcLevelChoice, colorIndex);
  dx.Check(kIdcDither, dither);
  dx.Check(kIdcWebSafe, webSafe);
  dx.Check(kIdcFixedPalette, fixedPalette);
}

const qxui::DialogTemplate& CDlgGrayScale::Template() {
  // The plain average box shares the number 1012 with the fixed palette box of the colour
  // reduction dialog; this works because the two never appear in the same dialog.
  static const qxui::DialogTemplate t =
      LevelChoice(137, "モノトーン化", "階調数(&G):",
                  {{kIdcDither, "ディザリング(&D)"}, {kIdcPlainAverage, "単純平均(&M)"}, {kIdcSepia, "セピア調(&S)"}});
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgGrayScale::Template);
CDlgGrayScale::CDlgGrayScale(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgGrayScale::OnInitDialog() {
  // The texts must stay in powers of two from 2 upwards, because the command derives the level
  // count from the position alone.
  for (const char* text : {"2階調", "4階調", "8階調", "16階調", "32階調", "64階調", "128階調", "256階調"})
    Item(kIdcLevelChoice).AddString(text);
  return Dialog::OnInitDialog();
}

void CDlgGrayScale::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcLevelChoice, levelIndex);
  dx.Check(kIdcDither, dither);
  dx.Check(kIdcPlainAverage, plainAverage);
  dx.Check(kIdcSepia, sepia);
}

// ---------------------------------------------------------------- commands

namespace {

// A previewed filter's command: its dialog, how the dialog's final values
// become the filter's, the batch's text and body, and its loop (the region
// clipped per file, or whole pictures).
void RegisterPreviewed(PictureEditor* d, int id, CPreviewDialog* dlg, std::function<void()> keepValues,
                       const char* progressText, void (FilterBodies::*body)(PictureRecord&),
                       bool wholePicture = false) {
  // The command keeps raw pointers to the editor and the dialog, so both must live as long as the
  // command can run. The PreviewedFilter is built afresh on each run, and its callbacks read the
  // dialog when they are called, not when they are made.
  d->Document().RegisterCommand(id, [d, dlg, keepValues, progressText, body, wholePicture] {
    PictureEditor::PreviewedFilter f;
    f.runDialog = [dlg, keepValues] {
      const int r = dlg->DoModal();
      // The final values change only on OK; after Cancel the filter keeps those of the last
      // confirmed run.
      if (r == qxui::kIdOk) keepValues();
      return r;
    };
    f.previewOn = [dlg] { return dlg->preview != 0; };
    // The preview functions as the main frame's relay calls them.
    f.previewFinal = [d, dlg] {
      // Calls the relay directly with the dialog's current values, so the preview is done on
      // return instead of waiting in the message queue.
      const PreviewTuple t = dlg->Packed();
      d->Filters().RelayPreviewMessage(dlg->Message(), t.wParam, t.lParam);
    };
    f.previewClear = [d, dlg] {
      // Sends the dialog's own off values down the same path, so Off() and the clearing bound of
      // the matching preview function have to be changed together.
      d->Filters().RelayPreviewMessage(dlg->Message(), dlg->Off().wParam, dlg->Off().lParam);
    };
    f.progressText = progressText;
    f.body = [d, body](PictureRecord& p) { (d->Filters().*body)(p); };
    f.wholePicture = wholePicture;
    d->RunPreviewedFilter(f);
  });
  d->Document().OnUpdate(id, [d](qxui::CmdUI& ui) { d->OnUpdateEditable(ui); });
}

}  // namespace

void RegisterFilterDialogCommands(PictureEditor& editor) {
  // The commands registered below point into this object, so it must not be replaced while they
  // are still registered.
  editor.filterDialogs = std::make_shared<FilterDialogs>();
  PictureEditor* d = &editor;
  FilterDialogs& dl = *editor.filterDialogs;
  // This and dl are references, and the lambdas that capture them refer to the editor's own
  // objects, not to these local names. They stay valid after the function returns, for as long as
  // the editor and its dialogs exist.
  FilterBodies::Values& v = editor.Filters().FinalValues();
  RegisterPreviewed(
      d, cmd::kBrightnessContrast, &dl.bright,
      [&v, &dl] {
        v.brightness = dl.bright.Brightness();
        v.contrast = dl.bright.Contrast();
      },
      "選択ファイルの明るさ・コントラスト変更中", &FilterBodies::ApplyBrightContrast);
  RegisterPreviewed(
      d, cmd::kTemperatureSaturation, &dl.temp,
      [&v, &dl] {
        v.temperature = dl.temp.Temperature();
        v.saturation = dl.temp.Saturation();
      },
      "選択ファイルの色温度・彩度変更中", &FilterBodies::ApplyTempSaturation);
  RegisterPreviewed(
      d, cmd::kHue, &dl.color, [&v, &dl] { v.hue = dl.color.values[0]; }, "選択ファイルの色相変更中",
      &FilterBodies::ApplyHue);
  RegisterPreviewed(
      d, cmd::kSharpen, &dl.sharp, [&v, &dl] { v.sharpen = dl.sharp.values[0]; }, "選択ファイルの鮮鋭化中",
      &FilterBodies::ApplySharpen);
  RegisterPreviewed(
      d, cmd::kBlur, &dl.shade, [&v, &dl] { v.blur = dl.shade.values[0]; }, "選択ファイルのぼかし処理中",
      &FilterBodies::ApplyBlur);
  RegisterPreviewed(
      d, cmd::kMosaic, &dl.mozaiku, [&v, &dl] { v.mosaic = dl.mozaiku.values[0]; }, "選択ファイルのモザイク処理中",
      &FilterBodies::ApplyMosaic);
  RegisterPreviewed(
      d, cmd::kEdgePreservingSmooth, &dl.noiseF,
      [&v, &dl] {
        v.smoothingRange = dl.noiseF.range;
        v.smoothingStrength = dl.noiseF.Strength();
        v.smoothingSensitivity = dl.noiseF.Sensitivity();
      },
      "選択ファイルのエッジ保存平滑化中", &FilterBodies::ApplyEdgePreservingSmoothing);
  RegisterPreviewed(
      d, cmd::kThreshold, &dl.monoColor, [&v, &dl] { v.threshold = dl.monoColor.values[0]; }, "選択ファイルの二値化中",
      &FilterBodies::ApplyBinarize);
  // The closing true selects the whole-picture loop, in line with the preview, which also ignores
  // the region.
  RegisterPreviewed(
      d, cmd::kTranslucent, &dl.halfTransparent, [&v, &dl] { v.halfTransparency = dl.halfTransparent.values[0]; },
      "選択ファイルの半透明化中", &FilterBodies::ApplyHalfTransparent, true);

  // The dialog tools without preview.
  editor.Document().RegisterCommand(cmd::kReduceColours, [d, &dl, &v] {
    // Asked before the dialog is shown, so a refused document costs the user no input.
    if (d->RefuseMultiPage()) return;
    PictureEditor::DialogTool t;
    t.runDialog = [&dl, &v] {
      const int r = dl.colorReduction.DoModal();
      if (r == qxui::kIdOk) {
        const CDlgColorReduction& c = dl.colorReduction;
        // The index is passed on as a power of two: "16色" is index 3 and gives 4, and 2^4 is 16.
        // The fields go in by position, so their order has to match ColourReduction.
        v.reduction = ColourReduction{c.colorIndex + 1, c.dither != 0, c.webSafe != 0, c.fixedPalette != 0};
      }
      return r;
    };
    t.progressText = "選択ファイルの減色処理中";
    t.body = [d](PictureRecord& p) { d->Filters().ApplyColorReduction(p); };
    // The count belongs to the editor and is shared with the other tools, so it starts from zero
    // here; the batch body adds to it, and the report must follow the run.
    d->geometryFailures = 0;
    d->RunDialogTool(t);
    d->ReportGeometryFailures();
  });
  editor.Document().RegisterCommand(cmd::kMonotone, [d, &dl, &v] {
    if (d->RefuseMultiPage()) return;
    PictureEditor::DialogTool t;
    t.runDialog = [&dl, &v] {
      const int r = dl.grayScale.DoModal();
      if (r == qxui::kIdOk) {
        const CDlgGrayScale& g = dl.grayScale;
        // Index 7, the default, gives 8, for 2^8 = 256 grey levels. As with colour reduction,
        // nothing is stored unless the dialog ends with OK.
        v.monotone = Monotone{g.levelIndex + 1, g.dither != 0, g.plainAverage != 0, g.sepia != 0};
      }
      return r;
    };
    t.progressText = "選択ファイルのモノトーン化中";
    t.body = [d](PictureRecord& p) { d->Filters().ApplyMonotone(p); };
    d->geometryFailures = 0;
    d->RunDialogTool(t);
    d->ReportGeometryFailures();
  });
  // RegisterPreviewed attaches this update handler for its own commands; these two are registered
  // directly and need it added here.
  for (int id : {cmd::kReduceColours, cmd::kMonotone})
    editor.Document().OnUpdate(id, [d](qxui::CmdUI& ui) { d->OnUpdateEditable(ui); });
}

}  // namespace qx::picture
