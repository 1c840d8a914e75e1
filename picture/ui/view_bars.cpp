// The view's bars (view_bars.h). When the settings show the extended tool
// bar, the first update clears the setting and hides the bar, and view
// timer 100 shows it 100 ms later, sets the setting again and docks the
// bars at their saved places once more (the standard bar has its place by
// then, so the extended one lines up beside it).
//
// The movie a command line may name opens the movie-frame capture tool
// 200 ms after the start (view timer 3), with start index -1.
#include "picture/ui/view_bars.h"

#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/movie_capture_dlg.h"
#include "picture/ui/view.h"
#include "ui/ui_thread.h"

namespace qx::picture {

namespace {
constexpr int kTimerExtendedBar = 100;
constexpr uint32_t kExtendedBarDelayMs = 100;
constexpr int kTimerStartMovie = 3;
constexpr uint32_t kStartMovieDelayMs = 200;
constexpr int kTimerStatusBlink = 1;

const qxui::Canvas* StateIcon(int32_t iconId) {
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  if (!app) return nullptr;
  for (int i = 0; i < 4; ++i) {
    if (kStateIconIds[i] == iconId && !app->stateIcons[i].IsNull()) return &app->stateIcons[i];
  }
  return nullptr;
}

}  // namespace

void ViewBars::HoldExtendedBarForStart() {
  CDreampaintboxDoc* doc = view_.Doc();
  if (!doc) return;
  ConfigBlock& c = doc->Core().Environment().Config();
  delayedExtBar_ = c.showExtToolBar != 0;
  if (!delayedExtBar_) return;
  c.showExtToolBar = 0;
  if (auto* frame = dynamic_cast<CMainFrame*>(view_.TopWindow())) {
    if (qxui::ToolBar* ext = frame->GetToolBar(cmd::kExtToolBar)) ext->Show(false);
  }
}

void ViewBars::WaitForMovie(const std::string& path) {
  pendingMovie_ = path;
  moviePending_ = true;
}

void ViewBars::ArmStartTimers() {
  if (moviePending_) view_.SetTimer(kTimerStartMovie, kStartMovieDelayMs);
  if (delayedExtBar_) view_.SetTimer(kTimerExtendedBar, kExtendedBarDelayMs);
}

void ViewBars::ShowDelayedExtendedBar() {
  if (!delayedExtBar_) return;
  view_.KillTimer(kTimerExtendedBar);
  delayedExtBar_ = false;
  CDreampaintboxDoc* doc = view_.Doc();
  if (!doc) return;
  doc->Core().Environment().Config().showExtToolBar = 1;
  if (auto* frame = dynamic_cast<CMainFrame*>(view_.TopWindow())) {
    if (qxui::ToolBar* ext = frame->GetToolBar(cmd::kExtToolBar)) ext->Show(true);
    frame->RestoreBarPositions();
  }
}

bool ViewBars::OnTimer(int id) {
  if (id == kTimerStatusBlink) {
    blinkIcon_ = blink_.Tick();
    if (blinkIcon_ < 0) view_.KillTimer(kTimerStatusBlink);
    if (auto* frame = dynamic_cast<CMainFrame*>(view_.TopWindow())) {
      frame->SetPaneIcon(2, blinkIcon_ < 0 ? nullptr : StateIcon(blinkIcon_ == 0 ? kIconThumbWorkA : kIconThumbWorkB));
      frame->Invalidate();
    }
    return true;
  }
  if (id == kTimerStartMovie) {
    view_.KillTimer(kTimerStartMovie);
    CDreampaintboxDoc* doc = view_.Doc();
    const std::string path = std::move(pendingMovie_);
    pendingMovie_.clear();
    if (doc && moviePending_) doc->Captures().MovieCapture().Run(path, -1, &view_);
    moviePending_ = false;
    return true;
  }
  if (id != kTimerExtendedBar) return false;
  view_.KillTimer(kTimerExtendedBar);
  ShowDelayedExtendedBar();
  return true;
}

void ViewBars::SetStatusIcon(int32_t iconId) {
  statusIcon_ = iconId;
  if (auto* frame = dynamic_cast<CMainFrame*>(view_.TopWindow())) frame->SetPaneIcon(1, StateIcon(iconId));
}

void ViewBars::StartStatusBlink() {
  // The render thread makes thumbnails too: the blink belongs to the
  // interface thread.
  if (!qxui::IsUiThread()) {
    view_.PostCall([this] { StartStatusBlink(); });
    return;
  }
  if (blink_.Kick()) view_.SetTimer(kTimerStatusBlink, 100);
}

}  // namespace qx::picture
