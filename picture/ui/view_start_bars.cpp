// The view's start-up timer for the extended tool bar: when the settings
// show it, the first update clears the setting and hides the bar, and view
// timer 100 shows it 100 ms later, sets the setting again and docks the
// bars at their saved places once more (the standard bar has its place by
// then, so the extended one lines up beside it).
//
// The movie a command line may name opens the movie-frame capture tool
// 200 ms after the start (view timer 3), with start index -1.
#include "picture/core/view/command_states.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/movie_capture_dlg.h"
#include "picture/ui/view.h"

namespace qx::picture {

namespace {
constexpr int kTimerExtendedBar = 100;
constexpr uint32_t kExtendedBarDelayMs = 100;
constexpr int kTimerStartMovie = 3;
constexpr uint32_t kStartMovieDelayMs = 200;
}  // namespace

void CDreampaintboxView::HoldExtendedBarForStart() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  ConfigBlock& c = doc->Environment().Config();
  delayedExtBar_ = c.showExtToolBar != 0;
  if (!delayedExtBar_) return;
  c.showExtToolBar = 0;
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) {
    if (qxui::ToolBar* ext = frame->GetToolBar(cmd::kExtToolBar)) ext->Show(false);
  }
}

void CDreampaintboxView::ArmStartTimers() {
  if (moviePending_) SetTimer(kTimerStartMovie, kStartMovieDelayMs);
  if (delayedExtBar_) SetTimer(kTimerExtendedBar, kExtendedBarDelayMs);
}

void CDreampaintboxView::ShowDelayedExtendedBar() {
  if (!delayedExtBar_) return;
  KillTimer(kTimerExtendedBar);
  delayedExtBar_ = false;
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  doc->Environment().Config().showExtToolBar = 1;
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) {
    if (qxui::ToolBar* ext = frame->GetToolBar(cmd::kExtToolBar)) ext->Show(true);
    frame->RestoreBarPositions();
  }
}

bool CDreampaintboxView::OnStartTimer(int id) {
  if (id == kTimerStartMovie) {
    KillTimer(kTimerStartMovie);
    CDreampaintboxDoc* doc = Doc();
    const std::string path = std::move(pendingMovie_);
    pendingMovie_.clear();
    if (doc && moviePending_) doc->Captures().MovieCapture().Run(path, -1, this);
    moviePending_ = false;
    return true;
  }
  if (id != kTimerExtendedBar) return false;
  KillTimer(kTimerExtendedBar);
  ShowDelayedExtendedBar();
  return true;
}

}  // namespace qx::picture
