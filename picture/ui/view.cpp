/*
 * Turns the document's edit picture into what the window shows and links the document to the frame
 * around it. A change of picture or zoom passes through OnUpdate or ApplyOtherRatio, which refresh
 * geometry_, set the scroll range and invalidate; OnPaint then composes the visible part into
 * clientBuffer_ and blits it. The zoom anchor, a picture point, is carried from one update to the
 * next. OnUpdate and OnPaint hold the view mutex because the thumbnail render thread writes the
 * page picture under it. Messages posted to the view, some from other threads, become calls on the
 * document or the view's parts in OnMessage.
 */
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

// Because stat follows symbolic links, a link to a folder counts as one. A path that cannot be
// read gives false and is left to the caller's later tests.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Both callbacks look the document up when they run, as none is attached yet during construction.
// The first refreshes the selection icon in the status bar, the second the thumbnail captions.
CDreampaintboxView::CDreampaintboxView()
    : sets_(
          [this] {
            if (CDreampaintboxDoc* doc = Doc()) SetStatusIcon(doc->Core().SelectionIcon());
          },
          [this] {
            if (CDreampaintboxDoc* doc = Doc()) doc->Core().Thumbnails().RedrawSelectionCaptions();
          }) {
  // The paint covers the whole client: nothing is cleared before it.
  SetEraseBackground(false);
  RegisterInputCommands();
  slideShow_.RegisterCommands();
}

CDreampaintboxView::~CDreampaintboxView() {
  // The show's timer ends before the window its callbacks reach.
  slideShow_.EndDriver();
  // Playback and the render thread stop here, in the body, because both use members that are
  // destroyed as soon as it ends. The document drops its pointer to the view last.
  animation_.StopTimer();
  StopThumbnailThread();
  if (registered_) {
    if (CDreampaintboxDoc* doc = Doc()) doc->Core().SetViewFrame(nullptr);
  }
}

void CDreampaintboxView::Register(CDreampaintboxDoc* doc) {
  doc_ = doc;
  if (doc_) doc_->Core().SetViewFrame(this);
  registered_ = doc_ != nullptr;
}

// The registered document comes first, so the view can answer before the framework has attached
// one. Null when neither is there or the attached document is of another class, so callers test
// the result.
CDreampaintboxDoc* CDreampaintboxView::Doc() const {
  if (doc_) return doc_;
  return dynamic_cast<CDreampaintboxDoc*>(GetDocument());
}

// Climbs to the outermost window and is never null: a view without a parent returns itself. The
// const_cast only undoes the const of the starting point, since callers move and rename the
// window.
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
  bars_.HoldExtendedBarForStart();
  // Fills the list before item 0 is made current and shown below.
  OpenCommandLinePath();
  RestoreFramePlacement();
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->RestoreBarPositions();
  doc->Core().Thumbnails().SetPageMoveUpdates(1);
  doc->Core().currentItem = 0;
  doc->Core().ShowCurrentItem(1);
  OnUpdate(nullptr, 0);
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->UpdateMinTrackSize();
  bars_.ArmStartTimers();
}

// The path of the command line: a shortcut is followed first; a folder (given
// directly or through a shortcut) is scanned, a ".qxl" read as a list, a
// ".zip" opened as a zip folder and anything else added as a picture. A path
// that left the list empty and that the capture tool opens waits for view
// timer 3.
void CDreampaintboxView::OpenCommandLinePath() {
  CDreampaintboxDoc* doc = Doc();
  std::string path = pathToOpen_;
  // Taken once: a second initial update finds an empty path and opens nothing.
  pathToOpen_.clear();
  if (path.empty() || !doc) return;
  if (IsShortcutPath(path)) {
    std::string target;
    // A shortcut that cannot be resolved keeps its own path and goes through the tests below like
    // any other file.
    if (ResolveShortcut(path, &target, nullptr) == 0) path = target;
  }
  // The folder test precedes the extension tests, so a folder named "a.zip" is scanned as a folder
  // and not opened as a zip.
  if (IsFolder(path)) {
    doc->Core().ListFiles().OpenFolder(path);
  } else if (HasExtension("qxl", path)) {
    doc->Core().ListFiles().ReadListFile(path);
  } else if (HasExtension("zip", path)) {
    doc->Core().Zips().OpenZipFolder(path);
  } else {
    doc->Core().List().AddFile(path, 0);
  }
  // Applies after each of the branches: a list or zip that yielded no items is probed too, and for
  // a resolved shortcut it is the target that is probed.
  if (doc->Core().itemCount == 0 && doc->Captures().MovieCapture().ProbeMovieFile(path)) {
    bars_.WaitForMovie(path);
  }
}

