/*
 * Shows and plays the cut list: the session holds the list and the play state, and this view
 * supplies the windows, timers and drawing around it. During playback a reader fills the frame
 * queue, a display thread takes frames out and presents them, and a timer on the window's thread
 * moves to the next item or ends the run. When nothing plays, RedrawFrame pulls one frame from the
 * reader; both ways meet in PresentFrame. The session's frame lock guards drawing, the target and
 * the layout. Export jobs report back through posted messages, so their results are handled on the
 * window's thread.
 */
#include "cutter/ui/cutter_view.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cutter/core/movie_list.h"
#include "cutter/export/item_reader.h"
#include "cutter/export/qxv_export.h"
#include "cutter/export/segment.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "engine/pixel/blit.h"
#include "engine/pixel/scale.h"
#include "engine/queue/grabbed_frame.h"
#include "ui/canvas.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::cutter {

namespace {

// Null when no application object exists; the callers below treat that as nothing to draw or as
// default values.
CutterSettings* Settings() {
  CQXVEditApp* app = TheCutterApp();
  return app ? &app->settings : nullptr;
}

qxui::Color BackgroundColour() {
  const CutterSettings* s = Settings();
  return s ? static_cast<qxui::Color>(s->config.backgroundColor.Get()) : 0;
}

// Safe to ask from the display thread, as the flag is atomic.
bool MainMinimized() {
  const CQXVEditApp* app = TheCutterApp();
  return app && app->mainMinimized.load();
}

CSound::SinkFactory SinkFactory() {
  const CQXVEditApp* app = TheCutterApp();
  return app ? app->soundSink : nullptr;
}

// The size of the black picture that carries the file name when an item has no picture.
constexpr int kNameWidth = 640, kNameHeight = 480;

// Passed as wParam of kMsgJob; JobPoster sends these and OnJobMessage takes them apart.
enum JobMessage : int { kJobStarted = 1, kJobEnded = 2, kJobText = 3 };

}  // namespace

// The session receives pointers to the host and the poster, through which it calls back into this
// view. The two child windows get a back pointer, and the video window reads the item count
// through the address given here.
CQXVEditView::CQXVEditView() : session_(&sessionHost_, &jobPoster_, SinkFactory()) {
  controlBar_.view = this;
  videoWindow_.view = this;
  videoWindow_.itemCount = &itemCount_;
}

CQXVEditView::~CQXVEditView() {
  // A job still running stops; its threads end before the view goes.
  session_.Job().abort = 1;
  // The order matters: the export threads end first, then playback and its display thread, and
  // only then do the queue's leftovers and the drawing surfaces go, since those threads may still
  // use them.
  WaitExportThreads(session_.Job());
  StopPlayback(0);
  session_.DrainFrameQueue(0);
  presenter_.Destroy();
  plainSurface_.Detach();
}

CQXVEditDoc* CQXVEditView::GetDocument() const {
  return dynamic_cast<CQXVEditDoc*>(View::GetDocument());
}

// ---- start-up and layout -------------------------------------------------------

