// CDreampaintboxView's input in thumbnail mode: the hover cell and its
// tinted frame, the current-cell frame, pressing, dragging (with the drag
// window) and releasing thumbnails to open, reorder or close items, and the
// keys that move the hover cell.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "picture/core/list/page_layout.h"
#include "picture/core/util/utility.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "platform/file.h"
#include "ui/canvas.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

// ThumbButtonDown starts this timer at 100 ms together with the drag window, and ThumbButtonUp
// stops it.
constexpr int kTimerThumbDragScroll = 0;
constexpr const char* kCloseAllModifiedQuestion = "未保存の更新があります。\n更新を破棄して全てを閉じますか？";
constexpr const char* kDeleteQuestion = "選択ファイルを削除して閉じます";
constexpr const char* kDeleteFailedTail = "の削除に失敗しました";
constexpr const char* kCopyFailedTail = "をコピーできませんでした";
// The drag picture is filled with this colour first, so whatever the fitted thumbnail leaves free
// stays see-through.
constexpr qxui::Color kDragKeyColour = qxui::Rgb(1, 2, 3);
// About three quarters opaque (192 of 255), so the cells under the dragged picture can still be
// made out.
constexpr uint8_t kDragAlpha = 192;
// "%sには未保存の更新があります。..." after the file name.
constexpr const char* kCloseModifiedQuestionTail = "には未保存の更新があります。\n更新を破棄して閉じますか？";

// The window that follows the cursor while a thumbnail is dragged: a
// layered pop-up that takes no focus, its key colour transparent.
class ThumbDragWindow : public qxui::Window {
 public:
  qxui::Canvas picture;

 protected:
  void OnPaint(qxui::Canvas& canvas) override { canvas.DrawCanvas(picture, 0, 0); }
};

// Pixel order of a COLORREF (0x00BBGGRR) as a page pixel (0xAARRGGBB).
uint32_t PixelOf(uint32_t colorRef) {
  // The alpha byte is forced to opaque; 0x00112233 (blue 11, green 22, red 33) becomes 0xFF332211.
  return 0xff000000u | SwapRedBlue(colorRef);
}

}  // namespace

// ---------------------------------------------------------------- cells

int32_t CDreampaintboxView::ThumbIndexAt(ViewPoint client) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return -1;
  // The geometry is read afresh because the mapping below depends on the scroll position and on
  // the centring of the page.
  ReadGeometry();
  const ViewPoint page = qx::picture::ClientToPicture(geometry_, client);
  // A point left of or above the centred page hits nothing. With a centring offset of 50 and no
  // scroll, client x 30 gives -20 and so -1.
  if (client.x + geometry_.scrollX - CentreOffsetX(geometry_) < 0 ||
      client.y + geometry_.scrollY - CentreOffsetY(geometry_) < 0)
    return -1;
  return doc->Core().Thumbnails().ThumbnailHitTest(page.x, page.y);
}

// Gives the cell's rectangle in client coordinates, one pixel larger on each side, which is where
// the current-cell frame is drawn. False means the index is not on the page laid out now, so
// callers also use this as their on-page test. The rectangle may lie outside the client area;
// EnsureCellVisible relies on that.
bool CDreampaintboxView::ThumbCellClientRect(int32_t index, BandRect* rect) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc || index < 0) return false;
  const ThumbPageLayout L = doc->Core().Thumbnails().ThumbnailLayout();
  // Index of the last item on the page. With first 0, 12 cells of 5 items and 43 items in the list
  // it is min(43, 60) - 1 = 42; an empty list gives -1, so every index fails the test below. The
  // 64-bit product keeps large layouts from overflowing.
  const int64_t last = std::min<int64_t>(doc->Core().itemCount, L.first + static_cast<int64_t>(L.cells) * L.group) - 1;
  if (index < L.first || index > last) return false;
  // One cell stands for a group of consecutive items: with first 0 and group 5, item 7 lies in
  // cell 1. The lower bound of 1 prevents a division by zero.
  const CellRect c = ThumbCellRect(L, (index - L.first) / std::max(1, L.group));
  ReadGeometry();
  // Page to client: the centring offset is added and the scroll position taken off, the reverse of
  // the test in ThumbIndexAt.
  const int32_t dx = CentreOffsetX(geometry_) - geometry_.scrollX;
  const int32_t dy = CentreOffsetY(geometry_) - geometry_.scrollY;
  *rect = {c.left + dx - 1, c.top + dy - 1, c.right + dx + 1, c.bottom + dy + 1};
  return true;
}

