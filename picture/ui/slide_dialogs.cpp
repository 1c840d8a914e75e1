/*
 * Runs the slide-show dialogs: the effect steps of a set, the own step of a single file, and the
 * options for making a movie of a show. The first two share their step controls. A step reaches
 * the screen through FieldsOfStep and ShowFields and goes back through ExchangeStep and
 * StoreFields, with SlideStepFields in between. Both keep the index on screen in shown_ and store
 * that step before another one replaces it. The file dialog also holds a scaled preview of the
 * page, and the movie dialog writes to the config block and hands the length rule to its caller.
 */
#include "picture/ui/slide_dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "picture/core/util/resize.h"
#include "picture/ui/dc_pixels.h"
#include "platform/text.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

using Ctl = qxui::Ctl;
constexpr uint32_t kStepEdit = qxui::kCsBorder;

// The labels that differ between the two dialogs.
struct StepLabels {
  const char* display;
  const char* transition;
  const char* type;
  const char* single;
  const char* mask;
};
// The access keys differ because each dialog has taken other keys already. The set dialog uses T,
// A and M for its target, count and random controls, so the step labels take 1, 2 and 3; the file
// dialog uses 1 and 2 for its radio buttons, so there the letters are free.
constexpr StepLabels kSetLabels{"時間(&D)", "時間(&C)", "アクションタイプ(&1)", "シングルアクション(&2)",
                                "マスクタイプ(&3)"};
constexpr StepLabels kFileLabels{"表示時間(&D)", "切替時間(&C)", "アクションタイプ(&T)", "シングルアクション(&A)",
                                 "マスクタイプ(&M)"};

constexpr int kRow = 15;  // dialog units from one row of step controls to the next

// A pair of numbers with their spins after a label, then "%".
void NumberPair(std::vector<qxui::ControlTemplate>* c, const char* label, int x, int y, int first, int firstSpin,
                int second, int secondSpin) {
  // The offsets are relative to x, which lets the centre, pan start and pan end rows line up under
  // each other.
  c->push_back({Ctl::Static, -1, label, x + 8, y + 2, 46, 9});
  c->push_back({Ctl::Edit, first, "", x + 56, y, 36, 12, kStepEdit});
  c->push_back({Ctl::Spin, firstSpin, "", x + 92, y, 10, 12, qxui::kCsBuddySpin});
  c->push_back({Ctl::Edit, second, "", x + 96, y, 36, 12, kStepEdit});
  c->push_back({Ctl::Spin, secondSpin, "", x + 132, y, 10, 12, qxui::kCsBuddySpin});
  c->push_back({Ctl::Static, -1, "%", x + 136, y + 2, 10, 9});
}