void CQXVEditView::OnInitialUpdate() {
  // The child windows must exist before the drawing target is made on one of them, and
  // initialized_ is set only after both, so that OnSize ignores earlier size events. The
  // command-line files come last because opening them draws and seeks.
  CQXVEditApp* app = TheCutterApp();
  if (qxui::FrameWindow* frame = GetDocument() ? GetDocument()->Frame() : nullptr) frame->SetText(kCutterTitle);

  const qxui::Size client = ClientSize();
  const int barHeight = app ? app->controlBarHeight : 64;
  controlBar_.document = GetDocument();
  controlBar_.SetText("コントロールウインドウ");
  controlBar_.CreateChild(this, qxui::Rect{0, client.cy - barHeight, client.cx, client.cy});
  videoWindow_.SetText("ビデオウインドウ");
  // In the simple display the video takes the full height, so no space is kept for the bar.
  videoWindow_.barHeight = app && app->simpleDisplay ? 0 : barHeight;
  videoWindow_.docked = 1;
  videoWindow_.CreateChild(this, qxui::Rect{0, 0, client.cx, std::max(client.cy - videoWindow_.barHeight, 0)});
  videoWindow_.SetBackground(BackgroundColour());
  videoWindow_.DragAcceptFiles(true);

  // A null factory, chosen by gdiDraw, leaves the presenter without an accelerated target; drawing
  // then goes through plainSurface_.
  presenter_.Init(app && app->gdiDraw ? nullptr : qxui::SurfaceRenderFactory());
  presenter_.scale = app ? app->displayScale : 1.0;
  // The presenter gets a function instead of values, so each call reads the settings as they are
  // at that moment.
  presenter_.settings = [] {
    qxui::PresenterSettings p;
    if (const CutterSettings* s = Settings()) {
      const uint32_t c = s->config.backgroundColor;
      // The colour holds its first component in the low byte: 0x00112233 is split into 0x33, 0x22
      // and 0x11.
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
    qx::MutexLock lock(session_.FrameLock());
    // A failed target is no error for the user: the plain surface is attached and PresentFrame
    // takes the other path while the presenter is not ready.
    if (presenter_.CreateTarget(&videoWindow_, presenterWidth_, presenterHeight_) != qxui::kSOk)
      plainSurface_.Attach(videoWindow_);
  }
  session_.Sound().autoGain.factor = 1.0;
  initialized_ = true;
  // OnSize has been returning early up to now, so the first real layout is asked for here.
  OnSize(qxui::kSizeRestored, client.cx, client.cy);

  // The files named on the command line: the first is a movie list by its
  // extension in any letter case, else a movie; the movies after it are
  // added to the cut list in their order.
  if (app && !app->commandLinePath.empty()) {
    const std::string& path = app->commandLinePath;
    if (IsMovieListPath(path))
      LoadMovieList(path);
    else
      OpenMovie(path);
    for (const std::string& more : app->commandLineMore) AddMovie(more);
  }
  Invalidate();
  UpdateTitle();

  // A main window remembered on another monitor goes back there now that it
  // exists, or to (0, 0) when no monitor shows that place any more.
  if (app && app->placementFlag == 1) {
    const CutterConfig& c = app->settings.config;
    // The remembered place is kept as pending even if the window is put at (0, 0) below.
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
  // Before start-up is complete there are no children to lay out, and in full screen the layout
  // must not be disturbed.
  if (!initialized_ || (app && app->fullScreen)) return;
  {
    // Held over the move and the new target so that the display thread cannot present into a
    // target of the old size.
    qx::MutexLock lock(session_.FrameLock());
    controlBar_.Relayout(qxui::Rect{0, 0, cx, cy});
    // An undocked video window keeps its own place and size; only a docked one follows the view.
    if (videoWindow_.docked) {
      videoWindow_.barHeight = app && app->simpleDisplay ? 0 : (app ? app->controlBarHeight : 64);
      videoWindow_.Move(qxui::Rect{0, 0, cx, std::max(cy - videoWindow_.barHeight, 0)});
    }
    if (presenter_.factory && presenter_.ready)
      presenter_.CreateTarget(&videoWindow_, presenterWidth_, presenterHeight_);
  }
  RedrawFrame();
}

void CQXVEditView::OnPaint(qxui::Canvas& canvas) {
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), BackgroundColour());
}

// ---- application messages -----------------------------------------------------

intptr_t CQXVEditView::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  switch (msg) {
    // Control codes, including those OnTimer posts at the end of playback, arrive here and so run
    // outside the code that posted them.
    case kMsgControl: DispatchControlCode(*this, controlBar_.state, wParam, lParam); return 0;
    case kMsgHighlight: {
      qx::MutexLock lock(session_.FrameLock());
      highlight.x = static_cast<int>(wParam);
      highlight.y = static_cast<int>(lParam);
      Invalidate();
      return 0;
    }
    case kMsgOverlays: {
      const CQXVEditDoc* doc = GetDocument();
      controlBar_.state.SetOverlayMarks(doc ? doc->OverlayMarks() : std::vector<OverlayMark>{});
      RedrawBar();
      Invalidate();
      return 0;
    }
    // The wheel message carries the delta in wParam and the key flags in lParam; the position is
    // not used, so zeros are passed.
    case kMsgWheel: OnMouseWheel(static_cast<int>(wParam), 0, 0, static_cast<uint32_t>(lParam)); return 0;
    case kMsgJob: OnJobMessage(static_cast<int>(wParam)); return 0;
    default: return View::OnMessage(msg, wParam, lParam);
  }
}

void CQXVEditView::OnMouseWheel(int delta, int, int, uint32_t flags) {
  const CutterSettings* s = Settings();
  // Wheel steps are taken only at a standstill, so that turning the wheel does not repeatedly stop
  // and restart playback.
  if (session_.List().Empty() || PlayState() != kStopped || !s) return;
  switch (WheelRule(delta, (flags & qxui::kMkShift) != 0, s->config.wheelMovesSecond != 0)) {
    case WheelStep::FrameForward: StepFrameForward(); break;
    case WheelStep::FrameBack: StepFrameBack(); break;
    case WheelStep::SecondForward: StepSecondForward(); break;
    case WheelStep::SecondBack: StepSecondBack(); break;
  }
}

