// CDreampaintboxView's input: the left button (panning, zoom drag, region
// drag, paste grab), the right button, double clicks, the wheel, keys,
// touch gestures, the context menus, dropped files and the region commands.
// The rules without a window are picture/core/view/input_rules.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "picture/core/list/shortcut.h"
#include "picture/core/list/slideshow_file.h"
#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"
#include "picture/core/util/utility.h"
#include "picture/core/view/command_states.h"
#include "picture/core/view/status_texts.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/main_menu.h"
#include "picture/ui/movie_capture_dlg.h"
#include "picture/ui/view.h"
#include "ui/canvas.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

// These ids share one number space with the view's other timers; the bars already use 1, 3 and 100
// on the same view, so a new id must avoid those too.
constexpr int kTimerThumbDragScroll = 0;
constexpr int kTimerPasteDragScroll = 200;
constexpr int kTimerGestureMenu = 2000;

constexpr const char* kDroppedMusicQuestion = "ドロップされた音声ファイルをスライドショーのBGMに設定します";
constexpr const char* kDroppedSlideShowQuestion = "ドロップされたファイルをスライドショー設定にします";
constexpr const char* kReadFailedText = "読み込みに失敗しました";
constexpr const char* kDroppedUnreadableText = "ドロップされたファイルは読み込めませんでした";

// stat follows symbolic links, so a link to a folder counts as a folder. A failed stat gives
// false, the same answer as for a plain file.
bool IsFolderPath(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

ViewPoint ToView(qxui::Point p) {
  return {p.x, p.y};
}

// The texts of the context menus' items: the thumbnail menu's own, the
// others as the main menu gives them.
const char* MenuText(int id) {
  // The command ids of the thumbnail menu are looked up first, then the main menu. An id known to
  // neither gives an empty string instead of null, so the result can be assigned to a std::string
  // directly.
  switch (id) {
    case cmd::kThumbSelect: return "選択/解除(&L)";
    case cmd::kThumbSelectRange: return "連続選択/解除(&M)";
    case cmd::kThumbCopy: return "コピー(&C)";
    case cmd::kThumbCut: return "切り取り(&U)";
    case cmd::kThumbPaste: return "貼り付け(&P)";
    case cmd::kThumbCompose: return "画像を合成(&G)";
    case cmd::kThumbSaveAs: return "別ファイルに保存(&S)";
    case cmd::kThumbClose: return "閉じる(&O)";
    case cmd::kThumbDeleteFiles: return "ファイルの削除(&D)";
    default: break;
  }
  const char* text = MainMenuText(id);
  return text ? text : "";
}

}  // namespace

// ---------------------------------------------------------------- helpers

void CDreampaintboxView::RouteToFrame(int command) {
  // Commands chosen in the view go through the frame's routing when the top window is a frame. A
  // view without one handles the command by its own routing.
  qxui::Window* top = TopWindow();
  if (auto* frame = dynamic_cast<qxui::FrameWindow*>(top)) {
    frame->RouteCommand(command);
  } else {
    RouteCommand(command);
  }
}

// Percent of the picture's size, taken from the widths alone: 500 shown of 2000 gives 25.0. The
// max keeps an empty picture from dividing by zero. The value is as old as geometry_, so the zoom
// code calls ReadGeometry first.
double CDreampaintboxView::CurrentRatio() const {
  return static_cast<double>(geometry_.displayWidth) / std::max(1, geometry_.pictureWidth) * 100.0;
}

// Both hooks must be set before the second one is asked. DrawPaletteMouse relies on this answer:
// it uses the document and the mouse hook without checking them again.
bool CDreampaintboxView::DrawPaletteTakesInput() const {
  CDreampaintboxDoc* doc = Doc();
  return doc && doc->Core().tools.drawPaletteMouse && doc->Core().tools.canUseDrawPalette &&
         doc->Core().tools.canUseDrawPalette();
}

// Phase 0 is the press, 1 a move and 2 the release; button 0 is the left one and 1 the right. Call
// it only after DrawPaletteTakesInput has returned true. The tool gets picture coordinates, not
// client ones.
void CDreampaintboxView::DrawPaletteMouse(int32_t phase, int32_t button, int x, int y) {
  const ViewPoint p = ClientToPicture({x, y});
  Doc()->Core().DrawPalette().SetDrawCursor();
  Doc()->Core().tools.drawPaletteMouse(phase, button, p.x, p.y);
  drawPosition_ = p;
  UpdateStatusText();
}

// The paste state is cleared before the tool runs, so a second call arriving meanwhile returns at
// once and the picture is not pasted twice.
void CDreampaintboxView::CommitPaste() {
  CDreampaintboxDoc* doc = Doc();
  if (!input.pasting) return;
  input.pasting = false;
  input.pasteGrabbed = false;
  KillTimer(kTimerPasteDragScroll);
  if (doc && doc->Core().tools.pasteClipAt) doc->Core().tools.pasteClipAt(input.pasteX, input.pasteY);
  redrawAll_ = true;
  Invalidate();
  UpdateStatusText();
}

// Arms the pick only; the pixel is read when the left button is released, in OnLButtonUp.
void CDreampaintboxView::ArmColourPick() {
  input.colourPick = true;
  SetCapture();
  SetCursor(qxui::CursorShape::Cross);
  UpdateStatusText();
}

// A trim is an ordinary region drag with one more flag. On release OnLButtonUp hands the rectangle
// to the trim tool and does not mark it as the selected region.
void CDreampaintboxView::ArmTrimmingDrag() {
  ArmRegionDrag();
  input.trimming = true;
}