// The step controls in two columns of 150 dialog units from (x, y): times,
// switches, type and mask on the left, zoom and pan on the right.
void StepControls(std::vector<qxui::ControlTemplate>* c, const StepLabels& labels, int x, int y) {
  // Rows are placed at y plus a multiple of kRow, and labels sit 2 units lower to line up with the
  // text in the boxes. A row added at the bottom also needs a larger kStepControlsHeight.
  c->push_back({Ctl::Static, -1, labels.display, x, y + 2, 60, 9});
  c->push_back({Ctl::Edit, kIdcSlideDisplay, "", x + 62, y, 44, 12, kStepEdit});
  c->push_back({Ctl::Static, -1, "秒", x + 108, y + 2, 12, 9});
  c->push_back({Ctl::CheckBox, kIdcSlideReload, "背景の再ロード(&L)", x, y + kRow, 140, 10});
  c->push_back({Ctl::CheckBox, kIdcSlideKeep, "表示結果を残す(&B)", x, y + 2 * kRow, 140, 10});
  c->push_back({Ctl::Static, -1, labels.transition, x, y + 3 * kRow + 2, 60, 9});
  c->push_back({Ctl::Edit, kIdcSlideTransition, "", x + 62, y + 3 * kRow, 44, 12, kStepEdit});
  c->push_back({Ctl::Static, -1, "秒", x + 108, y + 3 * kRow + 2, 12, 9});
  c->push_back({Ctl::Static, -1, labels.type, x, y + 4 * kRow + 2, 78, 9});
  c->push_back({Ctl::ComboBox, kIdcSlideType, "", x + 80, y + 4 * kRow, 68, 120});
  c->push_back({Ctl::CheckBox, kIdcSlideSingle, labels.single, x, y + 5 * kRow, 140, 10});
  c->push_back({Ctl::Static, -1, labels.mask, x, y + 6 * kRow + 2, 78, 9});
  c->push_back({Ctl::ComboBox, kIdcSlideMask, "", x + 80, y + 6 * kRow, 68, 120});

  // The right column starts 154 units in, just past the combos, which end at x + 148.
  const int r = x + 154;
  c->push_back({Ctl::CheckBox, kIdcSlideZoom, "ズーム(&Z)", r, y, 100, 10});
  NumberPair(c, "中心位置(&O)", r, y + kRow, kIdcSlideCenterX, kIdcSlideCenterXSpin, kIdcSlideCenterY,
             kIdcSlideCenterYSpin);
  c->push_back({Ctl::Static, -1, "拡大率(&R)", r + 8, y + 2 * kRow + 2, 46, 9});
  c->push_back({Ctl::Static, -1, "開始時", r + 8, y + 3 * kRow + 2, 28, 9});
  c->push_back({Ctl::Edit, kIdcSlideZoomStart, "", r + 36, y + 3 * kRow, 36, 12, kStepEdit});
  c->push_back({Ctl::Spin, kIdcSlideZoomStartSpin, "", r + 72, y + 3 * kRow, 10, 12, qxui::kCsBuddySpin});
  c->push_back({Ctl::Static, -1, "終了時", r + 76, y + 3 * kRow + 2, 28, 9});
  c->push_back({Ctl::Edit, kIdcSlideZoomEnd, "", r + 104, y + 3 * kRow, 36, 12, kStepEdit});
  c->push_back({Ctl::Spin, kIdcSlideZoomEndSpin, "", r + 140, y + 3 * kRow, 10, 12, qxui::kCsBuddySpin});
  c->push_back({Ctl::Static, -1, "%", r + 144, y + 3 * kRow + 2, 10, 9});
  c->push_back({Ctl::CheckBox, kIdcSlidePan, "パン(&P)", r, y + 4 * kRow, 100, 10});
  NumberPair(c, "開始位置(&S)", r, y + 5 * kRow, kIdcSlidePanStartX, kIdcSlidePanStartXSpin, kIdcSlidePanStartY,
             kIdcSlidePanStartYSpin);
  NumberPair(c, "終了位置(&E)", r, y + 6 * kRow, kIdcSlidePanEndX, kIdcSlidePanEndXSpin, kIdcSlidePanEndY,
             kIdcSlidePanEndYSpin);
}
// Six row steps plus the 12 units of the last row: 6 x 15 + 12 = 102.
constexpr int kStepControlsHeight = 6 * kRow + 12;
constexpr int kStepControlsWidth = 154 + 154;

// The step controls in a group from top, then the hidden Enter button, OK
// and Cancel; the dialog's height.
int StepGroupAndButtons(std::vector<qxui::ControlTemplate>* c, const char* group, const StepLabels& labels, int top) {
  c->push_back({Ctl::GroupBox, -1, group, 4, top, kStepControlsWidth + 14, kStepControlsHeight + 20});
  StepControls(c, labels, 11, top + 14);
  // With top 56 the buttons stand at 56 + 102 + 28 = 186 and the height returned is 206; with top
  // 112 they stand at 242 and the height is 262.
  const int buttons = top + kStepControlsHeight + 28;
  // This is the default button, and OK is a plain one, so Enter applies the typed count or file
  // number instead of closing the dialog.
  c->push_back({Ctl::DefPushButton, kIdcSlideInput, "INPUT", 7, buttons, 40, 14, qxui::kCsHidden});
  c->push_back({Ctl::PushButton, qxui::kIdOk, "OK", 210, buttons, 50, 14});
  c->push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 266, buttons, 50, 14});
  return buttons + 20;
}

// The zoom check box is left out on purpose: it has to stay usable while zoom is off, or zoom
// could not be switched on again. It is listed in kSwitchControls, and the same goes for pan.
constexpr int kZoomControls[] = {kIdcSlideCenterX,       kIdcSlideCenterY,     kIdcSlideZoomStart,
                                 kIdcSlideZoomEnd,       kIdcSlideCenterXSpin, kIdcSlideCenterYSpin,
                                 kIdcSlideZoomStartSpin, kIdcSlideZoomEndSpin};
constexpr int kPanControls[] = {kIdcSlidePanStartX,   kIdcSlidePanStartY,     kIdcSlidePanEndX,
                                kIdcSlidePanEndY,     kIdcSlidePanStartXSpin, kIdcSlidePanStartYSpin,
                                kIdcSlidePanEndXSpin, kIdcSlidePanEndYSpin};
constexpr int kSwitchControls[] = {kIdcSlideDisplay, kIdcSlideTransition, kIdcSlideReload, kIdcSlideKeep, kIdcSlideZoom,
                                   kIdcSlidePan,     kIdcSlideSingle,     kIdcSlideType,   kIdcSlideMask};