// ---- the cut list ---------------------------------------------------------------

void CQXVEditView::ListChanged() {
  // Has to follow each change of the session's list: the video window's item count, the bar's
  // length and its boundary marks are copies that would otherwise go stale.
  const CutList& list = session_.List();
  itemCount_ = list.Count();
  controlBar_.state.SetListLength(list.Length());
  controlBar_.SetBoundaries(list.Boundaries());
}

void CQXVEditView::AddItem(const CutItemInfo& info) {
  session_.AddItem(info);
  ListChanged();
  // SeekTo during playback would stop and restart it, so the seek and the redraw are left out
  // then. At a standstill the seek selects the item now under the bar's position, which the change
  // may have replaced.
  if (PlayState() != kPlaying) {
    SeekTo(controlBar_.state.Position(), 0);
    RedrawFrame();
  }
}

bool CQXVEditView::InsertTransition(const TransitionRequest& request) {
  if (!session_.InsertTransition(request)) return false;
  ListChanged();
  if (PlayState() != kPlaying) {
    SeekTo(controlBar_.state.Position(), 0);
    RedrawFrame();
  }
  return true;
}

void CQXVEditView::RemoveItem(int index) {
  // A refused removal leaves the list as it was, so the bar needs no update.
  if (!session_.RemoveItem(index)) return;
  ListChanged();
  if (PlayState() != kPlaying) {
    SeekTo(controlBar_.state.Position(), 0);
    RedrawFrame();
  }
}

void CQXVEditView::ClearItems() {
  session_.ClearItems();
  itemCount_ = 0;
  ControlBarState& bar = controlBar_.state;
  {
    // One lock over all the setters, so that another thread honouring this mutex does not see,
    // say, a zero duration with the old position. A mark of -1 means not set.
    qx::MutexLock lock(bar.GetMutex());
    bar.SetDuration(0);
    bar.SetPosition(0);
    bar.SetStartMark(-1);
    bar.SetEndMark(-1);
    bar.SetPlaying(false);
  }
  controlBar_.SetBoundaries({});
  UpdateTitle();
  // Frames of the old items are thrown away before the redraw, which shows the empty background as
  // the list has no item.
  session_.DrainFrameQueue(0);
  RedrawFrame();
}

// ---- seeking and navigation ----------------------------------------------------------

int CQXVEditView::SeekTo(double t, int keepAudio) {
  // Returns 0 when no seek was made. During playback it stops, seeks and starts again, because the
  // reader and the display thread must not run while the current item changes; the result is then
  // that of StartPlayback.
  if (!session_.CanSeek()) return 0;
  bool restart = false;
  if (PlayState() == kPlaying) {
    StopPlayback(keepAudio);
    restart = true;
  }
  // The result has three cases: negative for no item at t, zero for the same item and positive for
  // a new one, and only the last needs a new title. With a negative result, playback that was
  // stopped above is not restarted.
  const int changed = session_.SelectItemAt(t);
  if (changed < 0) return 0;
  if (changed) UpdateTitle();
  const int result = session_.SeekReader(t, keepAudio);
  if (restart) return StartPlayback(keepAudio);
  return result;
}

// The reader is moved first, then the bar, then the picture is drawn, since RedrawFrame takes its
// frame from the reader and composes overlays for the bar's position.
void CQXVEditView::MoveTo(double x) {
  SeekTo(x, 0);
  controlBar_.SetCutterPosition(x);
  RedrawFrame();
}

void CQXVEditView::StepFrameForward() {
  MoveTo(StepFrameForwardTarget(session_.List(), controlBar_.state.Position()));
}

void CQXVEditView::StepFrameBack() {
  MoveTo(StepFrameBackTarget(session_.List(), controlBar_.state.Position()));
}

void CQXVEditView::StepSecondForward() {
  MoveTo(StepSecondForwardTarget(session_.List(), controlBar_.state.Position()));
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
    // Position and both marks are read under one lock so that the target is worked out from values
    // that belong together. MoveTo runs after the lock is released.
    qx::MutexLock lock(bar.GetMutex());
    x = target(session_.List(), bar.Position(), bar.StartMark(), bar.EndMark());
  }
  MoveTo(x);
}

// ---- playback ------------------------------------------------------------------------

int CQXVEditView::StartPlayback(int keepAudio) {
  // The display thread starts before sound and reader, so frames have a consumer as soon as they
  // arrive. If the thread cannot start, neither of the others is begun.
  if (!session_.CanPlay()) return 0;
  session_.PreparePlayback(keepAudio);
  if (!displayThread_.Start(&CQXVEditView::DisplayThreadProc, this)) return 0;
  session_.StartSoundAndReader(keepAudio);
  // Cleared for every run; otherwise the end of the second run would not be reported by OnTimer.
  endPosted_ = false;
  controlBar_.state.SetPlaying(true);
  RedrawBar();
  SetTimer(kPlaybackTimer, 100);
  return 1;
}