void CDreampaintboxView::DisplayedPictureSize(int32_t* width, int32_t* height) const {
  *width = geometry_.displayWidth;
  *height = geometry_.displayHeight;
}

void CDreampaintboxView::StartPasteMode() {
  // The scroll origin in picture pixels (a centred picture starts at 0).
  const ViewGeometry& g = geometry_;
  // Display pixels become picture pixels: scrolled to 300 in a picture 2000 wide and shown 1000
  // wide, the paste starts at 600. Working in double keeps the product from overflowing, and the
  // max guards a display width of 0.
  input.pasteX = int32_t(double(g.scrollX) * g.pictureWidth / std::max(g.displayWidth, 1));
  input.pasteY = int32_t(double(g.scrollY) * g.pictureHeight / std::max(g.displayHeight, 1));
  input.pasteGrabbed = false;
  input.pasting = true;
  redrawAll_ = true;
  Invalidate();
  UpdateStatusText();
}

// Leaves paste mode as CommitPaste does, but without calling pasteClipAt, so the edited picture
// stays unchanged.
void CDreampaintboxView::CancelPaste() {
  if (!input.pasting) return;
  input.pasting = false;
  input.pasteGrabbed = false;
  KillTimer(kTimerPasteDragScroll);
  redrawAll_ = true;
  Invalidate();
  UpdateStatusText();
}

// The dialog is made at the first request and then kept, so later calls return the same object.
CDlgPastePos& CDreampaintboxView::PastePositionDialog() {
  if (!pastePosDialog_) pastePosDialog_ = std::make_unique<CDlgPastePos>(this);
  return *pastePosDialog_;
}

void CDreampaintboxView::RegisterInputCommands() {
  // One handler serves the three commands: ui.id tells which command is asked about, and without a
  // document each of them is disabled.
  auto state = [this](qxui::CmdUI& ui) {
    CDreampaintboxDoc* doc = Doc();
    if (!doc) {
      ui.Enable(false);
      return;
    }
    ui.Enable(CommandStateOf(ui.id, doc->Core().Navigation().Facts()).enabled);
  };
  OnCommand(cmd::kSelectArea, [this] { ArmRegionDrag(); });
  // The class name is needed here: a plain OnUpdate with two arguments is the view's own document
  // update, as RelayoutThumbnailPage calls it.
  qxui::CommandTarget::OnUpdate(cmd::kSelectArea, state);
  OnCommand(cmd::kSelectAll, [this] { SelectWholePicture(); });
  qxui::CommandTarget::OnUpdate(cmd::kSelectAll, state);
  OnCommand(cmd::kDeselect, [this] { ClearRegion(); });
  qxui::CommandTarget::OnUpdate(cmd::kDeselect, state);
  RegisterThumbnailCommands();
}

// ---------------------------------------------------------------- region

void CDreampaintboxView::ArmRegionDrag() {
  // regionDragState runs from 0 (none) to 1 (armed, waiting for the press), 2 (pressed), 3 (moved)
  // and 4 (while the release is worked out), then back to 0. Tests for a value above 1 therefore
  // mean that a start point exists. The old region is dropped on arming, even if no drag follows.
  input.regionSelected = false;
  input.regionDragState = 1;
  SetCapture();
  SetCursor(qxui::CursorShape::Cross);
  Invalidate();
  UpdateStatusText();
}

void CDreampaintboxView::SelectWholePicture() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  if (doc->Core().Environment().Config().viewMode & 1) {
    // Thumbnail view: every item.
    const int32_t n = doc->Core().itemCount;
    ChangeSets([n](ListSets& s) { s.SelectAll(n); });
    doc->Core().Thumbnails().RedrawSelectionCaptions();
    return;
  }
  // Without a picture there is nothing to select, and the corners below would become negative.
  if (doc->Core().edit.width < 1 || doc->Core().edit.height < 1) return;
  // The corners are the first and last pixels: a picture of 640 by 480 gives 0, 0, 639, 479.
  input.region = {0, 0, doc->Core().edit.width - 1, doc->Core().edit.height - 1};
  input.regionSelected = true;
  Invalidate();
  UpdateStatusText();
}

void CDreampaintboxView::ClearRegion() {
  // Without a document this falls through to the picture branch, which needs none.
  CDreampaintboxDoc* doc = Doc();
  if (doc && (doc->Core().Environment().Config().viewMode & 1)) {
    // Thumbnail view: the selection and the cut and copy marks.
    ChangeSets([](ListSets& s) {
      s.ClearSelection();
      s.ClearCutAndCopySets();
    });
    doc->Core().Thumbnails().RedrawSelectionCaptions();
    return;
  }
  input.regionSelected = false;
  Invalidate();
  UpdateStatusText();
}

// The region pointer may be null when the caller only asks whether a region exists. When the
// answer is false, the rectangle is left untouched.
bool CDreampaintboxView::SelectedRegion(qxui::Rect* region) const {
  if (!input.regionSelected) return false;
  if (region) *region = {input.region.left, input.region.top, input.region.right, input.region.bottom};
  return true;
}

// Resets the state only. Unlike ClearRegion and CancelPaste it neither repaints nor refreshes the
// status text, and a zoom drag or an armed colour pick stays as it is.
void CDreampaintboxView::ClearRegionAndPaste() {
  input.regionSelected = false;
  input.regionDragState = 0;
  input.pasting = false;
  input.pasteGrabbed = false;
  input.trimming = false;
  KillTimer(kTimerPasteDragScroll);
}