// The spin ranges of a dialog: centre, zoom and pan.
struct SpinRanges {
  int centerLo, centerHi, panLo, panHi;
};
// These limits bind the arrows alone. Typed numbers are checked in ExchangeStep against wider
// ones, so a centre of 20000 can be typed in either dialog but not reached with the arrows.
constexpr SpinRanges kSetSpins{0, 9999, -1000, 1000};
constexpr SpinRanges kFileSpins{-9999, 9999, -9999, 9999};

void SetSpinRanges(qxui::Dialog& d, const SpinRanges& r) {
  d.Item(kIdcSlideCenterXSpin).SetRange(r.centerLo, r.centerHi);
  d.Item(kIdcSlideCenterYSpin).SetRange(r.centerLo, r.centerHi);
  d.Item(kIdcSlideZoomStartSpin).SetRange(1, 9999);
  d.Item(kIdcSlideZoomEndSpin).SetRange(1, 9999);
  for (int spin : {kIdcSlidePanStartXSpin, kIdcSlidePanStartYSpin, kIdcSlidePanEndXSpin, kIdcSlidePanEndYSpin})
    d.Item(spin).SetRange(r.panLo, r.panHi);
}

void FillStepLists(qxui::Dialog& d, const std::vector<std::string>& masks) {
  qxui::Control type = d.Item(kIdcSlideType);
  // Cleared first, so a repeated call does not double the entries.
  type.ResetContent();
  for (const char* name : kSlideTransitionNames) type.AddString(name);
  qxui::Control mask = d.Item(kIdcSlideMask);
  mask.ResetContent();
  // The entry for no mask takes index 0, which shifts the names by one: masks[0] is list entry 1.
  mask.AddString(kNoMaskEntryText);
  for (const std::string& name : masks) mask.AddString(name);
}

// Turns a stored step into what the controls show: milliseconds become seconds, flags become 0 or
// 1, and the mask becomes a list entry. StoreFields is the way back, so a new step value has to be
// added to both, and to ExchangeStep.
SlideStepFields FieldsOfStep(const SlideEffectStep& s, const std::vector<std::string>& masks) {
  SlideStepFields f;
  f.display = StepSecondsOfMs(s.displayMs);
  f.transition = StepSecondsOfMs(s.transitionMs);
  f.reload = s.reloadBackground ? 1 : 0;
  f.keep = s.keepResult ? 1 : 0;
  f.zoom = s.zoomOn ? 1 : 0;
  f.centerX = s.zoomCenterX;
  f.centerY = s.zoomCenterY;
  f.zoomStart = s.zoomStart;
  f.zoomEnd = s.zoomEnd;
  f.pan = s.panOn ? 1 : 0;
  f.panStartX = s.panStartX;
  f.panStartY = s.panStartY;
  f.panEndX = s.panEndX;
  f.panEndY = s.panEndY;
  // A stored type outside the list is pulled to its nearest end, so the combo gets an index that
  // exists.
  f.type = std::clamp(s.transitionType, 0, kSlideTransitionTypeCount - 1);
  f.single = s.singleAction ? 1 : 0;
  f.mask = MaskEntryOfStep(s, masks);
  return f;
}

// Overwrites the step's effect values without checking numbers; the limits were applied by the
// exchange before. The own-step flag is not part of the fields, and CDlgSlideBas sets it
// afterwards.
void StoreFields(const SlideStepFields& f, const std::vector<std::string>& masks, SlideEffectStep* s) {
  s->displayMs = StepMsOfSeconds(f.display);
  s->transitionMs = StepMsOfSeconds(f.transition);
  s->reloadBackground = f.reload ? 1 : 0;
  s->keepResult = f.keep ? 1 : 0;
  s->zoomOn = f.zoom ? 1 : 0;
  s->zoomCenterX = f.centerX;
  s->zoomCenterY = f.centerY;
  s->zoomStart = f.zoomStart;
  s->zoomEnd = f.zoomEnd;
  s->panOn = f.pan ? 1 : 0;
  s->panStartX = f.panStartX;
  s->panStartY = f.panStartY;
  s->panEndX = f.panEndX;
  s->panEndY = f.panEndY;
  // Also turns a combo with nothing selected, index -1, into type 0.
  s->transitionType = std::clamp(f.type, 0, kSlideTransitionTypeCount - 1);
  s->singleAction = f.single ? 1 : 0;
  StoreMaskEntry(f.mask, masks, s);
}