void CQXVEditView::StopPlayback(int keepAudio) {
  // Doing nothing when already stopped lets callers such as OpenMovie and the destructor call this
  // without a check. Do not call it while holding the frame lock: the display thread takes that
  // lock to present, and the join below would never finish.
  if (PlayState() == kStopped) return;
  session_.StopReaderAndSound(keepAudio);
  controlBar_.state.SetPlaying(false);
  RedrawBar();
  // The display thread takes the end marker after whatever is queued and is
  // joined: it never waits for this thread, so the next start finds no
  // thread of this one's left.
  session_.DrainFrameQueue(1);
  if (displayThread_.Started()) {
    // The null frame is what makes DisplayLoop leave its loop; without it the thread would stay
    // blocked in Pop and the wait would not return.
    session_.FrameQueue().Push(nullptr);
    displayThread_.Wait(qx::kInfinite);
  }
  KillTimer(kPlaybackTimer);
  // Set last, when no display thread is left, so that code testing for kStopped finds playback
  // really finished.
  session_.SetPlayState(kStopped);
}

uint32_t CQXVEditView::DisplayThreadProc(void* view) {
  static_cast<CQXVEditView*>(view)->DisplayLoop();
  return 0;
}

void CQXVEditView::DisplayLoop() {
  // An item plays [its start, its end): its reader may still deliver the
  // pictures at and after its end until the timer moves on to the next
  // item, later on a busy machine. The first of them is the next item's
  // first picture too (a transition's starts with it), so shown here it
  // would be shown twice in a row.
  constexpr double kAtEnd = 0.002;
  // Read once, which is enough because moving to another item goes through SeekTo and so starts a
  // new thread. With a length of 5.0 a frame at 4.96 is shown, and one at 4.999 is dropped because
  // it is past 4.998.
  const double length = session_.PlayingLength();
  for (;;) {
    auto* f = static_cast<GrabbedFrame*>(session_.FrameQueue().Pop(qx::kInfinite));
    if (!f) break;
    if (f->time >= length - kAtEnd) {
      FreeGrabbedFrame(f);
      continue;
    }
    // A minimised window skips the drawing but still takes and frees the frames, so the queue does
    // not fill up.
    if (!MainMinimized()) {
      qx::MutexLock lock(session_.FrameLock());
      PresentFrame(reinterpret_cast<uint32_t*>(f->Pixels()), f->width, f->height);
      ++presented_;
    }
    // A popped frame belongs to this loop, so each path that goes on has to free it.
    FreeGrabbedFrame(f);
  }
}

void CQXVEditView::OnTimer(int id) {
  if (id == kJobTimer) {
    OnJobTimer();
    return;
  }
  TimerDecision d;
  int keepAudio = 0;
  // PlaybackStep fills in the decision and keepAudio; when it returns false neither may be used.
  if (id != kPlaybackTimer || !session_.PlaybackStep(&d, &keepAudio)) return;
  switch (d.action) {
    case TimerDecision::kLoopBack:
    case TimerDecision::kEnd:
      // The timer may tick again before the posted message is handled, so the flag keeps the end
      // from being posted twice. The last argument tells the handler whether to loop.
      if (!endPosted_) {
        endPosted_ = true;
        PostMessage(kMsgControl, kCodePlay, d.action == TimerDecision::kLoopBack ? 1 : 0);
      }
      break;
    // SeekTo restarts playback on the next item, and keepAudio is passed through both the stop and
    // the start.
    case TimerDecision::kNextItem: SeekTo(d.position, keepAudio); break;
    case TimerDecision::kNone: break;
  }
  controlBar_.SetCutterPosition(d.position);
}

// ---- drawing --------------------------------------------------------------------------

void CQXVEditView::UpdateReaderLevels() {
  // Both levels fall back to 0 when the meter is off or there is no reader, so old values do not
  // stay on show.
  int left = 0, right = 0;
  const CutterSettings* s = Settings();
  ItemReader* reader = session_.Reader();
  if (s && s->config.volumeOverlay && reader) reader->Levels(&left, &right);
  readerLeft_ = left;
  readerRight_ = right;
}

