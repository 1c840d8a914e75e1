// CDreampaintboxView: the picture program's view. It shows the document's
// current picture at one of the thirteen zoom modes, centred when smaller
// than the client and scrolled when larger, composing only the visible part
// (picture/core/view does the window-free work), writes the zoom status text
// and opens the path given on the command line on its first update. It
// answers the document's view-and-frame interface, which callers reach
// through AsViewFrame (the frame's part goes to the window it sits in:
// caption, placement, status pane 0), and holds the selection, cut and copy
// sets as a part of their own (Sets).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/list/page_layout.h"
#include "picture/core/view/animation_pacer.h"
#include "picture/core/view/frame_logic.h"
#include "picture/core/view/input_rules.h"
#include "picture/core/view/view_geometry.h"
#include "picture/core/view/view_overlay.h"
#include "picture/core/view_frame.h"
#include "picture/ui/paste_pos_dlg.h"
#include "picture/ui/slide_dialogs.h"
#include "picture/ui/view_sets.h"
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

class DocumentSlideHost;
class SlideShowLiveDriver;

class CDreampaintboxView : public qxui::ScrollView, private NullViewFrame {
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

  // Plays the current item's GIF frames in the view, paced by a 1 ms
  // timer thread that posts each frame due to the interface thread; while
  // one plays, asks it to stop instead. False when the item has no frames.
  bool StartAnimationPlayback();
  void RequestAnimationStop() { pacer_.RequestStop(); }
  bool AnimationPlaying() const { return animating_; }
  // The extended tool bar held back at start is shown now (the frame's close
  // calls it, so that a close within the first 100 ms keeps the setting).
  void ShowDelayedExtendedBar();
  // The frames composed on the interface thread so far (tests).
  int32_t AnimationFramesComposed() const { return framesComposed_; }

  // ---- the slide show (view_slideshow.cpp) ----
  // The frame's close during a show: the show is asked to stop, and its end
  // closes the frame again.
  void StopSlideShowThenClose();
  // The show's frames drawn so far (tests).
  int32_t SlideFramesDrawn() const { return slideFramesDrawn_.load(); }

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

  // ---- the status bar's icons ----
  int32_t StatusIcon() const { return statusIcon_; }
  // The work icon shown: 0 the first, 1 the second, -1 none (tests).
  int32_t BlinkIcon() const { return blinkIcon_; }

