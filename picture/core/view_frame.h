// What the picture document asks of its view and main frame. The document
// owns neither: the view and the frame implement this interface and hand it
// to the document (PictureDocument::SetViewFrame); until they do, the
// null implementation below answers (nothing selected, no slide show, no
// bars). Tests fake it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/core/view/list_sets.h"
#include "platform/rect.h"

namespace qx::picture {

// Which of the five bars are shown (1) or hidden (0).
struct BarsShown {
  int32_t menuBar = 0;
  int32_t toolBar = 0;
  int32_t extToolBar = 0;
  int32_t statusBar = 0;
  int32_t pageBar = 0;
};

class DocumentViewFrame {
 public:
  virtual ~DocumentViewFrame() = default;

  // ---- the view ----
  // The selection, cut and copy sets: list indexes in the order the user
  // picked them.
  virtual std::vector<int32_t> Selection() const = 0;
  virtual std::vector<int32_t> CutSet() const = 0;
  virtual std::vector<int32_t> CopySet() const = 0;
  virtual bool IsSelected(int32_t index) const = 0;
  // The view's thumbnail render thread for the cells first .. first + count - 1.
  virtual void StartThumbnailThread(int32_t first, int32_t count) = 0;
  virtual void StopThumbnailThread() = 0;
  // Forgets what the view keeps about the list (sets, hover cell, marks).
  virtual void ResetListState() = 0;
  // While a slide show runs: true, with the list index on screen and the
  // slide's number in the show's order (from 0).
  virtual bool SlideShowShowing(int32_t* itemIndex, int32_t* slideNumber) const = 0;
  virtual bool SlideShowRunning() const = 0;
  // From the start of a show until its end message was handled.
  virtual bool SlideShowOpen() const { return false; }
  virtual bool DrawPaletteOpen() const = 0;
  // The path given to open: the view opens it on its first update.
  virtual void SetPathToOpen(const std::string& path) = 0;
  // Repaints every view; fitFrame: the view first sizes the frame to the picture.
  virtual void UpdateViews(bool fitFrame) = 0;

  // ---- the frame ----
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void ShowPageBar(bool show, bool playButton) = 0;
  virtual void UpdatePageBar(int32_t pageCount, int32_t currentPage, int32_t flags) = 0;
  virtual void ShowThumbnailBar(bool show) = 0;
  // The thumbnail bar's current level and its deepest level.
  virtual int32_t ThumbnailLevel() const = 0;
  virtual void SetMaximumLevel(int32_t level) = 0;
  // The icon of status pane 1 (an application icon id; 0 for none).
  virtual void SetStatusIcon(int32_t iconId) = 0;
  virtual bool FrameMinimized() const = 0;
  virtual bool FrameMaximized() const = 0;
  virtual qx::Rect FrameRect() const = 0;
  // Simple view ends: the frame is restored, gets the ordinary window style
  // back, moves to rect, stops being top-most, shows the bars given and is
  // shown maximised or restored.
  virtual void RestoreNormalFrame(const qx::Rect& rect, const BarsShown& bars, bool maximized) = 0;

  // ---- the list's pages and thumbnails (the null answers below serve
  // until the view and the frame give theirs) ----
  // Item index leaves the list: it leaves the selection, cut and copy sets,
  // and every index above it there goes down by one.
  virtual void RemoveFromSets(int32_t index) { (void)index; }
  // Another item is shown: the region selection and the paste mode end.
  virtual void ClearRegionAndPaste() {}
  // The width of the view's stored client rectangle and the display scale
  // (DPI / 96) of the thumbnail geometry.
  virtual int32_t ClientWidth() const { return 0; }
  // The scroll position goes back to the picture's start.
  virtual void ResetScrollPosition() {}
  // The view's input: a mouse button is held or a paste is being placed;
  // a paste is being placed.
  virtual bool InputBusy() const { return false; }
  virtual bool InputPasting() const { return false; }
  // The thumbnail bar's level changes (levels outside 0 .. maximum are
  // ignored).
  virtual void SetThumbnailLevel(int32_t level) { (void)level; }
  virtual double DisplayScale() const { return 1.0; }
  // The status icon's blink while thumbnails are made (the view's timer 1).
  virtual void StartStatusBlink() {}
  // Shows or hides the draw palette while it is open.
  virtual void ShowDrawPalette(bool show) { (void)show; }
  // Changes the selection, cut and copy sets under the view's lock; pane 1's
  // icon follows the selection.
  virtual void ChangeSets(const std::function<void(ListSets&)>& change) { (void)change; }
  // The range anchor of Shift-selection; -1 none.
  virtual int32_t RangeAnchor() const { return -1; }
  // The region drag's state (0 none armed or running).
  virtual int32_t RegionDragState() const { return 0; }
  // ---- window modes (view_window_modes.cpp) ----
  // The frame shows the bars given and hides the others.
  virtual void ApplyBars(const BarsShown& bars) { (void)bars; }
  // Full screen begins: the frame loses its frame and fills the monitor
  // holding its centre; it ends: the frame gets its styles back and goes to
  // rect.
  virtual void SetFullScreenFrame(bool on, const qx::Rect& rect) {
    (void)on;
    (void)rect;
  }
  // Simple view begins: the frame is restored, its restored rectangle
  // returned; then it loses its caption (keeping a sizing border), goes to
  // rect (on a monitor), stays on top and is maximised when asked.
  virtual qx::Rect EnterSimpleFrame(const qx::Rect& rect, bool maximized) {
    (void)rect;
    (void)maximized;
    return {};
  }
  virtual void MoveFrame(const qx::Rect& rect) { (void)rect; }
  // The frame is sized so that the view's client shows the whole display.
  virtual void FitFrameToView() {}
  // The zoom inputs of modes 7 (ratio in percent) and 8 (display size).
  virtual void SetOtherRatio(double percent) { (void)percent; }
  virtual void SetDisplaySize(int32_t widthGiven, int32_t heightGiven, int32_t width, int32_t height) {
    (void)widthGiven;
    (void)heightGiven;
    (void)width;
    (void)height;
  }
  // Posts a message to the main frame (WM_APP + n).
  virtual void PostFrameMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
  }

