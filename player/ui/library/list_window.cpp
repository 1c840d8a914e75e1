/*
 * Draws the library list and turns its input into commands for the worker. Mouse handlers pass
 * positions to Mouse(), which decides, and Apply carries out the result: cursor, tip, scroll
 * threads, worker commands or opening an entry. Painting, reloads and layout meet under listMutex,
 * while flags shared with the threads are atomics. The helper threads hold a plain pointer to the
 * window, so StopThreads must join them before it goes. EnterBusy and LeaveBusy bracket long work
 * with an animated overlay.
 */
#include "player/ui/library/list_window.h"

#include <algorithm>

#include "common/ui/png_image_list.h"
#include "platform/time.h"
#include "player/core/rules/file_ops.h"
#include "player/ui/library/prompt_dialogs.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/resources.h"
#include "ui/ui_thread.h"

namespace qx::player {

namespace {

// Takes 0xRRGGBB and ignores the top byte: 0x00FF00 becomes red 0, green 255, blue 0.
qxui::Color ColourOf(uint32_t rgb) {
  return qxui::Rgb(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

// Resource picture id as a thumbnail picture (32-bit, top-down, alpha kept).
std::unique_ptr<CThumbImage> LoadListPicture(int id) {
  qxui::Canvas c;
  if (!qxui::LoadResourcePicture("PNG", id, &c) || c.IsNull()) return nullptr;
  // The target rows are packed at width times 4 bytes, while the canvas steps by its stride, so
  // the copy goes row by row.
  std::vector<uint8_t> pixels(size_t(c.Width()) * size_t(c.Height()) * 4);
  for (int y = 0; y < c.Height(); ++y)
    std::copy_n(c.Bits() + size_t(y) * size_t(c.Stride()), size_t(c.Width()) * 4,
                pixels.data() + size_t(y) * size_t(c.Width()) * 4);
  auto picture = std::make_unique<CThumbImage>();
  picture->SetPixels(pixels.data(), c.Width(), c.Height());
  return picture;
}

qxui::CursorShape ShapeOf(ListCursor c) {
  switch (c) {
    case ListCursor::Hand: return qxui::CursorShape::Hand;
    case ListCursor::Wait: return qxui::CursorShape::Wait;
    case ListCursor::None: return qxui::CursorShape::None;
    default: return qxui::CursorShape::Arrow;
  }
}

}  // namespace

CWndList::CWndList() {
  model->folderPicture = LoadListPicture(325);
  model->onlinePeerPicture = LoadListPicture(326);
  model->offlinePeerPicture = LoadListPicture(343);
  // Both measuring functions share the one canvas measure_, so each sets its font before
  // measuring.
  measureHeader = [this](const std::string& s) {
    measure_.SetFont(headerFont_);
    return int32_t(measure_.TextExtent(s).cx);
  };
  measureName = [this](const std::string& s) {
    measure_.SetFont(nameFont_);
    return int32_t(measure_.TextExtent(s).cx);
  };
  // A canvas of one pixel is enough, as it serves for text measuring and is not drawn on.
  measure_.Create(1, 1);
  Setup(1.0);
  RegisterCommands();
}

CWndList::~CWndList() {
  StopThreads();
}

// Raises the stop flags and joins the threads; a thread that was not started is passed over. The
// opening thread has no stop flag: it ends when the worker has answered its barrier, so the worker
// must still be serving commands when this is called.
void CWndList::StopThreads() {
  Mouse().dragScrollStop.store(1, std::memory_order_relaxed);
  Mouse().pageScrollStop.store(1, std::memory_order_relaxed);
  if (dragThread_.Started()) dragThread_.Wait(qx::kInfinite);
  if (pageThread_.Started()) pageThread_.Wait(qx::kInfinite);
  if (openThread_.Started()) openThread_.Wait(qx::kInfinite);
  Overlay().animationStop.store(1, std::memory_order_relaxed);
  if (animationThread_.Started()) animationThread_.Wait(qx::kInfinite);
}

void CWndList::Setup(double scale) {
  // Paints read the fonts and metrics under the same lock, so they see either the old scale or the
  // new one, not a mix. The metrics must be set first, because the font heights come from them.
  qx::MutexLock lock(listMutex);
  Grid().SetScale(scale);
  const ListMetrics& m = Grid().Metrics();
  nameFont_ = qxui::FontSpec{"MS UI Gothic", -m.fontHeight, 400, false, false, false};
  headerFont_ = qxui::FontSpec{"MS UI Gothic", -m.fontHeight, 700, false, false, true};
  messageFont_ = qxui::FontSpec{"MS UI Gothic", -m.bigFontHeight, 700, false, false, true};
}

void CWndList::OnCreate() {
  // OnPaint covers the whole client area from its back buffer, so erasing first would only cause
  // flicker.
  SetEraseBackground(false);
  SetListCursor(ListCursor::Arrow);
  DragAcceptFiles(true);
}

// May be called from any thread: the shape is stored in an atomic, and setting it on the window is
// left to the interface thread. The timer applies it once more after 100 ms, using whatever shape
// is stored by then.
void CWndList::SetListCursor(ListCursor cursor) {
  cursor_.store(cursor, std::memory_order_relaxed);
  if (qxui::IsUiThread()) {
    ApplyCursor();
    SetTimer(kCursorTimer, 100);
  } else {
    PostCall([this] {
      ApplyCursor();
      SetTimer(kCursorTimer, 100);
    });
  }
}

void CWndList::ApplyCursor() {
  SetCursor(ShapeOf(cursor_.load(std::memory_order_relaxed)));
}

void CWndList::OnTimer(int id) {
  if (id == kTapMenuTimer) {
    // The tap's menu opens at the main window's origin plus the tap point.
    KillTimer(kTapMenuTimer);
    // Without a main window the list's own origin is used.
    qxui::Window* top = host ? host->ListOwnerWindow() : nullptr;
    const qxui::Rect r = top ? top->WindowRect() : WindowRect();
    ShowContextMenu(r.left + tapPoint_.x, r.top + tapPoint_.y);
    return;
  }
  if (id != kCursorTimer) return;
  // Killed on its first tick, so the cursor is applied once per request and not every 100 ms.
  KillTimer(kCursorTimer);
  ApplyCursor();
}

// Keeps the held state of Ctrl and Shift in atomics; the sort command, for one, reads Shift from
// here.
void CWndList::KeyState(int vk, bool down) {
  if (vk == qxui::kVkControl) Mouse().controlHeld.store(down ? 1 : 0, std::memory_order_relaxed);
  if (vk == qxui::kVkShift) Mouse().shiftHeld.store(down ? 1 : 0, std::memory_order_relaxed);
}

bool CWndList::OnKeyDown(int vk, uint32_t flags) {
  (void)flags;
  KeyState(vk, true);
  return false;
}

bool CWndList::OnKeyUp(int vk, uint32_t flags) {
  (void)flags;
  KeyState(vk, false);
  return false;
}

// ---- painting ----

void CWndList::OnPaint(qxui::Canvas& canvas) {
  // A paint inside a paint leaves the window as it is.
  if (painting_.exchange(1)) return;
  {
    qx::MutexLock lock(listMutex);
    const ListGrid& grid = Grid();
    const ListMetrics& m = grid.Metrics();
    // The back buffer is made anew only when the client size has changed.
    if (back_.Width() != grid.clientWidth || back_.Height() != grid.clientHeight)
      back_.Create(grid.clientWidth, grid.clientHeight);
    back_.SetFont(nameFont_);
    back_.FillRect(0, 0, grid.clientWidth, grid.clientHeight, ColourOf(Background()));
    const int32_t count = model->Count();
    for (int32_t index = 0; index < count; ++index) {
      // Entries fill the rows from left to right: with 3 columns, index 7 is in row 2, column 1,
      // both counted from 0. The grid must therefore have at least one column.
      const int32_t row = index / grid.columns, column = index % grid.columns;
      const int32_t top = grid.BoxTop(row);
      // Cells wholly outside the window would be clipped away.
      if (top + m.cellHeight + 8 < 0 || top - 8 > grid.clientHeight) continue;
      ListEntryLook look = DecideEntry(index, column, row);
      // Only noted here; the request to the worker goes out after the lock has been released.
      if (look.missingThumbnail) thumbnailMissing.store(1, std::memory_order_relaxed);
      if (look.shadow)
        TintDcArea(back_, look.shadowX, look.shadowY, look.shadowW, look.shadowH, (look.shadowAlpha << 24) | 0x000000);
      for (int32_t i = 0; i < look.drawCount; ++i) {
        const ListPictureDraw& d = look.draws[i];
        if (d.w > 0 && d.h > 0) look.picture->DrawTo(back_, d.x, d.y, d.w, d.h, d.opacity);
      }
      if (look.hasText) {
        back_.SetTextColor(ColourOf(look.textColour));
        back_.DrawText(look.textX, look.textY, look.text);
      }
    }
    // Order matters from here on: the header is tinted over entries that have scrolled beneath it,
    // then come the scroll bar, the dragged picture and, above them, the busy overlay.
    TintDcArea(back_, 0, 0, grid.clientWidth, m.headerHeight, 0xC0808080u);
    DrawHeader();
    DrawScrollBar();
    DrawDragged();
    if (Overlay().busy.load(std::memory_order_relaxed)) DrawBusyOverlay();
    // The finished frame is copied in one go, so half-drawn steps do not show.
    canvas.DrawCanvas(back_, 0, 0);
  }
  // The exchange lets one paint post the request; later paints find the flag at 1 and do not queue
  // another until it has been reset.
  if (thumbnailMissing.load(std::memory_order_relaxed) && worker && !thumbnailRequested.exchange(1))
    worker->Post(kCmdMakeThumbnail);
  painting_.store(0);
}

void CWndList::DrawHeader() {
  const ListMetrics& m = Grid().Metrics();
  back_.SetFont(headerFont_);
  const std::vector<std::string> texts = Navigation().HeaderTexts();
  const bool onHeader = Mouse().hover.load(std::memory_order_relaxed) == kListHitHeader;
  // -2 equals no text's index, so nothing turns green while the mouse is off the header.
  const int32_t level = onHeader ? Navigation().HitTestHeader(Mouse().cursorX.load(std::memory_order_relaxed)) : -2;
  const int32_t y = (m.headerHeight - m.fontHeight) / 2;
  int32_t x = m.margin;
  for (size_t n = 0; n < texts.size(); ++n) {
    if (n > 0) {
      back_.SetTextColor(ColourOf(0xFFFFFF));
      back_.DrawText(x, y, " - ");
      // The position advances by widths from measureHeader, which uses the same font as the
      // drawing, so the texts neither overlap nor drift apart.
      x += measureHeader(" - ");
    }
    back_.SetTextColor(ColourOf(level == int32_t(n) ? 0x00FF00 : 0xFFFFFF));
    back_.DrawText(x, y, texts[n]);
    x += measureHeader(texts[n]);
  }
  // Put back because the drawing that follows expects the name font.
  back_.SetFont(nameFont_);
}

void CWndList::DrawScrollBar() {
  ListGrid& grid = Grid();
  const ListMetrics& m = grid.Metrics();
  const int32_t h = grid.clientHeight - m.headerHeight;
  int32_t top = 0, height = 0;
  // Knob returns false when there is no bar to draw; the shown flag is then cleared and the stored
  // knob place stays as it was.
  if (!grid.Knob(&top, &height)) {
    grid.scrollBarShown.store(0, std::memory_order_relaxed);
    return;
  }
  grid.knobTop = top;
  grid.knobHeight = height;
  if (h > 0) TintDcArea(back_, grid.clientWidth - m.scrollBarWidth, m.headerHeight, m.scrollBarWidth, h, 0xC0808080u);
  if (height > 0) {
    // Opaque under the mouse, about half transparent otherwise.
    const uint32_t alpha = Mouse().hover.load(std::memory_order_relaxed) == kListHitKnob ? 0xFFu : 0x80u;
    TintDcArea(back_, grid.clientWidth - m.scrollBarWidth + 1, top, m.scrollBarWidth - 3, height,
               (alpha << 24) | 0xC0C0C0);
    FrameDcArea(back_, grid.clientWidth - m.scrollBarWidth + 1, top, m.scrollBarWidth - 3, height, 0xC0000000u);
  }
  grid.scrollBarShown.store(1, std::memory_order_relaxed);
}

void CWndList::DrawDragged() {
  const int32_t index = Mouse().hover.load(std::memory_order_relaxed);
  // The model is read here without a lock of its own; OnPaint, the caller, holds it.
  if (!Mouse().dragging.load(std::memory_order_relaxed) || index < 0 || index >= model->Count()) return;
  CThumbImage* picture = model->GetEntryThumbnail(index);
  // An entry without a picture is dragged as the default thumbnail.
  if (!picture) picture = Grid().defaultThumbnail.get();
  int32_t fw = 0, fh = 0;
  const ListMetrics& m = Grid().Metrics();
  FitListPicture(picture->width, picture->height, m.boxWidth, m.boxHeight, &fw, &fh);
  if (fw <= 0 || fh <= 0) return;
  // Centred on the cursor and drawn at 0.7 opacity: a picture 120 wide with the cursor at 300
  // starts at 240.
  picture->DrawTo(back_, Mouse().cursorX.load(std::memory_order_relaxed) - fw / 2,
                  Mouse().cursorY.load(std::memory_order_relaxed) - fh / 2, fw, fh, 0.7);
}

void CWndList::DrawBusyOverlay() {
  const ListGrid& grid = Grid();
  TintDcArea(back_, 0, 0, grid.clientWidth, grid.clientHeight, 0xC0000000u);
  back_.SetFont(nameFont_);
  // The button is sized from its label, so the label that belongs to the progress is measured
  // first; negative progress selects the end label.
  const int32_t labelWidth =
      measureName(Overlay().progress.load(std::memory_order_relaxed) < 0 ? kBusyEndLabel : kBusyAbortLabel);
  const BusyOverlayLook look = Overlay().DecideBusyOverlay(labelWidth);
  if (look.showMessage) {
    const std::string message = Overlay().BusyMessage();
    back_.SetFont(messageFont_);
    // Measured in the large message font, which must be set before this. The name font returns
    // afterwards for the button's label.
    const qxui::Size extent = back_.TextExtent(message);
    back_.SetTextColor(ColourOf(0xFFFFFF));
    back_.DrawText((grid.clientWidth - extent.cx) / 2, (grid.clientHeight - extent.cy) / 2, message);
    back_.SetFont(nameFont_);
  }
  TintDcArea(back_, look.buttonLeft, look.buttonTop, look.buttonWidth, look.buttonHeight,
             0xFF000000u | look.buttonColour);
  FrameDcArea(back_, look.buttonLeft, look.buttonTop, look.buttonWidth, look.buttonHeight, 0xFFFFFFFFu);
  back_.SetTextColor(ColourOf(0xFFFFFF));
  back_.DrawText(look.buttonLeft + 8, look.buttonTop + 4, look.label);
  if (look.bar) {
    // Two pieces make up the bar: with a width of 200 and 50 filled, green covers the first 50 and
    // the dark part the other 150.
    TintDcArea(back_, look.barLeft, look.buttonTop, look.barFilled, look.buttonHeight, 0x8000FF00u);
    TintDcArea(back_, look.barLeft + look.barFilled, look.buttonTop, look.barWidth - look.barFilled, look.buttonHeight,
               0x80000000u);
    FrameDcArea(back_, look.barLeft, look.buttonTop, look.barWidth, look.buttonHeight, 0xFFFFFFFFu);
  }
}

// ---- busy mode ----

void CWndList::EnterBusy(const std::string& message, bool starting) {
  // starting is true at the beginning of a task. With false the message changes while an abort
  // already asked for stays in force and the cursor is left alone.
  if (starting) {
    Overlay().abortRequested.store(0, std::memory_order_relaxed);
    SetListCursor(ListCursor::Wait);
  }
  Overlay().busy.store(1, std::memory_order_relaxed);
  Overlay().SetBusyMessage(message);
  if (commandsEnabled) commandsEnabled->store(0);
  // Forgetting hover, press and drag keeps a button released during the work from acting on an
  // entry touched before it.
  Mouse().hover.store(kListHitNothing, std::memory_order_relaxed);
  Mouse().pressIndex.store(kListHitNothing, std::memory_order_relaxed);
  Mouse().dragging.store(0, std::memory_order_relaxed);
  if (!Overlay().animationRunning.load(std::memory_order_relaxed)) {
    // A thread that ended is joined before the next one starts.
    if (animationThread_.Started()) animationThread_.Wait(qx::kInfinite);
    Overlay().animationStop.store(0, std::memory_order_relaxed);
    Overlay().animationCounter.store(0, std::memory_order_relaxed);
    // Set before the thread starts, since the thread clears it at its end; set afterwards, it
    // could overwrite that and stay 1 with no thread running.
    Overlay().animationRunning.store(1, std::memory_order_relaxed);
    if (!animationThread_.Start(&CWndList::BusyAnimationThread, this))
      Overlay().animationRunning.store(0, std::memory_order_relaxed);
  }
  Invalidate();
}

// Ends busy mode and, if asked, rebuilds the list. The wait for the animation thread can last
// about 250 ms, the length of its sleep.
void CWndList::LeaveBusy(bool reload) {
  Overlay().busy.store(0, std::memory_order_relaxed);
  if (animationThread_.Started()) {
    Overlay().animationStop.store(1, std::memory_order_relaxed);
    animationThread_.Wait(qx::kInfinite);
  }
  SetListCursor(ListCursor::Arrow);
  if (commandsEnabled) commandsEnabled->store(1);
  Invalidate();
  if (!reload) return;
  {
    qx::MutexLock lock(listMutex);
    model->Reload();
    Grid().LayoutNow();
  }
  Invalidate();
}

uint32_t CWndList::BusyAnimationThread(void* self) {
  auto* list = static_cast<CWndList*>(self);
  // Advances the counter and repaints about four times a second; the stop flag is looked at
  // between sleeps.
  while (!list->Overlay().animationStop.load(std::memory_order_relaxed)) {
    list->Overlay().animationCounter.fetch_add(1, std::memory_order_relaxed);
    list->Invalidate();
    qx::ClockSleep(250);
  }
  list->Overlay().animationRunning.store(0, std::memory_order_relaxed);
  return 0;
}

// ---- files dropped from other programs ----

void CWndList::OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) {
  (void)point;
  if (!worker || paths.empty()) return;
  WorkerItemList items;
  for (const std::string& path : paths) {
    auto item = std::make_unique<CLibItem>();
    item->SetPath(path);
    items.push_back(std::move(item));
  }
  const int32_t code = ChooseAddCode();
  // Code 0 is a cancelled choice, and the prepared items are then simply released.
  if (code) worker->PostItems(code, std::move(items));
}

// Returns the worker code for adding files, or 0 when the dialog is cancelled. It locks listMutex
// just for the folder test and lets it go before the modal dialog opens.
int32_t CWndList::ChooseAddCode() {
  // Into a peer's folder files are always copied.
  bool remote = false;
  {
    qx::MutexLock lock(listMutex);
    remote = Navigation().ShowsRemoteFolder();
  }
  int32_t choice = 0;
  if (remote) {
    CDlgSelect::ResetChoice();
  } else {
    CDlgSelect dialog(this);
    if (dialog.DoModal() != qxui::kIdOk) return 0;
    choice = CDlgSelect::Choice();
  }
  // 1 moves and 2 links; anything else copies, including the 0 that a peer's folder leaves here.
  return choice == 1 ? kCmdAddByMove : choice == 2 ? kCmdAddAsLink : kCmdAddByCopy;
}

// ---- mouse ----

void CWndList::OnMouseMove(int x, int y, uint32_t flags) {
  (void)flags;
  // The two callbacks are optional: without them full screen counts as off and tool tips as on.
  ListMouseResult r = Mouse().MouseMove(x, y, fullScreen && fullScreen(), !toolTips || toolTips());
  Apply(r);
}

void CWndList::OnLButtonDown(int x, int y, uint32_t flags) {
  (void)flags;
  // With the mouse captured, the release is delivered here even when the button comes up outside
  // the window.
  SetCapture();
  ListMouseResult r = Mouse().LButtonDown(x, y);
  Apply(r);
}

void CWndList::OnLButtonUp(int x, int y, uint32_t flags) {
  (void)flags;
  ReleaseCapture();
  ListMouseResult r = Mouse().LButtonUp(x, y);
  Apply(r);
}

void CWndList::OnMouseWheel(int delta, int x, int y, uint32_t flags) {
  (void)x;
  (void)y;
  (void)flags;
  if (Grid().Wheel(delta)) Invalidate();
}

// Carries out what the mouse rules decided. Indices below 0 and a null folder stand for no action,
// and steps that need the worker are skipped when there is none.
void CWndList::Apply(ListMouseResult& r) {
  if (r.showFullScreenMenu && showFullScreenMenu) showFullScreenMenu(r.fullScreenMenu);
  if (r.setCursor) SetListCursor(r.cursor);
  if (r.updateTip) {
    // One tip at a time: the old one goes before the new one comes.
    tip_.reset();
    if (!r.tipText.empty()) tip_ = std::make_unique<qxui::AreaToolTip>(*this, r.tipText, 100, 10000, 1920);
  }
  if (tip_)
    tip_->MouseMoved(
        qxui::Point{Mouse().cursorX.load(std::memory_order_relaxed), Mouse().cursorY.load(std::memory_order_relaxed)});
  if (r.startDragScroll) {
    // If the thread cannot start, the running flag is cleared here, as the thread itself would
    // have done at its end.
    if (!dragThread_.Start(&CWndList::DragScrollThread, this))
      Mouse().dragScrollRunning.store(0, std::memory_order_relaxed);
  }
  if (r.startPageScroll) {
    if (!pageThread_.Start(&CWndList::PageScrollThread, this))
      Mouse().pageScrollRunning.store(0, std::memory_order_relaxed);
  }
  if (r.invalidate) Invalidate();
  if (r.offlinePeer) qxui::MessageBox(kOfflinePeerMessage, qxui::kMbOk | qxui::kMbIconWarning);
  if (r.upLevel >= 0 && worker) {
    auto command = std::make_unique<WorkerCommand>(kCmdUpLevel);
    command->argument = r.upLevel;
    PostAndWait(std::move(command));
  }
  if (r.enterFolder && worker) {
    auto command = std::make_unique<WorkerCommand>(kCmdEnterFolder);
    command->argument = std::move(r.enterFolder);
    PostAndWait(std::move(command));
  }
  if (r.moveInto[0] >= 0 && worker) {
    // The worker moves the file; the wait cursor shows meanwhile.
    SetListCursor(ListCursor::Wait);
    worker->PostPair(kCmdMoveIntoFolder, WorkerIndexPair{r.moveInto[0], r.moveInto[1]});
  }
  if (r.openClicked) {
    // The index is fixed now, because the mouse may have moved on by the time the thread reads it.
    openIndex_.store(Mouse().hover.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // An earlier opening thread is joined before its object is used again. If the new one cannot
    // start, opening is reset, or ContextMenu would go on refusing the popup.
    if (openThread_.Started()) openThread_.Wait(qx::kInfinite);
    if (!openThread_.Start(&CWndList::OpenClickedThread, this)) opening.store(0, std::memory_order_relaxed);
  }
}

// Runs a command on the worker and returns when it is done: the barrier is queued behind the
// command and signals the event. The caller must have checked worker.
void CWndList::PostAndWait(std::unique_ptr<WorkerCommand> command) {
  qx::Event done(qx::kAutoReset);
  SetListCursor(ListCursor::Wait);
  worker->Post(std::move(command));
  worker->PostBarrier(&done);
  // The event lives on this stack frame and the worker signals it, so the wait has no time limit;
  // leaving early would let the worker touch an event that is gone.
  qxui::WaitForEvent(done, qx::kInfinite);
  SetListCursor(ListCursor::Hand);
}

// ---- threads ----

uint32_t CWndList::DragScrollThread(void* self) {
  auto* list = static_cast<CWndList*>(self);
  // Half a second passes before the first step, so a short drag across the edge does not scroll;
  // after that there are about ten steps a second.
  qx::ClockSleep(500);
  while (!list->Mouse().dragScrollStop.load(std::memory_order_relaxed)) {
    if (list->Mouse().EdgeScrollStep()) list->Invalidate();
    qx::ClockSleep(100);
  }
  list->Mouse().dragScrollRunning.store(0, std::memory_order_relaxed);
  return 0;
}

uint32_t CWndList::PageScrollThread(void* self) {
  auto* list = static_cast<CWndList*>(self);
  // Together with the sleep in the loop the first step comes after about 250 ms, and the next ones
  // every 50 ms or so.
  qx::ClockSleep(200);
  while (!list->Mouse().pageScrollStop.load(std::memory_order_relaxed)) {
    qx::ClockSleep(50);
    // Busy mode ends the paging even when the stop flag has not been raised.
    if (list->Overlay().busy.load(std::memory_order_relaxed)) break;
    if (list->Mouse().PageScrollStep()) list->Invalidate();
  }
  list->Mouse().pageScrollRunning.store(0, std::memory_order_relaxed);
  return 0;
}

// Opens the clicked entry away from the interface thread, since it waits for the worker without a
// time limit. Item and now-playing state are copied under the lock; nothing is posted when the
// index is stale or the entry has no item.
uint32_t CWndList::OpenClickedThread(void* self) {
  auto* list = static_cast<CWndList*>(self);
  const int32_t index = list->openIndex_.load(std::memory_order_relaxed);
  std::unique_ptr<CLibItem> item;
  bool nowPlaying = false;
  {
    qx::MutexLock lock(list->listMutex);
    if (index >= 0 && index < list->model->Count() && list->model->entries[size_t(index)]->item) {
      item = std::make_unique<CLibItem>();
      item->CopyFrom(*list->model->entries[size_t(index)]->item);
      nowPlaying = list->IsNowPlaying(index);
    }
  }
  if (item && list->worker) {
    // From the file selector the movie that plays stops first, and the
    // now-playing entry only closes it.
    const bool selector = list->selectorOpen.load(std::memory_order_relaxed) != 0;
    if (selector) {
      list->worker->Post(kCmdPause);
      list->worker->Post(kCmdClose);
    }
    if (nowPlaying) {
      // Clicked in the normal list, the movie that already plays is not opened again; the player
      // just returns to its view.
      if (!selector) list->worker->Post(kCmdPlayView);
    } else {
      // The worker takes these in order, so the item is opened before its entry is played.
      list->worker->PostItem(kCmdOpen, std::move(item));
      list->worker->PostInt(kCmdPlayEntry, index);
    }
    // The barrier is a member used again for each opening; without the reset, a signal left from
    // the last one could end the wait at once.
    list->barrier.Reset();
    list->worker->PostBarrier(&list->barrier);
    list->SetListCursor(ListCursor::Wait);
    list->barrier.Wait(qx::kInfinite);
  }
  // The cursor as full screen wants it (read on the interface thread).
  list->PostCall(
      [list] { list->SetListCursor(list->fullScreen && list->fullScreen() ? ListCursor::None : ListCursor::Arrow); });
  // Cleared last, so context menus stay off until the worker has finished.
  list->opening.store(0, std::memory_order_relaxed);
  return 0;
}

}  // namespace qx::player