void CQXVEditView::RedrawFrame() {
  const CutterSettings* s = Settings();
  if (!s || !videoWindow_.IsCreated()) return;
  // PresentFrame and PresentNamePicture take this lock again on the same thread, so it has to stay
  // a lock that its owner may take repeatedly.
  qx::MutexLock lock(session_.FrameLock());
  const CutList& list = session_.List();
  // Without a current item the target is cleared to the background; the null picture tells the
  // presenter there is no frame.
  if (list.Empty() || list.current < 0) {
    readerLeft_ = readerRight_ = 0;
    if (presenter_.ready)
      presenter_.Present(nullptr, 0, 0);
    else
      plainSurface_.Clear(BackgroundColour());
    return;
  }
  const CutItem& item = list.At(list.current);
  // While a video item plays, the display thread draws the frames, and a GetFrame from here would
  // interfere with the running reader. Items with sound only go on, as no frames arrive for them.
  if ((item.streams & kStreamVideo) && PlayState() == kPlaying) return;
  if (PlayState() != kPlaying) UpdateReaderLevels();
  // The stored rectangle may reach past this item's frame (a list or an
  // earlier, larger movie set it): the reader gets it cut to the frame here,
  // so the buffer below is always the size the reader fills.
  const TrimWindow t = BoundedTrimming(s->config, item.width, item.height);
  const int w = t.on ? t.Width() : item.width;
  const int h = t.on ? t.Height() : item.height;
  ItemReader* reader = session_.Reader();
  if (w > 0 && h > 0 && reader && (item.streams & kStreamVideo)) {
    // The crop is set before GetFrame because it decides how many pixels are written: trimming to
    // 320 x 240 needs a buffer of exactly 76800 pixels.
    reader->SetCrop(t.on, t.left, t.top, t.right, t.bottom);
    std::vector<uint32_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    if (reader->GetFrame(frame.data())) {
      PresentFrame(frame.data(), w, h);
      return;
    }
  }
  // Reached by items without a picture, without a reader or with a failed read; the file name is
  // shown instead.
  PresentNamePicture();
}

// Gives the current frame with zooms and overlays, but without the highlight box, level meter and
// job progress that PresentFrame adds for the screen. It returns false before writing the size if
// anything is lacking; pixels may already have been resized by then.
bool CQXVEditView::CurrentPicture(std::vector<uint32_t>* pixels, int* w, int* h) {
  const CutterSettings* s = Settings();
  if (!s) return false;
  qx::MutexLock lock(session_.FrameLock());
  const CutList& list = session_.List();
  ItemReader* reader = session_.Reader();
  if (list.Empty() || list.current < 0 || !reader) return false;
  const CutItem& item = list.At(list.current);
  if (!(item.streams & kStreamVideo)) return false;
  // The reader crops to the rectangle cut to the item's frame (as the
  // redraw gives it), so the picture is that size.
  const TrimWindow t = BoundedTrimming(s->config, item.width, item.height);
  const int fw = t.on ? t.Width() : item.width;
  const int fh = t.on ? t.Height() : item.height;
  if (fw <= 0 || fh <= 0) return false;
  pixels->assign(static_cast<size_t>(fw) * static_cast<size_t>(fh), 0);
  if (!reader->GetFrame(pixels->data())) return false;
  ComposeInputs in;
  if (CQXVEditDoc* doc = GetDocument()) {
    in.zooms = &doc->zooms;
    in.overlays = &doc->overlays;
  }
  in.frameLock = &session_.FrameLock();
  composer_.ComposeFrame(pixels->data(), fw, fh, 0, controlBar_.state.Position(), SnapshotComposeSettings(*s), in);
  *w = fw;
  *h = fh;
  return true;
}

void CQXVEditView::PresentNamePicture() {
  qx::MutexLock lock(session_.FrameLock());
  std::vector<uint32_t> picture(static_cast<size_t>(kNameWidth) * kNameHeight, 0xFF000000u);
  // The name is centred: a text of 200 x 24 lands at (220, 228). A wider one gets a negative
  // offset.
  if (!name_.pixels.empty())
    AlphaBlendRgb32(reinterpret_cast<const uint8_t*>(name_.pixels.data()), name_.width, name_.height,
                    (kNameWidth - name_.width) / 2, (kNameHeight - name_.height) / 2,
                    reinterpret_cast<uint8_t*>(picture.data()), kNameWidth, kNameHeight);
  PresentFrame(picture.data(), kNameWidth, kNameHeight);
}