  // ---- the File and Edit commands and the batch workers ----
  // The region selected in the picture, corners included (picture pixels);
  // false when none.
  virtual bool SelectedRegion(qx::Rect* region) const {
    (void)region;
    return false;
  }
  // The thumbnail cell the thumbnail menu was opened on (a list index); -1
  // when none.
  virtual int32_t HoverCell() const { return -1; }
  // Posts a message to the view (WM_APP + n); false when no view takes it.
  virtual bool PostViewMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
    return false;
  }

  // ---- the thumbnail cursor and the draw palette (doc_view_toggles.cpp) ----
  // The thumbnail cursor goes onto list index `index`; scroll: the grid then
  // scrolls so that its cell is visible.
  virtual void SetThumbnailCursor(int32_t index, bool scroll) {
    (void)index;
    (void)scroll;
  }
  // The draw palette's open flag (the palette itself comes with the drawing
  // tools, which set it when they show it).
  virtual void SetDrawPaletteOpen(bool open) { (void)open; }
  // The view's cursor becomes draw cursor `cursorId` (252 .. 255), or the
  // ordinary one for 0.
  virtual void SetDrawCursor(int32_t cursorId) { (void)cursorId; }
  // The view's status text is made again.
  virtual void RefreshStatusText() {}
  // ---- the transparency tools and the paste picture ----
  // The view's colour pick is armed (the cross cursor, the mouse captured):
  // its next click picks the colour the tools make transparent.
  virtual void ArmColourPick() {}
  // The view's region drag is armed for trimming (the cross cursor, the
  // mouse captured): its release crops the picture (tools.trimToRect).
  virtual void ArmTrimmingDrag() {}
  // The size at which the view shows the current picture.
  virtual void DisplayedPictureSize(int32_t* width, int32_t* height) const {
    *width = 0;
    *height = 0;
  }
  // Paste mode starts with the document's paste picture at the picture
  // point under the client's top-left corner (the scroll origin divided by
  // the zoom); the status text and the view follow.
  virtual void StartPasteMode() {}
  // Paste mode ends without pasting.
  virtual void CancelPaste() {}
  // A command of the view's own (cmd::kThumbPaste) is run by it.
  virtual void RouteViewCommand(int32_t id) { (void)id; }
  // ---- more of the view's state for the command states ----
  // The view's mouse button is held.
  virtual bool InputButtonHeld() const { return false; }
  // The thumbnail cell under the cursor or moved to by the keys (-1 none).
  virtual int32_t ThumbnailCursor() const { return -1; }
  // Animation playback has switched the GIF screen composition off for now.
  virtual bool GifComposeSuspended() const { return false; }
};

// No view and no frame yet: nothing is selected, no slide show runs, the
// bars are not there, the frame is an empty rectangle.
class NullViewFrame : public DocumentViewFrame {
 public:
  std::vector<int32_t> Selection() const override { return {}; }
  std::vector<int32_t> CutSet() const override { return {}; }
  std::vector<int32_t> CopySet() const override { return {}; }
  bool IsSelected(int32_t) const override { return false; }
  void StartThumbnailThread(int32_t, int32_t) override {}
  void StopThumbnailThread() override {}
  void ResetListState() override {}
  bool SlideShowShowing(int32_t*, int32_t*) const override { return false; }
  bool SlideShowRunning() const override { return false; }
  bool DrawPaletteOpen() const override { return false; }
  void SetPathToOpen(const std::string&) override {}
  void UpdateViews(bool) override {}
  void SetCaption(const std::string&) override {}
  void ShowPageBar(bool, bool) override {}
  void UpdatePageBar(int32_t, int32_t, int32_t) override {}
  void ShowThumbnailBar(bool) override {}
  int32_t ThumbnailLevel() const override { return 0; }
  void SetMaximumLevel(int32_t) override {}
  void SetStatusIcon(int32_t) override {}
  bool FrameMinimized() const override { return false; }
  bool FrameMaximized() const override { return false; }
  qx::Rect FrameRect() const override { return {}; }
  void RestoreNormalFrame(const qx::Rect&, const BarsShown&, bool) override {}
};

}  // namespace qx::picture
