// CQXVEditView: the cutter's one view. It holds the session (Session(): the
// cut list, the readers, the frame queue, the audio ring, the frame lock,
// the sound and the export job), the control bar and the video window; it
// lays them out, takes the application messages (control codes from any
// thread, the highlight rectangle, overlay changes), moves through the list,
// runs the playback and job timers and the display thread, and draws every
// frame through the composition.
//
// Threads: the interface thread runs everything but the display thread
// (presents the queued frames) and the sound player's feeder (the session's
// FillAudio, which shows the name picture of a sound-only item). Both draw
// only under the frame lock and hand the picture to the video window's
// surface; reader changes and still frames take the lock too. The export
// job's segment threads reach the view only by posting (JobPoster), and take
// the frame lock while composing overlays.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cutter/core/compose.h"
#include "cutter/core/control_codes.h"
#include "cutter/core/cut_list.h"
#include "cutter/core/playback.h"
#include "cutter/core/session/cut_session.h"
#include "cutter/export/export_job.h"
#include "cutter/ui/adjust_dialogs.h"
#include "cutter/ui/control_bar.h"
#include "cutter/ui/job_overlay.h"
#include "cutter/ui/text_bitmap.h"
#include "cutter/ui/video_window.h"
#include "engine/media/sound/sound.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "ui/d2d_presenter.h"
#include "ui/frame.h"
#include "ui/video_surface.h"

namespace qx::cutter {

class CQXVEditDoc;

// A wheel turn handed to the view from another window (full screen):
// wParam the delta, lParam the key flags.
inline constexpr uint32_t kMsgWheel = 0x020A;

inline constexpr int kPlaybackTimer = 0;
// The job timer: the progress overlay and the minimised title (100 ms).
inline constexpr int kJobTimer = 1;
// The job's calls to the view, posted from its threads: wParam one of the
// JobMessage codes.
inline constexpr uint32_t kMsgJob = 0x8010;

class CQXVEditView : public qxui::View, public CutterViewOps {
 public:
  CQXVEditView();
  ~CQXVEditView() override;

  CQXVEditDoc* GetDocument() const;
  // The cut list, its playback and the export job.
  CutSession& Session() { return session_; }
  const CutSession& Session() const { return session_; }

  // ---- the cut list, with the bar and the picture following it ----
  void AddItem(const CutItemInfo& info);
  // False (nothing changed) when the list refuses the transition.
  bool InsertTransition(const TransitionRequest& request);
  void RemoveItem(int index);
  void ClearItems();

  // ---- navigation ----
  // Seeks to x, moves the bar there and redraws.
  void MoveTo(double x);
  void StepFrameForward();
  void StepFrameBack();
  void StepSecondForward();
  void StepSecondBack();
  void GoToNextBoundary() override;
  void GoToPreviousBoundary() override;

  // ---- playback and the control codes' operations ----
  int PlayState() const override { return session_.PlayState(); }
  void SetPlayState(int state) override { session_.SetPlayState(state); }
  int StartPlayback(int keepAudio) override;
  void StopPlayback(int keepAudio) override;
  int SeekTo(double t, int keepAudio) override;
  void EmptyAudioRing() override { session_.EmptyAudioRing(); }
  void SetMasterVolume(double v) override { session_.SetMasterVolume(v); }
  void RedrawBar() override;
  void RedrawFrame() override;
  // A job runs, or one was started and has not begun yet.
  bool JobRunning() const override { return session_.JobRunning(); }
  bool AbortJobForDrop() override;
  bool AddDroppedFiles() const override;
  void LoadMovieList(const std::string& path) override;
  void AddMovie(const std::string& path) override;
  void OpenMovie(const std::string& path) override;
  void ResizeTarget() override;
  // Lays the video window out again over the view above the bar (not in full
  // screen), makes the drawing target anew and shows the current frame with
  // the display settings as they are now.
  void RelayoutVideo();
  void EnterFullScreen() override;
  void LeaveFullScreen() override;
  void HideBar() override;
  void ShowBar() override;

  // ---- display modes (display_modes.cpp) ----
  // Simple display: no menu, no control bar, the main window top-most.
  void EnterSimpleDisplay();
  void LeaveSimpleDisplay();

  // ---- the export job (the session's) ----
  // Stops the running job and waits for its end while events are processed
  // (a job that has not begun yet is stopped as soon as it begins).
  void AbortJob();
  // The job overlay on one frame (frame lock).
  void DrawJobProgress(uint32_t* frame, int w, int h);

