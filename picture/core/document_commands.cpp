// The document's command logic without windows: the facts the command
// states are read from, the steps through the list in each view mode, the
// marks, and the bars as the settings have them.
#include <algorithm>
#include <vector>

#include "picture/core/document.h"
#include "picture/core/view/command_states.h"

namespace qx::picture {

// Copies settings, view state and list state into one CommandFacts value, which the navigation
// methods then act on. Each step method takes a fresh copy, judges it with free functions and
// moves through ShowCurrentItem or GoToItem. The mutex is held only while Facts reads the list, so
// a caller that needs the facts and a later step to see one state must hold the recursive document
// mutex around both.
CommandFacts PictureDocument::Facts() const {
  CommandFacts f;
  const ConfigBlock& c = env_->Config();
  f.showRunning = viewFrame_->SlideShowRunning();
  f.showOpen = viewFrame_->SlideShowOpen();
  f.viewMode = c.viewMode;
  f.thumbLevel = viewFrame_->ThumbnailLevel();
  f.thumbPerPage = c.thumbPerPage;
  f.spreadCompareNext = c.spreadCompareNext;
  f.selectionCount = static_cast<int32_t>(viewFrame_->Selection().size());
  f.copyCount = static_cast<int32_t>(viewFrame_->CopySet().size());
  f.cutCount = static_cast<int32_t>(viewFrame_->CutSet().size());
  f.slideSelectedOnly = c.slideSelectedOnly;
  f.rangeAnchor = viewFrame_->RangeAnchor();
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
  if (const ConfigBlock1* c1 = env_->Config1()) f.fullScreenWhole = c1->fullScreenWhole;
  qx::Rect region;
  f.region = viewFrame_->SelectedRegion(&region);
  // The clipboard is asked on the interface thread only (the update handlers').
  f.clip = host_->IsUiThread() && ClipboardHasPicture();
  f.busy = viewFrame_->InputBusy();
  f.pasting = viewFrame_->InputPasting();
  f.buttonHeld = viewFrame_->InputButtonHeld();
  f.gifComposeSuspended = viewFrame_->GifComposeSuspended();
  // A negative cursor leaves hoverInCutSet at its default. With cut set {2, 4}, a cursor of 4 sets
  // it to true.
  if (const int32_t hover = viewFrame_->ThumbnailCursor(); hover >= 0) {
    const std::vector<int32_t> cut = viewFrame_->CutSet();
    f.hoverInCutSet = std::find(cut.begin(), cut.end(), hover) != cut.end();
  }
  // Taken after the view and host queries, so Facts itself adds no lock around those calls; the
  // list values below agree with one another.
  qx::MutexLock lock(docMutex_);
  f.itemCount = itemCount;
  f.currentItem = currentItem;
  f.thumbPage = thumbs_.thumbPage;
  f.markCount = marks_.markCount;
  for (int32_t i = 0; i < itemCount; ++i) {
    f.anyTemporary = f.anyTemporary || items[i].temporary;
    f.anyModified = f.anyModified || items[i].modified;
  }
  // An empty list has no valid current index, so the per-item facts keep their CommandFacts
  // defaults.
  if (ValidIndex(currentItem)) {
    const FileListItem& item = items[currentItem];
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

bool PictureDocument::CanGoNext() const {
  // The namespace is spelled out because the member of the same name would hide the free function.
  return qx::picture::CanGoNext(Facts());
}

bool PictureDocument::CanGoPrevious() const {
  return qx::picture::CanGoPrevious(Facts());
}

void PictureDocument::GoBack() {
  const CommandFacts f = Facts();
  if (!qx::picture::CanGoPrevious(f)) return;
  // Bit 1 is tested before bit 2, so a viewMode of 3 steps thumbnail pages, not spreads. From page
  // 3 this shows page 2 and leaves currentItem alone.
  if (f.viewMode & 1) {
    thumbs_.thumbPage = f.thumbPage - 1;
    ShowCurrentItem(0);
  } else if (f.viewMode & 2) {
    GoToItem(SpreadBackTarget(f.currentItem));
  } else {
    GoToItem(f.currentItem - 1);
  }
}

void PictureDocument::GoForward() {
  const CommandFacts f = Facts();
  if (!qx::picture::CanGoNext(f)) return;
  if (f.viewMode & 1) {
    thumbs_.thumbPage = f.thumbPage + 1;
    ShowCurrentItem(0);
  } else if (f.viewMode & 2) {
    GoToItem(SpreadForwardTarget(f.currentItem, f.itemCount));
  } else {
    GoToItem(f.currentItem + 1);
  }
}

void PictureDocument::FirstOrLast(bool last) {
  const CommandFacts f = Facts();
  // Without this return, going to the last item of an empty list would ask for index -1.
  if (f.itemCount <= 0) return;
  if (f.viewMode & 1) {
    const int32_t page = last ? LastThumbnailPage(f.itemCount, f.thumbPerPage, f.thumbLevel) : 0;
    // Already on the wanted page: nothing is drawn again. The item branch below has no such test
    // and calls GoToItem even for the current item.
    if (page == f.thumbPage) return;
    thumbs_.thumbPage = page;
    ShowCurrentItem(0);
  } else {
    GoToItem(last ? f.itemCount - 1 : 0);
  }
}

int32_t PictureDocument::CanUseDrawPalette() const {
  return qx::picture::CanUseDrawPalette(Facts(), viewFrame_->DrawPaletteOpen(), viewFrame_->RegionDragState()) ? 1 : 0;
}

void PictureDocument::RedrawSelectionCaptions() {
  // Captions are rendered before the repaint so that it can show them; 0 keeps the frame from
  // being fitted to the picture.
  thumbs_.RenderThumbnailCaptions();
  RefreshViews(0);
}

}  // namespace qx::picture
