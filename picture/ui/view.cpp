#include "picture/ui/view.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/gif/gif_codec.h"
#include "picture/core/cursor_steps.h"
#include "picture/core/list/shortcut.h"
#include "picture/core/util/pixels.h"
#include "picture/core/util/utility.h"
#include "picture/core/view/status_texts.h"
#include "picture/slideshow/slideshow_live.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/movie_capture_dlg.h"
#include "picture/ui/slide_show_host.h"
#include "ui/canvas.h"
#include "ui/frame.h"
#include "ui/screens.h"
#include "ui/ui_thread.h"

namespace qx::picture {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CDreampaintboxView::CDreampaintboxView()
    : sets_(
          [this] {
            if (CDreampaintboxDoc* doc = Doc()) SetStatusIcon(doc->SelectionIcon());
          },
          [this] {
            if (CDreampaintboxDoc* doc = Doc()) doc->Thumbnails().RedrawSelectionCaptions();
          }) {
  // The paint covers the whole client: nothing is cleared before it.
  SetEraseBackground(false);
  RegisterInputCommands();
  RegisterSlideShowCommands();
}

CDreampaintboxView::~CDreampaintboxView() {
  // The show's timer ends before the window its callbacks reach.
  slideShow_.reset();
  animTimer_.Stop();
  StopThumbnailThread();
  if (registered_) {
    if (CDreampaintboxDoc* doc = Doc()) doc->SetViewFrame(nullptr);
  }
}

void CDreampaintboxView::Register(CDreampaintboxDoc* doc) {
  doc_ = doc;
  if (doc_) doc_->SetViewFrame(this);
  registered_ = doc_ != nullptr;
}

CDreampaintboxDoc* CDreampaintboxView::Doc() const {
  if (doc_) return doc_;
  return dynamic_cast<CDreampaintboxDoc*>(GetDocument());
}

qxui::Window* CDreampaintboxView::TopWindow() const {
  const qxui::Window* w = this;
  while (w->Parent()) w = w->Parent();
  return const_cast<qxui::Window*>(w);
}

void CDreampaintboxView::OnInitialUpdate() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  if (!registered_) Register(doc);
  DragAcceptFiles(true);
  anchorX_ = anchorY_ = 0;
  redrawAll_ = true;
  HoldExtendedBarForStart();
  OpenCommandLinePath();
  RestoreFramePlacement();
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->RestoreBarPositions();
  doc->Thumbnails().SetPageMoveUpdates(1);
  doc->currentItem = 0;
  doc->ShowCurrentItem(1);
  OnUpdate(nullptr, 0);
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->UpdateMinTrackSize();
  ArmStartTimers();
}

// The path of the command line: a shortcut is followed first; a folder (given
// directly or through a shortcut) is scanned, a ".qxl" read as a list, a
// ".zip" opened as a zip folder and anything else added as a picture. A path
// that left the list empty and that the capture tool opens waits for view
// timer 3.
void CDreampaintboxView::OpenCommandLinePath() {
  CDreampaintboxDoc* doc = Doc();
  std::string path = pathToOpen_;
  pathToOpen_.clear();
  if (path.empty() || !doc) return;
  if (IsShortcutPath(path)) {
    std::string target;
    if (ResolveShortcut(path, &target, nullptr) == 0) path = target;
  }
  if (IsFolder(path)) {
    doc->ListFiles().OpenFolder(path);
  } else if (HasExtension("qxl", path)) {
    doc->ListFiles().ReadListFile(path);
  } else if (HasExtension("zip", path)) {
    doc->Zips().OpenZipFolder(path);
  } else {
    doc->AddFile(path, 0);
  }
  if (doc->itemCount == 0 && doc->Captures().MovieCapture().ProbeMovieFile(path)) {
    pendingMovie_ = path;
    moviePending_ = true;
  }
}

