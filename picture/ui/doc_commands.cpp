// The document's navigation, view-mode, zoom and option commands, each
// registered together with its update rule from the command-state table.
#include <algorithm>
#include <utility>

#include "picture/core/view/command_states.h"
#include "picture/ui/document.h"
#include "ui/clipboard.h"
#include "ui/ui_thread.h"

namespace qx::picture {

namespace {

// Option commands and the setting each toggles.
struct OptionCommand {
  int id;
  int32_t ConfigBlock::*setting;
};
constexpr OptionCommand kOptionCommands[] = {
    {33037, &ConfigBlock::noSmoothing},        {33038, &ConfigBlock::autoFitWindow},
    {33040, &ConfigBlock::noGifScreenCompose}, {33059, &ConfigBlock::hatchTransparent},
    {33258, &ConfigBlock::resetScrollOnMove},  {33319, &ConfigBlock::appendOpened},
    {33329, &ConfigBlock::noExifRotation},     {33331, &ConfigBlock::dragZoom},
    {33325, &ConfigBlock::slideSelectedOnly},
};

constexpr int kZoomCommands[] = {
    32798,           32799,           32800, 32801, 32802, 32803, 32804, cmd::kZoomFitWidth, cmd::kZoomFitHeight,
    cmd::kZoomWhole, cmd::kZoomWindow};

}  // namespace

CommandFacts CDreampaintboxDoc::Facts() const {
  CommandFacts f;
  const ConfigBlock& c = env_->Config();
  f.showRunning = viewFrame_->SlideShowRunning();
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
  qxui::Rect region;
  f.region = viewFrame_->SelectedRegion(&region);
  // The clipboard is asked on the interface thread only (the update handlers').
  f.clip = qxui::IsUiThread() && qxui::ClipboardHasPicture();
  f.busy = viewFrame_->InputBusy();
  f.pasting = viewFrame_->InputPasting();
  f.buttonHeld = viewFrame_->InputButtonHeld();
  f.gifComposeSuspended = viewFrame_->GifComposeSuspended();
  if (const int32_t hover = viewFrame_->ThumbnailCursor(); hover >= 0) {
    const std::vector<int32_t> cut = viewFrame_->CutSet();
    f.hoverInCutSet = std::find(cut.begin(), cut.end(), hover) != cut.end();
  }
  qx::MutexLock lock(docMutex_);
  f.itemCount = itemCount;
  f.currentItem = currentItem;
  f.thumbPage = thumbPage;
  f.markCount = markCount;
  for (int32_t i = 0; i < itemCount; ++i) {
    f.anyTemporary = f.anyTemporary || items[i].temporary;
    f.anyModified = f.anyModified || items[i].modified;
  }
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

bool CDreampaintboxDoc::CanGoNext() const {
  return qx::picture::CanGoNext(Facts());
}

bool CDreampaintboxDoc::CanGoPrevious() const {
  return qx::picture::CanGoPrevious(Facts());
}

void CDreampaintboxDoc::GoBack() {
  const CommandFacts f = Facts();
  if (!qx::picture::CanGoPrevious(f)) return;
  if (f.viewMode & 1) {
    thumbPage = f.thumbPage - 1;
    ShowCurrentItem(0);
  } else if (f.viewMode & 2) {
    GoToItem(SpreadBackTarget(f.currentItem));
  } else {
    GoToItem(f.currentItem - 1);
  }
}

void CDreampaintboxDoc::GoForward() {
  const CommandFacts f = Facts();
  if (!qx::picture::CanGoNext(f)) return;
  if (f.viewMode & 1) {
    thumbPage = f.thumbPage + 1;
    ShowCurrentItem(0);
  } else if (f.viewMode & 2) {
    GoToItem(SpreadForwardTarget(f.currentItem, f.itemCount));
  } else {
    GoToItem(f.currentItem + 1);
  }
}

void CDreampaintboxDoc::FirstOrLast(bool last) {
  const CommandFacts f = Facts();
  if (f.itemCount <= 0) return;
  if (f.viewMode & 1) {
    const int32_t page = last ? LastThumbnailPage(f.itemCount, f.thumbPerPage, f.thumbLevel) : 0;
    if (page == f.thumbPage) return;
    thumbPage = page;
    ShowCurrentItem(0);
  } else {
    GoToItem(last ? f.itemCount - 1 : 0);
  }
}

void CDreampaintboxDoc::AddCommand(int id, std::function<void()> handler) {
  OnCommand(id, [this, id, handler = std::move(handler)] {
    if (AssignCommandToExtBar(id)) return;
    handler();
  });
  OnUpdate(id, [this](qxui::CmdUI& ui) {
    const CommandState s = CommandStateOf(ui.id, Facts());
    ui.Enable(s.enabled);
    if (s.check >= 0) ui.SetCheck(s.check);
    if (!s.text.empty()) ui.SetText(s.text);
  });
}

void CDreampaintboxDoc::RegisterCommands() {
  auto resetScroll = [this] {
    if (env_->Config().resetScrollOnMove) viewFrame_->ResetScrollPosition();
  };
  AddCommand(cmd::kFirstFile, [this, resetScroll] {
    resetScroll();
    FirstOrLast(false);
  });
  AddCommand(cmd::kLastFile, [this, resetScroll] {
    resetScroll();
    FirstOrLast(true);
  });
  AddCommand(cmd::kPreviousFile, [this, resetScroll] {
    resetScroll();
    GoBack();
  });
  AddCommand(cmd::kNextFile, [this, resetScroll] {
    GoForward();
    resetScroll();
  });
  AddCommand(cmd::kThumbnailView, [this] { ToggleThumbnailView(); });
  AddCommand(cmd::kSpreadView, [this] {
    ConfigBlock& c = env_->Config();
    c.viewMode ^= 2;
    if (!(c.viewMode & 2)) {
      qx::MutexLock lock(docMutex_);
      currentItem = std::clamp(currentItem, 0, std::max(itemCount - 1, 0));
    }
    if (!(c.viewMode & 1)) ShowCurrentItem(1);
  });
  for (const int id : kZoomCommands) {
    AddCommand(id, [this, id] {
      env_->Config().zoomMode = ZoomModeOfCommand(id);
      RefreshViews(id == cmd::kZoomWindow ? 0 : 1);
    });
  }
  if (env_->Config1()) {
    AddCommand(33267, [this] {
      int32_t& value = env_->Config1()->fullScreenWhole;
      value = value == 0 ? 1 : 0;
    });
  }
  for (const OptionCommand& option : kOptionCommands) {
    AddCommand(option.id, [this, option] {
      int32_t& value = env_->Config().*option.setting;
      value = value == 0 ? 1 : 0;
      switch (option.id) {
        case 33037: RefreshViews(0); break;
        case 33038: RefreshViews(1); break;
        case 33040: GoToItem(currentItem); break;
        case 33059: ShowCurrentItem(0); break;
        default: break;
      }
    });
  }
  RegisterMarkCommands();
  RegisterViewModeCommands();
  RegisterFileCommands();
  RegisterEditCommands();
  RegisterBatchCommands();
  RunExtensions();
}

}  // namespace qx::picture