// Scrolls by no more than is needed to show the cell, and does nothing for an index that is not on
// the page.
void CDreampaintboxView::EnsureCellVisible(int32_t index) {
  BandRect r;
  if (!ThumbCellClientRect(index, &r)) return;
  CDreampaintboxDoc* doc = Doc();
  const int32_t gap = doc ? doc->Core().Thumbnails().ThumbnailLayout().spaceY : 0;
  // The lower edge is tested first and includes the row gap: bottom 640 with gap 10 in a client
  // height of 600 scrolls by 50. A cell that sticks out at both ends is therefore aligned by its
  // bottom.
  if (r.bottom + gap > geometry_.clientHeight) {
    ScrollBy(0, r.bottom + gap - geometry_.clientHeight);
  } else if (r.top < 0) {
    ScrollBy(0, r.top);
  }
  redrawAll_ = true;
  Invalidate();
}

// The level is changed through the main frame; when the top window is not a CMainFrame the call
// does nothing.
void CDreampaintboxView::SetThumbnailLevel(int32_t level) {
  if (auto* frame = dynamic_cast<CMainFrame*>(TopWindow())) frame->SetLevel(level);
}

// ---------------------------------------------------------------- drag window

void CDreampaintboxView::CreateDragWindow(int32_t index, int x, int y) {
  DestroyDragWindow();
  CDreampaintboxDoc* doc = Doc();
  BandRect cell;
  if (!doc || !ThumbCellClientRect(index, &cell)) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  const double scale = DisplayScale();
  // The window has the size of a thumbnail at the display's scale, at least one pixel each way so
  // that a canvas can be created.
  const int32_t w = std::max(1, static_cast<int32_t>(c.thumbWidth * scale));
  const int32_t h = std::max(1, static_cast<int32_t>(c.thumbHeight * scale));
  auto window = std::make_unique<ThumbDragWindow>();
  if (!window->picture.Create(w, h)) return;
  window->picture.FillRect(0, 0, w, h, kDragKeyColour);
  // The item's thumbnail, fitted into the cell, centred across and standing
  // on the bottom, over the transparency background.
  {
    // The slot belongs to the document's item, so the lock is held for as long as its pixels are
    // read.
    qx::MutexLock lock(doc->Core().DocumentMutex());
    const ThumbSlot* t = index < doc->Core().itemCount ? doc->Core().items[index].thumbnail : nullptr;
    if (t && t->pixels && t->width > 0 && t->height > 0) {
      // The smaller factor keeps the proportions. A 400 x 200 thumbnail in a 160 x 120 cell gets
      // min(0.4, 0.6) = 0.4, so it is drawn 160 x 80 with its top at 40.
      const double f = std::min(static_cast<double>(w) / t->width, static_cast<double>(h) / t->height);
      const int32_t tw = std::clamp(static_cast<int32_t>(t->width * f), 1, w);
      const int32_t th = std::clamp(static_cast<int32_t>(t->height * f), 1, h);
      const qxui::Rect dst{(w - tw) / 2, h - th, (w - tw) / 2 + tw, h};
      qxui::Canvas over;
      if (over.Create(t->width, t->height)) {
        over.FillRect(0, 0, t->width, t->height, c.transparentBackColor);
        std::vector<uint32_t> blended(static_cast<size_t>(t->width) * t->height);
        const uint32_t bg = PixelOf(c.transparentBackColor);
        for (size_t i = 0; i < blended.size(); ++i) {
          const uint32_t p = t->pixels[i], a = p >> 24;
          uint32_t out = 0xff000000u;
          for (int s : {0, 8, 16}) {
            // Each channel is mixed by the pixel's alpha, and the 127 added below rounds to the
            // nearest value. Channel 200 at alpha 128 over background 100 gives 25600 + 12700 =
            // 38300, which becomes 150.
            const uint32_t v = ((p >> s) & 0xff) * a + ((bg >> s) & 0xff) * (255 - a);
            out |= ((v + 127) / 255) << s;
          }
          blended[i] = out;
        }
        window->picture.StretchBlit(reinterpret_cast<const uint8_t*>(blended.data()), t->width, t->height, false, dst,
                                    !c.thumbNoSmoothing);
      }
    }
  }
  // The offset from the window's corner to the cursor, kept for every later move. The +1 undoes
  // the enlarged cell rectangle, and the -4 sets the window 4 pixels right of and below the cell:
  // with cell.left 99 and x 130 the offset is 26, so the window starts at 104 while the cell
  // starts at 100.
  input.dragGrab = {x - (cell.left + 1) - 4, y - (cell.top + 1) - 4};
  const qxui::Point screen = ClientToScreen({x - input.dragGrab.x, y - input.dragGrab.y});
  qxui::Window* owner = TopWindow();
  // When the pop-up cannot be created, dragWindow_ stays empty; MoveDragWindow and
  // DestroyDragWindow then do nothing, and the drag goes on without a picture.
  if (!window->CreatePopup(owner, qxui::Rect{screen.x, screen.y, screen.x + w, screen.y + h},
                           qxui::kStyleNoActivate | qxui::kStyleTopMost | qxui::kStyleVisible))
    return;
  window->SetLayered(kDragKeyColour, kDragAlpha);
  dragWindow_ = std::move(window);
}