// The frame goes to the saved rectangle, or to 0, 0 when that is off every
// monitor; the application notes when its centre is off the primary one.
void CDreampaintboxView::RestoreFramePlacement() {
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  CDreampaintboxDoc* doc = Doc();
  qxui::Window* top = TopWindow();
  if (!app || !doc || top == this) return;
  const ConfigBlock& c = doc->Environment().Config();
  std::vector<BandRect> monitors;
  for (const qxui::MonitorInfo& m : qxui::Monitors())
    monitors.push_back({m.rect.left, m.rect.top, m.rect.right, m.rect.bottom});
  const RestoredPlacement p = RestoreWindowPlacement(c.windowX, c.windowY, c.windowWidth, c.windowHeight, monitors);
  app->offScreen = p.offScreen;
  top->Move(qxui::Rect{p.rect.left, p.rect.top, p.rect.right, p.rect.bottom});
}

void CDreampaintboxView::ReadGeometry() {
  CDreampaintboxDoc* doc = Doc();
  const qxui::Size client = ClientSize();
  geometry_.clientWidth = client.cx;
  geometry_.clientHeight = client.cy;
  const int32_t pw = doc ? doc->edit.width : 0;
  const int32_t ph = doc ? doc->edit.height : 0;
  geometry_.pictureWidth = std::max(1, pw);
  geometry_.pictureHeight = std::max(1, ph);
  const qxui::Point scroll = ScrollPosition();
  geometry_.scrollX = scroll.x;
  geometry_.scrollY = scroll.y;
}

void CDreampaintboxView::OnUpdate(qxui::View*, intptr_t) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  {
    qx::MutexLock lock(viewMutex_);
    const ConfigBlock& c = doc->Environment().Config();
    ReadGeometry();
    const bool thumbnails = (c.viewMode & 1) != 0;
    UpdateDisplay(&geometry_, c.zoomMode, thumbnails, zoomInputs, &anchorX_, &anchorY_);
    SetScrollSizes(qxui::Size{geometry_.displayWidth, geometry_.displayHeight});
    ScrollToPosition(qxui::Point{geometry_.scrollX, geometry_.scrollY});
    const uint32_t* px = doc->edit.bytes ? doc->edit.pixels() : nullptr;
    // A show's frames are opaque (and composed on the show's thread).
    hasTransparency_ = px && !SlideShowOpen() &&
                       HasTransparency(px, static_cast<int64_t>(doc->edit.width) * std::max(0, doc->edit.height));
    redrawAll_ = true;
    initialised_ = true;
  }
  Invalidate();
  UpdateStatusText();
}

void CDreampaintboxView::OnSize(int sizeType, int cx, int cy) {
  qxui::ScrollView::OnSize(sizeType, cx, cy);
  if (!initialised_) return;
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const ConfigBlock& c = doc->Environment().Config();
  // Thumbnail view: the page follows the new width.
  if (c.viewMode & 1) RelayoutThumbnailPage();
  ReadGeometry();
  if (!(c.viewMode & 1)) FitDisplayToClient(&geometry_, c.zoomMode);
  redrawAll_ = true;
  SetScrollSizes(qxui::Size{geometry_.displayWidth, geometry_.displayHeight});
  Invalidate();
  UpdateStatusText();
}

bool CDreampaintboxView::OnScroll(int bar, int code, int trackPos) {
  redrawAll_ = true;
  const bool moved = qxui::ScrollView::OnScroll(bar, code, trackPos);
  CDreampaintboxDoc* doc = Doc();
  if (doc && !(doc->Environment().Config().viewMode & 1)) RememberViewCentre();
  Invalidate();
  return moved;
}

void CDreampaintboxView::ApplyOtherRatio(double percent) {
  zoomInputs.otherRatio = std::clamp(percent, 1.0, 10000.0);
  ReadGeometry();
  ApplyRatio(&geometry_, zoomInputs.otherRatio, anchorX_, anchorY_);
  SetScrollSizes(qxui::Size{geometry_.displayWidth, geometry_.displayHeight});
  ScrollToPosition(qxui::Point{geometry_.scrollX, geometry_.scrollY});
  redrawAll_ = true;
  Invalidate();
  UpdateStatusText();
}

void CDreampaintboxView::RememberViewCentre() {
  ReadGeometry();
  const ViewPoint p = qx::picture::ClientToPicture(geometry_, {geometry_.clientWidth / 2, geometry_.clientHeight / 2});
  anchorX_ = p.x;
  anchorY_ = p.y;
}