// Draws into the caller's buffer, layer by layer: zooms and overlays, the highlight box, the level
// meter, then the job progress on top. Called from the display thread during playback and from the
// window's thread otherwise, hence the lock over the whole of it.
void CQXVEditView::PresentFrame(uint32_t* pixels, int w, int h) {
  const CutterSettings* s = Settings();
  if (!s || !pixels || w <= 0 || h <= 0) return;
  qx::MutexLock lock(session_.FrameLock());
  // The target has the size of the frame, not of the window, so it is remade only when the frame
  // size changes, for example at an item with another resolution.
  if (presenter_.ready && (w != presenterWidth_ || h != presenterHeight_)) {
    presenterWidth_ = w;
    presenterHeight_ = h;
    presenter_.CreateTarget(&videoWindow_, w, h);
  }
  const double t = controlBar_.state.Position();
  ComposeInputs in;
  CQXVEditDoc* doc = GetDocument();
  if (doc) {
    in.zooms = &doc->zooms;
    in.overlays = &doc->overlays;
  }
  in.highlightOn = highlight.on;
  in.highlightZoomIndex = highlight.zoomIndex;
  in.frameLock = &session_.FrameLock();
  composer_.ComposeFrame(pixels, w, h, 0, t, SnapshotComposeSettings(*s), in);
  if (highlight.on && highlight.width > 0 && highlight.height > 0) {
    // The top byte 0x80 makes the box about half transparent, so the picture stays visible under
    // it.
    const std::vector<uint32_t> box(static_cast<size_t>(highlight.width) * static_cast<size_t>(highlight.height),
                                    0x80FFFF00u);
    BlendBitmapBottomUp(pixels, w, h, box.data(), highlight.x, highlight.y, highlight.width, highlight.height, true,
                        1.0);
  }
  if (s->config.volumeOverlay) {
    const bool playing = PlayState() == kPlaying;
    // During playback the levels come from the sound being played; at a standstill they are those
    // UpdateReaderLevels last stored.
    const int left = playing ? session_.Sound().levelLeft.load() : readerLeft_.load();
    const int right = playing ? session_.Sound().levelRight.load() : readerRight_.load();
    // The meter scales with the frame: 640 x 480 gives 32 x 120 pixels.
    const int mw = w / 20, mh = h / 4;
    const std::vector<uint32_t> meter = DrawLevelMeterBitmap(mw, mh, left, right);
    if (!meter.empty())
      AlphaBlendRgb32(reinterpret_cast<const uint8_t*>(meter.data()), mw, mh, 2, 2, reinterpret_cast<uint8_t*>(pixels),
                      w, h);
  }
  DrawJobProgress(pixels, w, h);
  // The hook sees the finished picture, after all layers and before it is shown.
  if (onPresent) onPresent(pixels, w, h);
  if (presenter_.ready)
    presenter_.Present(pixels, w, h);
  else
    DrawFrameGdi(pixels, w, h);
}

void CQXVEditView::DrawFrameGdi(const uint32_t* pixels, int w, int h) {
  const CutterSettings* s = Settings();
  if (!s) return;
  qx::MutexLock lock(session_.FrameLock());
  const qxui::Size client = videoWindow_.ClientSize();
  const CutterConfig& c = s->config;
  const FramePlacement p =
      PlaceFrame(w, h, client.cx, client.cy, c.aspectOn != 0, c.aspectWidth, c.aspectHeight, c.neverEnlarge != 0);
  if (p.width <= 0 || p.height <= 0) return;
  const size_t need = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  // The buffer only grows, so resizing the window back and forth does not allocate each time; the
  // size passed on is that of the placement, not of the buffer.
  if (backBuffer_.size() < need) backBuffer_.resize(need);
  ResizeRgb32(reinterpret_cast<const uint8_t*>(pixels), w, h, reinterpret_cast<uint8_t*>(backBuffer_.data()), p.width,
              p.height);
  // The surface may not be attached yet if the accelerated target was in use until now.
  if (!plainSurface_.IsAttached()) plainSurface_.Attach(videoWindow_);
  plainSurface_.Submit(reinterpret_cast<const uint8_t*>(backBuffer_.data()), p.width, p.height, 0, true,
                       qxui::DrawRect{static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.width),
                                      static_cast<double>(p.height)},
                       BackgroundColour(), false);
}