// ---------------------------------------------------------------- left button

void CDreampaintboxView::StartZoomDrag(qxui::Point client) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  // CurrentRatio and the anchor below are worked out from geometry_, so it is refreshed before
  // either is used.
  ReadGeometry();
  input.dragZooming = true;
  input.dragZoomStartRatio = CurrentRatio();
  // The start is kept in screen coordinates, and OnMouseMove converts each later cursor position
  // the same way before comparing the heights.
  input.dragStartCursor = ToView(ClientToScreen(client));
  // Zoom mode 7 is the free ratio: the wheel and the pinch gesture take zoomInputs.otherRatio as
  // the present zoom in this mode.
  doc->Core().Environment().Config().zoomMode = 7;
  SetCursor(qxui::CursorShape::SizeAll);
  const ViewPoint p = ClientToPicture({client.x, client.y});
  // The picture point under the cursor becomes the anchor, set before the ratio is applied.
  anchorX_ = p.x;
  anchorY_ = p.y;
  // The ratio now on screen is applied first, so changing to mode 7 from another mode starts the
  // drag at the size the user sees.
  ApplyOtherRatio(input.dragZoomStartRatio);
}

// The press goes to the first taker in this order: thumbnail page, draw palette, armed region
// drag, paste picture, zoom drag. If none takes it, the button pans: OnMouseMove scrolls from the
// scroll position and cursor stored here. OnLButtonUp tests the states in a matching order, so
// keep the two in step.
void CDreampaintboxView::OnLButtonDown(int x, int y, uint32_t flags) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  const qxui::Point client{x, y};
  if (c.viewMode & 1) {
    ThumbButtonDown(x, y, flags);
    return;
  }
  // With the mouse captured, moves and the release still arrive when the cursor has left the view.
  // The thumbnail page has returned before this point.
  SetCapture();
  const qxui::Point scroll = ScrollPosition();
  input.dragStartScroll = {scroll.x, scroll.y};
  input.buttonHeld = true;
  if (DrawPaletteTakesInput() && !input.colourPick) {
    DrawPaletteMouse(0, 0, x, y);
    return;
  }
  input.dragStartCursor = ToView(ClientToScreen(client));
  if (!c.dragZoom) SetCursor(qxui::CursorShape::Cross);
  if (input.regionDragState != 0) {
    input.regionStart = {x, y};
    input.regionStartScroll = {scroll.x, scroll.y};
    input.regionPoint = {x, y};
    input.regionDragState = 2;
    input.hasPreviousBand = false;
    input.band = RubberBand(input.regionStart, input.regionStartScroll, input.regionStartScroll, {x, y});
    Invalidate();
  } else if (input.pasting) {
    const ViewPoint p = ClientToPicture({x, y});
    // The right and bottom edges are outside: with pasteX 100 and a width of 50, a press at 100 to
    // 149 grabs the picture and one at 150 does not.
    if (p.x >= input.pasteX && p.x < input.pasteX + doc->Core().paste.width && p.y >= input.pasteY &&
        p.y < input.pasteY + doc->Core().paste.height) {
      input.pasteGrabbed = true;
      // Where in the paste picture it was grabbed. Pressed at 120 with pasteX 100 this is 20, and
      // each move subtracts it again, so the picture does not jump to put its corner under the
      // cursor.
      input.pasteGrab = {p.x - input.pasteX, p.y - input.pasteY};
      // Scrolls the view while the cursor rests near an edge, when no mouse moves arrive;
      // OnInputTimer handles it.
      SetTimer(kTimerPasteDragScroll, 100);
      Invalidate();
    } else {
      // A click outside the paste picture pastes it where it is.
      CommitPaste();
    }
  } else if (c.dragZoom && !input.colourPick) {
    // An armed colour pick keeps both zoom branches out. A zoom drag started here would take the
    // release in OnLButtonUp before the pick is reached.
    StartZoomDrag(client);
  } else if ((flags & (qxui::kMkRButton | qxui::kMkControl)) && !c.dragZoom && !input.colourPick) {
    StartZoomDrag(client);  // left + right, or Ctrl + left
  }
  UpdateStatusText();
}