void CDreampaintboxView::ResetScrollPosition() {
  CDreampaintboxDoc* doc = Doc();
  const bool rightFirst = doc && doc->Environment().Config().spreadRightFirst && HasScrollBar(qxui::kSbHorz);
  ScrollToPosition(qxui::Point{rightFirst ? 9999999 : 0, 0});
  RememberViewCentre();
  redrawAll_ = true;
  Invalidate();
}

ViewPoint CDreampaintboxView::ClientToPicture(ViewPoint client) const {
  ViewGeometry g = geometry_;
  const qxui::Point scroll = ScrollPosition();
  g.scrollX = scroll.x;
  g.scrollY = scroll.y;
  return qx::picture::ClientToPicture(g, client);
}

ViewPoint CDreampaintboxView::PictureToClient(ViewPoint picture) const {
  ViewGeometry g = geometry_;
  const qxui::Point scroll = ScrollPosition();
  g.scrollX = scroll.x;
  g.scrollY = scroll.y;
  return qx::picture::PictureToClient(g, picture);
}

void CDreampaintboxView::UpdateStatusText() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  if (!InputStatusText(&statusText_))
    statusText_ = ZoomStatusText(geometry_, doc->Environment().Config().zoomMode, doc->itemCount);
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->SetStatusText(statusText_);
}

void CDreampaintboxView::OnPaint(qxui::Canvas& canvas) {
  CDreampaintboxDoc* doc = Doc();
  const ConfigBlock* c = doc ? &doc->Environment().Config() : nullptr;
  // The render thread writes thumbnails into the page picture under it.
  qx::MutexLock lock(viewMutex_);
  // While a show's frame is being composed, the last picture is shown again.
  if (!BeginSlidePaint()) {
    if (!clientBuffer_.empty() && clientBuffer_.size() == size_t(std::max(geometry_.clientWidth, 0)) *
                                                              size_t(std::max(geometry_.clientHeight, 0)))
      canvas.Blit(reinterpret_cast<const uint8_t*>(clientBuffer_.data()), geometry_.clientWidth, geometry_.clientHeight,
                  false, 0, 0);
    return;
  }
  ReadGeometry();
  ComposeOptions o;
  if (c) {
    o.background = SwapRedBlue(c->fullScreen ? c->fullScreenBackColor : c->backColor) | 0xff000000u;
    o.transparentColour = SwapRedBlue(c->transparentBackColor) | 0xff000000u;
    o.hatch = c->hatchTransparent;
    o.noSmoothing = c->noSmoothing;
  }
  o.hasTransparency = hasTransparency_;
  const uint32_t* px =
      doc && doc->edit.bytes && doc->edit.width > 0 && doc->edit.height > 0 ? doc->edit.pixels() : nullptr;
  // While an animation plays, its frame of the item's size is shown.
  if (animating_ && framesComposed_ > 0 && frameWidth_ == geometry_.pictureWidth &&
      frameHeight_ == geometry_.pictureHeight && !framePixels_.empty()) {
    px = framePixels_.data();
    o.hasTransparency = frameAlpha_;
  }
  const bool composed = ComposeView(geometry_, px, o, &clientBuffer_);
  EndSlidePaint();
  if (!composed) {
    // No room for the paint buffers: the background alone.
    canvas.FillRect(0, 0, geometry_.clientWidth, geometry_.clientHeight,
                    c ? (c->fullScreen ? c->fullScreenBackColor : c->backColor) : 0);
    return;
  }
  // The paste picture, the region and the rubber band go into the client
  // buffer; the thumbnail view's cell frames are drawn over it.
  if (c && !clientBuffer_.empty()) {
    DrawViewOverlay(geometry_,
                    OverlayOfInput(input, c->viewMode, doc->paste.bytes ? doc->paste.pixels() : nullptr,
                                   doc->paste.width, doc->paste.height),
                    c->noSmoothing, &clientBuffer_);
  }
  if (!clientBuffer_.empty()) {
    canvas.Blit(reinterpret_cast<const uint8_t*>(clientBuffer_.data()), geometry_.clientWidth, geometry_.clientHeight,
                false, 0, 0);
  }
  if (c && (c->viewMode & 1)) PaintThumbnailFrames(canvas);
  redrawAll_ = false;
}

