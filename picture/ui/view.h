// CDreampaintboxView: the picture program's view. It shows the document's
// current picture at one of the thirteen zoom modes, centred when smaller
// than the client and scrolled when larger, composing only the visible part
// (picture/core/view does the window-free work), writes the zoom status text
// and opens the path given on the command line on its first update. It
// answers the document's view-and-frame interface, which callers reach
// through AsViewFrame (the frame's part goes to the window it sits in:
// caption, placement, status pane 0). It holds its parts as objects of
// their own: the animation playback (Animation), the thumbnail render
// thread (Thumbnails), the slide show (SlideShow), the start-up bars and
// status icons (Bars) and the selection, cut and copy sets (Sets); its
// input (view_input.cpp, view_thumb_input.cpp) and the frame's window modes
// (view_window_modes.cpp) are its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/list/page_layout.h"
#include "picture/core/view/frame_logic.h"
#include "picture/core/view/input_rules.h"
#include "picture/core/view/view_geometry.h"
#include "picture/core/view/view_overlay.h"
#include "picture/core/view_frame.h"
#include "picture/ui/paste_pos_dlg.h"
#include "picture/ui/thumbnail_render.h"
#include "picture/ui/view_animation.h"
#include "picture/ui/view_bars.h"
#include "picture/ui/view_sets.h"
#include "picture/ui/view_slideshow.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "ui/scroll_view.h"

class CGifCodec;

namespace qx::picture {

class CDreampaintboxDoc;
class CAniCursor;

// The end of animation playback, posted by the timer thread.
inline constexpr uint32_t kWmAnimationEnd = qxui::kWmApp + 6;
// From the thumbnail render thread: wParam 0 records the scroll position
// for it; non-zero repaints and scrolls back to the recorded position.
inline constexpr uint32_t kWmRecordScroll = qxui::kWmApp + 12;
// From the draw palette when it closes: the document hides it.
inline constexpr uint32_t kWmHideDrawPalette = qxui::kWmApp + 28;
// The end of a slide show, posted by its timer thread.
inline constexpr uint32_t kWmSlideShowEnd = qxui::kWmApp + 0x16;

class CDreampaintboxView : public qxui::ScrollView, private NullViewFrame {
  friend class ThumbnailRenderer;
  friend class ViewAnimation;
  friend class ViewBars;
  friend class ViewSlideShow;

 public:
  CDreampaintboxView();
  ~CDreampaintboxView() override;

  // Hands the view to the document as its view and frame (before the
  // document opens its path, which it passes on to the view). The view
  // hands itself back when it goes.
  void Register(CDreampaintboxDoc* doc);
  CDreampaintboxDoc* Doc() const;
  // The view as the document's view and frame (what the document reads of
  // the view and asks of it goes through this interface only).
  DocumentViewFrame& AsViewFrame() { return *this; }
  const DocumentViewFrame& AsViewFrame() const { return *this; }

  void OnInitialUpdate() override;
  void OnUpdate(qxui::View* sender, intptr_t hint) override;

  // Another ratio (percent, clamped to 1 .. 10000) about the zoom anchor.
  void ApplyOtherRatio(double percent);
  ViewPoint ClientToPicture(ViewPoint client) const;
  ViewPoint PictureToClient(ViewPoint picture) const;
  void UpdateStatusText();

  // The other ratio (percent) of mode 7 and the width and height of mode 8;
  // the ratio and size dialogs that set them come with the editing tools.
  ZoomInputs zoomInputs;

  // ---- animation playback (view_animation.h) ----
  ViewAnimation& Animation() { return animation_; }

  // ---- the slide show (view_slideshow.h) ----
  ViewSlideShow& SlideShow() { return slideShow_; }

  const ViewGeometry& Geometry() const { return geometry_; }
  const std::string& StatusText() const { return statusText_; }
  bool HasTransparencyFlag() const { return hasTransparency_; }
  ViewPoint Anchor() const { return {anchorX_, anchorY_}; }

  // ---- input (view_input.cpp): mouse, wheel, keys, gestures, drops ----
  // Drags, the region, paste placement and the thumbnail hover and drag.
  ViewInputState input;
  // Region commands: arm a region drag (the cross cursor, the mouse
  // captured), no region.
  void ArmRegionDrag();
  void ClearRegion();
  // Thumbnail mode (view_thumb_input.cpp): the drag window that follows the
  // cursor while a thumbnail is dragged, the list index under a client
  // point (-1 none), the cell of a list index on the page shown in client
  // pixels (false when it is not on that page).
  qxui::Window* DragWindow() const;
  int32_t ThumbIndexAt(ViewPoint client);
  bool ThumbCellClientRect(int32_t index, BandRect* rect);
  int32_t DrawCursorShown() const { return drawCursorId_; }

  // ---- the bars: the start-up timers and the status bar's icons (view_bars.h) ----
  ViewBars& Bars() { return bars_; }

  // ---- the thumbnail render thread (thumbnail_render.h) ----
  ThumbnailRenderer& Thumbnails() { return thumbnails_; }