void CDreampaintboxView::OnMouseMove(int x, int y, uint32_t flags) {
  (void)flags;
  const ViewPoint at{x, y};
  // A move message that repeats the last position is dropped before it can repaint anything.
  if (input.hasLastMove && input.lastMove == at) return;
  input.hasLastMove = true;
  // Stored before any branch returns, because the status text, the menu key, Ctrl zooming and the
  // scroll timers all read the last position later.
  input.lastMove = at;
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  if (!DrawPaletteTakesInput()) DropDrawCursor();
  if (doc->Core().Environment().Config().viewMode & 1) {
    ThumbMouseMove(x, y);
    return;
  }
  if (DrawPaletteTakesInput()) {
    // This runs without a button held as well, so the tool gets phase 1 for plain hovering, with
    // button 0.
    DrawPaletteMouse(1, input.rightDrawing ? 1 : 0, x, y);
    return;
  }
  if (input.regionDragState > 1) input.regionPoint = at;
  if (!input.buttonHeld) {
    UpdateStatusText();
    return;
  }
  if (input.regionDragState > 1) {
    input.regionDragState = 3;
    input.previousBand = input.band;
    input.hasPreviousBand = true;
    const qxui::Point scroll = ScrollPosition();
    // The start corner was taken in client coordinates, so the scroll position at the press goes
    // in together with the present one; the view may have scrolled between the two.
    input.band = RubberBand(input.regionStart, input.regionStartScroll, {scroll.x, scroll.y}, at);
    Invalidate();
  } else if (input.pasting) {
    if (input.pasteGrabbed) {
      const ViewPoint p = ClientToPicture(at);
      // The position is not limited to the picture, so it can become negative or lie past the far
      // edge.
      input.pasteX = p.x - input.pasteGrab.x;
      input.pasteY = p.y - input.pasteGrab.y;
      Invalidate();
    }
  } else if (input.dragZooming) {
    const qxui::Point screen = ClientToScreen({x, y});
    const double ratio = DragZoomRatio(input.dragZoomStartRatio, input.dragStartCursor.y, screen.y);
    // Small moves can give the same ratio again; applying it would only repeat the work.
    if (ratio != zoomInputs.otherRatio) ApplyOtherRatio(ratio);
  } else {
    // The new scroll position is worked out from the values stored at the press, not from the last
    // move, so rounding does not add up over a long pan.
    ReadGeometry();
    const ViewPoint s =
        PanScroll(geometry_, input.dragStartScroll, input.dragStartCursor, ToView(ClientToScreen({x, y})));
    if (s.x != geometry_.scrollX || s.y != geometry_.scrollY) {
      ScrollToPosition({s.x, s.y});
      redrawAll_ = true;
      RememberViewCentre();
      Invalidate();
    }
  }
  UpdateStatusText();
}

void CDreampaintboxView::OnLButtonUp(int x, int y, uint32_t flags) {
  (void)flags;
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  if (doc->Core().Environment().Config().viewMode & 1) {
    ThumbButtonUp(x, y);
    return;
  }
  // A release whose press this view did not take, such as one that began elsewhere, ends here and
  // leaves all drag states alone.
  if (!input.buttonHeld) return;
  ReleaseCapture();
  input.buttonHeld = false;
  if (DrawPaletteTakesInput()) {
    DrawPaletteMouse(2, 0, x, y);
    return;
  }
  if (input.regionDragState > 1) {
    input.regionDragState = 4;
    // The start point as it lay on the picture when the drag began.
    ViewGeometry start = geometry_;
    // Each corner is converted with the scroll position it was taken under. At 100 percent, a
    // press at client x 10 with scroll 0 and a release at client x 50 after scrolling to 200 give
    // picture points 10 and 250. With one scroll position for both, the region would miss the
    // scrolled part.
    start.scrollX = input.regionStartScroll.x;
    start.scrollY = input.regionStartScroll.y;
    const ViewPoint a = qx::picture::ClientToPicture(start, input.regionStart);
    const ViewPoint b = ClientToPicture({x, y});
    input.region = NormalisedRect(a, b);
    input.regionDragState = 0;
    if (input.trimming) {
      input.trimming = false;
      const BandRect& r = input.region;
      if (doc->Core().tools.trimToRect) doc->Core().tools.trimToRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    } else {
      input.regionSelected = true;
    }
    Invalidate();
  } else if (input.pasting) {
    input.pasteGrabbed = false;
    KillTimer(kTimerPasteDragScroll);
    Invalidate();
  } else if (input.dragZooming) {
    input.dragZooming = false;
    Invalidate();
  } else if (input.colourPick) {
    // The pixel under the cursor, or the transparency background outside
    // the picture (as a pixel too).
    const ViewPoint p = ClientToPicture({x, y});
    // The setting holds red and blue in the opposite order to the picture's pixels, so they are
    // swapped, and the alpha byte is set to make the colour opaque.
    uint32_t pixel = 0xff000000u | SwapRedBlue(doc->Core().Environment().Config().transparentBackColor);
    // Besides telling inside from outside, these bounds protect the pixel index, which is y times
    // the width plus x.
    if (doc->Core().edit.bytes && p.x >= 0 && p.y >= 0 && p.x < doc->Core().edit.width && p.y < doc->Core().edit.height)
      pixel = doc->Core().edit.pixels()[static_cast<size_t>(p.y) * doc->Core().edit.width + p.x];
    // A pick serves one click: it is disarmed whether or not the tool is there to receive the
    // pixel.
    input.colourPick = false;
    if (doc->Core().tools.makeColorTransparent) doc->Core().tools.makeColorTransparent(pixel);
  }
  SetCursor(qxui::CursorShape::Arrow);
  UpdateStatusText();
}

void CDreampaintboxView::OnLButtonDblClk(int x, int y, uint32_t flags) {
  (void)flags;
  CDreampaintboxDoc* doc = Doc();
  if (!doc || (doc->Core().Environment().Config().viewMode & 1)) return;
  // The command depends on where in the client area the click fell and on full screen; 0 means
  // that the place has no command.
  const int command = DoubleClickCommand(x, y, geometry_.clientWidth, geometry_.clientHeight,
                                         doc->Core().Environment().Config().fullScreen);
  if (command != 0) {
    RouteToFrame(command);
    return;
  }
  // The frame is sized to the view (a maximised frame is restored first).
  if (FrameMaximized()) TopWindow()->Show(qxui::kSwRestore);
  UpdateViews(true);
}

// ---------------------------------------------------------------- right button