// Keeps the window's size and the grab offset that CreateDragWindow stored, so the picture stays
// at the same place relative to the cursor.
void CDreampaintboxView::MoveDragWindow(int x, int y) {
  if (!dragWindow_) return;
  const qxui::Rect r = dragWindow_->WindowRect();
  const qxui::Point screen = ClientToScreen({x - input.dragGrab.x, y - input.dragGrab.y});
  dragWindow_->Move(qxui::Rect{screen.x, screen.y, screen.x + r.Width(), screen.y + r.Height()});
}

void CDreampaintboxView::DestroyDragWindow() {
  if (!dragWindow_) return;
  dragWindow_->Destroy();
  dragWindow_.reset();
}

qxui::Window* CDreampaintboxView::DragWindow() const {
  return dragWindow_.get();
}

// ---------------------------------------------------------------- mouse

void CDreampaintboxView::ThumbButtonDown(int x, int y, uint32_t flags) {
  CDreampaintboxDoc* doc = Doc();
  const int32_t index = ThumbIndexAt({x, y});
  BandRect cell;
  // A press beside the cells starts nothing and leaves draggedIndex as it was.
  if (!doc || index < 0 || !ThumbCellClientRect(index, &cell)) return;
  bool hasThumbnail;
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    hasThumbnail = doc->Core().items[index].thumbnail != nullptr;
  }
  // Requested after the lock has been released, since the lock is needed only to look at the slot.
  if (!hasThumbnail) doc->Core().Thumbnails().RequestThumbnail(index);
  const int32_t level = ThumbnailLevel();
  // Ctrl and Shift change the selection only at level 0. Both return before draggedIndex is set,
  // so the release that follows neither opens nor moves the item.
  if (level == 0 && (flags & qxui::kMkControl)) {
    sets_.ToggleSelection(index);
    return;
  }
  if (level == 0 && (flags & qxui::kMkShift)) {
    sets_.SelectRange(index);
    return;
  }
  input.buttonDownPoint = {x, y};
  input.draggedIndex = index;
  // Above level 0 a press shows no drag window and starts no timer, but it is recorded, so
  // ThumbButtonUp can still open the item one level further down.
  if (level > 0) return;
  CreateDragWindow(index, x, y);
  SetTimer(kTimerThumbDragScroll, 100);
}

void CDreampaintboxView::ThumbMouseMove(int x, int y) {
  const int32_t index = ThumbIndexAt({x, y});
  BandRect cell;
  // A hit counts only when the cell is also on the page; otherwise there is no hover cell, which
  // is -1.
  const int32_t hover = index >= 0 && ThumbCellClientRect(index, &cell) ? index : -1;
  // Repainting and the status text wait for a change of cell, so moving the mouse within one cell
  // costs neither.
  if (hover != input.hoverCell) {
    input.hoverCell = hover;
    Invalidate();
    UpdateStatusText();
  }
  MoveDragWindow(x, y);
}

