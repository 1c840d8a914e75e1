/*
 * Runs the dialog that builds an animated cursor from a series of pictures and writes it as an
 * .ani file. The creator_ object holds the frames, steps and cursor data, while the dialog keeps
 * two sets of positions: frame_ and step_ mirror the edit fields, shownFrame_ and shownStep_ say
 * what is loaded. The pane holds a working copy of the shown frame's hotspot and XOR map, stored
 * in the cursor when an editing mode ends. The editor mode (idle, hotspot, XOR or test) decides
 * which controls work, so each change of it is followed by UpdateControls.
 */
#include "picture/create/ani_cursor_dialog.h"

#include <algorithm>

#include "picture/create/creator_work.h"
#include "picture/create/document_source.h"
#include "picture/create/frame_type_dialog.h"
#include "picture/ui/document.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

constexpr const char* kTestCaption = "アニメーションテスト(&M)";
// Replaces the template's kTestCaption once a test has been ended.
constexpr const char* kTestAgainCaption = "アニメーションテスト(&T)";
constexpr const char* kTestEndCaption = "テストの終了(&T)";
// The platform's shortest timer.
constexpr int32_t kMinTimerMs = 10;

}  // namespace

CDlgMakeAniCur::CDlgMakeAniCur(CreatorSource& source, int32_t choice, int32_t nearest, qxui::Window* parent)
    : CursorEditorDialog(Template(), parent, 60, 75, 170, 65, 459.0), creator_(source, choice, nearest) {
  // The hidden Input button is the template's default button and OK a plain one, so the default
  // action applies typed values and does not close the dialog.
  OnCommand(kIdcCreatorInput, [this] { ApplyInput(); });
  // The notification comes before the spin's new value is in place. Posting a message delays
  // ApplyInput until the notification has been handled, so it reads the new number.
  for (int spin : {kIdcAniFrameSpin, kIdcAniStepSpin, kIdcAniStepFrameSpin, kIdcAniTimeSpin})
    OnNotify(spin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmApplySource, 0); });
  OnNotify(kIdcCursorDepth, qxui::kNotifySelChange, [this] {
    // CurSel can be negative when nothing is selected; the clamp turns that into the first entry.
    depthIndex_ = std::clamp(Item(kIdcCursorDepth).CurSel(), 0, 3);
    Render();
    creator_.cursor.SetFrameDepth(shownFrame_, Depth());
    // The shown frame already has the new depth, so the loop passes over it and over other frames
    // that match.
    if (AskAllFrames())
      for (int32_t i = 0; i < creator_.FrameCount(); ++i)
        if (creator_.FrameDepth(i) != Depth()) creator_.cursor.SetFrameDepth(i, Depth());
    UpdateControls();
  });
  OnCommand(kIdcHotspotButton, [this] {
    if (pane_.editor.editorMode == kEditorHotspot) {
      LeaveHotspotMode();
    } else {
      pane_.editor.editorMode = kEditorHotspot;
      UpdateControls();
    }
  });
  // UpdateControls disables this button in hotspot and test mode, so a mode other than idle here
  // means XOR mode.
  OnCommand(kIdcXorButton, [this] {
    if (pane_.editor.editorMode != kEditorIdle) {
      LeaveXorMode();
    } else {
      pane_.editor.editorMode = kEditorXor;
      Item(kIdcXorButton).SetText(kXorEndCaption);
      UpdateControls();
    }
  });
  OnCommand(kIdcAniAddStep, [this] {
    shownStep_ = creator_.AddStep(stepFrame_, time_);
    // The new step becomes the shown one, so a following ApplyInput edits it instead of loading
    // another. The spin's range grows with the table: 4 steps give 0 to 3.
    step_ = shownStep_;
    Item(kIdcAniStepSpin).SetRange(0, int(creator_.steps.size()) - 1);
    UpdateData(false);
    UpdateControls();
  });
  OnCommand(kIdcAniDeleteStep, [this] {
    // DeleteStep returns the step to show next. UpdateControls disables the button at one step,
    // since the code here relies on steps[0] being there.
    shownStep_ = creator_.DeleteStep(shownStep_);
    ShowStep(shownStep_);
    Item(kIdcAniStepSpin).SetRange(0, int(creator_.steps.size()) - 1);
    UpdateControls();
  });
  OnCommand(kIdcAniTimeAll, [this] {
    // Reads the typed time first, so the question and the change both use the value in the field.
    if (!UpdateData(true)) return;
    if (qxui::MessageBox(FormatInt(kAllStepTimesText, time_), qxui::kMbOkCancel) == qxui::kIdOk)
      creator_.SetAllTimes(time_);
  });
  OnCommand(kIdcAniTest, [this] { ToggleTest(); });
}