// Works in both directions, depending on dx, and serves both dialogs as well as ShowFields. A
// control listed here is thus shown and read by the same line.
void ExchangeStep(qxui::DataExchange& dx, SlideStepFields& f) {
  dx.Real(kIdcSlideDisplay, f.display, kStepSecondsMin, kStepSecondsMax);
  dx.Check(kIdcSlideReload, f.reload);
  dx.Check(kIdcSlideKeep, f.keep);
  dx.Check(kIdcSlideZoom, f.zoom);
  dx.Int(kIdcSlideCenterX, f.centerX, -99999, 99999);
  dx.Int(kIdcSlideCenterY, f.centerY, -99999, 99999);
  dx.Int(kIdcSlideZoomStart, f.zoomStart, 1, 9999);
  dx.Int(kIdcSlideZoomEnd, f.zoomEnd, 1, 9999);
  dx.Check(kIdcSlidePan, f.pan);
  dx.Int(kIdcSlidePanStartX, f.panStartX, -9999, 9999);
  dx.Int(kIdcSlidePanStartY, f.panStartY, -9999, 9999);
  dx.Int(kIdcSlidePanEndX, f.panEndX, -9999, 9999);
  dx.Int(kIdcSlidePanEndY, f.panEndY, -9999, 9999);
  dx.Real(kIdcSlideTransition, f.transition, kStepSecondsMin, kStepSecondsMax);
  dx.ComboIndex(kIdcSlideType, f.type);
  dx.Check(kIdcSlideSingle, f.single);
  dx.ComboIndex(kIdcSlideMask, f.mask);
}

// Shows the fields in the step controls alone.
void ShowFields(qxui::Dialog& d, SlideStepFields& f) {
  // An exchange of its own instead of UpdateData(false), which would also rewrite the dialog's
  // other controls, such as the name, count or file number, from members that may be behind.
  qxui::DataExchange dx(d, false);
  ExchangeStep(dx, f);
}

void EnableIds(qxui::Dialog& d, const int* ids, size_t count, bool on) {
  for (size_t i = 0; i < count; ++i) d.Item(ids[i]).Enable(on);
}

// Zoom and pan boxes follow their check boxes.
void EnableZoomAndPan(qxui::Dialog& d, bool on) {
  // When on is false the boxes are disabled whatever the check marks say.
  EnableIds(d, kZoomControls, std::size(kZoomControls), on && d.Item(kIdcSlideZoom).Check() == 1);
  EnableIds(d, kPanControls, std::size(kPanControls), on && d.Item(kIdcSlidePan).Check() == 1);
}

qxui::DialogTemplate MakeTemplate(int id, const char* caption, int cx, int cy,
                                  std::vector<qxui::ControlTemplate> controls) {
  return qxui::DialogTemplate{id, caption, "MS UI Gothic", 9, cx, cy, 0, std::move(controls)};
}

}  // namespace

// ---- 179 スライドショーの効果設定 ----------------------------------------------------

const qxui::DialogTemplate& CDlgSlideDef::Template() {
  // The lambda runs once, on the first call. The dialog's height comes from the laid-out step
  // group and is not written down a second time.
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::Static, -1, "名称(&N)", 7, 9, 42, 9});
    c.push_back({Ctl::Edit, kIdcSlideSetName, "", 52, 7, 263, 12, qxui::kCsBorder});
    c.push_back({Ctl::Static, -1, "シーケンス数(&A)", 7, 26, 70, 9});
    c.push_back({Ctl::Edit, kIdcSlideCount, "", 80, 24, 36, 12, kStepEdit});
    c.push_back({Ctl::Spin, kIdcSlideCountSpin, "", 116, 24, 10, 12, qxui::kCsAutoBuddy | qxui::kCsAlignRight});
    c.push_back({Ctl::Static, -1, "設定対象(&T)", 140, 26, 52, 9});
    c.push_back({Ctl::ComboBox, kIdcSlideSequence, "", 194, 24, 80, 160});
    c.push_back({Ctl::CheckBox, kIdcSlideRandom, "全シーケンスをランダムに適用する(&M)", 7, 41, 220, 10});
    const int height = StepGroupAndButtons(&c, "シーケンスの効果", kSetLabels, 56);
    return MakeTemplate(kIddSlideDef, "スライドショーの効果設定", 322, height, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgSlideDef::Template);

CDlgSlideDef::CDlgSlideDef(SlideSetDraft* set, const std::vector<std::string>& masks, qxui::Window* parent)
    : Dialog(Template(), parent), set_(set), masks_(masks) {
  // The order matters: StoreStep saves the controls under the old index in shown_, and ShowStep
  // then replaces both the index and the fields.
  OnNotify(kIdcSlideSequence, qxui::kNotifySelChange, [this] {
    const int selected = Item(kIdcSlideSequence).CurSel();
    if (selected < 0) return;
    StoreStep(shown_);
    ShowStep(selected);
  });
  // The handler does the counting itself: it reads the typed count, moves it by one whatever the
  // size of the delta, and writes it back. At 1 the down arrow leaves 1.
  OnNotify(kIdcSlideCountSpin, qxui::kNotifyDeltaPos, [this] {
    if (!UpdateData(true)) return;
    count_ = std::clamp(count_ + (LastSpinDelta() > 0 ? 1 : -1), 1, kMaxSlideSetSteps);
    Item(kIdcSlideCount).SetInt(count_);
    ShowFirstSequence();
  });
  // Reached by Enter: the count typed is checked, and the sequence list is rebuilt to match it.
  OnCommand(kIdcSlideInput, [this] {
    if (!UpdateData(true)) return;
    ShowFirstSequence();
  });
  for (int id : {kIdcSlideZoom, kIdcSlidePan}) OnCommand(id, [this] { UpdateControls(); });
  OnNotify(kIdcSlideType, qxui::kNotifySelChange, [this] { UpdateControls(); });
}