void CDreampaintboxView::ThumbButtonUp(int x, int y) {
  CDreampaintboxDoc* doc = Doc();
  // Without a recorded press there is nothing to finish, for example after a Ctrl or Shift click.
  if (!doc || input.draggedIndex < 0) return;
  const int32_t dragged = input.draggedIndex;
  // The timer and the drag window end before the question below can appear, so neither is left
  // running behind a modal box.
  KillTimer(kTimerThumbDragScroll);
  DestroyDragWindow();
  const int32_t index = ThumbIndexAt({x, y});
  BandRect cell;
  const bool onPage = index >= 0 && ThumbCellClientRect(index, &cell);
  ConfigBlock& c = doc->Core().Environment().Config();
  // The release point decides: off the grid closes the item, another item's cell moves it there,
  // and the same cell opens it, but only if the cursor is exactly where it was pressed. A small
  // drag that ends on its own cell changes nothing.
  if (!onPage) {
    // Off the grid: the item is closed, after the question when it holds
    // changes that were not saved.
    std::string name;
    bool modified;
    {
      qx::MutexLock lock(doc->Core().DocumentMutex());
      modified = dragged < doc->Core().itemCount && doc->Core().items[dragged].modified;
      if (modified) name = std::filesystem::path(doc->Core().items[dragged].path).filename().string();
    }
    // The name was copied under the lock, so the question can wait for the user without holding
    // the document mutex.
    const std::string question = name + kCloseModifiedQuestionTail;
    if (!modified || qxui::MessageBox(question, qxui::kMbYesNo | qxui::kMbIconWarning) == qxui::kIdYes) {
      doc->Core().List().RemoveItem(dragged);
      qx::MutexLock lock(doc->Core().DocumentMutex());
      // Removing the last item may leave currentItem past the end: with 5 items and current 4, it
      // becomes 3. An empty list gives 0.
      if (doc->Core().currentItem >= doc->Core().itemCount)
        doc->Core().currentItem = std::max(0, doc->Core().itemCount - 1);
    }
  } else if (index != dragged) {
    doc->Core().List().MoveItem(dragged, index);
    // The selection, cut and copy sets hold item indexes, which no longer fit once an item has
    // moved.
    sets_.ClearSelection();
    sets_.ClearCutAndCopySets();
  } else if (input.buttonDownPoint == ViewPoint{x, y}) {
    const int32_t level = ThumbnailLevel();
    if (level == 0) {
      // Bit 0 of viewMode is the thumbnail mode. Clearing it at level 0 leaves the thumbnails for
      // the picture itself; the test further down then skips rendering the page.
      c.viewMode &= ~1;
    } else {
      {
        qx::MutexLock lock(doc->Core().DocumentMutex());
        doc->Core().currentItem = index;
      }
      SetThumbnailLevel(level - 1);
    }
    doc->Core().GoToItem(index);
  }
  // Ends the press, so a second release without a new press returns at the top.
  input.draggedIndex = -1;
  if (c.viewMode & 1) doc->Core().Thumbnails().RenderThumbnailPage(1);
  doc->Core().RefreshViews(0);
}

// ---------------------------------------------------------------- keys

