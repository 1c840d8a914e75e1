// The document's navigation: the facts snapshot and the steps through the
// list in each view mode.
#include "picture/core/document_navigation.h"

#include <algorithm>
#include <vector>

#include "picture/core/document.h"

namespace qx::picture {

// Gathers the settings and view parts first and the list parts last, under one hold of the
// document's mutex, so that the item count, current item and thumbnail page agree with one
// another.
CommandFacts DocumentNavigation::Facts() const {
  CommandFacts f;
  const ConfigBlock& c = doc_.Environment().Config();
  const DocumentViewFrame& vf = doc_.ViewFrame();
  f.showRunning = vf.View().SlideShowRunning();
  f.showOpen = vf.View().SlideShowOpen();
  f.viewMode = c.viewMode;
  f.thumbLevel = vf.Frame().ThumbnailLevel();
  f.thumbPerPage = c.thumbPerPage;
  f.spreadCompareNext = c.spreadCompareNext;
  f.selectionCount = static_cast<int32_t>(vf.View().Selection().size());
  f.copyCount = static_cast<int32_t>(vf.View().CopySet().size());
  f.cutCount = static_cast<int32_t>(vf.View().CutSet().size());
  f.slideSelectedOnly = c.slideSelectedOnly;
  f.rangeAnchor = vf.View().RangeAnchor();
  f.fullScreen = c.fullScreen;
  f.simpleView = c.simpleView;
  f.zoomMode = c.zoomMode;
  f.showMenuBar = c.showMenuBar;
  f.toolBarVisible = c.showToolBar != 0;
  f.extToolBarVisible = c.showExtToolBar != 0;
  f.showPageBar = c.showPageBar;
  f.showStatusBar = c.showStatusBar;
  f.noSmoothing = c.noSmoothing;
  f.autoFitWindow = c.autoFitWindow;
  f.noGifScreenCompose = c.noGifScreenCompose;
  f.hatchTransparent = c.hatchTransparent;
  f.resetScrollOnMove = c.resetScrollOnMove;
  f.appendOpened = c.appendOpened;
  f.noExifRotation = c.noExifRotation;
  f.dragZoom = c.dragZoom;
  f.slideLoop = c.slideLoop;
  f.slideShuffle = c.slideShuffle;
  // Config1 can be null; the fact then keeps the value CommandFacts starts with.
  if (const ConfigBlock1* c1 = doc_.Environment().Config1()) f.fullScreenWhole = c1->fullScreenWhole;
  // SelectedRegion needs a rectangle to fill, but just its result is kept as a fact.
  qx::Rect region;
  f.region = vf.Input().SelectedRegion(&region);
  // The clipboard is asked on the interface thread only (the update handlers').
  f.clip = doc_.Host().IsUiThread() && doc_.shell_->ClipboardHasPicture();
  f.busy = vf.Input().InputBusy();
  f.pasting = vf.Input().InputPasting();
  f.buttonHeld = vf.Input().InputButtonHeld();
  f.gifComposeSuspended = vf.View().GifComposeSuspended();
  // A negative cursor means no cell is under it, and hoverInCutSet keeps its starting value.
  if (const int32_t hover = vf.View().ThumbnailCursor(); hover >= 0) {
    const std::vector<int32_t> cut = vf.View().CutSet();
    f.hoverInCutSet = std::find(cut.begin(), cut.end(), hover) != cut.end();
  }
  qx::MutexLock lock(doc_.DocumentMutex());
  f.itemCount = doc_.itemCount;
  f.currentItem = doc_.currentItem;
  f.thumbPage = doc_.Thumbnails().thumbPage;
  f.markCount = doc_.Marks().markCount;
  // Both flags cover the whole list, not just the current item: one temporary item out of fifty is
  // enough to set anyTemporary.
  for (int32_t i = 0; i < doc_.itemCount; ++i) {
    f.anyTemporary = f.anyTemporary || doc_.items[i].temporary;
    f.anyModified = f.anyModified || doc_.items[i].modified;
  }
  // Without a valid current item, as in an empty list, the fields below keep their starting
  // values.
  if (doc_.ValidIndex(doc_.currentItem)) {
    const FileListItem& item = doc_.items[doc_.currentItem];
    f.loadError = item.loadError;
    f.pageCount = item.pageCount;
    f.undoPos = item.undoPos;
    f.undoTop = item.undoTop;
    f.undoTruncated = item.undoTruncated;
    f.currentTemporary = item.temporary != 0;
    f.currentZipIndex = item.zipIndex;
  }
  return f;
}

bool DocumentNavigation::CanGoNext() const {
  return qx::picture::CanGoNext(Facts());
}

bool DocumentNavigation::CanGoPrevious() const {
  return qx::picture::CanGoPrevious(Facts());
}

void DocumentNavigation::GoBack() {
  // One snapshot serves both the test and the step, so the target is worked out from the same
  // position that was found to allow it.
  const CommandFacts f = Facts();
  if (!qx::picture::CanGoPrevious(f)) return;
  // The thumbnail bit is tested before the spread bit: with viewMode 3 a step turns a thumbnail
  // page and does not move the current item by a spread.
  if (f.viewMode & 1) {
    doc_.Thumbnails().thumbPage = f.thumbPage - 1;
    doc_.ShowCurrentItem(0);
  } else if (f.viewMode & 2) {
    doc_.GoToItem(SpreadBackTarget(f.currentItem));
  } else {
    doc_.GoToItem(f.currentItem - 1);
  }
}

void DocumentNavigation::GoForward() {
  const CommandFacts f = Facts();
  if (!qx::picture::CanGoNext(f)) return;
  if (f.viewMode & 1) {
    doc_.Thumbnails().thumbPage = f.thumbPage + 1;
    doc_.ShowCurrentItem(0);
  } else if (f.viewMode & 2) {
    doc_.GoToItem(SpreadForwardTarget(f.currentItem, f.itemCount));
  } else {
    doc_.GoToItem(f.currentItem + 1);
  }
}

void DocumentNavigation::FirstOrLast(bool last) {
  const CommandFacts f = Facts();
  // An empty list stops here; otherwise the last item would come out as -1 below.
  if (f.itemCount <= 0) return;
  if (f.viewMode & 1) {
    // The last page depends on the level as well as on the item count, because an index page shows
    // groups of items in its cells.
    const int32_t page = last ? LastThumbnailPage(f.itemCount, f.thumbPerPage, f.thumbLevel) : 0;
    // The page already shown is not drawn again.
    if (page == f.thumbPage) return;
    doc_.Thumbnails().thumbPage = page;
    doc_.ShowCurrentItem(0);
  } else {
    doc_.GoToItem(last ? f.itemCount - 1 : 0);
  }
}

void DocumentNavigation::ToggleThumbnailView() {
  ConfigBlock& c = doc_.Environment().Config();
  // Flips bit 0 alone, so the spread bit outlives a visit to the thumbnails: 2 becomes 3 and then
  // 2 again.
  c.viewMode ^= 1;
  const bool entering = (c.viewMode & 1) != 0;
  int32_t current = -1;
  if (entering) {
    // The grid starts at the top level, on the page of the current item.
    doc_.ViewFrame().Frame().SetThumbnailLevel(0);
    qx::MutexLock lock(doc_.DocumentMutex());
    // With 10 cells to a page, item 25 gives page 2. The lower bound of 1 keeps a zero setting
    // from dividing by zero.
    doc_.Thumbnails().thumbPage = doc_.currentItem / std::max(c.thumbPerPage, 1);
    // Remembered under the lock for the cursor step at the end; -1 leaves the cursor alone, both
    // on leaving the view and with no current item.
    if (doc_.ValidIndex(doc_.currentItem)) current = doc_.currentItem;
  }
  doc_.ShowCurrentItem(1);
  // The page is laid out now: the cursor goes onto the current item's cell,
  // which is scrolled into the client when the grid shows single items.
  if (current >= 0) doc_.ViewFrame().View().SetThumbnailCursor(current, doc_.ViewFrame().Frame().ThumbnailLevel() == 0);
}

}  // namespace qx::picture