const qxui::DialogTemplate& CDlgMakeAniCur::Template() {
  static const qxui::DialogTemplate t{
      kIddMakeAniCursor,
      "アニメーションカーソルの作成",
      "MS UI Gothic",
      9,
      306,
      258,
      0,
      {
          {Ctl::Static, -1, "フレーム(&R)", 7, 7, 40, 8},
          {Ctl::Edit, kIdcAniFrame, "", 48, 5, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAniFrameSpin, "", 84, 5, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, kIdcAniFrameCount, "(全フレーム数: 0)", 100, 7, 84, 8},
          {Ctl::Static, -1, "ファイル:", 190, 7, 34, 8},
          {Ctl::Static, kIdcAniItemLabel, "0", 224, 7, 24, 8},
          {Ctl::Static, -1, "ページ:", 252, 7, 28, 8},
          {Ctl::Static, kIdcAniPageLabel, "0", 280, 7, 24, 8},
          {Ctl::Static, -1, "色数(&C)", 7, 21, 30, 8},
          {Ctl::ComboBox, kIdcCursorDepth, "", 40, 19, 60, 80},
          {Ctl::GroupBox, -1, "原寸表示", 34, 38, 36, 40},
          {Ctl::GroupBox, -1, "拡大表示", 109, 33, 191, 185},
          {Ctl::PushButton, kIdcHotspotButton, kHotspotCaption, 7, 84, 96, 14},
          {Ctl::PushButton, kIdcXorButton, kXorCaption, 7, 100, 96, 14},
          {Ctl::GroupBox, -1, "ステップ", 7, 118, 96, 100},
          {Ctl::Static, -1, "ステップ(&S)", 12, 131, 46, 8},
          {Ctl::Edit, kIdcAniStep, "", 60, 129, 30, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAniStepSpin, "", 90, 129, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "表示フレーム(&N)", 12, 145, 46, 8},
          {Ctl::Edit, kIdcAniStepFrame, "", 60, 143, 30, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAniStepFrameSpin, "", 90, 143, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "表示時間(&T)", 12, 159, 46, 8},
          {Ctl::Edit, kIdcAniTime, "", 60, 157, 30, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAniTimeSpin, "", 90, 157, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "x 1/60秒", 60, 171, 40, 8},
          {Ctl::PushButton, kIdcAniAddStep, "追加(&1)", 12, 182, 42, 14},
          {Ctl::PushButton, kIdcAniDeleteStep, "削除(&2)", 56, 182, 42, 14},
          {Ctl::PushButton, kIdcAniTimeAll, "全ステップに適用(&I)", 12, 200, 86, 14},
          {Ctl::OwnerDraw, kIdbHotspotLegend, "", 114, 222, 8, 8},
          {Ctl::Static, -1, ":ホットスポット", 124, 222, 56, 8},
          {Ctl::OwnerDraw, kIdbXorLegend, "", 184, 222, 8, 8},
          {Ctl::Static, -1, ":XORピクセル", 194, 222, 50, 8},
          {Ctl::Static, kIdcCellText, "", 250, 222, 50, 8},
          {Ctl::DefPushButton, kIdcCreatorInput, "Input", 110, 19, 30, 14, qxui::kCsHidden},
          {Ctl::PushButton, kIdcAniTest, kTestCaption, 108, 238, 90, 14},
          {Ctl::PushButton, qxui::kIdOk, "OK", 202, 238, 46, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 252, 238, 48, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMakeAniCur::Template);

bool CDlgMakeAniCur::OnInitDialog() {
  TakeScale();
  for (const char* text : kCursorDepthTexts) Item(kIdcCursorDepth).AddString(text);
  Item(kIdcCursorDepth).SetCurSel(0);
  // Open comes before everything below, which reads the frame count and steps[0] from creator_.
  creator_.Open();
  const int frames = creator_.FrameCount();
  Item(kIdcAniFrameSpin).SetRange(0, std::max(frames - 1, 0));
  Item(kIdcAniStepSpin).SetRange(0, int(creator_.steps.size()) - 1);
  Item(kIdcAniStepFrameSpin).SetRange(0, std::max(frames - 1, 0));
  Item(kIdcAniTimeSpin).SetRange(1, 9999);
  shownFrame_ = frame_ = 0;
  shownStep_ = step_ = 0;
  stepFrame_ = creator_.steps[0].frame;
  time_ = creator_.steps[0].time;
  depthIndex_ = CursorDepthIndex(creator_.FrameDepth(0));
  Item(kIdcCursorDepth).SetCurSel(depthIndex_);
  Item(kIdcAniFrameCount).SetText(FormatInt("(全フレーム数: %d)", frames));
  ShowTexts();
  // Writes the members to the edit fields, so all four must be set by now.
  UpdateData(false);
  pane_.editor.hotspotX = creator_.FrameHotspotX(0);
  pane_.editor.hotspotY = creator_.FrameHotspotY(0);
  pane_.editor.xorMap = creator_.FrameXorMap(0);
  Render();
  pane_.editor.editorMode = kEditorIdle;
  UpdateControls();
  return true;
}

// These limits only bound what can be typed. ApplyInput narrows the frame and step numbers to the
// tables' real sizes.
void CDlgMakeAniCur::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcAniFrame, frame_, 0, 999999);
  dx.Int(kIdcAniStep, step_, 0, 999999);
  dx.Int(kIdcAniStepFrame, stepFrame_, 0, 9999999);
  dx.Int(kIdcAniTime, time_, 0, 9999);
}

void CDlgMakeAniCur::Render() {
  // A frame number without a source is drawn as item -1, page 0, which avoids indexing past the
  // table.
  const bool has = shownFrame_ >= 0 && size_t(shownFrame_) < creator_.frameSources.size();
  const ChoiceFrame f = has ? creator_.frameSources[size_t(shownFrame_)] : ChoiceFrame{-1, 0};
  pane_.editor.picture =
      RenderCreatorImage(creator_.source, f.item, f.page, kCursorSide, kCursorSide, Depth(), creator_.noSmoothing);
  pane_.Render(Depth());
}

void CDlgMakeAniCur::ShowTexts() {
  if (shownFrame_ < 0 || size_t(shownFrame_) >= creator_.frameSources.size()) return;
  const ChoiceFrame& f = creator_.frameSources[size_t(shownFrame_)];
  Item(kIdcAniItemLabel).SetText(FormatInt("%d", f.item));
  Item(kIdcAniPageLabel).SetText(FormatInt("%d", f.page));
}

// Overwrites the pane's hotspot and XOR map, so edits in the pane must be stored in the cursor
// before another frame is shown. shownFrame_ and the depth are set first because ShowTexts and
// Render use them.
void CDlgMakeAniCur::ShowFrame(int32_t frame) {
  shownFrame_ = frame;
  pane_.editor.xorMap = creator_.FrameXorMap(frame);
  depthIndex_ = CursorDepthIndex(creator_.FrameDepth(frame));
  Item(kIdcCursorDepth).SetCurSel(depthIndex_);
  pane_.editor.hotspotX = creator_.FrameHotspotX(frame);
  pane_.editor.hotspotY = creator_.FrameHotspotY(frame);
  ShowTexts();
  Render();
}

// Fills the step fields but leaves shownStep_ to the caller.
void CDlgMakeAniCur::ShowStep(int32_t step) {
  step_ = step;
  stepFrame_ = creator_.steps[size_t(step)].frame;
  time_ = creator_.steps[size_t(step)].time;
  UpdateData(false);
}

void CDlgMakeAniCur::UpdateControls() {
  const int32_t mode = pane_.editor.editorMode;
  const bool idle = mode == kEditorIdle;
  // Sets all controls by the idle state first; the exceptions follow and must stay after this
  // loop. Labels with id -1 are not touched.
  for (const qxui::ControlTemplate& c : Template().controls)
    if (c.id > 0 && c.id != kIdcCreatorInput) Item(c.id).Enable(idle);
  if (idle) {
    Item(kIdcHotspotButton).SetText(kHotspotCaption);
    Item(kIdcCellText).SetText("");
    Item(kIdcAniDeleteStep).Enable(creator_.steps.size() > 1);
    Item(kIdcXorButton).Enable(depthIndex_ != 0);
  } else {
    // Outside idle, the one control switched back on is the button that ends the current mode.
    const int active = mode == kEditorHotspot ? kIdcHotspotButton : mode == kEditorXor ? kIdcXorButton : kIdcAniTest;
    Item(active).Enable(true);
    if (mode == kEditorHotspot) Item(kIdcHotspotButton).SetText(kHotspotEndCaption);
  }
}

void CDlgMakeAniCur::ApplyInput() {
  if (!UpdateData(true)) return;
  const int frames = creator_.FrameCount();
  const int steps = int(creator_.steps.size());
  frame_ = std::clamp(frame_, 0, std::max(frames - 1, 0));
  // Typed step numbers and step frames stay inside their tables too.
  step_ = std::clamp(step_, 0, steps - 1);
  stepFrame_ = std::clamp(stepFrame_, 0, std::max(frames - 1, 0));
  // An unchanged step number means its frame or time was edited, so the step is stored. A changed
  // number loads that step, and its own values replace those in the two fields. With 4 steps and
  // step 2 shown, typing 9 is clamped to 3 and loads step 3.
  if (step_ == shownStep_) {
    creator_.steps[size_t(step_)] = {stepFrame_, time_};
  } else {
    shownStep_ = step_;
    stepFrame_ = creator_.steps[size_t(step_)].frame;
    time_ = creator_.steps[size_t(step_)].time;
  }
  UpdateData(false);
  ShowFrame(frame_);
  UpdateControls();
  creator_.cursor.SetFrameXorMap(shownFrame_, pane_.editor.xorMap.data());
  creator_.cursor.SetFrameHotspot(shownFrame_, pane_.editor.hotspotX, pane_.editor.hotspotY);
}

intptr_t CDlgMakeAniCur::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmApplySource) {
    ApplyInput();
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

bool CDlgMakeAniCur::AskAllFrames() {
  return qxui::MessageBox(kApplyToAllFramesText, qxui::kMbYesNo | qxui::kMbIconQuestion) == qxui::kIdYes;
}

void CDlgMakeAniCur::LeaveHotspotMode() {
  pane_.editor.editorMode = kEditorIdle;
  pane_.Release();
  UpdateControls();
  const int32_t x = pane_.editor.hotspotX, y = pane_.editor.hotspotY;
  // The shown frame gets the hotspot whatever the answer is; Yes copies it to all frames, No
  // leaves the others as they were.
  creator_.cursor.SetFrameHotspot(shownFrame_, x, y);
  if (AskAllFrames())
    for (int32_t i = 0; i < creator_.FrameCount(); ++i) creator_.cursor.SetFrameHotspot(i, x, y);
}

void CDlgMakeAniCur::LeaveXorMode() {
  pane_.editor.editorMode = kEditorIdle;
  pane_.Release();
  // UpdateControls resets the hotspot button's caption but not this one, so it is set here.
  Item(kIdcXorButton).SetText(kXorAgainCaption);
  UpdateControls();
  creator_.cursor.SetFrameXorMap(shownFrame_, pane_.editor.xorMap.data());
  if (AskAllFrames())
    for (int32_t i = 0; i < creator_.FrameCount(); ++i) creator_.cursor.SetFrameXorMap(i, pane_.editor.xorMap.data());
}

// Starts or ends the test. Ending it leaves the step and frame reached on screen; a field that
// fails the exchange blocks both.
void CDlgMakeAniCur::ToggleTest() {
  if (!UpdateData(true)) return;
  if (pane_.editor.editorMode == kEditorTest) {
    pane_.editor.editorMode = kEditorIdle;
    Item(kIdcAniTest).SetText(kTestAgainCaption);
    KillTimer(0);
    UpdateData(false);
    UpdateControls();
    Render();
    return;
  }
  pane_.editor.editorMode = kEditorTest;
  Item(kIdcAniTest).SetText(kTestEndCaption);
  shownStep_ = step_ = 0;
  const AniCursorStep s = creator_.steps[0];
  // A step may name a frame beyond the table: with 3 frames, frame 7 shows as frame 2.
  shownFrame_ = frame_ = stepFrame_ = std::clamp(s.frame, 0, std::max(creator_.FrameCount() - 1, 0));
  time_ = s.time;
  pane_.editor.xorMap = creator_.FrameXorMap(shownFrame_);
  pane_.editor.hotspotX = creator_.FrameHotspotX(shownFrame_);
  pane_.editor.hotspotY = creator_.FrameHotspotY(shownFrame_);
  UpdateData(false);
  UpdateControls();
  depthIndex_ = CursorDepthIndex(creator_.FrameDepth(shownFrame_));
  Item(kIdcCursorDepth).SetCurSel(depthIndex_);
  Render();
  // The exchange accepts a time of 0, so the interval is raised to at least kMinTimerMs.
  SetTimer(0, uint32_t(std::max(AniStepIntervalMs(time_), kMinTimerMs)));
}

void CDlgMakeAniCur::OnTimer(int id) {
  if (id != 0 || pane_.editor.editorMode != kEditorTest) return Dialog::OnTimer(id);
  // The timer is stopped and set again for every step because each step has its own time. The
  // modulo starts over after the last one: with 3 steps, 2 is followed by 0.
  KillTimer(0);
  shownStep_ = step_ = (shownStep_ + 1) % int32_t(creator_.steps.size());
  const AniCursorStep s = creator_.steps[size_t(shownStep_)];
  frame_ = stepFrame_ = std::clamp(s.frame, 0, std::max(creator_.FrameCount() - 1, 0));
  time_ = s.time;
  UpdateData(false);
  ShowFrame(frame_);
  SetTimer(0, uint32_t(std::max(AniStepIntervalMs(time_), kMinTimerMs)));
}

// Only a hotspot pick ends its mode. In XOR mode picking goes on, and the map reaches the cursor
// when LeaveXorMode runs.
void CDlgMakeAniCur::OnPicked(int32_t modeBefore) {
  Render();
  if (modeBefore == kEditorHotspot) {
    // A picked hotspot ends the mode as the button does.
    pane_.editor.editorMode = kEditorHotspot;
    LeaveHotspotMode();
    return;
  }
  UpdateControls();
}

void CDlgMakeAniCur::OnOK() {
  // During a mode the pane can hold a hotspot or XOR map not yet stored in the cursor, so OK does
  // nothing until the mode has ended.
  if (pane_.editor.editorMode != kEditorIdle || !UpdateData(true)) return;
  const std::string path =
      qxui::ChooseSaveFile(std::string(), "アニメーションカーソル形式|*.ani|", "新しいアニメーションカーソル", "ani");
  // An empty path means no file was chosen; the dialog stays open with its work kept.
  if (path.empty()) return;
  // Starting from kStopped means that work ending before Write returns shows no failure message.
  AniCursorCreator::WriteResult result = AniCursorCreator::kStopped;
  RunCreatorWork(this, "アニメーションカーソルの作成中", [&](CreatorProgress& p) {
    result = creator_.Write(path, p);
    return result == AniCursorCreator::kWritten;
  });
  if (result == AniCursorCreator::kWriteFailed)
    qxui::MessageBox(kCreatorSaveFailedText, qxui::kMbOk | qxui::kMbIconError);
  EndDialog(qxui::kIdOk);
}

void RunAniCursorCreator(CDreampaintboxDoc& doc) {
  RunSeriesCreator(doc, [&doc](int32_t choice) {
    // The dialog takes the source by reference, so the source is declared first and outlives it.
    // DoModal returns before either is destroyed.
    DocumentCreatorSource source(doc.Core());
    CDlgMakeAniCur dialog(source, choice, doc.Core().Environment().Config().noSmoothing);
    dialog.DoModal();
  });
}

}  // namespace qx::picture