intptr_t CDreampaintboxView::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmAnimationEnd) {
    EndAnimationPlayback();
    return 0;
  }
  if (msg == kWmSlideShowEnd) {
    OnSlideShowEnd();
    return 0;
  }
  if (msg == kWmBatchEnd) {
    if (CDreampaintboxDoc* doc = Doc()) doc->Batches().FinishBatch();
    return 0;
  }
  if (msg == kWmRecordScroll) {
    OnRecordScroll(wParam);
    return 0;
  }
  if (msg == kWmShowItem) {
    if (CDreampaintboxDoc* doc = Doc()) doc->GoToItem(static_cast<int32_t>(wParam));
    return 0;
  }
  if (msg == kWmHideDrawPalette) {
    if (CDreampaintboxDoc* doc = Doc()) doc->DrawPalette().HideDrawPalette();
    return 0;
  }
  return qxui::ScrollView::OnMessage(msg, wParam, lParam);
}

bool CDreampaintboxView::StartAnimationPlayback() {
  if (animating_) {
    pacer_.RequestStop();
    return true;
  }
  // The show and the animation share the view's timed display.
  if (SlideShowOpen()) return false;
  CDreampaintboxDoc* doc = Doc();
  if (!doc || doc->currentItem < 0 || doc->currentItem >= doc->itemCount) return false;
  FileListItem& item = doc->items[doc->currentItem];
  if (!item.picture) return false;
  std::vector<int32_t> delays;
  int32_t loops = 0, start = 0, width = 0, height = 0;
  CGifCodec* gif = item.picture->gif.get();
  CAniCursor* ani = item.picture->ani.get();
  if (gif && gif->frameCount >= 2) {
    // The frames are shown on the GIF's screen: a page shown without it is
    // shown again with it while the animation plays.
    ConfigBlock& c = doc->Environment().Config();
    composeSwitchedOff_ = c.noGifScreenCompose != 0;
    if (composeSwitchedOff_) {
      c.noGifScreenCompose = 0;
      doc->SetCurrentPage(item.currentPage);
    }
    width = gif->screenWidth;
    height = gif->screenHeight;
    for (int32_t i = 0; i < gif->frameCount; ++i)
      delays.push_back(GifDelayMs(gif->frames[static_cast<size_t>(i)]->delay));
    loops = std::max(0, gif->loopCount);
    start = std::clamp(item.currentPage, 0, gif->frameCount - 1);
    ani = nullptr;
  } else if (ani && AniFirstImage(*ani)) {
    // An animated cursor plays its steps until stopped; each step shows
    // its frame for its rate in 1/60 s.
    gif = nullptr;
    width = AniFirstImage(*ani)->width;
    height = AniFirstImage(*ani)->height;
    const int32_t steps = AniStepCount(*ani);
    for (int32_t k = 0; k < steps; ++k) delays.push_back(AniStepMs(*ani, k));
    for (int32_t k = steps - 1; k >= 0; --k)
      if (AniStepFrame(*ani, k) == item.currentPage) start = k;
  } else {
    return false;
  }
  if (width < 1 || height < 1 || delays.empty()) {
    RestoreGifComposeOption();
    return false;
  }
  const int32_t frameCount = static_cast<int32_t>(delays.size());
  if (!pacer_.Start(std::move(delays), loops, start, doc->Environment().Config().animMinFrameMs)) {
    RestoreGifComposeOption();
    return false;
  }
  framePixels_.assign(static_cast<size_t>(width) * height, 0);
  frameWidth_ = width;
  frameHeight_ = height;
  gif_ = gif;
  ani_ = ani;
  framesComposed_ = 0;
  repaintPending_ = false;
  endPosted_ = false;
  animating_ = true;
  // The timer thread only counts ticks and posts: the frame is composed
  // and painted on the interface thread.
  const bool started = animTimer_.Start(1, [this] {
    if (endPosted_.load()) return;
    switch (pacer_.OnTick()) {
      case AnimationPacer::Tick::Show:
        if (!repaintPending_.exchange(true)) PostCall([this] { ShowAnimationFrame(); });
        break;
      case AnimationPacer::Tick::Stop:
        endPosted_ = true;
        PostMessage(kWmAnimationEnd);
        break;
      case AnimationPacer::Tick::Wait: break;
    }
  });
  if (!started) {
    animating_ = false;
    framePixels_.clear();
    gif_ = nullptr;
    RestoreGifComposeOption();
    return false;
  }
  // No files are taken in by dropping while it plays.
  DragAcceptFiles(false);
  UpdatePageBar(frameCount, start, 1);
  return true;
}