  // ---- drawing ----
  // Composition and overlays, then the accelerated target or the plain path.
  void PresentFrame(uint32_t* pixels, int w, int h);
  void DrawFrameGdi(const uint32_t* pixels, int w, int h);
  void UpdateTitle();
  // The picture at the current position as the still-picture commands take
  // it: the current item's frame at the trimming size (the item's size with
  // trimming off), composed at the bar's position without the overlays of
  // the window (highlight, level meter, job progress); rows bottom-up. False
  // when the current item has no picture to give.
  bool CurrentPicture(std::vector<uint32_t>* pixels, int* w, int* h);

  // ---- the windows ----
  CWndControl& ControlBar() { return controlBar_; }
  CWndVideo& VideoWindow() { return videoWindow_; }
  bool DrawsAccelerated() const { return presenter_.ready != 0; }
  // Frames the display thread presented (tests).
  uint64_t PresentedFrames() const { return presented_.load(); }
  // Called with each composed picture before it is shown (tests; any thread).
  std::function<void(const uint32_t* pixels, int w, int h)> onPresent;

  // The highlight rectangle of the overlay and zoom dialogs (frame lock).
  struct Highlight {
    int on = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int zoomIndex = -1;
  };
  Highlight highlight;

  bool Initialized() const { return initialized_; }

  // ---- trimming (adjust_commands.cpp) ----
  // The trimming dialog, which lives as long as the view.
  CDlgTrimming& TrimmingDialog() { return trimmingDialog_; }
  // Lets the user draw the trimming rectangle with the mouse: the view
  // captures the mouse and takes rectWindow to show the rectangle.
  void BeginTrimSelection(std::unique_ptr<qxui::Window> rectWindow);
  bool TrimSelecting() const { return trimSelecting_; }
  // The rectangle window while the user draws (null otherwise).
  qxui::Window* TrimRectWindow() const { return trimRect_.get(); }

 protected:
  void OnInitialUpdate() override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnTimer(int id) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  // The list changed: the bar takes its length and boundaries.
  void ListChanged();
  // Moves to the boundary target reads from the position and the marks.
  void MoveToBoundary(double (*target)(const CutList&, double, double, double));
  // The file name on black (a sound-only item, or no picture).
  void PresentNamePicture();
  void UpdateReaderLevels();
  static uint32_t DisplayThreadProc(void* view);
  void DisplayLoop();
  void OnJobTimer();
  void OnJobMessage(int code);

  // The job's window side: every call is posted to the view.
  class JobPoster : public JobHost {
   public:
    explicit JobPoster(CQXVEditView* view) : view_(view) {}
    void JobStarted() override;
    void JobEnded() override;
    void ShowJobMessage(const std::string& text) override;
    // The messages posted and not shown yet (interface thread).
    std::vector<std::string> TakeMessages();

   private:
    CQXVEditView* view_;
    qx::Mutex mutex_;
    std::vector<std::string> messages_;
  };

  // The session's window side: the application's settings, the document's
  // readers and tracks, the bar; the name picture of a sound-only item.
  class SessionHost : public CutSessionHost {
   public:
    explicit SessionHost(CQXVEditView* view) : view_(view) {}
    CutterSettings* Settings() override;
    ControlBarState& Bar() override;
    bool HasDocument() override;
    ItemReader* ReaderFor(int32_t kind) override;
    ItemReader* OpenTransition(const CutList& list, int32_t index) override;
    void CloseMovie() override;
    CAudioTrackMixer* Mixer() override;
    bool FillExportInputs(ExportInputs* in) override;
    std::string LosslessWorkFile() override;
    void OnSoundOnlyFill() override;

   private:
    CQXVEditView* view_;
  };

  SessionHost sessionHost_{this};
  JobPoster jobPoster_{this};
  CutSession session_;
  int itemCount_ = 0;  // the video window keeps a pointer to it
  qx::Thread displayThread_;
  bool endPosted_ = false;
  std::atomic<int> readerLeft_{0}, readerRight_{0};
  FrameComposer composer_;
  qxui::CD2DPresenter presenter_;
  qxui::VideoSurface plainSurface_;
  std::vector<uint32_t> backBuffer_;
  int presenterWidth_ = 320, presenterHeight_ = 200;
  TextBitmap name_;  // the current item's file name (frame lock)
  std::atomic<uint64_t> presented_{0};
  CWndControl controlBar_;
  CWndVideo videoWindow_;
  bool initialized_ = false;
  qxui::Rect fullScreenReturn_;  // the main window's rectangle before full screen
  JobOverlay jobOverlay_;        // frame lock
  // Drawing the trimming rectangle with the mouse.
  CDlgTrimming trimmingDialog_;
  bool trimSelecting_ = false, trimStarted_ = false;
  qxui::Point trimStart_;  // screen coordinates
  std::unique_ptr<qxui::Window> trimRect_;
};

}  // namespace qx::cutter