bool CDreampaintboxView::ThumbKeyDown(int vk, uint32_t flags) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return false;
  const bool shift = (flags & qxui::kMkShift) != 0;
  const ThumbPageLayout L = doc->Core().Thumbnails().ThumbnailLayout();
  const int32_t group = std::max(1, L.group);
  const int32_t first = L.first;
  const int32_t last =
      static_cast<int32_t>(std::min<int64_t>(doc->Core().itemCount, first + static_cast<int64_t>(L.cells) * group) - 1);
  // An empty list has last = -1, so the key is left unhandled.
  if (last < first) return false;
  int32_t hover = input.hoverCell;
  // When the hover cell is unset or on another page, the keys start from the first item of this
  // page.
  if (hover < first || hover > last) hover = first;
  auto settle = [this](int32_t cell) {
    input.hoverCell = cell;
    EnsureCellVisible(cell);
    Invalidate();
  };
  const int32_t level = ThumbnailLevel();
  switch (vk) {
    case qxui::kVkReturn:
      if (level == 0) {
        doc->Core().Environment().Config().viewMode &= ~1;
      } else {
        {
          qx::MutexLock lock(doc->Core().DocumentMutex());
          doc->Core().currentItem = hover;
        }
        SetThumbnailLevel(level - 1);
      }
      doc->Core().GoToItem(hover);
      return true;
    case qxui::kVkSpace:
      // The selection commands act on menuIndex, not on the hover cell, so both are set before the
      // command is routed.
      input.hoverCell = hover;
      input.menuIndex = hover;
      RouteCommand(shift ? cmd::kThumbSelectRange : cmd::kThumbSelect);
      return true;
    // One step is a whole group of items, stopped at the first; with Shift it goes straight to the
    // first.
    case qxui::kVkLeft: settle(shift ? first : std::max(first, hover - group)); return true;
    case qxui::kVkRight:
      // With Shift this is the first item of the last cell: first 0, last 42 and group 5 give 42 /
      // 5 * 5 = 40. Without it the step stops at the last item.
      settle(shift ? first + (last - first) / group * group : std::min(last, hover + group));
      return true;
    case qxui::kVkUp:
    case qxui::kVkDown: {
      if (shift) {
        SetThumbnailLevel(level + (vk == qxui::kVkUp ? 1 : -1));
        // The level is changed first, so settle works with the layout that is valid afterwards.
        doc->Core().GoToItem(hover);
        settle(hover);
        return true;
      }
      // A row is the number of columns times the group: 4 columns of 5 items make 20, so Down goes
      // from 7 to 27. With last 42 the next step, 47, is off the page and the hover cell stays at
      // 27.
      const int32_t row = group * std::max(1, L.columns);
      const int32_t next = vk == qxui::kVkUp ? hover - row : hover + row;
      if (next >= first && next <= last) hover = next;
      settle(hover);
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------- frames

void CDreampaintboxView::PaintThumbnailFrames(qxui::Canvas& canvas) {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  BandRect r;
  // Records the item whose frame is drawn in this paint.
  input.currentCell = doc->Core().currentItem;
  if (ThumbCellClientRect(input.currentCell, &r)) {
    // A dotted line of the current colour on the background colour.
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    canvas.FrameRect(r.left, r.top, w, h, c.thumbBackColor);
    // Every second pixel is set over the solid frame, so the dots keep their contrast whatever the
    // page shows there.
    for (int32_t x = r.left; x < r.right; x += 2) {
      canvas.FillRect(x, r.top, 1, 1, c.thumbCurrentColor);
      canvas.FillRect(x, r.bottom - 1, 1, 1, c.thumbCurrentColor);
    }
    for (int32_t y = r.top; y < r.bottom; y += 2) {
      canvas.FillRect(r.left, y, 1, 1, c.thumbCurrentColor);
      canvas.FillRect(r.right - 1, y, 1, 1, c.thumbCurrentColor);
    }
  }
  if (input.hoverCell < 0 || !ThumbCellClientRect(input.hoverCell, &r)) return;
  // The hover cell's picture, tinted towards the cursor colour.
  const int32_t w = r.right - r.left - 2, h = r.bottom - r.top - 2;
  if (w > 0 && h > 0) {
    std::vector<uint32_t> block(static_cast<size_t>(w) * h);
    // The page pixel under the cell's top left corner; ThumbCellClientRect has just refreshed
    // geometry_, so both use the same scroll position.
    const ViewPoint origin = qx::picture::ClientToPicture(geometry_, {r.left + 1, r.top + 1});
    {
      // The view mutex is taken before the document mutex. Code that takes both must keep this
      // order, or two threads can block each other.
      qx::MutexLock lock(viewMutex_);
      qx::MutexLock docLock(doc->Core().DocumentMutex());
      const uint32_t* page = doc->Core().edit.bytes ? doc->Core().edit.pixels() : nullptr;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const int32_t px = origin.x + x, py = origin.y + y;
          // Where the cell reaches past the page, or there is no page buffer, the background
          // colour is tinted instead, so nothing is read outside the buffer.
          const uint32_t p = page && px >= 0 && py >= 0 && px < doc->Core().edit.width && py < doc->Core().edit.height
                                 ? page[static_cast<size_t>(py) * doc->Core().edit.width + px]
                                 : PixelOf(c.thumbBackColor);
          block[static_cast<size_t>(y) * w + x] = TintHoverPixel(p, c.transparentBackColor, c.thumbCursorColor);
        }
      }
    }
    canvas.Blit(reinterpret_cast<const uint8_t*>(block.data()), w, h, false, r.left + 1, r.top + 1);
  }
  // One pixel outside the dotted frame, so both show when the hover cell is also the current one:
  // a cell from 100 to 200 has its dotted frame from 99 and this one from 98.
  canvas.FrameRect(r.left - 1, r.top - 1, r.right - r.left + 2, r.bottom - r.top + 2, c.thumbCursorColor);
}