// Fills the controls directly instead of calling the base. The lists must have their entries
// before a selection is made. Name, count and order must be on screen before ShowStep, because its
// UpdateControls reads the whole dialog back and would otherwise replace the members with what the
// empty controls hold.
bool CDlgSlideDef::OnInitDialog() {
  name_ = ReadTextField(set_->name, sizeof set_->name);
  // A stored count outside the range is corrected here, so a count of 0 opens as 1.
  count_ = std::clamp(set_->count, 1, kMaxSlideSetSteps);
  random_ = set_->randomOrder ? 1 : 0;
  Item(kIdcSlideCountSpin).SetRange(1, kMaxSlideSetSteps);
  FillStepLists(*this, masks_);
  FillSequenceList(count_);
  qxui::DataExchange dx(*this, false);
  dx.Text(kIdcSlideSetName, name_);
  dx.Int(kIdcSlideCount, count_);
  dx.Check(kIdcSlideRandom, random_);
  Item(kIdcSlideSequence).SetCurSel(0);
  ShowStep(0);
  return true;
}

void CDlgSlideDef::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcSlideSetName, name_);
  dx.Int(kIdcSlideCount, count_, 1, kMaxSlideSetSteps);
  dx.Check(kIdcSlideRandom, random_);
  ExchangeStep(dx, fields_);
}

// Limits the index by the size of the step array and not by the count. UpdateControls comes last,
// since it reads the check boxes that ShowFields has just set.
void CDlgSlideDef::ShowStep(int index) {
  index = std::clamp(index, 0, kMaxSlideSetSteps - 1);
  shown_ = index;
  SetSpinRanges(*this, kSetSpins);
  fields_ = FieldsOfStep(set_->steps[static_cast<size_t>(index)], masks_);
  ShowFields(*this, fields_);
  UpdateControls();
}

// Returns false and leaves the step as it was when a control holds an unacceptable value. The step
// goes straight into the caller's draft, before OK, and nothing in this class takes it back on
// Cancel.
bool CDlgSlideDef::StoreStep(int index) {
  if (!UpdateData(true)) return false;
  StoreFields(fields_, masks_, &set_->steps[static_cast<size_t>(std::clamp(index, 0, kMaxSlideSetSteps - 1))]);
  return true;
}

void CDlgSlideDef::UpdateControls() {
  // Brings count_ up to date for the test below; with an unacceptable value the controls stay as
  // they are.
  if (!UpdateData(true)) return;
  EnableZoomAndPan(*this, true);
  // A random order needs at least two sequences, so a count of 1 disables the box.
  Item(kIdcSlideRandom).Enable(count_ >= 2);
}

void CDlgSlideDef::FillSequenceList(int count) {
  qxui::Control list = Item(kIdcSlideSequence);
  list.ResetContent();
  // In UTF-8 the text takes 16 bytes, a positive int up to 10 digits and the end one more, 27 of
  // the 32.
  char text[32];
  // Numbers shown start at 1, while the list index starts at 0 and equals the step index: "シーケンス
  // 3" is steps[2].
  for (int i = 1; i <= count; ++i) {
    std::snprintf(text, sizeof text, "シーケンス %d", i);
    list.AddString(text);
  }
}

// After the count changed: the list of the new count, the step shown
// stored, sequence 1 shown.
void CDlgSlideDef::ShowFirstSequence() {
  FillSequenceList(count_);
  // Uses shown_ and not the list's selection, so refilling the list before it does no harm.
  StoreStep(shown_);
  Item(kIdcSlideSequence).SetCurSel(0);
  ShowStep(0);
}

void CDlgSlideDef::OnOK() {
  // Name, count and order reach the set only here, after the last step has been stored. Steps
  // beyond a lowered count stay in the array.
  if (!UpdateData(true)) return;
  if (!StoreStep(shown_)) return;
  set_->count = count_;
  set_->randomOrder = random_ ? 1 : 0;
  WriteTextField(set_->name, sizeof set_->name, name_);
  EndDialog(qxui::kIdOk);
}

// ---- 184 効果のカスタマイズ ----------------------------------------------------------

namespace {

// The preview of a client area 429 pixels wide: 160 x 120 at (220, 30).
constexpr double kPreviewReferenceWidth = 429;
constexpr int kStepTop = 112;

}  // namespace

