// CQXVEditView: the cutter's one view. It owns the cut list, the frame queue
// and the 16 MB audio ring that the readers fill, the frame lock, the control
// bar and the video window; it lays them out, takes the application messages
// (control codes from any thread, the highlight rectangle, overlay changes)
// and moves through the list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cutter/core/control_codes.h"
#include "cutter/core/cut_list.h"
#include "cutter/ui/control_bar.h"
#include "cutter/ui/video_window.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "ui/d2d_presenter.h"
#include "ui/frame.h"

namespace qx::cutter {

class CQXVEditDoc;

// A wheel turn handed to the view from another window (full screen):
// wParam the delta, lParam the key flags.
inline constexpr uint32_t kMsgWheel = 0x020A;

inline constexpr int32_t kAudioRingBytes = 16777216;

class CQXVEditView : public qxui::View, public CutterViewOps {
 public:
  CQXVEditView();
  ~CQXVEditView() override;

  CQXVEditDoc* GetDocument() const;

  // ---- the cut list ----
  const CutList& List() const { return list_; }
  void AddItem(const CutItemInfo& info);
  // False (nothing changed) when the list refuses the transition.
  bool InsertTransition(const TransitionRequest& request);
  void RemoveItem(int index);
  void ClearItems();
  CutRange GetCutRange() const;

  // ---- navigation ----
  void StepFrameForward();
  void StepFrameBack();
  void StepSecondForward();
  void StepSecondBack();
  void GoToNextBoundary() override;
  void GoToPreviousBoundary() override;

  // ---- the control codes' operations ----
  int PlayState() const override { return playState_; }
  void SetPlayState(int state) override { playState_ = state; }
  int StartPlayback(int keepAudio) override;
  void StopPlayback(int keepAudio) override;
  int SeekTo(double t, int keepAudio) override;
  void EmptyAudioRing() override;
  void SetMasterVolume(double v) override { masterVolume_.store(v, std::memory_order_relaxed); }
  double MasterVolume() const { return masterVolume_.load(std::memory_order_relaxed); }
  void RedrawBar() override;
  void RedrawFrame() override;
  bool JobRunning() const override { return false; }
  bool AbortJobForDrop() override;
  bool AddDroppedFiles() const override;
  void LoadMovieList(const std::string& path) override;
  void AddMovie(const std::string& path) override;
  void OpenMovie(const std::string& path) override;
  void ResizeTarget() override;
  void EnterFullScreen() override;
  void LeaveFullScreen() override;
  void HideBar() override;
  void ShowBar() override;

  // ---- what the threads share ----
  qx::Mutex& FrameLock() { return frameLock_; }
  CQue& FrameQueue() { return frameQueue_; }
  CRingBuffer& AudioRing() { return audioRing_; }
  CWndControl& ControlBar() { return controlBar_; }
  CWndVideo& VideoWindow() { return videoWindow_; }
  bool DrawsAccelerated() const { return presenter_.ready != 0; }

  // The highlight rectangle of the overlay and zoom dialogs.
  struct Highlight {
    int on = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int zoomIndex = -1;
  };
  Highlight highlight;

  bool Initialized() const { return initialized_; }

 protected:
  void OnInitialUpdate() override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  // The list changed: the bar takes its length and boundaries.
  void ListChanged();
  // Seeks to x, moves the bar there and redraws.
  void MoveTo(double x);
  // Moves to the boundary target reads from the position and the marks.
  void MoveToBoundary(double (*target)(const CutList&, double, double, double));
  void DrainFrameQueue();

  CutList list_;
  int itemCount_ = 0;  // the video window keeps a pointer to it
  int playState_ = kStopped;
  qx::Mutex frameLock_;
  CQue frameQueue_;
  CRingBuffer audioRing_;
  std::atomic<double> masterVolume_{1.0};
  std::atomic<double> autoGain_{1.0};
  qxui::CD2DPresenter presenter_;
  int presenterWidth_ = 320, presenterHeight_ = 200;
  CWndControl controlBar_;
  CWndVideo videoWindow_;
  bool initialized_ = false;
};

}  // namespace qx::cutter