void CDreampaintboxView::ShowAnimationFrame() {
  repaintPending_ = false;
  if (!animating_ || (!gif_ && !ani_)) return;
  const int32_t frame = pacer_.FrameShown();
  int32_t alpha = 0;
  const bool shown = gif_ ? frame >= 0 && gif_->ComposeFrame(frame, framePixels_.data(), &alpha)
                          : CopyAniStep(*ani_, frame, frameWidth_, frameHeight_, &framePixels_, &alpha);
  if (shown) {
    frameAlpha_ = alpha != 0;
    ++framesComposed_;
    UpdatePageBar(-1, frame, -1);
    Invalidate();
  }
}

void CDreampaintboxView::RestoreGifComposeOption() {
  if (!composeSwitchedOff_) return;
  composeSwitchedOff_ = false;
  if (CDreampaintboxDoc* doc = Doc()) doc->Environment().Config().noGifScreenCompose = 1;
}

void CDreampaintboxView::EndAnimationPlayback() {
  animTimer_.Stop();
  if (!animating_) return;
  animating_ = false;
  // A cursor's last step stands for its frame.
  int32_t last = pacer_.LastFrame();
  if (ani_) last = std::max(0, AniStepFrame(*ani_, last));
  gif_ = nullptr;
  ani_ = nullptr;
  framePixels_.clear();
  framePixels_.shrink_to_fit();
  RestoreGifComposeOption();
  DragAcceptFiles(true);
  if (CDreampaintboxDoc* doc = Doc()) doc->SetCurrentPage(last);
  Invalidate();
}

namespace {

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

void CDreampaintboxView::SetStatusIcon(int32_t iconId) {
  statusIcon_ = iconId;
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->SetPaneIcon(1, StateIcon(iconId));
}

void CDreampaintboxView::StartStatusBlink() {
  // The render thread makes thumbnails too: the blink belongs to the
  // interface thread.
  if (!qxui::IsUiThread()) {
    PostCall([this] { StartStatusBlink(); });
    return;
  }
  if (blink_.Kick()) SetTimer(kTimerStatusBlink, 100);
}

void CDreampaintboxView::OnTimer(int id) {
  if (id != kTimerStatusBlink) {
    if (OnStartTimer(id)) return;
    if (OnInputTimer(id)) return;
    qxui::ScrollView::OnTimer(id);
    return;
  }
  blinkIcon_ = blink_.Tick();
  if (blinkIcon_ < 0) KillTimer(kTimerStatusBlink);
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) {
    frame->SetPaneIcon(2, blinkIcon_ < 0 ? nullptr : StateIcon(blinkIcon_ == 0 ? kIconThumbWorkA : kIconThumbWorkB));
    frame->Invalidate();
  }
}

void CDreampaintboxView::UpdateViews(bool fitFrame) {
  OnUpdate(nullptr, 0);
  if (fitFrame) FitFrameToPicture();
  PostPageMoveState();
}

void CDreampaintboxView::SetCaption(const std::string& caption) {
  TopWindow()->SetText(caption);
}

bool CDreampaintboxView::FrameMinimized() const {
  return TopWindow()->IsIconic();
}

bool CDreampaintboxView::FrameMaximized() const {
  return TopWindow()->IsZoomed();
}

qxui::Rect CDreampaintboxView::FrameRect() const {
  return TopWindow()->WindowRect();
}

}  // namespace qx::picture