const qxui::DialogTemplate& CDlgSlideBas::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::Static, -1, "ファイル番号(&N)", 7, 11, 64, 9});
    c.push_back({Ctl::Edit, kIdcSlideFile, "", 74, 9, 48, 12, kStepEdit});
    c.push_back({Ctl::Spin, kIdcSlideFileSpin, "", 122, 9, 10, 12, qxui::kCsBuddySpin});
    c.push_back({Ctl::Radio, kIdcSlideFollowSet, "環境設定に従う(&1)", 7, 32, 140, 10, qxui::kCsGroup});
    c.push_back({Ctl::Radio, kIdcSlideOwnStep, "下記の効果設定を使う(&2)", 7, 47, 140, 10});
    c.push_back({Ctl::PushButton, kIdcSlideUndoAll, "全カスタマイズの取り消し(&U)", 7, 70, 140, 14, qxui::kCsGroup});
    c.push_back({Ctl::GroupBox, -1, "画像", 158, 4, 156, 112});
    const int height = StepGroupAndButtons(&c, "効果の設定", kFileLabels, kStepTop);
    return MakeTemplate(kIddSlideBas, "効果のカスタマイズ", 322, height, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgSlideBas::Template);

CDlgSlideBas::CDlgSlideBas(std::vector<SlideEffectStep>* entries, int32_t currentFile,
                           const std::vector<std::string>& masks, PagePixels pagePixels, int32_t nearest,
                           qxui::Window* parent)
    : Dialog(Template(), parent),
      entries_(entries),
      masks_(masks),
      pagePixels_(std::move(pagePixels)),
      nearest_(nearest),
      shown_(currentFile) {
  // Leaving the box and pressing Enter both limit the number to the existing files; the spin takes
  // the other path through kWmFileSpin.
  OnNotify(kIdcSlideFile, qxui::kNotifyKillFocus, [this] { ChangeFile(true); });
  OnCommand(kIdcSlideInput, [this] { ChangeFile(true); });
  // Posted and not called directly, so that the spin can finish its step before ChangeFile reads
  // the number.
  OnNotify(kIdcSlideFileSpin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmFileSpin); });
  for (int id : {kIdcSlideFollowSet, kIdcSlideOwnStep}) {
    OnCommand(id, [this, id] {
      if (!UpdateData(true) || entries_->empty()) return;
      // The flag goes into the entry before ShowEntry, because ShowEntry takes own_ and the
      // enabled state from there.
      SetOwnStepFlag(&(*entries_)[static_cast<size_t>(shown_)], id == kIdcSlideOwnStep ? 1 : 0);
      ShowEntry(shown_);
    });
  }
  for (int id : {kIdcSlideZoom, kIdcSlidePan}) {
    OnCommand(id, [this] {
      if (!UpdateData(true)) return;
      // These boxes can be clicked only while the file uses its own step, so the flag is passed as
      // 1.
      EnableStepControls(1);
    });
  }
  OnCommand(kIdcSlideUndoAll, [this] {
    if (qxui::MessageBox("全てのカスタマイズを取り消しますか？", qxui::kMbYesNo | qxui::kMbIconQuestion) !=
        qxui::kIdYes)
      return;
    // Only the flags are cleared; the effect values stay in the entries. The entry on screen is
    // then shown again, so its radio button and controls follow.
    for (SlideEffectStep& entry : *entries_) SetOwnStepFlag(&entry, 0);
    if (!entries_->empty()) ShowEntry(shown_);
  });
}

qxui::Point CDlgSlideBas::PreviewOrigin() const {
  // In a client area 858 pixels wide the scale is 2, and the preview starts at (440, 60).
  return {static_cast<int>(std::trunc(220 * scale_)), static_cast<int>(std::trunc(30 * scale_))};
}

bool CDlgSlideBas::OnInitDialog() {
  const int count = static_cast<int>(entries_->size());
  FillStepLists(*this, masks_);
  Item(kIdcSlideFileSpin).SetRange(0, std::max(count - 1, 0));
  SetSpinRanges(*this, kFileSpins);
  // With 5 files a current file of 9 becomes 4. An empty list gives 0, which is not a valid index,
  // so the code that follows tests for an empty list before using an entry.
  shown_ = std::clamp(shown_, 0, std::max(count - 1, 0));
  previous_ = shown_;
  file_ = shown_;
  Item(kIdcSlideFile).SetInt(file_);
  if (count > 0) ShowEntry(shown_);
  // Has to be set before BuildPreview, which takes the size of its box from it.
  scale_ = ClientSize().cx / kPreviewReferenceWidth;
  BuildPreview();
  return true;
}