void CDreampaintboxView::OnRButtonDown(int x, int y, uint32_t flags) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  (void)flags;
  if ((c.viewMode & 1) == 0 && DrawPaletteTakesInput()) {
    // Marks a stroke of the right button, so that later moves are reported with button 1 and the
    // context menu request is held back until the release.
    input.rightDrawing = true;
    DrawPaletteMouse(0, 1, x, y);
    return;
  }
  // The left button is already down and only panning, so adding the right one turns the pan into a
  // zoom drag. OnLButtonDown covers the opposite order of the two buttons.
  if ((c.viewMode & 1) == 0 && input.buttonHeld && !c.dragZoom && !input.dragZooming && input.regionDragState == 0 &&
      !input.pasting) {
    StartZoomDrag({x, y});
  }
}

void CDreampaintboxView::OnRButtonUp(int x, int y, uint32_t flags) {
  (void)flags;
  // The right button's stroke ends with the button (the platform may send
  // its context-menu request at the press already).
  if (input.rightDrawing && DrawPaletteTakesInput()) {
    input.rightDrawing = false;
    DrawPaletteMouse(2, 1, x, y);
  }
}

void CDreampaintboxView::OnContextMenu(int screenX, int screenY) {
  if (input.rightDrawing && DrawPaletteTakesInput()) return;  // ended by the release
  const qxui::Point client = ScreenToClient({screenX, screenY});
  ShowContextMenu(client, {screenX, screenY});
}

void CDreampaintboxView::ShowContextMenu(qxui::Point clientPoint, qxui::Point screenPoint) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  if (!(c.viewMode & 1) && DrawPaletteTakesInput()) {
    // The right button's stroke ends instead.
    input.rightDrawing = false;
    DrawPaletteMouse(2, 1, clientPoint.x, clientPoint.y);
    return;
  }
  // Left and right together start a zoom drag, so the right button may ask for a menu in the
  // middle of it; that request is ignored.
  if (input.dragZooming) return;
  if (input.pasting) {
    CDlgPastePos& d = PastePositionDialog();
    // While a paste is pending the right button opens the position dialog in place of a menu.
    // Cancelling it leaves the paste where it was and still pending.
    if (d.DoModal() != qxui::kIdOk) return;
    input.pasteX = PastePlacement(d.modeX, d.x, doc->Core().edit.width, doc->Core().paste.width);
    input.pasteY = PastePlacement(d.modeY, d.y, doc->Core().edit.height, doc->Core().paste.height);
    redrawAll_ = true;
    Invalidate();
    UpdateStatusText();
    return;
  }
  // The thumbnail under the point is the one the menu acts on.
  if (c.viewMode & 1) ThumbMouseMove(clientPoint.x, clientPoint.y);
  // Everything the choice depends on is gathered here, so ChooseContextMenu can decide on the
  // items, their states and their marks without touching the view.
  ContextMenuFacts f;
  f.viewMode = c.viewMode;
  f.level = ThumbnailLevel();
  f.canGoNext = doc->Core().Navigation().CanGoNext();
  f.canGoPrevious = doc->Core().Navigation().CanGoPrevious();
  f.hoverCell = input.hoverCell;
  f.rangeAnchor = RangeAnchor();
  f.selection = Selection();
  f.cutSet = CutSet();
  f.copySet = CopySet();
  f.animating = animation_.Playing();
  f.fullScreen = c.fullScreen != 0;
  f.simpleView = c.simpleView != 0;
  f.zoomMode = c.zoomMode;
  f.menuBar = c.showMenuBar != 0;
  f.toolBar = c.showToolBar != 0;
  f.extToolBar = c.showExtToolBar != 0;
  f.pageBar = c.showPageBar != 0;
  f.statusBar = c.showStatusBar != 0;
  f.dragZoom = c.dragZoom != 0;
  const ContextMenuChoice choice = ChooseContextMenu(f);
  if (choice.popup < 0) return;
  // The cell is noted before the popup opens, since hoverCell can change before the chosen command
  // runs.
  input.menuIndex = input.hoverCell;
  qxui::MenuItem popup{qxui::kMenuPopup, std::to_string(choice.popup), {}};
  for (const ContextMenuItem& item : choice.items) {
    qxui::MenuItem m;
    m.id = item.id;
    if (item.id != 0) {
      m.text = item.id == cmd::kThumbnailView && (c.viewMode & 1) ? "通常表示に戻る(&X)" : MenuText(item.id);
    }
    m.enabled = item.enabled;
    m.checked = item.checked ? 1 : 0;
    popup.items.push_back(std::move(m));
  }
  const int chosen = qxui::ShowPopupMenu(popup, this, screenPoint.x, screenPoint.y);
  // A choice of 0 or less means that no command was picked. Otherwise it takes the same route as
  // the commands of a double click.
  if (chosen > 0) RouteToFrame(chosen);
}