  // ---- sizing (view_fit.cpp) ----
  // The frame is made as large as the picture's display size needs (larger
  // or smaller), within the work area of its monitor; once the layout has
  // followed, the fit is checked again (settle).
  void FitFrameToPicture(bool settle = true);

  // ---- the selection, cut and copy sets (view_sets.cpp) ----
  ViewSets& Sets() { return sets_; }
  const ViewSets& Sets() const { return sets_; }

 protected:
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnLButtonDblClk(int x, int y, uint32_t flags) override;
  void OnRButtonDown(int x, int y, uint32_t flags) override;
  void OnRButtonUp(int x, int y, uint32_t flags) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  void OnMouseHWheel(int delta, int x, int y, uint32_t flags) override;
  void OnXButtonDown(int button, int x, int y, uint32_t flags) override;
  void OnContextMenu(int screenX, int screenY) override;
  bool OnKeyDown(int vk, uint32_t flags) override;
  void OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) override;
  void OnGestureZoom(qxui::Point centre, int delta, int phase) override;
  void OnGestureTwoFingerTap(qxui::Point centre) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  bool OnScroll(int bar, int code, int trackPos) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void OnTimer(int id) override;

 private:
  // ---- what only the view's own input, commands, timers and slide show
  // use ----
  // The zoom anchor becomes the picture point under the client centre.
  void RememberViewCentre();
  bool Initialised() const { return initialised_; }
  qx::Mutex& ViewMutex() { return viewMutex_; }
  // The whole picture as the region.
  void SelectWholePicture();
  // The paste picture is pasted where it is placed, and paste mode ends.
  void CommitPaste();
  // The paste-position dialog (256), kept for the run.
  CDlgPastePos& PastePositionDialog();
  // The context menu for a client point (the menu opens at screenPoint).
  void ShowContextMenu(qxui::Point clientPoint, qxui::Point screenPoint);
  // Dropped paths, as a drop hands them over.
  void TakeDroppedFiles(const std::vector<std::string>& paths);
  // The thumbnail drag window made, moved and gone; a cell scrolled into
  // view.
  void CreateDragWindow(int32_t index, int x, int y);
  void MoveDragWindow(int x, int y);
  void DestroyDragWindow();
  void EnsureCellVisible(int32_t index);
  // Input no longer goes to the palette: a draw cursor still shown gives way
  // to the arrow, unless a drag, region, pick or paste has its own cursor.
  void DropDrawCursor();
  // Thumbnail view after a client size change: the page is laid out again
  // for the new width and, when its columns changed, rendered again.
  void RelayoutThumbnailPage();
  // The list's count and current index (thumbnail mode: the page count and
  // the page) to the page-move bar.
  void PostPageMoveState();