void CDlgSlideBas::DoDataExchange(qxui::DataExchange& dx) {
  // A wide limit for the typed number; ChangeFile compares it with the real number of files.
  dx.Int(kIdcSlideFile, file_, 0, 999999);
  // The group begins at the first radio button, so own_ is 0 for following the settings and 1 for
  // the file's own step.
  dx.Radio(kIdcSlideFollowSet, own_);
  ExchangeStep(dx, fields_);
}

// The file number typed (or set by the spin) becomes the file shown.
void CDlgSlideBas::ChangeFile(bool clamp) {
  // A call that arrives while another is still running returns at once, so a focus or spin notice
  // raised by the work below cannot switch files halfway.
  if (changing_ || entries_->empty()) return;
  changing_ = true;
  if (UpdateData(true)) {
    const int last = static_cast<int>(entries_->size()) - 1;
    if (clamp) {
      file_ = std::clamp(file_, 0, last);
      // Written back at once: StoreEntry below exchanges the whole dialog again and would read the
      // unlimited number into file_. With 10 files, a typed 50 becomes 9 in both places.
      Item(kIdcSlideFile).SetInt(file_);
    }
    // StoreEntry stands last, so the old entry is saved only when the file really changes, and the
    // switch is dropped if saving fails. A number out of range, possible when clamp is false, also
    // leaves the file shown.
    if (file_ != shown_ && file_ >= 0 && file_ <= last && StoreEntry(shown_)) {
      previous_ = shown_;
      shown_ = file_;
      ShowEntry(shown_);
    }
    BuildPreview();
    Invalidate();
  }
  changing_ = false;
}

// The index must be valid; callers make sure the list is not empty. ShowFields goes before
// EnableStepControls, which looks at the zoom and pan check marks.
void CDlgSlideBas::ShowEntry(int index) {
  const SlideEffectStep& entry = (*entries_)[static_cast<size_t>(index)];
  fields_ = FieldsOfStep(entry, masks_);
  own_ = OwnStepFlag(entry) == 1 ? 1 : 0;
  ShowFields(*this, fields_);
  qxui::DataExchange dx(*this, false);
  dx.Radio(kIdcSlideFollowSet, own_);
  EnableStepControls(own_);
}

bool CDlgSlideBas::StoreEntry(int index) {
  if (!UpdateData(true)) return false;
  SlideEffectStep& entry = (*entries_)[static_cast<size_t>(index)];
  StoreFields(fields_, masks_, &entry);
  // A negative own_ means neither radio button is set, and the entry then keeps its flag.
  if (own_ >= 0) SetOwnStepFlag(&entry, own_ == 1 ? 1 : 0);
  return true;
}

void CDlgSlideBas::EnableStepControls(int flag) {
  // With flag 0 the whole step group is disabled, check boxes included, while the values remain
  // visible.
  for (int id : kSwitchControls) Item(id).Enable(flag == 1);
  EnableZoomAndPan(*this, flag == 1);
}

void CDlgSlideBas::BuildPreview() {
  const int boxW = static_cast<int>(std::trunc(160 * scale_));
  const int boxH = static_cast<int>(std::trunc(120 * scale_));
  // Dropped first, so a return on the next line leaves no preview at all and OnPaint draws
  // nothing.
  preview_.Reset();
  if (boxW < 1 || boxH < 1 || !preview_.Create(boxW, boxH)) return;
  // Painted white before the page is fetched: an empty list, a missing page or a failed resize
  // leaves a plain white box.
  preview_.FillRect(0, 0, boxW, boxH, qxui::Rgb(255, 255, 255));
  PictureRecord page;
  if (entries_->empty() || !pagePixels_ || !pagePixels_(shown_, &page) || !page.bytes || page.width < 1 ||
      page.height < 1)
    return;
  // The smaller ratio keeps the whole page inside the box with its proportions. At scale 1 a 640 x
  // 240 page gives min(0.25, 0.5) = 0.25 and so 160 x 60.
  const double f = std::min(static_cast<double>(boxW) / page.width, static_cast<double>(boxH) / page.height);
  // Limited to 1 at the low end, since a very flat page would otherwise vanish: 4000 x 10 scales
  // by 0.04 to a height of 0.4, cut to 0 and raised to 1.
  const int w = std::max(1, std::min(boxW, static_cast<int>(std::trunc(page.width * f))));
  const int h = std::max(1, std::min(boxH, static_cast<int>(std::trunc(page.height * f))));
  std::vector<uint32_t> scaled(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (!ResizePixels(page.pixels(), page.width, page.height, scaled.data(), w, h, nearest_)) return;
  std::vector<uint32_t> box(static_cast<size_t>(boxW) * static_cast<size_t>(boxH), 0);
  // Centres the page; the 160 x 60 example gets left 0 and top (120 - 60) / 2 = 30.
  const int left = (boxW - w) / 2, top = (boxH - h) / 2;
  // Copied row by row, because the rows of the box are boxW pixels long and those of the page w.
  for (int y = 0; y < h; ++y)
    std::copy_n(scaled.begin() + static_cast<ptrdiff_t>(y) * w, w,
                box.begin() + static_cast<ptrdiff_t>(top + y) * boxW + left);
  BlendPixelsOntoDC(preview_, 0, 0, boxW, boxH, box.data(), 1.0);
}

void CDlgSlideBas::OnPaint(qxui::Canvas& canvas) {
  // The preview is rebuilt here for the current client width, after one or more size changes since
  // the last paint.
  if (rebuild_) {
    rebuild_ = false;
    scale_ = ClientSize().cx / kPreviewReferenceWidth;
    BuildPreview();
  }
  if (preview_.IsNull()) return;
  const qxui::Point at = PreviewOrigin();
  canvas.DrawCanvas(preview_, at.x, at.y);
}

void CDlgSlideBas::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // Only marks the preview as out of date, so a run of size messages costs one rebuild at the next
  // paint.
  rebuild_ = true;
  Invalidate();
}