void CQXVEditView::UpdateTitle() {
  const CutterSettings* s = Settings();
  CQXVEditApp* app = TheCutterApp();
  if (!s) return;
  const CutList& list = session_.List();
  controlBar_.state.SetCaption(
      BuildCaption(list, list.current, *s, session_.AudioTrackMode() ? session_.AudioTrackTitle() : std::string()));
  RedrawBar();
  std::string title = kCutterTitle;
  // The simple display names the file in the window title in place of the program name.
  if (app && app->simpleDisplay && !list.Empty() && list.current >= 0) title = FileTitle(list.At(list.current).path);
  if (app && app->MainFrame()) app->MainFrame()->SetText(title);
  // The name shown on black for an item without a picture.
  TextBitmap name;
  // The index is tested against both ends, as this also runs while the list is empty; the name
  // then becomes empty too.
  if (list.current >= 0 && list.current < list.Count()) {
    qxui::FontSpec font;
    font.face = "ＭＳ Ｐゴシック";
    font.height = -24;
    name = RenderTextBitmap(std::filesystem::path(list.At(list.current).path).filename().string(), font,
                            qxui::Rgb(255, 255, 255));
  }
  // Rendering the text is done before the lock is taken, so only the move of the finished bitmap
  // holds up drawing. PresentNamePicture reads name_ under the same lock.
  qx::MutexLock lock(session_.FrameLock());
  name_ = std::move(name);
}

// ---- operations of the control codes ----------------------------------------------

void CQXVEditView::LoadMovieList(const std::string& path) {
  if (CQXVEditDoc* doc = GetDocument()) doc->LoadMovieList(path);
}

void CQXVEditView::AddMovie(const std::string& path) {
  if (CQXVEditDoc* doc = GetDocument()) doc->AddMovie(path);
}

void CQXVEditView::OpenMovie(const std::string& path) {
  if (CQXVEditDoc* doc = GetDocument()) doc->OpenMovie(path);
}

void CQXVEditView::HideBar() {
  controlBar_.Show(qxui::kSwHide);
}

void CQXVEditView::ShowBar() {
  controlBar_.Show(qxui::kSwShow);
}

void CQXVEditView::RedrawBar() {
  controlBar_.RedrawCutterBar();
}

