#include "cutter/ui/cutter_view.h"

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "engine/queue/grabbed_frame.h"
#include "ui/canvas.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

CutterSettings* Settings() {
  CQXVEditApp* app = TheCutterApp();
  return app ? &app->settings : nullptr;
}

qxui::Color BackgroundColour() {
  const CutterSettings* s = Settings();
  return s ? static_cast<qxui::Color>(s->config.backgroundColor.Get()) : 0;
}

}  // namespace

CQXVEditView::CQXVEditView() {
  audioRing_.Allocate(kAudioRingBytes);
  audioRing_.Reset();
  controlBar_.view = this;
  videoWindow_.view = this;
  videoWindow_.itemCount = &itemCount_;
}

CQXVEditView::~CQXVEditView() {
  DrainFrameQueue();
  presenter_.Destroy();
}

CQXVEditDoc* CQXVEditView::GetDocument() const {
  return dynamic_cast<CQXVEditDoc*>(View::GetDocument());
}

// ---- start-up and layout -------------------------------------------------------

void CQXVEditView::OnInitialUpdate() {
  CQXVEditApp* app = TheCutterApp();
  if (qxui::FrameWindow* frame = GetDocument() ? GetDocument()->Frame() : nullptr) frame->SetText(kCutterTitle);

  const qxui::Size client = ClientSize();
  const int barHeight = app ? app->controlBarHeight : 64;
  controlBar_.SetText("コントロールウインドウ");
  controlBar_.CreateChild(this, qxui::Rect{0, client.cy - barHeight, client.cx, client.cy});
  videoWindow_.SetText("ビデオウインドウ");
  videoWindow_.barHeight = app && app->simpleDisplay ? 0 : barHeight;
  videoWindow_.docked = 1;
  videoWindow_.CreateChild(this, qxui::Rect{0, 0, client.cx, std::max(client.cy - videoWindow_.barHeight, 0)});
  videoWindow_.SetBackground(BackgroundColour());
  videoWindow_.DragAcceptFiles(true);

  presenter_.Init(app && app->gdiDraw ? nullptr : qxui::SurfaceRenderFactory());
  presenter_.scale = app ? app->displayScale : 1.0;
  presenter_.settings = [] {
    qxui::PresenterSettings p;
    if (const CutterSettings* s = Settings()) {
      const uint32_t c = s->config.backgroundColor;
      p.background[0] = static_cast<uint8_t>(c & 0xFF);
      p.background[1] = static_cast<uint8_t>((c >> 8) & 0xFF);
      p.background[2] = static_cast<uint8_t>((c >> 16) & 0xFF);
      p.fixedAspect = s->config.aspectOn != 0;
      p.aspectWidth = s->config.aspectWidth;
      p.aspectHeight = s->config.aspectHeight;
      p.noEnlarge = s->config.neverEnlarge != 0;
    }
    return p;
  };
  {
    qx::MutexLock lock(frameLock_);
    presenter_.CreateTarget(&videoWindow_, presenterWidth_, presenterHeight_);
  }
  autoGain_ = 1.0;
  initialized_ = true;
  OnSize(qxui::kSizeRestored, client.cx, client.cy);

  Invalidate();

  // A main window remembered on another monitor goes back there now that it
  // exists, or to (0, 0) when no monitor shows that place any more.
  if (app && app->placementFlag == 1) {
    const CutterConfig& c = app->settings.config;
    app->pendingX = c.mainX;
    app->pendingY = c.mainY;
    if (qxui::FrameWindow* frame = app->MainFrame()) {
      const bool on = app->IsOnAnyMonitor(c.mainX, c.mainY, c.mainWidth);
      const int x = on ? c.mainX.Get() : 0, y = on ? c.mainY.Get() : 0;
      frame->Move(qxui::Rect{x, y, x + c.mainWidth, y + c.mainHeight});
    }
  }
}

void CQXVEditView::OnSize(int, int cx, int cy) {
  CQXVEditApp* app = TheCutterApp();
  if (!initialized_ || (app && app->fullScreen)) return;
  {
    qx::MutexLock lock(frameLock_);
    controlBar_.Relayout(qxui::Rect{0, 0, cx, cy});
    if (videoWindow_.docked) {
      videoWindow_.barHeight = app && app->simpleDisplay ? 0 : (app ? app->controlBarHeight : 64);
      videoWindow_.Move(qxui::Rect{0, 0, cx, std::max(cy - videoWindow_.barHeight, 0)});
    }
    if (presenter_.factory) presenter_.CreateTarget(&videoWindow_, presenterWidth_, presenterHeight_);
  }
  RedrawFrame();
}

void CQXVEditView::OnPaint(qxui::Canvas& canvas) {
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), BackgroundColour());
}

// ---- application messages -----------------------------------------------------

intptr_t CQXVEditView::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case kMsgControl:
      DispatchControlCode(*this, controlBar_.state, wParam, lParam);
      return 0;
    case kMsgHighlight:
      highlight.x = static_cast<int>(wParam);
      highlight.y = static_cast<int>(lParam);
      Invalidate();
      return 0;
    case kMsgOverlays: {
      const CQXVEditDoc* doc = GetDocument();
      controlBar_.state.SetOverlayMarks(doc ? doc->OverlayMarks() : std::vector<OverlayMark>{});
      RedrawBar();
      Invalidate();
      return 0;
    }
    case kMsgWheel:
      OnMouseWheel(static_cast<int>(wParam), 0, 0, static_cast<uint32_t>(lParam));
      return 0;
    default:
      return View::OnMessage(msg, wParam, lParam);
  }
}

