// CQXVEditView: the cutter's one view. It owns the cut list, the frame queue
// and the 16 MB audio ring that the readers fill, the frame lock, the control
// bar and the video window; it lays them out, takes the application messages
// (control codes from any thread, the highlight rectangle, overlay changes),
// moves through the list, opens the reader of the item under the position,
// plays the list with sound, and draws every frame through the composition.
//
// Threads: the interface thread runs everything but the display thread
// (presents the queued frames) and the sound player's feeder (FillAudio).
// Both draw only under the frame lock and hand the picture to the video
// window's surface; reader changes and still frames take the lock too.
// The view also owns the export job: its segment threads reach the view only
// by posting (JobPoster), and take the frame lock while composing overlays.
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
class ItemReader;
struct ExportInputs;

// A wheel turn handed to the view from another window (full screen):
// wParam the delta, lParam the key flags.
inline constexpr uint32_t kMsgWheel = 0x020A;

inline constexpr int32_t kAudioRingBytes = 16777216;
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

  // ---- the cut list ----
  const CutList& List() const { return list_; }
  void SetCurrentIndex(int index) { list_.current = index; }
  void AddItem(const CutItemInfo& info);
  // False (nothing changed) when the list refuses the transition.
  bool InsertTransition(const TransitionRequest& request);
  void RemoveItem(int index);
  void ClearItems();
  CutRange GetCutRange() const;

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
  int PlayState() const override { return playState_.load(); }
  void SetPlayState(int state) override { playState_ = state; }
  int StartPlayback(int keepAudio) override;
  void StopPlayback(int keepAudio) override;
  int SeekTo(double t, int keepAudio) override;
  void DrainFrameQueue(int keepAudio);
  void EmptyAudioRing() override;
  void SetMasterVolume(double v) override { sound_.masterVolume = v; }
  double MasterVolume() const { return sound_.masterVolume.load(); }
  void RedrawBar() override;
  void RedrawFrame() override;
  // A job runs, or one was started and has not begun yet.
  bool JobRunning() const override { return job_.busy.load() != 0 || jobStarting_.load(); }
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

  // ---- the export job ----
  ExportJob& Job() { return job_; }
  // Starts an encoded export of the marked range into path (interface
  // thread); the job's video-only flag is set by the caller. The result of
  // the export's start: 1 running, 0 a type that cannot be written, -1
  // nothing started.
  int StartEncodeCut(const std::string& path, int type);
  // Starts the reverse-playback export of the marked range into path as
  // type (interface thread): the same results.
  int StartReverseExport(const std::string& path, int type);
  // The sound of the marked range as a WMA, WAV or M4A file (kind: AudioOutputKind).
  int StartSoundExport(const std::string& path, int kind);
  // Starts the lossless export of the marked range into path (interface
  // thread; lossless_command.cpp): 1 running, -1 nothing started.
  int StartLosslessCut(const std::string& path);
  // The start and end marks of the bar (below 0: unset).
  void Marks(double* startMark, double* endMark);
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

  // ---- what the threads share ----
  qx::Mutex& FrameLock() { return frameLock_; }
  CQue& FrameQueue() { return frameQueue_; }
  CRingBuffer& AudioRing() { return audioRing_; }
  CWndControl& ControlBar() { return controlBar_; }
  CWndVideo& VideoWindow() { return videoWindow_; }
  PlaybackSound& Sound() { return sound_; }
  CSound& Player() { return player_; }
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

  // ---- audio track mode ----
  // On: the document's track mixer, whose output ring is the audio ring,
  // gives the sound and the readers give none. title: the caption's tag;
  // loopLength: the mix repeats with it over the list (not positive: it
  // does not repeat). Set while stopped.
  void SetAudioTrackMode(bool on, const std::string& title, double loopLength);
  bool AudioTrackMode() const { return audioTrackMode_; }
  const std::string& AudioTrackTitle() const { return audioTrackTitle_; }
  double LoopLength() const { return loopLength_; }

  // ---- trimming (adjust_commands.cpp) ----
  // The trimming dialog, which lives as long as the view.
  CDlgTrimming& TrimmingDialog() { return trimmingDialog_; }
  // Lets the user draw the trimming rectangle with the mouse: the view
  // captures the mouse and takes rectWindow to show the rectangle.
  void BeginTrimSelection(std::unique_ptr<qxui::Window> rectWindow);
  bool TrimSelecting() const { return trimSelecting_; }
  // The rectangle window while the user draws (null otherwise).
  qxui::Window* TrimRectWindow() const { return trimRect_.get(); }

  static int FillAudio(void* user, uint8_t* buffer, int* length);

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
  // What an export of the marked range reads (a copy of the list, the
  // settings, the composition, the speed change, the tracks in audio track
  // mode) and the marks; null without the application or the document.
  std::shared_ptr<ExportInputs> MakeExportInputs(double* startMark, double* endMark);
  // An export of the marked range started by `start` on the view's job.
  using ExportStarter = int (*)(ExportJob&, std::shared_ptr<const ExportInputs>, const std::string&, int, double,
                                double);
  int StartExportJob(const std::string& path, int type, ExportStarter start);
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

  CutList list_;
  int itemCount_ = 0;  // the video window keeps a pointer to it
  std::atomic<int> playState_{kStopped};
  qx::Mutex frameLock_;
  CQue frameQueue_;
  CRingBuffer audioRing_;
  ItemReader* reader_ = nullptr;  // the current item's (frame lock)
  qx::Thread displayThread_;
  CSound player_;
  PlaybackSound sound_;
  bool soundStarted_ = false;
  std::atomic<bool> soundOnly_{false};
  bool endPosted_ = false;
  std::atomic<int> readerLeft_{0}, readerRight_{0};
  FrameComposer composer_;
  qxui::CD2DPresenter presenter_;
  qxui::VideoSurface plainSurface_;
  std::vector<uint32_t> backBuffer_;
  int presenterWidth_ = 320, presenterHeight_ = 200;
  TextBitmap name_;  // the current item's file name (frame lock)
  std::atomic<uint64_t> presented_{0};
  // The playing item's length: a picture at or past it belongs to what
  // follows (the display thread drops it).
  std::atomic<double> playingLength_{0};
  CWndControl controlBar_;
  CWndVideo videoWindow_;
  bool initialized_ = false;
  qxui::Rect fullScreenReturn_;  // the main window's rectangle before full screen
  JobPoster jobPoster_{this};
  ExportJob job_{&jobPoster_};
  std::atomic<bool> jobStarting_{false};
  JobOverlay jobOverlay_;  // frame lock
  // Drawing the trimming rectangle with the mouse.
  CDlgTrimming trimmingDialog_;
  bool trimSelecting_ = false, trimStarted_ = false;
  qxui::Point trimStart_;  // screen coordinates
  std::unique_ptr<qxui::Window> trimRect_;
  // Audio track mode: the caption's tag, the loop length and the loop the
  // mixer plays (interface thread).
  bool audioTrackMode_ = false;
  std::string audioTrackTitle_;
  double loopLength_ = -1.0;
  int32_t loopIndex_ = 0;
  // The audio ring for a reader: none in audio track mode.
  CRingBuffer* ReaderRing() { return audioTrackMode_ ? nullptr : &audioRing_; }
};

}  // namespace qx::cutter
