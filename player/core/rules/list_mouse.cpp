/*
 * Turns mouse events into changes of the list's shared state and a ListMouseResult that tells the
 * caller what is left to do, such as redraw, set a cursor, start scrolling or open an item. A
 * press records what was hit, where, and the scroll at that time; a move far enough from it
 * becomes a drag; the release ends any scrolling and then drops, selects, enters or opens. The two
 * step methods each do one scroll step from the state the events left. The flags are relaxed
 * atomics, while the entries and the selection are used under the list's mutex.
 */
#include "player/core/rules/list_mouse.h"

#include <algorithm>
#include <cstdlib>

#include "player/core/rules/library_list.h"

namespace qx::player {

ListMouseResult ListMouse::MouseMove(int32_t x, int32_t y, bool fullScreen, bool toolTips) {
  ListMouseResult r;
  cursorX.store(x, std::memory_order_relaxed);
  cursorY.store(y, std::memory_order_relaxed);
  // While an item opens, only the cursor position is kept up to date.
  if (list_.opening.load(std::memory_order_relaxed)) return r;
  const std::atomic<int32_t>& busy = list_.Overlay().busy;
  // In the file selector entries are not dragged (the scroll bar is).
  const bool selector = list_.selectorOpen.load(std::memory_order_relaxed) != 0;
  // More than 2 pixels on either axis make a drag: from 100, a move to 102 is still a click and
  // 103 is not.
  if (buttonDown.load(std::memory_order_relaxed) &&
      (std::abs(x - pressX.load(std::memory_order_relaxed)) > 2 ||
       std::abs(y - pressY.load(std::memory_order_relaxed)) > 2) &&
      (!selector || pressIndex.load(std::memory_order_relaxed) < 0))
    dragging.store(1, std::memory_order_relaxed);
  if (dragging.load(std::memory_order_relaxed)) {
    if (busy.load(std::memory_order_relaxed)) return r;
    if (pressIndex.load(std::memory_order_relaxed) == kListHitKnob) DragKnob(y);
    // Set for knob drags too; the release tells them apart by the negative pressIndex.
    dropPending.store(1, std::memory_order_relaxed);
    // The running flag keeps further moves of a drag from asking for a second start. The stop flag
    // is cleared first, so a stop left from an earlier drag can't end the new run.
    if (!dragScrollRunning.load(std::memory_order_relaxed)) {
      dragScrollStop.store(0, std::memory_order_relaxed);
      dragScrollRunning.store(1, std::memory_order_relaxed);
      r.startDragScroll = true;
    }
    r.invalidate = true;
    return r;
  }
  // The menu shows at the top pixel row and hides below 20; rows 1 to 20 change nothing, so it
  // doesn't flicker at the edge.
  if (fullScreen) {
    if (y == 0) {
      r.showFullScreenMenu = true;
      r.fullScreenMenu = 1;
    } else if (y > 20) {
      r.showFullScreenMenu = true;
      r.fullScreenMenu = 0;
    }
  }
  if (busy.load(std::memory_order_relaxed)) {
    r.setCursor = true;
    r.cursor = list_.Overlay().InCancelButton(x, y) ? ListCursor::Hand : ListCursor::Wait;
    r.updateTip = true;  // no tip while busy
    return r;
  }
  const int32_t hit = list_.Grid().HitTest(x, y);
  // The same hit needs no redraw. The header is exempt because one code covers its whole width,
  // while its parts differ by x.
  if (hit == hover.load(std::memory_order_relaxed) && hit != kListHitHeader) return r;
  r.setCursor = true;
  r.invalidate = true;
  r.updateTip = true;
  hover.store(hit, std::memory_order_relaxed);
  if (hit == kListHitNothing) {
    r.cursor = ListCursor::Arrow;
    return r;
  }
  r.cursor = ListCursor::Hand;
  if (hit >= 0 && toolTips) {
    qx::MutexLock lock(list_.listMutex);
    r.tipText = list_.EntryDisplayName(hit);
  }
  return r;
}

ListMouseResult ListMouse::LButtonDown(int32_t x, int32_t y) {
  ListMouseResult r;
  // Stored even while an item opens, so that the state of the button stays true.
  buttonDown.store(1, std::memory_order_relaxed);
  if (list_.opening.load(std::memory_order_relaxed)) return r;
  cursorX.store(x, std::memory_order_relaxed);
  cursorY.store(y, std::memory_order_relaxed);
  r.invalidate = true;
  if (list_.Overlay().busy.load(std::memory_order_relaxed)) return r;
  // With Ctrl or Shift the selection stays, for the release to extend.
  if (!controlHeld.load(std::memory_order_relaxed) && !shiftHeld.load(std::memory_order_relaxed)) {
    qx::MutexLock lock(list_.listMutex);
    list_.Selection().Clear();
  }
  const int32_t hit = list_.Grid().HitTest(x, y);
  hover.store(hit, std::memory_order_relaxed);
  pressIndex.store(hit, std::memory_order_relaxed);
  pressX.store(x, std::memory_order_relaxed);
  pressY.store(y, std::memory_order_relaxed);
  // DragKnob measures from this offset, not from the last move, so rounding doesn't add up during
  // a drag.
  pressScroll.store(list_.Grid().scroll.load(std::memory_order_relaxed), std::memory_order_relaxed);
  dropPending.store(0, std::memory_order_relaxed);
  if (hit == kListHitTrackUp || hit == kListHitTrackDown) {
    pageScrollStop.store(0, std::memory_order_relaxed);
    pageScrollRunning.store(1, std::memory_order_relaxed);
    r.startPageScroll = true;
  }
  return r;
}

ListMouseResult ListMouse::LButtonUp(int32_t x, int32_t y) {
  ListMouseResult r;
  buttonDown.store(0, std::memory_order_relaxed);
  if (list_.opening.load(std::memory_order_relaxed)) return r;
  ListOverlay& overlay = list_.Overlay();
  if (overlay.busy.load(std::memory_order_relaxed)) {
    if (overlay.InCancelButton(x, y)) {
      // While busy, a release can only ask for an abort; the flag is set here and the work isn't
      // waited for.
      overlay.abortRequested.store(1, std::memory_order_relaxed);
    } else {
      r.setCursor = true;
      r.cursor = ListCursor::Wait;
    }
    return r;
  }
  const int32_t hit = list_.Grid().HitTest(x, y);
  if (pageScrollRunning.load(std::memory_order_relaxed)) {
    pageScrollStop.store(1, std::memory_order_relaxed);
    r.stopPageScroll = true;
  }
  CLibFolder& model = *list_.model;
  // Reads and clears in one step, so one drag yields one drop.
  if (dropPending.exchange(0, std::memory_order_relaxed)) {
    dragScrollStop.store(1, std::memory_order_relaxed);
    r.stopDragScroll = true;
    const int32_t from = pressIndex.load(std::memory_order_relaxed);
    // Knob drags and drops outside an entry have a negative index and move nothing.
    if (from >= 0 && hit >= 0) {
      qx::MutexLock lock(list_.listMutex);
      const int32_t count = model.Count();
      // Both indices came from earlier hit tests, so they are checked again under the lock.
      if (from < count && hit < count) {
        // A file dropped on a folder is only reported to the caller as a pair; the entries stay in
        // place here. A folder dropped on a folder is reordered like any other entry.
        const bool intoFolder = model.entries[size_t(hit)]->isFolder && !model.entries[size_t(from)]->isFolder;
        if (intoFolder) {
          r.moveInto[0] = from;
          r.moveInto[1] = hit;
          model.SaveInfoFile();
          r.saveInfoFile = true;
        } else {
          // The dragged entry moves to the drop's place; those between shift by one.
          auto moved = std::move(model.entries[size_t(from)]);
          model.entries.erase(model.entries.begin() + from);
          // hit is used unchanged after the erase: in A B C D, 0 to 2 gives B C A D, and 3 to 1
          // gives A D B C. As hit was below the old count, it is at most the new end.
          model.entries.insert(model.entries.begin() + hit, std::move(moved));
          model.SaveInfoFile();
          r.saveInfoFile = true;
        }
      }
    }
    dragging.store(0, std::memory_order_relaxed);
    r.invalidate = true;
    return r;
  }
  hover.store(hit, std::memory_order_relaxed);
  // A drag begun while busy sets no drop; it ends here and doesn't count as a click.
  if (dragging.load(std::memory_order_relaxed)) {
    dragging.store(0, std::memory_order_relaxed);
    r.invalidate = true;
    return r;
  }
  if (hit == kListHitHeader) {
    r.upLevel = list_.Navigation().HitTestHeader(x);
    return r;
  }
  r.invalidate = true;
  if (hit == kListHitTrackUp || hit == kListHitTrackDown) {
    // A release on the track moves one step itself, besides any page-scroll steps.
    list_.Grid().ScrollBy(hit == kListHitTrackUp ? -32 : 32);
    return r;
  }
  qx::MutexLock lock(list_.listMutex);
  ListSelection& selection = list_.Selection();
  // The file selector picks one movie: no selection with Shift or Ctrl.
  const bool selector = list_.selectorOpen.load(std::memory_order_relaxed) != 0;
  if (shiftHeld.load(std::memory_order_relaxed) && !selector) {
    selection.SelectRange(hit);
    return r;
  }
  if (controlHeld.load(std::memory_order_relaxed) && !selector) {
    selection.ToggleSelection(hit);
    return r;
  }
  selection.Clear();
  // A click beside the entries has cleared the selection and does nothing more.
  if (hit < 0 || hit >= model.Count() || !model.entries[size_t(hit)]->item) return r;
  const CLibEntry& e = *model.entries[size_t(hit)];
  const bool folder = e.item->IsLocal() ? e.item->localPath->IsFolder() : e.item->isFolder != 0;
  if (folder) {
    // Such an entry has no content to enter, so the caller only learns that the peer is offline.
    if (e.item->serverEntry && !e.item->IsLocal()) {
      r.offlinePeer = true;
      return r;
    }
    // The result gets its own item, because the model may change once the lock is released.
    r.enterFolder = std::make_unique<CLibItem>();
    r.enterFolder->CopyFrom(*e.item);
  } else if (!list_.opening.load(std::memory_order_relaxed)) {
    // Set before returning, so the next mouse events are ignored and a second click can't open
    // another item.
    list_.opening.store(1, std::memory_order_relaxed);
    r.openClicked = true;
  }
  return r;
}

void ListMouse::DragKnob(int32_t y) {
  qx::MutexLock lock(list_.listMutex);
  ListGrid& grid = list_.Grid();
  const int32_t track = grid.clientHeight - grid.Metrics().headerHeight;
  // A list no taller than its header has no track to drag along.
  if (track <= 0) return;
  // With 3 rows of 158 and a track of 375, 50 pixels down give -50 * 474 / 375 = -63, so the
  // scroll grows by 63. The product is taken in 64 bits, as a long list could overflow 32.
  const int64_t moved =
      int64_t(pressY.load(std::memory_order_relaxed) - y) * grid.rows * grid.Metrics().cellHeight / track;
  const int64_t s = pressScroll.load(std::memory_order_relaxed) - moved;
  grid.scroll.store(int32_t(std::clamp<int64_t>(s, 0, grid.MaxScroll())), std::memory_order_relaxed);
}

bool ListMouse::EdgeScrollStep() {
  ListGrid& grid = list_.Grid();
  const int32_t y = cursorY.load(std::memory_order_relaxed);
  const int32_t band = grid.Metrics().edgeScroll;
  // At scale 1 and a height of 400, y below 32 scrolls up and y from 368 scrolls down, also when
  // the cursor has left the window. False means that nothing moved.
  if (y < band) return grid.ScrollBy(-band);
  if (y >= grid.clientHeight - band) return grid.ScrollBy(band);
  return false;
}

bool ListMouse::PageScrollStep() {
  if (!buttonDown.load(std::memory_order_relaxed)) return false;
  // Read anew at each step, so a move off the track halts the scroll and a move to its other side
  // turns it round.
  const int32_t h = hover.load(std::memory_order_relaxed);
  if (h == kListHitTrackUp) return list_.Grid().ScrollBy(-32);
  if (h == kListHitTrackDown) return list_.Grid().ScrollBy(32);
  return false;
}

}  // namespace qx::player