// Returns false, with the text untouched, when no input state has anything to say; the caller then
// has to supply its own text.
bool CDreampaintboxView::InputStatusText(std::string* text) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return false;
  if (doc->Core().Environment().Config().viewMode & 1) {
    const int32_t hover = input.hoverCell;
    {
      // The list can have become shorter since the cell was noted, so the range check and the
      // reading of the item are done under one lock. The lock ends before the selection is counted
      // below.
      qx::MutexLock lock(doc->Core().DocumentMutex());
      if (hover >= 0 && hover < doc->Core().itemCount) {
        const FileListItem& item = doc->Core().items[hover];
        *text =
            ThumbnailHoverText(item.path, item.temporary != 0, item.zipIndex >= 0 ? item.zipContext : std::string());
        return true;
      }
    }
    *text = SelectionCountText(static_cast<int32_t>(Selection().size()));
    return true;
  }
  if (input.regionDragState == 1) {
    *text = RegionArmedText(ClientToPicture(input.lastMove));
    return true;
  }
  if (input.regionDragState >= 2) {
    // The band may have been drawn in any direction, so its corners are put in order first and
    // then converted, which makes the text show the upper left corner before the lower right one.
    const BandRect b = NormalisedRect({input.band.left, input.band.top}, {input.band.right, input.band.bottom});
    *text = RegionDragText(ClientToPicture({b.left, b.top}), ClientToPicture({b.right, b.bottom}));
    return true;
  }
  if (input.pasting) {
    *text = PasteStatusText(input.pasteX, input.pasteY, doc->Core().paste.width, doc->Core().paste.height);
    return true;
  }
  if (DrawPaletteTakesInput()) {
    *text = DrawPositionText(drawPosition_);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- wheel

void CDreampaintboxView::OnMouseWheel(int delta, int x, int y, uint32_t flags) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  ConfigBlock& c = doc->Core().Environment().Config();
  // The modifiers are tested in the order Alt, Shift, Ctrl, and the first one held decides alone.
  if (flags & qxui::kMkAlt) {
    if (doc->Core().itemCount > 1) {
      if (delta < 0) doc->Core().Navigation().GoForward();
      if (delta > 0) doc->Core().Navigation().GoBack();
    }
    return;
  }
  if (flags & qxui::kMkShift) {
    // A quarter of the delta in pixels: a usual notch of 120 away from the user scrolls 30 pixels
    // to the left. The division is in whole numbers, so a delta of 3 or less either way does not
    // move the view.
    ScrollBy(-delta / 4, 0);
    redrawAll_ = true;
    RememberViewCentre();
    UpdateStatusText();
    return;
  }
  if (flags & qxui::kMkControl) {
    if (c.viewMode & 1) {
      if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow()))
        frame->OfferThumbnailSize(WheelThumbnailSize(c.thumbWidth, delta));
      return;
    }
    ReadGeometry();
    RememberViewCentre();
    // In mode 7 the stored ratio is used, because CurrentRatio is derived from a display width in
    // whole pixels, and its rounding would build up over many notches.
    const double current = c.zoomMode == 7 ? zoomInputs.otherRatio : CurrentRatio();
    const double ratio = WheelZoomRatio(current, delta);
    // Even an unchanged ratio is applied when another mode was active, so that the switch to mode
    // 7 takes effect.
    if (ratio != current || c.zoomMode != 7) {
      c.zoomMode = 7;
      ApplyOtherRatio(ratio);
    }
    return;
  }
  if (HasScrollBar(qxui::kSbVert)) ScrollBy(0, -delta / 4);
  qxui::ScrollView::OnMouseWheel(delta, x, y, flags);
  redrawAll_ = true;
  // The centre is remembered for the picture view only; the thumbnail page skips this here, in
  // OnMouseHWheel and in the key handler.
  if (!(c.viewMode & 1)) RememberViewCentre();
  UpdateStatusText();
}

void CDreampaintboxView::OnMouseHWheel(int delta, int x, int y, uint32_t flags) {
  (void)x;
  (void)y;
  (void)flags;
  // The sign is opposite to that of Shift with the vertical wheel: here a positive delta scrolls
  // to the right.
  ScrollBy(delta / 4, 0);
  redrawAll_ = true;
  CDreampaintboxDoc* doc = Doc();
  if (doc && !(doc->Core().Environment().Config().viewMode & 1)) RememberViewCentre();
  UpdateStatusText();
}

void CDreampaintboxView::OnXButtonDown(int button, int x, int y, uint32_t flags) {
  (void)x;
  (void)y;
  (void)flags;
  CDreampaintboxDoc* doc = Doc();
  if (!doc || doc->Core().itemCount <= 1) return;
  // Done before the move, so that the next picture is shown from the reset position.
  if (doc->Core().Environment().Config().resetScrollOnMove) ResetScrollPosition();
  if (button == qxui::kXButton1) doc->Core().Navigation().GoBack();
  if (button == qxui::kXButton2) doc->Core().Navigation().GoForward();
}

// ---------------------------------------------------------------- keys

