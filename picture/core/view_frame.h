// What the picture document asks of its view and main frame, by concern:
// the view's list side (DocumentView), the main frame (DocumentFrame) and
// the view's input modes (DocumentViewInput). The document owns none of
// them: the view and the frame implement them and hand them to the
// document as one DocumentViewFrame (PictureDocument::SetViewFrame); until
// they do, the null implementation below answers (nothing selected, no
// slide show, no bars). Each member's own body is that null answer. Tests
// fake them.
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

// The view: the list's selection, cut and copy sets, the thumbnail thread
// and cursor, the scroll position, repaints, the zoom inputs and the slide
// show's state.
class DocumentView {
 public:
  virtual ~DocumentView() = default;

  // The selection, cut and copy sets: list indexes in the order the user
  // picked them.
  virtual std::vector<int32_t> Selection() const { return {}; }
  virtual std::vector<int32_t> CutSet() const { return {}; }
  virtual std::vector<int32_t> CopySet() const { return {}; }
  virtual bool IsSelected(int32_t index) const {
    (void)index;
    return false;
  }
  // Changes the selection, cut and copy sets under the view's lock; pane 1's
  // icon follows the selection.
  virtual void ChangeSets(const std::function<void(ListSets&)>& change) { (void)change; }
  // The range anchor of Shift-selection; -1 none.
  virtual int32_t RangeAnchor() const { return -1; }
  // until the view and the frame give theirs) ----
  // Item index leaves the list: it leaves the selection, cut and copy sets,
  // and every index above it there goes down by one.
  virtual void RemoveFromSets(int32_t index) { (void)index; }
  // Forgets what the view keeps about the list (sets, hover cell, marks).
  virtual void ResetListState() {}
  // The view's thumbnail render thread for the cells first .. first + count - 1.
  virtual void StartThumbnailThread(int32_t first, int32_t count) {
    (void)first;
    (void)count;
  }
  virtual void StopThumbnailThread() {}
  // The thumbnail cursor goes onto list index `index`; scroll: the grid then
  // scrolls so that its cell is visible.
  virtual void SetThumbnailCursor(int32_t index, bool scroll) {
    (void)index;
    (void)scroll;
  }
  // The thumbnail cell under the cursor or moved to by the keys (-1 none).
  virtual int32_t ThumbnailCursor() const { return -1; }
  // The thumbnail cell the thumbnail menu was opened on (a list index); -1
  // when none.
  virtual int32_t HoverCell() const { return -1; }
  // The width of the view's stored client rectangle and the display scale
  // (DPI / 96) of the thumbnail geometry.
  virtual int32_t ClientWidth() const { return 0; }
  virtual double DisplayScale() const { return 1.0; }
  // The scroll position goes back to the picture's start.
  virtual void ResetScrollPosition() {}
  // The path given to open: the view opens it on its first update.
  virtual void SetPathToOpen(const std::string& path) { (void)path; }
  // Repaints every view; fitFrame: the view first sizes the frame to the picture.
  virtual void UpdateViews(bool fitFrame) { (void)fitFrame; }
  // While a slide show runs: true, with the list index on screen and the
  // slide's number in the show's order (from 0).
  virtual bool SlideShowShowing(int32_t* itemIndex, int32_t* slideNumber) const {
    (void)itemIndex;
    (void)slideNumber;
    return false;
  }
  virtual bool SlideShowRunning() const { return false; }
  // From the start of a show until its end message was handled.
  virtual bool SlideShowOpen() const { return false; }
  // Posts a message to the view (WM_APP + n); false when no view takes it.
  virtual bool PostViewMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
    return false;
  }
  // The view's status text is made again.
  virtual void RefreshStatusText() {}
  // Animation playback has switched the GIF screen composition off for now.
  virtual bool GifComposeSuspended() const { return false; }
  // The size at which the view shows the current picture.
  virtual void DisplayedPictureSize(int32_t* width, int32_t* height) const {
    *width = 0;
    *height = 0;
  }
  // The zoom inputs of modes 7 (ratio in percent) and 8 (display size).
  virtual void SetOtherRatio(double percent) { (void)percent; }
  virtual void SetDisplaySize(int32_t widthGiven, int32_t heightGiven, int32_t width, int32_t height) {
    (void)widthGiven;
    (void)heightGiven;
    (void)width;
    (void)height;
  }
};

// The main frame: its caption, the bars, the window modes and its messages.
class DocumentFrame {
 public:
  virtual ~DocumentFrame() = default;