// ---------------------------------------------------------------- menu 173

void CDreampaintboxView::RegisterThumbnailCommands() {
  // menuIndex is the item the command is meant for; a negative value means there is none, and
  // nothing is toggled.
  OnCommand(cmd::kThumbSelect, [this] {
    if (input.menuIndex >= 0) sets_.ToggleSelection(input.menuIndex);
  });
  OnCommand(cmd::kThumbSelectRange, [this] {
    if (input.menuIndex >= 0) sets_.SelectRange(input.menuIndex);
  });
  OnCommand(cmd::kThumbCut, [this] { sets_.CopySelectionToCutSet(); });
  OnCommand(cmd::kThumbPaste, [this] { PasteItems(); });
  OnCommand(cmd::kThumbClose, [this] { CloseSelectedItems(); });
  OnCommand(cmd::kThumbDeleteFiles, [this] { DeleteSelectedFiles(); });
}

// Cut items move before the item the menu was opened on (or to the end);
// copied items come back as temporary copies there.
void CDreampaintboxView::PasteItems() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const std::vector<int32_t> copied = CopySet();
  std::vector<int32_t> cut = CutSet();
  const int32_t at = input.menuIndex;
  // The thumbnail thread is stopped before the items change places.
  StopThumbnailThread();
  // Copied items take precedence; the cut set is used only when nothing was copied.
  if (copied.empty()) {
    // The binary search below needs sorted indexes, and sorting also keeps the cut items in their
    // list order.
    std::sort(cut.begin(), cut.end());
    std::vector<int32_t> order;  // old indexes in their new order
    {
      qx::MutexLock lock(doc->Core().DocumentMutex());
      const int32_t n = doc->Core().itemCount;
      auto isCut = [&cut](int32_t i) { return std::binary_search(cut.begin(), cut.end(), i); };
      for (int32_t i = 0; i < n; ++i) {
        // Builds the wanted order. With items 0 to 4, cut items 1 and 4 and target 3 it is 0, 2,
        // 1, 4, 3.
        if (i == at && !isCut(i)) order.insert(order.end(), cut.begin(), cut.end());
        if (!isCut(i)) order.push_back(i);
      }
      // With no valid target, or a target that is itself cut, the loop above has not placed the
      // cut items, so they go to the end.
      if (at < 0 || at >= n || isCut(at)) order.insert(order.end(), cut.begin(), cut.end());
      // Position p takes the item that belongs there; now[q] is the old
      // index of the item at q.
      std::vector<int32_t> now(order.size());
      for (size_t i = 0; i < now.size(); ++i) now[i] = static_cast<int32_t>(i);
      for (int32_t p = 0; p < static_cast<int32_t>(order.size()); ++p) {
        // Positions before p are already settled, so the search starts at p. For the order 0, 2,
        // 1, 4, 3 only two moves are needed: from 2 to 1 and from 4 to 3.
        const int32_t from = static_cast<int32_t>(std::find(now.begin() + p, now.end(), order[p]) - now.begin());
        if (from != p) {
          doc->Core().List().MoveItem(from, p);
          // Repeats the move in the index table, so that later searches match the list as it now
          // stands.
          std::rotate(now.begin() + p, now.begin() + from, now.begin() + from + 1);
        }
      }
    }
  } else {
    auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
    int32_t position = at;
    for (const int32_t source : copied) {
      std::string path;
      {
        qx::MutexLock lock(doc->Core().DocumentMutex());
        if (source < 0 || source >= doc->Core().itemCount) continue;
        path = doc->Core().items[source].path;
      }
      if (!app) break;
      std::string ext = std::filesystem::path(path).extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
      // The copy keeps the file's extension in lower case, so IMG.PNG gets .png; a name without
      // one ends in a bare dot.
      const std::string copy = app->NewTempFilePath() + (ext.empty() ? std::string(".") : ext);
      if (!qx::CopyFile(path, copy, true)) {
        qxui::MessageBox(std::filesystem::path(path).filename().string() + kCopyFailedTail,
                         qxui::kMbOk | qxui::kMbIconError);
        continue;
      }
      const int32_t before = doc->Core().itemCount;
      doc->Core().List().AppendTempFile(copy);
      // The count is the only sign used here of whether the file was taken into the list; if it
      // has not grown, there is no new item to place.
      if (doc->Core().itemCount == before) continue;
      if (position >= 0 && position < doc->Core().itemCount - 1) {
        doc->Core().List().MoveItem(doc->Core().itemCount - 1, position);
        ++position;
      }
    }
  }
  sets_.ClearSelection();
  sets_.ClearCutAndCopySets();
  doc->Core().ShowCurrentItem(0);
}