  // ---- DocumentViewFrame: what the document reads of the view and the
  // frame and asks of them (reached through AsViewFrame) ----
  // To the left edge (or the right end for right-first spreads) and the top.
  void ResetScrollPosition() override;
  // From the start until the end message was handled (the drawing then
  // shows the show's frames; the list is not shown).
  bool SlideShowRunning() const override { return slideShow_.Running(); }
  bool SlideShowOpen() const override { return slideShow_.Open(); }
  bool SlideShowShowing(int32_t* itemIndex, int32_t* slideNumber) const override {
    return slideShow_.Showing(itemIndex, slideNumber);
  }
  // Another item is shown: the region and the paste placement end.
  void ClearRegionAndPaste() override;
  bool SelectedRegion(qxui::Rect* region) const override;
  int32_t HoverCell() const override { return input.menuIndex; }
  bool InputBusy() const override { return input.buttonHeld || input.pasting; }
  bool InputPasting() const override { return input.pasting; }
  // The colour pick armed, paste mode started or cancelled, a view command
  // run, as the document asks.
  void ArmColourPick() override;
  void ArmTrimmingDrag() override;
  void DisplayedPictureSize(int32_t* width, int32_t* height) const override;
  void StartPasteMode() override;
  void CancelPaste() override;
  void RouteViewCommand(int32_t id) override { RouteCommand(id); }
  // The thumbnail bar's level (the frame ignores levels out of its range).
  void SetThumbnailLevel(int32_t level) override;
  // The thumbnail cursor, the draw palette's open flag and its cursors
  // (view_toggles.cpp).
  void SetThumbnailCursor(int32_t index, bool scroll) override;
  bool DrawPaletteOpen() const override { return drawPaletteOpen_.load(); }
  int32_t RegionDragState() const override { return input.regionDragState; }
  void SetDrawPaletteOpen(bool open) override;
  void SetDrawCursor(int32_t cursorId) override;
  void RefreshStatusText() override { UpdateStatusText(); }
  bool InputButtonHeld() const override { return input.buttonHeld; }
  int32_t ThumbnailCursor() const override { return input.hoverCell; }
  bool GifComposeSuspended() const override { return animation_.ComposeSuspended(); }
  // What the view and frame do not hold yet (selection sets, the thumbnail
  // thread, slide shows, the bars) answers as NullViewFrame does.
  void SetPathToOpen(const std::string& path) override { pathToOpen_ = path; }
  void UpdateViews(bool fitFrame) override;
  void SetCaption(const std::string& caption) override;
  void SetStatusIcon(int32_t iconId) override { bars_.SetStatusIcon(iconId); }
  void StartStatusBlink() override { bars_.StartStatusBlink(); }
  bool FrameMinimized() const override;
  bool FrameMaximized() const override;
  qxui::Rect FrameRect() const override;
  // The live client width: the first thumbnail page is laid out before the
  // first update reads the geometry.
  int32_t ClientWidth() const override { return ClientSize().cx; }
  // Fills the cells first .. first + count - 1 of the thumbnail page from
  // the items' stored thumbnails, the cells at the visible top first.
  void StartThumbnailThread(int32_t first, int32_t count) override { thumbnails_.Start(first, count); }
  // Asks the thread to stop and waits for it (the interface thread keeps
  // handling events meanwhile).
  void StopThumbnailThread() override { thumbnails_.Stop(); }
  void ShowPageBar(bool show, bool playButton) override;
  void UpdatePageBar(int32_t pageCount, int32_t currentPage, int32_t flags) override;
  void ShowThumbnailBar(bool show) override;
  int32_t ThumbnailLevel() const override;
  void SetMaximumLevel(int32_t level) override;
  void PostFrameMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override;
  // Batch ends (kWmBatchEnd) come back to the view, which ends the batch.
  bool PostViewMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override {
    return PostMessage(message, wParam, lParam);
  }
  std::vector<int32_t> Selection() const override { return sets_.Selection(); }
  std::vector<int32_t> CutSet() const override { return sets_.CutSet(); }
  std::vector<int32_t> CopySet() const override { return sets_.CopySet(); }
  bool IsSelected(int32_t index) const override { return sets_.IsSelected(index); }
  void RemoveFromSets(int32_t index) override { sets_.RemoveIndex(index); }
  void ResetListState() override { sets_.Reset(); }
  void ChangeSets(const std::function<void(ListSets&)>& change) override { sets_.Change(change); }
  int32_t RangeAnchor() const override { return sets_.RangeAnchor(); }
  void RestoreNormalFrame(const qxui::Rect& rect, const BarsShown& bars, bool maximized) override;
  void ApplyBars(const BarsShown& bars) override;
  void SetFullScreenFrame(bool on, const qxui::Rect& rect) override;
  qxui::Rect EnterSimpleFrame(const qxui::Rect& rect, bool maximized) override;
  void MoveFrame(const qxui::Rect& rect) override;
  void FitFrameToView() override;
  void SetOtherRatio(double percent) override;
  void SetDisplaySize(int32_t widthGiven, int32_t heightGiven, int32_t width, int32_t height) override;

  qxui::Window* TopWindow() const;
  // Picture size and scroll position into the geometry.
  void ReadGeometry();
  void OpenCommandLinePath();
  void RestoreFramePlacement();
  // Input (view_input.cpp).
  void RegisterInputCommands();
  bool OnInputTimer(int id);
  void StartZoomDrag(qxui::Point client);
  void RouteToFrame(int command);
  double CurrentRatio() const;
  bool DrawPaletteTakesInput() const;
  void DrawPaletteMouse(int32_t phase, int32_t button, int x, int y);
  // The picture point last handed to the draw palette (its status text).
  ViewPoint drawPosition_;
  std::unique_ptr<CDlgPastePos> pastePosDialog_;
  void ThumbButtonDown(int x, int y, uint32_t flags);
  void ThumbButtonUp(int x, int y);
  void ThumbMouseMove(int x, int y);
  bool ThumbKeyDown(int vk, uint32_t flags);
  void PaintThumbnailFrames(qxui::Canvas& canvas);
  // The status text of the thumbnail hover or selection, a region drag or
  // the paste placement; false when none applies (the zoom text then).
  bool InputStatusText(std::string* text);
  void RegisterThumbnailCommands();
  void PasteItems();
  void CloseSelectedItems();
  void DeleteSelectedFiles();
  std::unique_ptr<qxui::Window> dragWindow_;

  CDreampaintboxDoc* doc_ = nullptr;
  bool registered_ = false;
  mutable qx::Mutex viewMutex_;
  ViewGeometry geometry_;
  int32_t anchorX_ = 0;
  int32_t anchorY_ = 0;
  std::atomic<bool> hasTransparency_{false};
  bool initialised_ = false;
  bool redrawAll_ = true;
  std::string pathToOpen_;
  std::string statusText_;
  std::vector<uint32_t> clientBuffer_;
  ViewBars bars_{*this};

  ViewAnimation animation_{*this};

  ViewSlideShow slideShow_{*this};

  uint32_t fullScreenStyle_ = 0;  // the frame's styles before full screen
  ViewSets sets_;
  // The thumbnail render thread (it writes the page picture and the
  // transparency flag under the view mutex).
  ThumbnailRenderer thumbnails_{*this};
  // The draw palette is open; the draw cursor shown (0: the ordinary one).
  std::atomic<bool> drawPaletteOpen_{false};
  int32_t drawCursorId_ = 0;
};

}  // namespace qx::picture