void CQXVEditView::OnMouseWheel(int delta, int, int, uint32_t flags) {
  const CutterSettings* s = Settings();
  if (list_.Empty() || playState_ != kStopped || !s) return;
  switch (WheelRule(delta, (flags & qxui::kMkShift) != 0, s->config.wheelMovesSecond != 0)) {
    case WheelStep::FrameForward: StepFrameForward(); break;
    case WheelStep::FrameBack: StepFrameBack(); break;
    case WheelStep::SecondForward: StepSecondForward(); break;
    case WheelStep::SecondBack: StepSecondBack(); break;
  }
}

// ---- the cut list ---------------------------------------------------------------

void CQXVEditView::ListChanged() {
  itemCount_ = list_.Count();
  controlBar_.state.SetListLength(list_.Length());
  controlBar_.SetBoundaries(list_.Boundaries());
}

void CQXVEditView::AddItem(const CutItemInfo& info) {
  list_.AddItem(info);
  ListChanged();
  if (playState_ != kPlaying) {
    SeekTo(controlBar_.state.Position(), 0);
    RedrawFrame();
  }
}

bool CQXVEditView::InsertTransition(const TransitionRequest& request) {
  if (!list_.InsertTransition(request)) return false;
  ListChanged();
  return true;
}

void CQXVEditView::RemoveItem(int index) {
  if (!list_.RemoveItem(index)) return;
  ListChanged();
  if (playState_ != kPlaying) {
    list_.current = -1;  // the reader is opened again at the position
    SeekTo(controlBar_.state.Position(), 0);
    RedrawFrame();
  }
}

void CQXVEditView::ClearItems() {
  list_.ClearItems();
  itemCount_ = 0;
  ControlBarState& bar = controlBar_.state;
  {
    qx::MutexLock lock(bar.GetMutex());
    bar.SetDuration(0);
    bar.SetPosition(0);
    bar.SetStartMark(-1);
    bar.SetEndMark(-1);
    bar.SetPlaying(false);
  }
  controlBar_.SetBoundaries({});
  DrainFrameQueue();
  RedrawFrame();
}

CutRange CQXVEditView::GetCutRange() const {
  const ControlBarState& bar = controlBar_.state;
  qx::MutexLock lock(bar.GetMutex());
  return list_.GetCutRange(bar.StartMark(), bar.EndMark());
}

// ---- navigation -----------------------------------------------------------------

void CQXVEditView::MoveTo(double x) {
  SeekTo(x, 0);
  controlBar_.SetCutterPosition(x);
  RedrawFrame();
}

void CQXVEditView::StepFrameForward() {
  MoveTo(StepFrameForwardTarget(list_, controlBar_.state.Position()));
}

void CQXVEditView::StepFrameBack() {
  MoveTo(StepFrameBackTarget(list_, controlBar_.state.Position()));
}

void CQXVEditView::StepSecondForward() {
  MoveTo(StepSecondForwardTarget(list_, controlBar_.state.Position()));
}

void CQXVEditView::StepSecondBack() {
  MoveTo(StepSecondBackTarget(controlBar_.state.Position()));
}

void CQXVEditView::GoToNextBoundary() {
  MoveToBoundary(NextBoundaryTarget);
}

void CQXVEditView::GoToPreviousBoundary() {
  MoveToBoundary(PreviousBoundaryTarget);
}

void CQXVEditView::MoveToBoundary(double (*target)(const CutList&, double, double, double)) {
  const ControlBarState& bar = controlBar_.state;
  double x;
  {
    qx::MutexLock lock(bar.GetMutex());
    x = target(list_, bar.Position(), bar.StartMark(), bar.EndMark());
  }
  MoveTo(x);
}

// ---- operations of the control codes ----------------------------------------------

// Playback, seeking with the items' readers, opening files and the display
// modes arrive with the readers, the document's open commands and the frame's
// modes; until then the list has nothing to play.
int CQXVEditView::StartPlayback(int) {
  return 0;
}

void CQXVEditView::StopPlayback(int) {}

int CQXVEditView::SeekTo(double, int) {
  return 0;
}

void CQXVEditView::LoadMovieList(const std::string&) {}
void CQXVEditView::AddMovie(const std::string&) {}
void CQXVEditView::OpenMovie(const std::string&) {}
void CQXVEditView::EnterFullScreen() {}
void CQXVEditView::LeaveFullScreen() {}

void CQXVEditView::HideBar() {
  controlBar_.Show(qxui::kSwHide);
}

void CQXVEditView::ShowBar() {
  controlBar_.Show(qxui::kSwShow);
}

void CQXVEditView::EmptyAudioRing() {
  audioRing_.Reset();
}

void CQXVEditView::RedrawBar() {
  controlBar_.RedrawCutterBar();
}

void CQXVEditView::RedrawFrame() {
  if (videoWindow_.IsCreated()) videoWindow_.Invalidate();
}

bool CQXVEditView::AbortJobForDrop() {
  return qxui::MessageBox("処理の実行中です\n\n中止してドロップ処理を行いますか？",
                          qxui::kMbYesNo | qxui::kMbIconQuestion) == qxui::kIdYes;
}

bool CQXVEditView::AddDroppedFiles() const {
  const CutterSettings* s = Settings();
  return s && s->config.addDroppedFiles != 0;
}

void CQXVEditView::ResizeTarget() {
  qx::MutexLock lock(frameLock_);
  if (presenter_.factory) presenter_.CreateTarget(&videoWindow_, presenterWidth_, presenterHeight_);
}

void CQXVEditView::DrainFrameQueue() {
  while (frameQueue_.GetCount() > 0) {
    if (void* p = frameQueue_.Pop(10)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(p));
  }
}

}  // namespace qx::cutter