void CDreampaintboxView::CloseSelectedItems() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  std::vector<int32_t> chosen = Selection();
  bool modified = false;
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    for (const int32_t i : chosen)
      modified = modified || (i >= 0 && i < doc->Core().itemCount && doc->Core().items[i].modified);
  }
  // One question covers the whole selection; any answer but Yes leaves every item open.
  if (modified && qxui::MessageBox(kCloseAllModifiedQuestion, qxui::kMbYesNo | qxui::kMbIconWarning) != qxui::kIdYes)
    return;
  // Highest index first: removing item 5 leaves item 2 where it was, while the other way round the
  // later indexes would have shifted.
  std::sort(chosen.begin(), chosen.end(), std::greater<>());
  for (const int32_t i : chosen) doc->Core().List().RemoveItem(i);
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    // Brings currentItem back into the shortened list, or to 0 when it is empty.
    doc->Core().currentItem = std::clamp(doc->Core().currentItem, 0, std::max(0, doc->Core().itemCount - 1));
  }
  doc->Core().ShowCurrentItem(0);
}

void CDreampaintboxView::DeleteSelectedFiles() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  // The second button is the default, so pressing Enter without choosing does not delete.
  if (qxui::MessageBox(kDeleteQuestion, qxui::kMbYesNo | qxui::kMbIconWarning | qxui::kMbDefButton2) != qxui::kIdYes)
    return;
  StopThumbnailThread();
  std::vector<int32_t> chosen = Selection();
  // From the highest index down, so a removal does not shift the items still to be handled.
  std::sort(chosen.begin(), chosen.end(), std::greater<>());
  for (const int32_t i : chosen) {
    std::string path;
    bool zipped;
    {
      qx::MutexLock lock(doc->Core().DocumentMutex());
      if (i < 0 || i >= doc->Core().itemCount) continue;
      path = doc->Core().items[i].path;
      // A zipIndex of 0 or more marks an entry in a zip file, which has no file of its own to
      // unlink.
      zipped = doc->Core().items[i].zipIndex >= 0;
    }
    // A file that cannot be deleted (or taken out of its zip file) is
    // reported and keeps its item.
    const bool deleted =
        zipped ? doc->Core().Zips().DeleteZipItemFile(i) == 1 : ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // A file that no longer exists (ENOENT) counts as deleted, so its item goes as well.
    if (!deleted) {
      qxui::MessageBox(std::filesystem::path(path).filename().string() + kDeleteFailedTail,
                       qxui::kMbOk | qxui::kMbIconError);
      continue;
    }
    doc->Core().List().RemoveItem(i);
  }
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    doc->Core().currentItem = std::clamp(doc->Core().currentItem, 0, std::max(0, doc->Core().itemCount - 1));
  }
  doc->Core().ShowCurrentItem(0);
}

}  // namespace qx::picture