// The frame goes to the saved rectangle, or to 0, 0 when that is off every
// monitor; the application notes when its centre is off the primary one.
void CDreampaintboxView::RestoreFramePlacement() {
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  CDreampaintboxDoc* doc = Doc();
  qxui::Window* top = TopWindow();
  // When the view is its own top window there is no frame, and the move below would shift the view
  // itself.
  if (!app || !doc || top == this) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  std::vector<BandRect> monitors;
  for (const qxui::MonitorInfo& m : qxui::Monitors())
    monitors.push_back({m.rect.left, m.rect.top, m.rect.right, m.rect.bottom});
  const RestoredPlacement p = RestoreWindowPlacement(c.windowX, c.windowY, c.windowWidth, c.windowHeight, monitors);
  app->offScreen = p.offScreen;
  top->Move(qxui::Rect{p.rect.left, p.rect.top, p.rect.right, p.rect.bottom});
}

// Takes in the client size, picture size and scroll position but leaves the display size as last
// computed. Without a document or picture the size counts as 1 x 1, so the zoom arithmetic never
// meets a zero side.
void CDreampaintboxView::ReadGeometry() {
  CDreampaintboxDoc* doc = Doc();
  const qxui::Size client = ClientSize();
  geometry_.clientWidth = client.cx;
  geometry_.clientHeight = client.cy;
  const int32_t pw = doc ? doc->Core().edit.width : 0;
  const int32_t ph = doc ? doc->Core().edit.height : 0;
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
    const ConfigBlock& c = doc->Core().Environment().Config();
    ReadGeometry();
    const bool thumbnails = (c.viewMode & 1) != 0;
    UpdateDisplay(&geometry_, c.zoomMode, thumbnails, zoomInputs, &anchorX_, &anchorY_);
    // The scroll range is set before the position, which is meant for the new display size and
    // could lie outside the old range.
    SetScrollSizes(qxui::Size{geometry_.displayWidth, geometry_.displayHeight});
    ScrollToPosition(qxui::Point{geometry_.scrollX, geometry_.scrollY});
    // Null when the edit picture holds no bytes, which also makes the transparency flag below
    // false.
    const uint32_t* px = doc->Core().edit.bytes ? doc->Core().edit.pixels() : nullptr;
    // A show's frames are opaque (and composed on the show's thread).
    hasTransparency_ =
        px && !SlideShowOpen() &&
        HasTransparency(px, static_cast<int64_t>(doc->Core().edit.width) * std::max(0, doc->Core().edit.height));
    redrawAll_ = true;
    initialised_ = true;
  }
  // Runs after the view mutex is released, so UpdateStatusText can take the document mutex without
  // holding both.
  Invalidate();
  UpdateStatusText();
}

void CDreampaintboxView::OnSize(int sizeType, int cx, int cy) {
  qxui::ScrollView::OnSize(sizeType, cx, cy);
  // Sizes that arrive before the first OnUpdate are ignored, as there is no computed display to
  // adjust yet.
  if (!initialised_) return;
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  // Thumbnail view: the page follows the new width.
  if (c.viewMode & 1) RelayoutThumbnailPage();
  // Read after the relayout, which may have rendered a page of another size.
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
  // The anchor is taken after the base class has scrolled, so it matches the new position.
  // Thumbnail pages leave it alone, and the picture view's anchor survives a visit to them.
  if (doc && !(doc->Core().Environment().Config().viewMode & 1)) RememberViewCentre();
  Invalidate();
  return moved;
}

void CDreampaintboxView::ApplyOtherRatio(double percent) {
  // 0.5 becomes 1 and 20000 becomes 10000. The clamped value is stored, so later calls of OnUpdate
  // pass the same ratio to UpdateDisplay.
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
  // The halves are whole numbers: a client 801 wide uses x = 400. The qualified name is needed
  // because the member ClientToPicture hides the free function.
  const ViewPoint p = qx::picture::ClientToPicture(geometry_, {geometry_.clientWidth / 2, geometry_.clientHeight / 2});
  anchorX_ = p.x;
  anchorY_ = p.y;
}

void CDreampaintboxView::ResetScrollPosition() {
  CDreampaintboxDoc* doc = Doc();
  const bool rightFirst = doc && doc->Core().Environment().Config().spreadRightFirst && HasScrollBar(qxui::kSbHorz);
  // The huge x stands for the right end of the range. Without a horizontal bar there is nothing to
  // scroll to, and 0 is used.
  ScrollToPosition(qxui::Point{rightFirst ? 9999999 : 0, 0});
  // Reads the position back, so the anchor comes from where the view really stands and not from
  // the value asked for.
  RememberViewCentre();
  redrawAll_ = true;
  Invalidate();
}

// Works on a copy with the live scroll position, since geometry_ may hold an older one; the sizes
// are those of the last geometry read.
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
  // Text for a hover, drag or paste takes precedence; the zoom text is built only when none
  // applies.
  if (!InputStatusText(&statusText_)) {
    // A batch worker may be adding items meanwhile.
    int32_t count;
    {
      qx::MutexLock lock(doc->Core().DocumentMutex());
      count = doc->Core().itemCount;
    }
    statusText_ = ZoomStatusText(geometry_, doc->Core().Environment().Config().zoomMode, count);
  }
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->SetStatusText(statusText_);
}

