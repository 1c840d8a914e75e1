/*
 * Turns control codes into calls on the view and the bar's state. Cases that leave the redraw flag
 * set end with one frame redraw, and the others do their own drawing, if any. A seek spans two
 * codes linked by the play state: the press pauses and the release resumes.
 */
#include "cutter/core/control_codes.h"

#include <algorithm>

#include "cutter/core/movie_list.h"

namespace qx::cutter {

DropAction ClassifyDrop(const std::string& path, bool addDroppedFiles) {
  // Tested before the setting, so a movie list is loaded even when dropped files are to be added.
  if (IsMovieListPath(path)) return DropAction::LoadMovieList;
  return addDroppedFiles ? DropAction::AddMovie : DropAction::OpenMovie;
}

intptr_t MakeDroppedPath(const std::string& path) {
  return reinterpret_cast<intptr_t>(new std::string(path));
}

// Call once per argument, as a second call would free the same string twice. A zero argument gives
// an empty pointer.
std::unique_ptr<std::string> TakeDroppedPath(intptr_t arg) {
  return std::unique_ptr<std::string>(reinterpret_cast<std::string*>(arg));
}

void DispatchControlCode(CutterViewOps& view, ControlBarState& bar, intptr_t code, intptr_t arg) {
  bool redraw = true;
  switch (code) {
    case kCodePlay:
      redraw = false;
      if (arg == 1) {
        // An unset start mark is -1, so the loop then goes back to 0.
        view.SeekTo(std::max(bar.StartMark(), 0.0), 0);
        break;
      }
      view.EmptyAudioRing();
      if (view.PlayState() == kPlaying)
        view.StopPlayback(0);
      else
        view.StartPlayback(0);
      break;
    case kCodeSeekPress:
      // Dragging repeats this code, but only the first press finds the view playing, so later ones
      // just seek and keep the paused state.
      if (view.PlayState() == kPlaying) {
        view.StopPlayback(0);
        view.SetPlayState(kPausedForSeek);
      }
      view.SeekTo(bar.Position(), 0);
      break;
    case kCodeSeekRelease:
      view.SeekTo(bar.Position(), 0);
      if (view.PlayState() == kPausedForSeek) {
        view.StartPlayback(0);
        view.SetPlayState(kPlaying);
      }
      break;
    case kCodeVolume:
      redraw = false;
      view.SetMasterVolume(bar.MasterVolume());
      break;
    case kCodeMute:
      redraw = false;
      {
        // Holds the bar's mutex over the read and the write so that no other change slips between
        // them, and releases it before the view is called.
        qx::MutexLock lock(bar.GetMutex());
        bar.SetMuted(!bar.Muted());
      }
      view.RedrawBar();
      view.SetMasterVolume(bar.MasterVolume());
      break;
    case kCodePrevBoundary:
      redraw = false;
      view.GoToPreviousBoundary();
      break;
    case kCodeNextBoundary:
      redraw = false;
      view.GoToNextBoundary();
      break;
    case kCodeMark:
      redraw = false;
      bar.ToggleMark(arg == 1 ? 1 : 0);
      view.RedrawBar();
      break;
    case kCodeDrop: {
      redraw = false;
      // Ownership is taken before the early exits, so the string is freed even when the drop is
      // ignored.
      std::unique_ptr<std::string> path = TakeDroppedPath(arg);
      if (!path) break;
      if (view.JobRunning() && !view.AbortJobForDrop()) break;
      switch (ClassifyDrop(*path, view.AddDroppedFiles())) {
        case DropAction::LoadMovieList: view.LoadMovieList(*path); break;
        case DropAction::AddMovie: view.AddMovie(*path); break;
        case DropAction::OpenMovie: view.OpenMovie(*path); break;
      }
      break;
    }
    case kCodeResizeTarget: view.ResizeTarget(); break;
    case kCodeEnterFullScreen:
      view.EnterFullScreen();
      view.ResizeTarget();
      break;
    case kCodeLeaveFullScreen:
      view.LeaveFullScreen();
      view.ResizeTarget();
      break;
    case kCodeHideBar: view.HideBar(); break;
    case kCodeShowBar: view.ShowBar(); break;
    // Returns instead of breaking, because redraw is still true here and an unknown code must not
    // redraw the frame.
    default: return;
  }
  if (redraw) view.RedrawFrame();
}

}  // namespace qx::cutter