  virtual void SetCaption(const std::string& caption) { (void)caption; }
  virtual void ShowPageBar(bool show, bool playButton) {
    (void)show;
    (void)playButton;
  }
  virtual void UpdatePageBar(int32_t pageCount, int32_t currentPage, int32_t flags) {
    (void)pageCount;
    (void)currentPage;
    (void)flags;
  }
  virtual void ShowThumbnailBar(bool show) { (void)show; }
  // The thumbnail bar's current level and its deepest level.
  virtual int32_t ThumbnailLevel() const { return 0; }
  // The thumbnail bar's level changes (levels outside 0 .. maximum are
  // ignored).
  virtual void SetThumbnailLevel(int32_t level) { (void)level; }
  virtual void SetMaximumLevel(int32_t level) { (void)level; }
  // The icon of status pane 1 (an application icon id; 0 for none).
  virtual void SetStatusIcon(int32_t iconId) { (void)iconId; }
  // The status icon's blink while thumbnails are made (the view's timer 1).
  virtual void StartStatusBlink() {}
  virtual bool FrameMinimized() const { return false; }
  virtual bool FrameMaximized() const { return false; }
  virtual qx::Rect FrameRect() const { return {}; }
  // Simple view ends: the frame is restored, gets the ordinary window style
  // back, moves to rect, stops being top-most, shows the bars given and is
  // shown maximised or restored.
  virtual void RestoreNormalFrame(const qx::Rect& rect, const BarsShown& bars, bool maximized) {
    (void)rect;
    (void)bars;
    (void)maximized;
  }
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
  // Posts a message to the main frame (WM_APP + n).
  virtual void PostFrameMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
  }
};

// The view's input: its mouse modes (the region, paste placement, the
// colour pick, the trimming drag) and the draw palette's side of it.
class DocumentViewInput {
 public:
  virtual ~DocumentViewInput() = default;

  // Another item is shown: the region selection and the paste mode end.
  virtual void ClearRegionAndPaste() {}
  // The view's input: a mouse button is held or a paste is being placed;
  // a paste is being placed.
  virtual bool InputBusy() const { return false; }
  virtual bool InputPasting() const { return false; }
  // The view's mouse button is held.
  virtual bool InputButtonHeld() const { return false; }
  // The region drag's state (0 none armed or running).
  virtual int32_t RegionDragState() const { return 0; }
  // The region selected in the picture, corners included (picture pixels);
  // false when none.
  virtual bool SelectedRegion(qx::Rect* region) const {
    (void)region;
    return false;
  }
  // The view's colour pick is armed (the cross cursor, the mouse captured):
  // its next click picks the colour the tools make transparent.
  virtual void ArmColourPick() {}
  // The view's region drag is armed for trimming (the cross cursor, the
  // mouse captured): its release crops the picture (tools.trimToRect).
  virtual void ArmTrimmingDrag() {}
  // Paste mode starts with the document's paste picture at the picture
  // point under the client's top-left corner (the scroll origin divided by
  // the zoom); the status text and the view follow.
  virtual void StartPasteMode() {}
  // Paste mode ends without pasting.
  virtual void CancelPaste() {}
  // A command of the view's own (cmd::kThumbPaste) is run by it.
  virtual void RouteViewCommand(int32_t id) { (void)id; }
  virtual bool DrawPaletteOpen() const { return false; }
  // The draw palette's open flag (the palette itself comes with the drawing
  // tools, which set it when they show it).
  virtual void SetDrawPaletteOpen(bool open) { (void)open; }
  // Shows or hides the draw palette while it is open.
  virtual void ShowDrawPalette(bool show) { (void)show; }
  // The view's cursor becomes draw cursor `cursorId` (252 .. 255), or the
  // ordinary one for 0.
  virtual void SetDrawCursor(int32_t cursorId) { (void)cursorId; }
};

// The view and the frame as the document holds them: one object of each
// concern (they may be one object).
class DocumentViewFrame {
 public:
  DocumentViewFrame(DocumentView& view, DocumentFrame& frame, DocumentViewInput& input)
      : view_(&view), frame_(&frame), input_(&input) {}
  virtual ~DocumentViewFrame() = default;
  DocumentViewFrame(const DocumentViewFrame&) = delete;
  DocumentViewFrame& operator=(const DocumentViewFrame&) = delete;

  DocumentView& View() const { return *view_; }
  DocumentFrame& Frame() const { return *frame_; }
  DocumentViewInput& Input() const { return *input_; }

 private:
  DocumentView* view_;
  DocumentFrame* frame_;
  DocumentViewInput* input_;
};

// No view and no frame yet: nothing is selected, no slide show runs, the
// bars are not there, the frame is an empty rectangle. The view and the
// tests' fakes derive from it and answer what they hold.
class NullViewFrame : protected DocumentView,
                      protected DocumentFrame,
                      protected DocumentViewInput,
                      public DocumentViewFrame {
 public:
  NullViewFrame() : DocumentViewFrame(*this, *this, *this) {}
};

}  // namespace qx::picture