void CDreampaintboxView::OnPaint(qxui::Canvas& canvas) {
  CDreampaintboxDoc* doc = Doc();
  const ConfigBlock* c = doc ? &doc->Core().Environment().Config() : nullptr;
  // The render thread writes thumbnails into the page picture under it.
  qx::MutexLock lock(viewMutex_);
  // While a show's frame is being composed, the last picture is shown again.
  if (!slideShow_.BeginPaint()) {
    // The old buffer is shown only while its pixel count fits the current geometry: after a change
    // from 800 x 600 (480000) to 1024 x 600 (614400) nothing is drawn.
    if (!clientBuffer_.empty() && clientBuffer_.size() == size_t(std::max(geometry_.clientWidth, 0)) *
                                                              size_t(std::max(geometry_.clientHeight, 0)))
      canvas.Blit(reinterpret_cast<const uint8_t*>(clientBuffer_.data()), geometry_.clientWidth, geometry_.clientHeight,
                  false, 0, 0);
    return;
  }
  ReadGeometry();
  ComposeOptions o;
  if (c) {
    // The buffer holds red and blue the other way round from the configuration and needs an opaque
    // top byte. The FillRect fallback below takes the configured colour unswapped.
    o.background = SwapRedBlue(c->fullScreen ? c->fullScreenBackColor : c->backColor) | 0xff000000u;
    o.transparentColour = SwapRedBlue(c->transparentBackColor) | 0xff000000u;
    o.hatch = c->hatchTransparent;
    o.noSmoothing = c->noSmoothing;
  }
  o.hasTransparency = hasTransparency_;
  const uint32_t* px = doc && doc->Core().edit.bytes && doc->Core().edit.width > 0 && doc->Core().edit.height > 0
                           ? doc->Core().edit.pixels()
                           : nullptr;
  // While an animation plays, its frame of the item's size is shown.
  bool frameAlpha = false;
  // An animation frame replaces the pixels and the transparency flag together, as the stored flag
  // describes the edit picture.
  if (const uint32_t* frame = animation_.FrameToPaint(geometry_.pictureWidth, geometry_.pictureHeight, &frameAlpha)) {
    px = frame;
    o.hasTransparency = frameAlpha;
  }
  const bool composed = ComposeView(geometry_, px, o, &clientBuffer_);
  // Pairs with the BeginPaint that returned true, and comes before the failure test so that both
  // ways out release the show's frame.
  slideShow_.EndPaint();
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
                    OverlayOfInput(input, c->viewMode, doc->Core().paste.bytes ? doc->Core().paste.pixels() : nullptr,
                                   doc->Core().paste.width, doc->Core().paste.height),
                    c->noSmoothing, &clientBuffer_);
  }
  if (!clientBuffer_.empty()) {
    canvas.Blit(reinterpret_cast<const uint8_t*>(clientBuffer_.data()), geometry_.clientWidth, geometry_.clientHeight,
                false, 0, 0);
  }
  // Drawn on the canvas after the blit, so the frames are not part of clientBuffer_.
  if (c && (c->viewMode & 1)) PaintThumbnailFrames(canvas);
  redrawAll_ = false;
}

intptr_t CDreampaintboxView::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmAnimationEnd) {
    animation_.End();
    return 0;
  }
  if (msg == kWmSlideShowEnd) {
    slideShow_.OnEnd();
    return 0;
  }
  if (msg == kWmBatchEnd) {
    if (CDreampaintboxDoc* doc = Doc()) doc->Batches().FinishBatch();
    return 0;
  }
  if (msg == kWmRecordScroll) {
    thumbnails_.OnRecordScroll(wParam);
    return 0;
  }
  if (msg == kWmShowItem) {
    // wParam carries the list index to show.
    if (CDreampaintboxDoc* doc = Doc()) doc->Core().GoToItem(static_cast<int32_t>(wParam));
    return 0;
  }
  if (msg == kWmHideDrawPalette) {
    if (CDreampaintboxDoc* doc = Doc()) doc->Core().DrawPalette().HideDrawPalette();
    return 0;
  }
  return qxui::ScrollView::OnMessage(msg, wParam, lParam);
}

void CDreampaintboxView::OnTimer(int id) {
  // The first taker ends the search: an id handled by the bars never reaches the input timers or
  // the base class, so ids must not overlap.
  if (bars_.OnTimer(id)) return;
  if (OnInputTimer(id)) return;
  qxui::ScrollView::OnTimer(id);
}

void CDreampaintboxView::UpdateViews(bool fitFrame) {
  // The update comes first because fitting the frame depends on the display size it computes.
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