intptr_t CDlgSlideBas::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmFileSpin) {
    // The posted half of the spin's step. The number is not limited here, as the spin's own range
    // already ends at the last file.
    ChangeFile(false);
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

void CDlgSlideBas::OnOK() {
  // Nothing to store, and StoreEntry would index into an empty vector.
  if (entries_->empty()) {
    EndDialog(qxui::kIdOk);
    return;
  }
  if (!StoreEntry(shown_)) return;
  EndDialog(qxui::kIdOk);
}

// ---- 181 スライドショーの動画ファイル化 ----------------------------------------

const qxui::DialogTemplate& CDlgSlideAVI::Template() {
  static const qxui::DialogTemplate t =
      MakeTemplate(kIddSlideAvi, "スライドショーの動画ファイル化", 226, 96,
                   {
                       {Ctl::Static, -1, "ムービーの長さ(&L)", 7, 9, 70, 9},
                       {Ctl::ComboBox, kIdcSlideAviLength, "", 80, 7, 139, 80},
                       {Ctl::CheckBox, kIdcSlideAviNoSlideLoop, "スライドのループ再生を禁止(&1)", 7, 30, 200, 10},
                       {Ctl::CheckBox, kIdcSlideAviNoMusicLoop, "BGMのループ再生を禁止(&2)", 7, 46, 200, 10},
                       {Ctl::DefPushButton, qxui::kIdOk, "OK", 115, 75, 50, 14},
                       {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 169, 75, 50, 14},
                   });
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgSlideAVI::Template);

CDlgSlideAVI::CDlgSlideAVI(ConfigBlock* config, SlideAviState* state, qxui::Window* parent)
    : Dialog(Template(), parent), config_(config), state_(state) {}

bool CDlgSlideAVI::OnInitDialog() {
  qxui::Control list = Item(kIdcSlideAviLength);
  // The order is that of slideMovieLengthRule, 0 to 3.
  for (const char* text : {"スライドの長さに合わせる", "BGMの長さに合わせる", "スライドとBGMの短い方に合わせる",
                           "スライドとBGMの長い方に合わせる"})
    list.AddString(text);
  // Without music the three choices are disabled, but OnOK still writes their values to the
  // config.
  for (int id : {kIdcSlideAviLength, kIdcSlideAviNoSlideLoop, kIdcSlideAviNoMusicLoop})
    Item(id).Enable(state_->musicAvailable);
  // A stored value outside the list shows its first entry.
  length_ =
      config_->slideMovieLengthRule >= 0 && config_->slideMovieLengthRule <= 3 ? config_->slideMovieLengthRule : 0;
  noSlideLoop_ = config_->slideMovieNoSlideLoop != 0;
  noMusicLoop_ = config_->slideMovieNoMusicLoop != 0;
  // Called after the members are set, so that an exchange it makes shows the stored choices.
  return Dialog::OnInitDialog();
}

void CDlgSlideAVI::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcSlideAviLength, length_);
  dx.Check(kIdcSlideAviNoSlideLoop, noSlideLoop_);
  dx.Check(kIdcSlideAviNoMusicLoop, noMusicLoop_);
}

void CDlgSlideAVI::OnOK() {
  if (!UpdateData(true)) return;
  // A list with nothing selected, index -1, is stored as rule 0. The caller's state receives the
  // rule as corrected here, while the two loop switches go to the config alone.
  config_->slideMovieLengthRule = std::max(length_, 0);
  state_->lengthRule = config_->slideMovieLengthRule;
  config_->slideMovieNoSlideLoop = noSlideLoop_;
  config_->slideMovieNoMusicLoop = noMusicLoop_;
  Dialog::OnOK();
}

}  // namespace qx::picture
