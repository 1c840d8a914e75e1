/*
 * Five dialogs that collect sizes, angles, canvas options and colours for the geometry tools. Each
 * has a static template, built on first use, which its constructor hands to the Dialog base.
 * Results live in public fields: UpdateData(true) brings the controls into them through
 * DoDataExchange, and UpdateData(false) shows the fields again. Each DoDataExchange reads into
 * local copies and stores them together, so one bad entry leaves all its fields as they were.
 * OnInitDialog, where overridden, prepares lists, spin ranges and starting values before the base
 * call.
 */
#include "picture/edit/geometry_dialogs.h"

#include <algorithm>

#include "picture/core/filters/geometry_kernels.h"
#include "picture/core/filters/perspective_turn.h"
#include "picture/ui/color_dialog.h"
#include "ui/canvas.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

constexpr const char* kNoSideGivenText = "サイズ入力を行って下さい";
constexpr const char* kColour1Caption = "色1の変更";
constexpr const char* kColour2Caption = "色2の変更";

}  // namespace

// ---------------------------------------------------------------- 198

const qxui::DialogTemplate& CDlgResolution::Template() {
  // OK is a plain push button here, while the other templates make it the default; making it the
  // default would let Enter close the dialog. Each spin is listed right after its edit and begins
  // at the edit's right end (84 + 50 = 134). Its entry names no partner, so keep the pairs
  // together.
  static const qxui::DialogTemplate t{
      198,
      "サイズ変更",
      "MS UI Gothic",
      9,
      200,
      96,
      0,
      {
          {Ctl::CheckBox, kIdcWidthGiven, "幅を指定(&H)", 10, 12, 70, 10},
          {Ctl::Edit, kIdcNewWidth, "", 84, 10, 50, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcWidthSpin, "", 134, 10, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ピクセル", 150, 12, 40, 10},
          {Ctl::CheckBox, kIdcHeightGiven, "高さを指定(&V)", 10, 30, 70, 10},
          {Ctl::Edit, kIdcNewHeight, "", 84, 28, 50, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcHeightSpin, "", 134, 28, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ピクセル", 150, 30, 40, 10},
          {Ctl::PushButton, kIdcShownSize, "現在の表示サイズを入力(&I)", 10, 50, 124, 14},
          {Ctl::DefPushButton, kIdcSizeInput, "INPUT", 0, 0, 10, 10, qxui::kCsHidden},
          {Ctl::PushButton, qxui::kIdOk, "OK", 84, 74, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 142, 74, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgResolution::Template);

CDlgResolution::CDlgResolution(qxui::Window* parent) : Dialog(Template(), parent) {
  // Ticking a box reads the whole dialog, not just the box. If a size cannot be read, the flags
  // keep their old values and the edits stay enabled or disabled as before.
  const auto sides = [this] {
    if (UpdateData(true)) EnableSides();
  };
  OnCommand(kIdcWidthGiven, sides);
  OnCommand(kIdcHeightGiven, sides);
  // Enter: the side not given is worked out and shown; the dialog stays.
  OnCommand(kIdcSizeInput, [this] {
    // The typed values must be in the fields before CompleteSides works on them, and the result
    // has to be written back to be seen. A failed read stops here and leaves the typed text alone.
    if (!UpdateData(true)) return;
    CompleteSides();
    UpdateData(false);
  });
  OnCommand(kIdcShownSize, [this] {
    // Writes the two edits directly instead of calling UpdateData, so the check boxes are not
    // touched. The side limits are applied at the next UpdateData(true), and a side that is not
    // given is still worked out afresh by CompleteSides.
    newWidth = shownWidth;
    newHeight = shownHeight;
    Item(kIdcNewWidth).SetInt(newWidth);
    Item(kIdcNewHeight).SetInt(newHeight);
  });
}

bool CDlgResolution::OnInitDialog() {
  // Only the sizes start over; widthGiven and heightGiven keep their values from the last run.
  // This is set before the base call so that the edits can be filled from the new values.
  newWidth = oldWidth;
  newHeight = oldHeight;
  Item(kIdcWidthSpin).SetRange(kMinGeometrySide, kMaxGeometrySide);
  Item(kIdcHeightSpin).SetRange(kMinGeometrySide, kMaxGeometrySide);
  const bool ok = Dialog::OnInitDialog();
  // The check boxes may be carried over unticked, so the edits have to be matched to them at
  // opening as well as on each click.
  EnableSides();
  return ok;
}

void CDlgResolution::EnableSides() {
  Item(kIdcNewWidth).Enable(widthGiven != 0);
  Item(kIdcWidthSpin).Enable(widthGiven != 0);
  Item(kIdcNewHeight).Enable(heightGiven != 0);
  Item(kIdcHeightSpin).Enable(heightGiven != 0);
}

// Works on the fields, not the controls: callers run UpdateData(true) before it and
// UpdateData(false) after it. The proportions come from the old size, not from the shown one.
void CDlgResolution::CompleteSides() {
  ResizeAspectSides(oldWidth, oldHeight, widthGiven != 0, heightGiven != 0, &newWidth, &newHeight);
}

void CDlgResolution::OnOK() {
  if (!UpdateData(true)) return;
  // With neither side given there is nothing to work from, so the dialog reports it and stays
  // open. The fields have already been stored by then, and Cancel does not put them back; a caller
  // has to go by the dialog's result.
  if (!widthGiven && !heightGiven) {
    qxui::MessageBox(kNoSideGivenText, qxui::kMbOk);
    return;
  }
  CompleteSides();
  UpdateData(false);
  EndDialog(qxui::kIdOk);
}

void CDlgResolution::DoDataExchange(qxui::DataExchange& dx) {
  // If the height fails, a width already read into w is dropped as well, so newWidth and newHeight
  // never come from two different reads.
  int w = newWidth, h = newHeight, wg = widthGiven, hg = heightGiven;
  dx.Check(kIdcWidthGiven, wg);
  dx.Check(kIdcHeightGiven, hg);
  dx.Int(kIdcNewWidth, w, kMinGeometrySide, kMaxGeometrySide);
  dx.Int(kIdcNewHeight, h, kMinGeometrySide, kMaxGeometrySide);
  if (dx.saving && !dx.failed) {
    newWidth = w;
    newHeight = h;
    widthGiven = wg;
    heightGiven = hg;
  }
}

// ---------------------------------------------------------------- 174

const qxui::DialogTemplate& CDlgRotate::Template() {
  // OK is the default button here, so Enter accepts the angle, unlike in the resize dialog.
  static const qxui::DialogTemplate t{174,
                                      "指定角回転",
                                      "MS UI Gothic",
                                      9,
                                      160,
                                      56,
                                      0,
                                      {
                                          {Ctl::Static, -1, "角度(&A)", 10, 12, 36, 10},
                                          {Ctl::Edit, kIdcAngle, "", 50, 10, 56, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "度", 110, 12, 20, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 48, 34, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 104, 34, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgRotate::Template);

CDlgRotate::CDlgRotate(qxui::Window* parent) : Dialog(Template(), parent) {}

void CDlgRotate::DoDataExchange(qxui::DataExchange& dx) {
  // The exchange works in double while the field is a float, hence the copy and the cast back. A
  // failed read keeps the previous angle, which also serves as the starting value at the next
  // opening.
  double a = angle;
  dx.Real(kIdcAngle, a, -360.0, 360.0);
  if (dx.saving && !dx.failed) angle = static_cast<float>(a);
}

// ---------------------------------------------------------------- 171

const qxui::DialogTemplate& CDlgCanvas::Template() {
  // Unlike the resize template, there are no boxes to switch the sides on: width and height are
  // both always required.
  static const qxui::DialogTemplate t{
      171,
      "キャンバス変更",
      "MS UI Gothic",
      9,
      236,
      116,
      0,
      {
          {Ctl::Static, -1, "幅(&W)", 10, 12, 40, 10},
          {Ctl::Edit, kIdcNewWidth, "", 54, 10, 50, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcWidthSpin, "", 104, 10, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ピクセル", 120, 12, 40, 10},
          {Ctl::Static, -1, "高さ(&H)", 10, 30, 40, 10},
          {Ctl::Edit, kIdcNewHeight, "", 54, 28, 50, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcHeightSpin, "", 104, 28, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ピクセル", 120, 30, 40, 10},
          {Ctl::CheckBox, kIdcCanvasTransparent, "透明なキャンバスを使用する(&T)", 10, 48, 216, 10},
          {Ctl::CheckBox, kIdcCanvasCentre, "変更後に画像を中央に配置する(&C)", 10, 62, 216, 10},
          {Ctl::CheckBox, kIdcCanvasFit, "変更後に画像のサイズをキャンバスに合わせる(&F)", 10, 76, 216, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 122, 96, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 178, 96, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgCanvas::Template);

CDlgCanvas::CDlgCanvas(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgCanvas::OnInitDialog() {
  // The spins get the same limits that DoDataExchange applies to typed numbers; change both
  // together, or the arrows could reach a size that is then refused.
  Item(kIdcWidthSpin).SetRange(kMinGeometrySide, kMaxGeometrySide);
  Item(kIdcHeightSpin).SetRange(kMinGeometrySide, kMaxGeometrySide);
  return Dialog::OnInitDialog();
}

void CDlgCanvas::DoDataExchange(qxui::DataExchange& dx) {
  // The three boxes are independent: any combination is stored as it stands, and nothing here
  // resolves centre and fit both being ticked.
  int w = width, h = height, t = transparent, c = centre, f = fit;
  dx.Int(kIdcNewWidth, w, kMinGeometrySide, kMaxGeometrySide);
  dx.Int(kIdcNewHeight, h, kMinGeometrySide, kMaxGeometrySide);
  dx.Check(kIdcCanvasTransparent, t);
  dx.Check(kIdcCanvasCentre, c);
  dx.Check(kIdcCanvasFit, f);
  if (dx.saving && !dx.failed) {
    width = w;
    height = h;
    transparent = t;
    centre = c;
    fit = f;
  }
}

// ---------------------------------------------------------------- 259

const qxui::DialogTemplate& CDlg3DRotation::Template() {
  static const qxui::DialogTemplate t{259,
                                      "3D回転",
                                      "MS UI Gothic",
                                      9,
                                      180,
                                      86,
                                      0,
                                      {
                                          {Ctl::Static, -1, "タイプ(&T)", 10, 12, 50, 10},
                                          {Ctl::ComboBox, kIdcTypeChoice, "", 64, 10, 70, 60},
                                          {Ctl::Static, -1, "角度(&R)", 10, 30, 50, 10},
                                          {Ctl::Edit, kIdcAngle, "", 64, 28, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "度", 118, 30, 20, 10},
                                          {Ctl::Static, -1, "3D強度(&S)", 10, 48, 50, 10},
                                          {Ctl::Edit, kIdcTurnStrength, "", 64, 46, 50, 13, qxui::kCsBorder},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 64, 66, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 120, 66, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlg3DRotation::Template);

CDlg3DRotation::CDlg3DRotation(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlg3DRotation::OnInitDialog() {
  // The position in the list is what gets stored as the type, so the order matters: the first
  // text, the sideways turn, belongs to the vertical axis. The texts are added before the base
  // call so that the current type has an entry to select.
  for (const char* text : {"横回転", "縦回転"}) Item(kIdcTypeChoice).AddString(text);
  return Dialog::OnInitDialog();
}

void CDlg3DRotation::DoDataExchange(qxui::DataExchange& dx) {
  int t = type, s = strength;
  double a = angle;
  dx.ComboIndex(kIdcTypeChoice, t);
  dx.Real(kIdcAngle, a, kMinTurnAngle, kMaxTurnAngle);
  dx.Int(kIdcTurnStrength, s, kMinTurnStrength, kMaxTurnStrength);
  if (dx.saving && !dx.failed) {
    // Any index other than kTurnAboutHorizontal, including one that stands for no selection,
    // becomes kTurnAboutVertical, so type always holds one of the two constants.
    type = t == kTurnAboutHorizontal ? kTurnAboutHorizontal : kTurnAboutVertical;
    angle = a;
    strength = s;
  }
}

// ---------------------------------------------------------------- 219

const qxui::DialogTemplate& CDlgNewCanvas::Template() {
  // The label of colour 2 has an id of its own, unlike the other labels with -1, because
  // ShowColour2 must find it to hide it. The swatches are owner-drawn and get their colour from
  // OnDrawItem.
  static const qxui::DialogTemplate t{219,
                                      "新しいキャンバス",
                                      "MS UI Gothic",
                                      9,
                                      220,
                                      130,
                                      0,
                                      {
                                          {Ctl::Static, -1, "幅(&W)", 10, 12, 40, 10},
                                          {Ctl::Edit, kIdcNewWidth, "", 54, 10, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "ピクセル", 108, 12, 40, 10},
                                          {Ctl::Static, -1, "高さ(&H)", 10, 30, 40, 10},
                                          {Ctl::Edit, kIdcNewHeight, "", 54, 28, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "ピクセル", 108, 30, 40, 10},
                                          {Ctl::Static, -1, "背景タイプ(&T)", 10, 48, 60, 10},
                                          {Ctl::ComboBox, kIdcTypeChoice, "", 74, 46, 120, 60},
                                          {Ctl::Static, -1, "色1(&A)", 10, 68, 40, 10},
                                          {Ctl::OwnerDraw, kIdcColour1Swatch, "", 54, 66, 40, 14},
                                          {Ctl::PushButton, kIdcColour1Change, "変更(&1)", 100, 66, 50, 14},
                                          {Ctl::Static, kIdcColour2Label, "色2(&B)", 10, 86, 40, 10},
                                          {Ctl::OwnerDraw, kIdcColour2Swatch, "", 54, 84, 40, 14},
                                          {Ctl::PushButton, kIdcColour2Change, "変更(&2)", 100, 84, 50, 14},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 104, 108, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 160, 108, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgNewCanvas::Template);

CDlgNewCanvas::CDlgNewCanvas(qxui::Window* parent) : Dialog(Template(), parent) {
  // Looks at the list itself and leaves type alone until the fields are read. Index 0 is the
  // single colour, so only 1 and 2, the gradients, bring up the second colour; a negative index
  // hides it too.
  OnNotify(kIdcTypeChoice, qxui::kNotifySelChange, [this] { ShowColour2(Item(kIdcTypeChoice).CurSel() > 0); });
  OnCommand(kIdcColour1Change, [this] { ChangeColour(&editColour1, kColour1Caption, kIdcColour1Swatch); });
  OnCommand(kIdcColour2Change, [this] { ChangeColour(&editColour2, kColour2Caption, kIdcColour2Swatch); });
}

bool CDlgNewCanvas::OnInitDialog() {
  // Fresh copies at each opening discard whatever a cancelled run left in them. They must be set
  // before the swatches are first painted.
  editColour1 = colour1;
  editColour2 = colour2;
  for (const char* text : {"単色", "グラデーション(上下)", "グラデーション(左右)"})
    Item(kIdcTypeChoice).AddString(text);
  const bool ok = Dialog::OnInitDialog();
  // The selection handler covers later changes only, so the starting state is set here from type,
  // once the base call has run.
  ShowColour2(type != 0);
  return ok;
}

void CDlgNewCanvas::ShowColour2(bool shown) {
  // kIdcColour2Label has the same number as kIdcTurnStrength. That works because the two belong to
  // different dialogs; they must not meet in one template.
  for (int id : {kIdcColour2Label, kIdcColour2Swatch, kIdcColour2Change}) Item(id).Show(shown);
}

void CDlgNewCanvas::ChangeColour(uint32_t* colour, const char* caption, int swatch) {
  // colour has to be the copy that OnDrawItem paints for this swatch, or the repaint would show
  // the old colour. When the chooser returns false, nothing is redrawn.
  if (ChangeColourByChooser(colour, caption)) Item(swatch).Invalidate();
}

void CDlgNewCanvas::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id != kIdcColour1Swatch && id != kIdcColour2Swatch) return;
  // Paints from the edit copies, so a newly chosen colour is visible before OK accepts it.
  PaintColourSwatch(canvas, id == kIdcColour1Swatch ? editColour1 : editColour2);
}

void CDlgNewCanvas::OnOK() {
  // Colours are accepted only after the sizes and type have been read successfully; on a failure
  // the dialog stays open with colour1 and colour2 unchanged. They are copied here because
  // DoDataExchange does not handle them.
  if (!UpdateData(true)) return;
  colour1 = editColour1;
  colour2 = editColour2;
  EndDialog(qxui::kIdOk);
}

void CDlgNewCanvas::DoDataExchange(qxui::DataExchange& dx) {
  int w = width, h = height, t = type;
  dx.Int(kIdcNewWidth, w, kMinGeometrySide, kMaxGeometrySide);
  dx.Int(kIdcNewHeight, h, kMinGeometrySide, kMaxGeometrySide);
  dx.ComboIndex(kIdcTypeChoice, t);
  if (dx.saving && !dx.failed) {
    width = w;
    height = h;
    // Keeps type within the three list entries: an index of -1 would be stored as 0, the single
    // colour. A further background type needs this limit raised along with the list.
    type = std::clamp(t, 0, 2);
  }
}

}  // namespace qx::picture
