// Dialog 163 "アニメーションカーソルの作成": an animated cursor of 32 x 32
// frames from pages of the document, each frame with its depth, hotspot and
// XOR pixels in the cursor editor, the steps that show them, a play test
// (timer 0) and the writing on a worker under the progress dialog.
#pragma once

#include <cstdint>

#include "picture/core/create/ani_cursor_creator.h"
#include "picture/create/cursor_dialog.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIddMakeAniCursor = 163;
inline constexpr int kIdcAniFrame = 1101, kIdcAniFrameSpin = 1102;
inline constexpr int kIdcAniStep = 1094, kIdcAniStepSpin = 1095;
inline constexpr int kIdcAniStepFrame = 1097, kIdcAniStepFrameSpin = 1098;
inline constexpr int kIdcAniTime = 1099, kIdcAniTimeSpin = 1100;
inline constexpr int kIdcAniFrameCount = 1165, kIdcAniItemLabel = 1167, kIdcAniPageLabel = 1017;
inline constexpr int kIdcAniAddStep = 1096, kIdcAniDeleteStep = 1109, kIdcAniTimeAll = 1119;
inline constexpr int kIdcAniTest = 1105;
inline constexpr const char* kApplyToAllFramesText = "同一設定を全フレームに適用しますか？";
inline constexpr const char* kAllStepTimesText = "全ステップの表示時間を%dに変更します";

class CDlgMakeAniCur : public CursorEditorDialog {
 public:
  CDlgMakeAniCur(CreatorSource& source, int32_t choice, int32_t nearest, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  AniCursorCreator& Creator() { return creator_; }
  int32_t CurrentFrame() const { return shownFrame_; }
  int32_t CurrentStep() const { return shownStep_; }
  bool TestRunning() const { return pane_.editor.editorMode == kEditorTest; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnTimer(int id) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void Render() override;
  void OnPicked(int32_t modeBefore) override;

 private:
  void ShowFrame(int32_t frame);
  void ShowTexts();
  void UpdateControls();
  void ApplyInput();
  void ShowStep(int32_t step);
  void LeaveHotspotMode();
  void LeaveXorMode();
  bool AskAllFrames();
  void ToggleTest();

  AniCursorCreator creator_;
  int32_t shownFrame_ = 0, shownStep_ = 0;
  // exchanged values
  int frame_ = 0, step_ = 0, stepFrame_ = 0, time_ = 1;
};

// Command kCreateAniCursor: the frame choice, then the animated cursor creator.
void RunAniCursorCreator(CDreampaintboxDoc& doc);

}  // namespace qx::picture
