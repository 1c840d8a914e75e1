// The cutter view's application messages and the table of its control codes:
// what the control bar, the video window and the playback timer ask the view
// to do (WM_APP+1), over the view's operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cutter/core/control_bar_state.h"

namespace qx::cutter {

// Application messages of the view.
inline constexpr uint32_t kMsgControl = 0x8001;    // wParam: control code, lParam: argument
inline constexpr uint32_t kMsgHighlight = 0x8002;  // wParam: x, lParam: y of the highlight rectangle
inline constexpr uint32_t kMsgOverlays = 0x8003;   // the overlay list changed

enum ControlCode : int {
  kCodePlay = 1,         // lParam 1: loop back to the start mark
  kCodeSeekPress = 3,    // the knob is pressed or dragged
  kCodeSeekRelease = 4,  // the knob is released
  kCodeVolume = 5,       // the volume slider moved
  kCodeMute = 6,         // the mute button
  kCodePrevBoundary = 7,
  kCodeNextBoundary = 8,
  kCodeMark = 9,    // lParam 0 start mark, 1 end mark
  kCodeDrop = 100,  // lParam: a std::string* path the view takes over
  kCodeResizeTarget = 101,
  kCodeEnterFullScreen = 102,
  kCodeLeaveFullScreen = 103,
  kCodeHideBar = 104,
  kCodeShowBar = 105,
};

// Play states of the view.
enum PlayState : int { kPlaying = 1, kPausedForSeek = 2, kStopped = 3 };

// What a dropped file does.
enum class DropAction { LoadMovieList, AddMovie, OpenMovie };
// A name ending in ".mvl" (any letter case) is a movie list; otherwise the
// add-dropped-files setting chooses between adding and replacing the list.
DropAction ClassifyDrop(const std::string& path, bool addDroppedFiles);

// The view's operations that the control codes use.
class CutterViewOps {
 public:
  virtual ~CutterViewOps() = default;
  virtual int PlayState() const = 0;
  virtual void SetPlayState(int state) = 0;
  virtual int StartPlayback(int keepAudio) = 0;
  virtual void StopPlayback(int keepAudio) = 0;
  virtual int SeekTo(double t, int keepAudio) = 0;
  virtual void EmptyAudioRing() = 0;
  virtual void GoToPreviousBoundary() = 0;
  virtual void GoToNextBoundary() = 0;
  virtual void SetMasterVolume(double v) = 0;
  virtual void RedrawBar() = 0;
  virtual void RedrawFrame() = 0;
  // A drop while a job runs: asks whether to abort it; true once the job
  // has ended (the drop goes on), false to keep the job and ignore the drop.
  virtual bool JobRunning() const = 0;
  virtual bool AbortJobForDrop() = 0;
  virtual bool AddDroppedFiles() const = 0;
  virtual void LoadMovieList(const std::string& path) = 0;
  virtual void AddMovie(const std::string& path) = 0;
  virtual void OpenMovie(const std::string& path) = 0;
  virtual void ResizeTarget() = 0;
  virtual void EnterFullScreen() = 0;
  virtual void LeaveFullScreen() = 0;
  virtual void HideBar() = 0;
  virtual void ShowBar() = 0;
};

// Carries out one control code. For kCodeDrop, arg is a std::string*
// allocated with new that this call takes over (also when the code is not
// acted on). Codes not in the table do nothing.
void DispatchControlCode(CutterViewOps& view, ControlBarState& bar, intptr_t code, intptr_t arg);

// Makes the argument of a kCodeDrop message; DispatchControlCode frees it.
// A poster whose post fails frees it with TakeDroppedPath.
intptr_t MakeDroppedPath(const std::string& path);
std::unique_ptr<std::string> TakeDroppedPath(intptr_t arg);

}  // namespace qx::cutter