bool CQXVEditView::AbortJobForDrop() {
  if (qxui::MessageBox("処理の実行中です\n\n中止してドロップ処理を行いますか？",
                       qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes)
    return false;
  // Returns only once the job has ended, so the caller may go on with the drop at once when this
  // gives true.
  AbortJob();
  return true;
}

bool CQXVEditView::AddDroppedFiles() const {
  const CutterSettings* s = Settings();
  return s && s->config.addDroppedFiles != 0;
}

void CQXVEditView::ResizeTarget() {
  qx::MutexLock lock(session_.FrameLock());
  // Unlike OnSize this does not ask whether the presenter is ready, so it can also bring back a
  // target that was lost.
  if (presenter_.factory) presenter_.CreateTarget(&videoWindow_, presenterWidth_, presenterHeight_);
}

void CQXVEditView::RelayoutVideo() {
  const CQXVEditApp* app = TheCutterApp();
  const qxui::Size client = ClientSize();
  // OnSize returns at once in full screen, so there the target and the frame are renewed directly.
  if (initialized_ && !(app && app->fullScreen)) {
    OnSize(qxui::kSizeRestored, client.cx, client.cy);  // the layout, the target and the frame
  } else {
    ResizeTarget();
    RedrawFrame();
  }
  Invalidate();
}

// ---- the export job ------------------------------------------------------------------

void CQXVEditView::AbortJob() {
  // The job's end is posted to this thread: events keep being processed.
  // BeginJob clears the flag, so it is set again while the job is busy.
  qxui::WaitWhileProcessing(
      [this] {
        // The condition is evaluated again and again while events are processed, and the wait ends
        // when it gives true, that is, when no job is running.
        if (session_.Job().busy.load()) session_.Job().abort = 1;
        return !JobRunning();
      },
      qx::kInfinite);
}

void CQXVEditView::DrawJobProgress(uint32_t* frame, int w, int h) {
  const CutterSettings* s = Settings();
  const ExportJob& job = session_.Job();
  JobOverlayState state;
  state.on = job.overlay.load() != 0;
  // Without a running overlay the frame stays untouched, which is the usual case during playback.
  if (!state.on || !s) return;
  state.counter = job.animation.load();
  state.simple = s->config.simpleProgress != 0;
  const CutList& list = session_.List();
  // The index is checked first, since the list may be empty while a job is running.
  state.itemHasVideo =
      list.current >= 0 && list.current < list.Count() && (list.At(list.current).streams & kStreamVideo) != 0;
  state.percent = job.LastPercent();
  state.colour = job.Colour();
  state.text = job.ProgressText();
  qx::MutexLock lock(session_.FrameLock());
  jobOverlay_.Draw(frame, w, h, state);
}

void CQXVEditView::OnJobTimer() {
  // Counts 0 to 9 and wraps, so the animation repeats after ten ticks.
  session_.Job().animation = (session_.Job().animation.load() + 1) % 10;
  if (!MainMinimized()) {
    RedrawFrame();
    UpdateTitle();
    return;
  }
  CQXVEditApp* app = TheCutterApp();
  if (app && app->MainFrame()) {
    char title[300];
    // A percentage below zero is shown as 0, and snprintf cuts a long caption to fit the buffer.
    std::snprintf(title, sizeof title, "%d%% (%s)", std::max(session_.Job().LastPercent(), 0),
                  session_.Job().Caption().c_str());
    app->MainFrame()->SetText(title);
  }
}

void CQXVEditView::OnJobMessage(int code) {
  switch (code) {
    case kJobStarted:
      session_.JobSettled();
      // The timer drives the progress display and runs until kJobEnded stops it; the redraw there
      // then removes the progress from the picture.
      SetTimer(kJobTimer, 100);
      break;
    case kJobEnded:
      session_.JobSettled();
      KillTimer(kJobTimer);
      RedrawFrame();
      UpdateTitle();
      break;
    case kJobText:
      // One message may collect several texts, if more were queued by then; the messages posted
      // for those later find an empty list and show nothing.
      for (const std::string& text : jobPoster_.TakeMessages()) qxui::MessageBox(text);
      break;
    default: break;
  }
}

// ---- the session's window side --------------------------------------------------

CutterSettings* CQXVEditView::SessionHost::Settings() {
  // The qualified name is needed: a plain Settings() would call this method itself without end.
  return qx::cutter::Settings();
}

ControlBarState& CQXVEditView::SessionHost::Bar() {
  return view_->controlBar_.state;
}

bool CQXVEditView::SessionHost::HasDocument() {
  return view_->GetDocument() != nullptr;
}

ItemReader* CQXVEditView::SessionHost::ReaderFor(int32_t kind) {
  CQXVEditDoc* doc = view_->GetDocument();
  return doc ? doc->ReaderFor(kind) : nullptr;
}

ItemReader* CQXVEditView::SessionHost::OpenTransition(const CutList& list, int32_t index) {
  CQXVEditDoc* doc = view_->GetDocument();
  return doc ? doc->OpenTransition(list, index) : nullptr;
}

void CQXVEditView::SessionHost::CloseMovie() {
  if (CQXVEditDoc* doc = view_->GetDocument()) doc->movie.Close();
}

CAudioTrackMixer* CQXVEditView::SessionHost::Mixer() {
  CQXVEditDoc* doc = view_->GetDocument();
  return doc ? &doc->mixer : nullptr;
}

bool CQXVEditView::SessionHost::FillExportInputs(ExportInputs* in) {
  CQXVEditApp* app = TheCutterApp();
  CQXVEditDoc* doc = view_->GetDocument();
  // Checked before anything is written, so a false result leaves the inputs as they were. The
  // pointers set below refer to the application's and the document's own data, which must outlive
  // the job.
  if (!app || !doc) return false;
  in->settings = &app->settings;
  in->compose.zooms = &doc->zooms;
  in->compose.overlays = &doc->overlays;
  in->speedOn = doc->speedChangeOn;
  in->pitchOn = doc->pitchCorrectionOn;
  in->speed = doc->speedFactor;
  in->tempFolder = app->paths.folder;
  in->tempPrefix = app->tempPrefix;
  return true;
}

std::string CQXVEditView::SessionHost::LosslessWorkFile() {
  const CQXVEditApp* app = TheCutterApp();
  return app ? app->paths.workWmv : std::string();
}

void CQXVEditView::SessionHost::OnSoundOnlyFill() {
  const CutterSettings* s = Settings();
  // For sound without pictures no frames reach the display thread, so the name picture is
  // presented again here to keep the level meter moving. With the meter off nothing would change,
  // and it is left out.
  if (s && s->config.volumeOverlay && !MainMinimized()) view_->PresentNamePicture();
}

void CQXVEditView::JobPoster::JobStarted() {
  view_->PostMessage(kMsgJob, kJobStarted);
}

void CQXVEditView::JobPoster::JobEnded() {
  view_->PostMessage(kMsgJob, kJobEnded);
}

void CQXVEditView::JobPoster::ShowJobMessage(const std::string& text) {
  {
    // The text is stored before the message is posted, so the handler finds it, and the lock is
    // released first so that posting does not hold up TakeMessages.
    qx::MutexLock lock(mutex_);
    messages_.push_back(text);
  }
  view_->PostMessage(kMsgJob, kJobText);
}

std::vector<std::string> CQXVEditView::JobPoster::TakeMessages() {
  qx::MutexLock lock(mutex_);
  std::vector<std::string> taken;
  // The swap empties the list in one step under the lock; the message boxes are shown later
  // without it, so a job can add texts while one is open.
  taken.swap(messages_);
  return taken;
}

}  // namespace qx::cutter