bool CDreampaintboxView::OnKeyDown(int vk, uint32_t flags) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return qxui::ScrollView::OnKeyDown(vk, flags);
  const ConfigBlock& c = doc->Core().Environment().Config();
  const bool shift = (flags & qxui::kMkShift) != 0;
  // Tested before the paste keys, so in full screen Escape leaves full screen first and a pending
  // paste stays pending.
  if (c.fullScreen && vk == qxui::kVkEscape) {
    RouteToFrame(cmd::kFullScreen);
    return true;
  }
  if (vk == qxui::kVkApps) {
    // A key press carries no position, so the menu opens at the last known mouse position.
    const qxui::Point client{input.lastMove.x, input.lastMove.y};
    ShowContextMenu(client, ClientToScreen(client));
    return true;
  }
  // The common ending of each scroll by key. It holds a reference to the local configuration
  // reference and must not be kept beyond this call.
  auto settle = [this, &c] {
    redrawAll_ = true;
    Invalidate();
    if (!(c.viewMode & 1)) RememberViewCentre();
    UpdateStatusText();
  };
  ReadGeometry();
  switch (vk) {
    case qxui::kVkPrior:
    case qxui::kVkNext:
      if (HasScrollBar(qxui::kSbVert)) {
        ScrollBy(0, vk == qxui::kVkPrior ? -geometry_.clientHeight : geometry_.clientHeight);
        settle();
      }
      // The paging keys count as handled even without a scroll bar, so neither the thumbnail page
      // nor the base class sees them.
      return true;
    case qxui::kVkEnd:
      if (HasScrollBar(qxui::kSbVert) || HasScrollBar(qxui::kSbHorz)) {
        // End keeps the horizontal position, while Home goes back to the start in both directions.
        ScrollToPosition({ScrollPosition().x, geometry_.displayHeight});
        settle();
      }
      return true;
    case qxui::kVkHome:
      if (HasScrollBar(qxui::kSbVert) || HasScrollBar(qxui::kSbHorz)) {
        ScrollToPosition({0, 0});
        settle();
      }
      return true;
    default: break;
  }
  if (c.viewMode & 1) return ThumbKeyDown(vk, flags) || qxui::ScrollView::OnKeyDown(vk, flags);
  if (input.pasting) {
    // The steps are in picture pixels, not screen pixels, so at 200 percent one press moves the
    // paste picture two pixels on the screen.
    const int step = shift ? 8 : 1;
    switch (vk) {
      case qxui::kVkLeft: input.pasteX -= step; break;
      case qxui::kVkRight: input.pasteX += step; break;
      case qxui::kVkUp: input.pasteY -= step; break;
      case qxui::kVkDown: input.pasteY += step; break;
      // Does the work of CancelPaste, with the repaint left to the shared lines after the switch.
      // Return leaves at once because CommitPaste repaints by itself.
      case qxui::kVkEscape:
        input.pasting = false;
        input.pasteGrabbed = false;
        KillTimer(kTimerPasteDragScroll);
        break;
      case qxui::kVkReturn: CommitPaste(); return true;
      default: return qxui::ScrollView::OnKeyDown(vk, flags);
    }
    redrawAll_ = true;
    Invalidate();
    UpdateStatusText();
    return true;
  }
  int dx = 0, dy = 0;
  switch (vk) {
    case qxui::kVkLeft: dx = -ArrowScrollStep(geometry_.displayWidth, shift); break;
    case qxui::kVkRight: dx = ArrowScrollStep(geometry_.displayWidth, shift); break;
    case qxui::kVkUp: dy = -ArrowScrollStep(geometry_.displayHeight, shift); break;
    case qxui::kVkDown: dy = ArrowScrollStep(geometry_.displayHeight, shift); break;
    case qxui::kVkControl:
      // Ctrl pressed with the left button held zooms by dragging.
      if (input.buttonHeld && !c.dragZoom && !input.dragZooming && input.regionDragState == 0 && !input.pasting) {
        const qxui::Point client{input.lastMove.x, input.lastMove.y};
        StartZoomDrag(client);
      }
      return true;
    default: return qxui::ScrollView::OnKeyDown(vk, flags);
  }
  // A direction without a scroll bar has nowhere to go and is dropped, but the arrow key still
  // counts as handled.
  if (!HasScrollBar(qxui::kSbHorz)) dx = 0;
  if (!HasScrollBar(qxui::kSbVert)) dy = 0;
  if (dx != 0 || dy != 0) {
    ScrollBy(dx, dy);
    settle();
  }
  return true;
}

// ---------------------------------------------------------------- gestures

void CDreampaintboxView::OnGestureZoom(qxui::Point centre, int delta, int phase) {
  (void)centre;
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  // A gesture whose first event is not a begin is still started here, and that event goes on to
  // zoom at once.
  if (phase == qxui::kGestureBegin || !input.gestureBegun) {
    input.gestureBegun = true;
    if (phase == qxui::kGestureBegin) return;
  }
  if (delta == 0 || phase == qxui::kGestureEnd) {
    input.gestureBegun = false;
    return;
  }
  ConfigBlock& c = doc->Core().Environment().Config();
  // Only the sign of the delta counts: each event changes the zoom by one percentage point, or the
  // thumbnail width by one pixel, however large the delta is.
  const int step = delta > 0 ? 1 : -1;
  if (c.viewMode & 1) {
    if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow()))
      frame->OfferThumbnailSize(std::clamp(c.thumbWidth + step, 16, 256));
    return;
  }
  ReadGeometry();
  // Coming from another mode, the ratio is rounded to a whole percent first: 33.3 becomes 33, and
  // one step up gives 34. In mode 7 the stored ratio is taken as it is.
  const double from = c.zoomMode == 7 ? zoomInputs.otherRatio : std::round(CurrentRatio());
  c.zoomMode = 7;
  ApplyOtherRatio(std::clamp(from + step, 1.0, 10000.0));
}

void CDreampaintboxView::OnGestureTwoFingerTap(qxui::Point centre) {
  input.gesturePoint = {centre.x, centre.y};
  // The menu is opened from a timer 1 ms later, because showing it waits for the user's choice,
  // and this handler can return before that.
  SetTimer(kTimerGestureMenu, 1);
}