  // ---- the thumbnail render thread (thumbnail_render.cpp) ----
  bool ThumbnailThreadRunning() const { return renderRunning_.load(); }
  // The cells of the last pass in the order they were written (tests).
  std::vector<int32_t> RenderedCells() const;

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
  // Plays the document's files (or the selected ones) from the current
  // item in the view at the show's output size: the document's picture
  // buffer is the frame the show's timer thread composes into. False, with
  // nothing changed, when there is nothing to show.
  bool StartSlideShow();
  // A running show ends at its next frame period.
  void RequestSlideShowStop();
  // The end message: the show's buffers go and the slide it showed becomes
  // the current item.
  void OnSlideShowEnd();
  // Every frame of the show as a PNG temporary item at the end of the list,
  // under the progress dialog; then the first one written (or, when opened
  // files go to the end of the list, the item current before) is shown.
  void OutputSlideShowToTempFiles();
  // Command kSlideShowToMovie: the show with its background music as a QXV, WMV, AVI or
  // MP4 movie (dialog 181 when the music is found, then the save chooser),
  // written under the progress dialog; then the item current before is
  // shown again.
  void ExportSlideShowMovie();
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
  bool SlideShowRunning() const override;
  bool SlideShowOpen() const override;
  bool SlideShowShowing(int32_t* itemIndex, int32_t* slideNumber) const override;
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
  bool GifComposeSuspended() const override { return composeSwitchedOff_; }
  // What the view and frame do not hold yet (selection sets, the thumbnail
  // thread, slide shows, the bars) answers as NullViewFrame does.
  void SetPathToOpen(const std::string& path) override { pathToOpen_ = path; }
  void UpdateViews(bool fitFrame) override;
  void SetCaption(const std::string& caption) override;
  // Pane 1's icon (an application icon id; 0 none).
  void SetStatusIcon(int32_t iconId) override;
  // Pane 2's work icon blinks while thumbnails are made (view timer 1).
  void StartStatusBlink() override;
  bool FrameMinimized() const override;
  bool FrameMaximized() const override;
  qxui::Rect FrameRect() const override;
  // The live client width: the first thumbnail page is laid out before the
  // first update reads the geometry.
  int32_t ClientWidth() const override { return ClientSize().cx; }
  // Fills the cells first .. first + count - 1 of the thumbnail page from
  // the items' stored thumbnails, the cells at the visible top first.
  void StartThumbnailThread(int32_t first, int32_t count) override;
  // Asks the thread to stop and waits for it (the interface thread keeps
  // handling events meanwhile).
  void StopThumbnailThread() override;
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
  void ShowAnimationFrame();
  void EndAnimationPlayback();
  // The paint of a show's frame: false when the frame is not to be drawn
  // now (the last client picture is shown again).
  bool BeginSlidePaint();
  void EndSlidePaint();
  void RegisterSlideShowCommands();
  // Input (view_input.cpp).
  void RegisterInputCommands();
  bool OnInputTimer(int id);
  void StartZoomDrag(qxui::Point client);
  void RouteToFrame(int command);
  double CurrentRatio() const;
  void RestoreGifComposeOption();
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
  static uint32_t RenderThreadMain(void* view);
  void RenderThumbnails();
  void OnRecordScroll(intptr_t wParam);
  // Start-up timer 100: the extended tool bar shown 100 ms after the first
  // update (view_start_bars.cpp).
  void HoldExtendedBarForStart();
  void ArmStartTimers();
  bool OnStartTimer(int id);
  bool delayedExtBar_ = false;
  // A movie from the command line waits for view timer 3 (the capture tool).
  bool moviePending_ = false;
  std::string pendingMovie_;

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
  StatusBlink blink_;
  int32_t blinkIcon_ = -1;
  int32_t statusIcon_ = 0;

  // Animation playback: the pacer's tick runs on the timer thread; the
  // frame pixels, the codec and the flags below belong to the interface
  // thread, but for the two atomics the timer thread sets.
  AnimationPacer pacer_;
  qx::PeriodicTimer animTimer_;
  std::atomic<bool> repaintPending_{false};
  std::atomic<bool> endPosted_{false};
  bool animating_ = false;
  ::CGifCodec* gif_ = nullptr;
  CAniCursor* ani_ = nullptr;  // an animated cursor's steps instead
  // Playback switched noGifScreenCompose off (its end switches it on again).
  bool composeSwitchedOff_ = false;
  std::vector<uint32_t> framePixels_;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  bool frameAlpha_ = false;
  int32_t framesComposed_ = 0;

  // The slide show: the document as the engine's host, the driver (its
  // timer thread composes into the document's picture buffer), and the
  // flag that holds the drawing off while a show starts.
  std::unique_ptr<DocumentSlideHost> slideHost_;
  std::unique_ptr<SlideShowLiveDriver> slideShow_;
  std::atomic<bool> slideStarting_{false};
  bool closeAfterShow_ = false;
  std::atomic<int32_t> slideFramesDrawn_{0};
  // 181's state and the movie save chooser's filter chosen last.
  SlideAviState slideAvi_;
  int slideMovieFilter_ = 1;

  uint32_t fullScreenStyle_ = 0;  // the frame's styles before full screen
  ViewSets sets_;
  // The thumbnail render thread: the page's layout and first item are
  // taken at its start; the scroll position reaches it through
  // kWmRecordScroll; the page picture and the transparency flag are
  // written under the view mutex (and the document's).
  qx::Thread renderThread_;
  std::atomic<bool> renderRunning_{false};
  std::atomic<bool> renderStop_{false};
  ThumbPageLayout renderLayout_;
  std::atomic<int32_t> recordedScrollX_{0};
  std::atomic<int32_t> recordedScrollY_{0};
  std::atomic<int32_t> recordedClientHeight_{0};
  mutable qx::Mutex renderedMutex_;
  std::vector<int32_t> renderedCells_;
  // The draw palette is open; the draw cursor shown (0: the ordinary one).
  std::atomic<bool> drawPaletteOpen_{false};
  int32_t drawCursorId_ = 0;
};

}  // namespace qx::picture