bool CDreampaintboxView::OnInputTimer(int id) {
  if (id == kTimerGestureMenu) {
    // Stopped before the menu opens: the timer repeats, and ShowContextMenu does not return until
    // the menu is closed.
    KillTimer(kTimerGestureMenu);
    const qxui::Point client{input.gesturePoint.x, input.gesturePoint.y};
    ShowContextMenu(client, ClientToScreen(client));
    return true;
  }
  if (id == kTimerPasteDragScroll) {
    // The id is still reported as handled when there is nothing to scroll, so no other handler
    // takes it for its own.
    if (!input.pasting || !input.buttonHeld) return true;
    ReadGeometry();
    const ViewPoint d = AutoScrollStep(geometry_, input.lastMove, true);
    if (d.x != 0 || d.y != 0) {
      ScrollBy(d.x, d.y);
      // The scroll moved the picture under a cursor that may be standing still, so the paste
      // position is worked out again with the same grab offset; otherwise the paste picture would
      // slide away with the view.
      const ViewPoint p = ClientToPicture(input.lastMove);
      input.pasteX = p.x - input.pasteGrab.x;
      input.pasteY = p.y - input.pasteGrab.y;
      redrawAll_ = true;
      Invalidate();
      UpdateStatusText();
    }
    return true;
  }
  if (id == kTimerThumbDragScroll) {
    ReadGeometry();
    const ViewPoint d = AutoScrollStep(geometry_, input.lastMove, false);
    // The thumbnail page scrolls by this timer in the vertical direction only; the horizontal part
    // of the step is ignored.
    if (d.y != 0) {
      ScrollBy(0, d.y);
      Invalidate();
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- drops

void CDreampaintboxView::OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) {
  (void)point;
  // Both play in this view and depend on the current item, which a drop could change.
  if (animation_.Playing() || SlideShowRunning()) return;
  TakeDroppedFiles(paths);
}

void CDreampaintboxView::TakeDroppedFiles(const std::vector<std::string>& paths) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  const int32_t oldCount = doc->Core().itemCount;
  const int32_t oldCurrent = doc->Core().currentItem;
  bool taken = false;  // something other than a picture or list was taken in
  std::string other;   // the last file offered as a picture
  // The path is copied on purpose, since a shortcut's target takes its place below.
  for (std::string path : paths) {
    if (IsShortcutPath(path)) {
      std::string target;
      // 0 means that the shortcut was resolved. If it was not, the shortcut file itself goes on
      // through the tests as an ordinary file.
      if (ResolveShortcut(path, &target, nullptr) == 0) path = target;
    }
    if (!Exists(path)) continue;
    if (IsFolderPath(path)) {
      doc->Core().ListFiles().OpenFolder(path);
    } else if (HasExtension("qxl", path)) {
      doc->Core().ListFiles().ReadListFile(path);
    } else if (HasExtension("zip", path)) {
      // A zip that cannot be read names itself; no second message.
      bool reported = false;
      doc->Core().Zips().OpenZipFolder(path, &reported);
      taken = taken || reported;
    } else if (HasExtension("wma", path) || HasExtension("wav", path) || HasExtension("mp3", path) ||
               HasExtension("m4a", path)) {
      // Set before the question, so that answering No does not lead to the unreadable message at
      // the end.
      taken = true;
      if (qxui::MessageBox(kDroppedMusicQuestion, qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes) continue;
      if (!app) continue;
      SlideShowSettings& h = app->slideShow.header;
      // The field needs one byte for the closing zero, so a path as long as the field is already
      // too long. The length counts bytes, not characters.
      if (path.size() >= sizeof(h.musicPath)) {
        // A path the settings record cannot hold whole is not stored cut.
        qxui::MessageBox(kDroppedUnreadableText, qxui::kMbOk | qxui::kMbIconError);
        continue;
      }
      // Clearing the whole field supplies the closing zero and removes the rest of a longer path
      // stored earlier.
      std::fill(std::begin(h.musicPath), std::end(h.musicPath), '\0');
      std::copy(path.begin(), path.end(), h.musicPath);
      h.useMusic = 1;
    } else if (HasExtension("qxs", path)) {
      taken = true;
      if (qxui::MessageBox(kDroppedSlideShowQuestion, qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes) continue;
      if (!app || ReadSlideShowFile(path, &app->slideShow) != 1)
        qxui::MessageBox(kReadFailedText, qxui::kMbOk | qxui::kMbIconError);
    } else {
      // Only the last such file is kept, so when several were dropped and none was added, that one
      // alone is tried as a movie.
      other = path;
      doc->Core().List().AddFile(path, 0);
    }
  }
  // Success is judged by whether the list grew, not by the results of the separate calls. One
  // readable file among several is therefore enough to pass over the message.
  if (doc->Core().itemCount == oldCount) {
    if (taken) return;
    // A movie comes with the capture tool.
    if (!other.empty() && doc->Captures().MovieCapture().ProbeMovieFile(other)) {
      // The tool gets the current item as its start index, or -1 when the list was empty, the same
      // value the command line's movie uses.
      doc->Captures().MovieCapture().Run(other, oldCount > 0 ? oldCurrent : -1, this);
      return;
    }
    qxui::MessageBox(kDroppedUnreadableText, qxui::kMbOk | qxui::kMbIconError);
    return;
  }
  // With five items and item 2 current, the view goes to item 3 unless appendOpened is set, in
  // which case it stays at 2. A list that was empty starts at 0.
  int32_t next = oldCurrent;
  if (oldCount == 0) {
    next = 0;
  } else if (!doc->Core().Environment().Config().appendOpened && oldCurrent + 1 < doc->Core().itemCount) {
    next = oldCurrent + 1;
  }
  doc->Core().GoToItem(next);
}

}  // namespace qx::picture
