/*
 * Scales item pages into a ring of cache slots and builds the thumbnail page in the document's
 * edit buffer. An item points straight at its slot, so a slot that is emptied or reused must first
 * be taken from the item that holds it. RenderThumbnailPage collects layout and captions under the
 * document's mutex, draws without it, stores the picture under it again and then starts the view's
 * thumbnail thread; RenderThumbnailCaptions later replaces just the caption areas. Outside the
 * thumbnail view, MakeNextThumbnail fills the current page's missing thumbnails one idle step at a
 * time.
 */
#include "picture/core/document_thumbnails.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "picture/core/app_ids.h"
#include "picture/core/document.h"
#include "picture/core/util/resize.h"
#include "picture/core/util/utility.h"

namespace qx::picture {

namespace {

inline constexpr uint32_t kWmPageMoveBar = kWmApp + 27;

bool Contains(const std::vector<int32_t>& set, int32_t index) {
  return std::find(set.begin(), set.end(), index) != set.end();
}

}  // namespace

// The slots are allocated at once but their pixel buffers come with first use. A used slot takes
// 256 x 256 x 4 bytes, 256 KiB, so all 1000 come to 250 MiB.
DocumentThumbnails::DocumentThumbnails(PictureDocument& doc)
    : thumbCache(std::make_unique<ThumbSlot[]>(kThumbCacheSlots)), doc_(doc) {}

DocumentThumbnails::~DocumentThumbnails() = default;

// After this MakeThumbnail returns 0, and DropThumbnail does no more than clear the item's
// pointer.
void DocumentThumbnails::FreeCache() {
  thumbCache.reset();
}

void DocumentThumbnails::DropThumbnail(int32_t index) {
  qx::MutexLock lock(doc_.DocumentMutex());
  if (!doc_.ValidIndex(index)) return;
  FileListItem& item = doc_.items[index];
  if (!item.thumbnail) return;
  if (thumbCache) {
    for (int32_t s = 0; s < kThumbCacheSlots; ++s) {
      // The slot is found by its address, as the item stores no slot number.
      if (&thumbCache[s] != item.thumbnail) continue;
      // Assigning an empty slot also frees its pixel buffer. The ring position does not move, so
      // the gap is filled when its turn comes round.
      thumbCache[s] = ThumbSlot{};
      break;
    }
  }
  item.thumbnail = nullptr;
}

namespace {

// The captions of a page: file names (level 0) or the groups' first
// indexes, coloured by the selection and cut sets (an index page by each
// group's first item).
std::vector<ThumbCaption> PageCaptions(const ThumbPageLayout& L, const FileListItem* items, int32_t count,
                                       const ConfigBlock& c, const std::vector<int32_t>& selection,
                                       const std::vector<int32_t>& cut) {
  std::vector<ThumbCaption> out;
  for (int32_t k = 0; k < L.cells; ++k) {
    // Worked out in 64 bits, since a cell number times a large group could overflow 32. With first
    // 0 and groups of 100, cell 3 stands for item 300.
    const int64_t first = static_cast<int64_t>(L.first) + static_cast<int64_t>(k) * L.group;
    // The last page may have fewer items than cells, so the result can be shorter than L.cells.
    if (first >= count) break;
    const int32_t index = static_cast<int32_t>(first);
    ThumbCaption caption;
    caption.text = L.group == 1 ? ThumbCaptionText(items[index].path, items[index].modified, items[index].temporary)
                                : IndexCaptionText(index);
    // An item in both sets gets the selection's colour, because that set is tested first.
    caption.color = Contains(selection, index) ? c.thumbSelectedTextColor
                    : Contains(cut, index)     ? c.thumbCutTextColor
                                               : c.thumbTextColor;
    out.push_back(std::move(caption));
  }
  return out;
}

}  // namespace

// Returns 1 when a new page is in the edit buffer and the thumbnail thread has been started for
// it; 0 when the grid was left as it was or the page could not be drawn.
int32_t DocumentThumbnails::RenderThumbnailPage(int32_t force) {
  const ConfigBlock& c = doc_.Environment().Config();
  const double scale = doc_.ViewFrame().View().DisplayScale();
  const int32_t level = std::max(0, doc_.ViewFrame().Frame().ThumbnailLevel());
  const int32_t clientWidth = doc_.ViewFrame().View().ClientWidth();
  const std::vector<int32_t> selection = doc_.ViewFrame().View().Selection(), cut = doc_.ViewFrame().View().CutSet();
  ThumbPageLayout L;
  std::vector<ThumbCaption> captions;
  {
    qx::MutexLock lock(doc_.DocumentMutex());
    L = LayoutThumbPage(ThumbPageSettingsOf(c), scale, clientWidth, doc_.itemCount, thumbPage, level);
    // The clamped page is written back, so a thumbPage past the end, for instance after items were
    // closed, is put right here.
    thumbPage = L.page;
    // Without force 1, an equal number of columns and rows counts as unchanged, even if the page
    // number, captions or colours differ. A caller that changed one of those has to pass 1.
    if (force != 1 && L.columns == thumbColumns && L.rows == thumbRows) return 0;
    captions = PageCaptions(L, doc_.items.get(), doc_.itemCount, c, selection, cut);
  }
  // Stopped before the edit buffer is replaced and started again at the end for the new cells;
  // after a failed drawing it stays stopped.
  doc_.ViewFrame().View().StopThumbnailThread();
  PictureRecord page;
  // Drawing needs no lock: the captions are copies, and the layout holds all that was taken from
  // the list.
  const bool drawn = doc_.shell_->DrawThumbnailPage(L, captions, c.thumbBackColor, scale, &page);
  {
    qx::MutexLock lock(doc_.DocumentMutex());
    thumbColumns = L.columns;
    thumbRows = L.rows;
    // Emptied before the result is checked, so that a failed drawing does not leave the old page
    // behind under the new grid.
    doc_.edit = PictureRecord{};
    if (!drawn || !page.bytes) return 0;
    doc_.edit = std::move(page);
  }
  doc_.ViewFrame().View().StartThumbnailThread(L.first, L.cells);
  return 1;
}

// Draws a complete page into a scratch picture and copies just its caption rectangles over, so the
// thumbnails already in the edit buffer stay.
void DocumentThumbnails::RenderThumbnailCaptions() {
  const ConfigBlock& c = doc_.Environment().Config();
  const double scale = doc_.ViewFrame().View().DisplayScale();
  const int32_t level = std::max(0, doc_.ViewFrame().Frame().ThumbnailLevel());
  const int32_t clientWidth = doc_.ViewFrame().View().ClientWidth();
  const std::vector<int32_t> selection = doc_.ViewFrame().View().Selection(), cut = doc_.ViewFrame().View().CutSet();
  // Held to the end, drawing included, because the edit buffer is compared and written below.
  qx::MutexLock lock(doc_.DocumentMutex());
  if (doc_.itemCount == 0) return;
  // The page as it is shown (an index page keeps its group captions).
  const ThumbPageLayout L =
      LayoutThumbPage(ThumbPageSettingsOf(c), scale, clientWidth, doc_.itemCount, thumbPage, level);
  PictureRecord scratch;
  if (!doc_.shell_->DrawThumbnailPage(L, PageCaptions(L, doc_.items.get(), doc_.itemCount, c, selection, cut),
                                      c.thumbBackColor, scale, &scratch))
    return;
  // With other dimensions the caption rectangles would not match the picture in the edit buffer,
  // so it is left untouched.
  if (!doc_.edit.bytes || doc_.edit.width != scratch.width || doc_.edit.height != scratch.height) return;
  for (int32_t k = 0; k < L.cells; ++k) {
    const CellRect r = ThumbCaptionRect(L, k);
    // Cuts the caption to the picture: rows 190 to 210 in a picture 200 high copy rows 190 to 199.
    const int32_t top = std::max(r.top, 0), bottom = std::min(r.bottom, doc_.edit.height);
    const int32_t left = std::max(r.left, 0), right = std::min(r.right, doc_.edit.width);
    // The width test matters: a rectangle wholly outside gives right below left, and the negative
    // width would turn into a huge byte count.
    for (int32_t y = top; y < bottom && left < right; ++y)
      std::memcpy(doc_.edit.pixels() + static_cast<size_t>(y) * doc_.edit.width + left,
                  scratch.pixels() + static_cast<size_t>(y) * scratch.width + left,
                  static_cast<size_t>(right - left) * 4);
  }
}

void DocumentThumbnails::RedrawSelectionCaptions() {
  RenderThumbnailCaptions();
  doc_.RefreshViews(0);
}

int32_t DocumentThumbnails::ThumbnailHitTest(int32_t x, int32_t y) {
  const ConfigBlock& c = doc_.Environment().Config();
  const double scale = doc_.ViewFrame().View().DisplayScale();
  const int32_t level = std::max(0, doc_.ViewFrame().Frame().ThumbnailLevel());
  const int32_t clientWidth = doc_.ViewFrame().View().ClientWidth();
  qx::MutexLock lock(doc_.DocumentMutex());
  const ThumbPageLayout L =
      LayoutThumbPage(ThumbPageSettingsOf(c), scale, clientWidth, doc_.itemCount, thumbPage, level);
  // The layout is worked out anew, while the columns and rows are those recorded when the page was
  // last rendered.
  return ThumbHitTest(L, thumbColumns, thumbRows, doc_.itemCount, x, y);
}

ThumbPageLayout DocumentThumbnails::ThumbnailLayout() {
  const ConfigBlock& c = doc_.Environment().Config();
  const double scale = doc_.ViewFrame().View().DisplayScale();
  const int32_t level = std::max(0, doc_.ViewFrame().Frame().ThumbnailLevel());
  const int32_t clientWidth = doc_.ViewFrame().View().ClientWidth();
  qx::MutexLock lock(doc_.DocumentMutex());
  return LayoutThumbPage(ThumbPageSettingsOf(c), scale, clientWidth, doc_.itemCount, thumbPage, level);
}

// ---------------------------------------------------------------- thumbnails

void DocumentThumbnails::RequestThumbnail(int32_t index) {
  {
    // The lock ends before the status bar is touched; MakeThumbnail checks the index again, as the
    // list may have changed in between.
    qx::MutexLock lock(doc_.DocumentMutex());
    if (!doc_.ValidIndex(index) || doc_.items[index].thumbnail) return;
  }
  doc_.ViewFrame().Frame().StartStatusBlink();
  MakeThumbnail(index);
}

int32_t DocumentThumbnails::MakeThumbnail(int32_t index) {
  qx::MutexLock lock(doc_.DocumentMutex());
  if (!doc_.ValidIndex(index) || !thumbCache) return 0;
  const ConfigBlock& c = doc_.Environment().Config();
  const int32_t cacheMax = std::clamp(c.thumbCacheMax, 1, kThumbCacheSlots);
  // Brings the ring back to slot 0 when the setting was lowered: at position 300 with a new
  // maximum of 100, the next slot is 0.
  if (thumbCacheNext < 0 || thumbCacheNext >= cacheMax) thumbCacheNext = 0;
  ThumbSlot* slot = &thumbCache[thumbCacheNext];
  if (slot->pixels) {
    // The slot is reused: its item loses the thumbnail.
    for (int32_t i = 0; i < doc_.itemCount; ++i)
      if (doc_.items[i].thumbnail == slot) doc_.items[i].thumbnail = nullptr;
  } else {
    // The buffer has the full slot size whatever this picture needs, so later pictures can reuse
    // it. If memory runs out, the item still has its earlier thumbnail.
    slot->pixels.reset(new (std::nothrow) uint32_t[kThumbSlotSide * kThumbSlotSide]);
    if (!slot->pixels) return 0;
  }
  // Has to come before the item gets the new slot, or it would empty that one. If the item already
  // held this slot, the loop above cleared its pointer, so the buffer is not freed here. The mutex
  // is taken a second time by the same thread.
  DropThumbnail(index);
  slot->width = c.thumbWidth;
  slot->height = c.thumbHeight;
  FileListItem& item = doc_.items[index];
  item.thumbnail = slot;
  // The ring moves on even if the picture fails below, since the item keeps the slot as its empty
  // thumbnail.
  thumbCacheNext = thumbCacheNext + 1 >= cacheMax ? 0 : thumbCacheNext + 1;
  PictureRecord page;
  if (!doc_.PeekPagePixels(index, item.currentPage, &page) || page.width <= 0 || page.height <= 0) {
    // Nothing to show: the item keeps an empty thumbnail, so that the idle
    // maker does not try it again and again.
    slot->width = slot->height = 0;
    return 0;
  }
  int32_t w = 0, h = 0;
  ThumbnailSize(page.width, page.height, c.thumbAllowEnlarge, &w, &h);
  if (!ResizePixels(page.pixels(), page.width, page.height, slot->pixels.get(), w, h, c.thumbNoSmoothing)) {
    slot->width = slot->height = 0;
    return 0;
  }
  slot->width = w;
  slot->height = h;
  return 1;
}

void DocumentThumbnails::SetThumbnailSize(int32_t size) {
  ConfigBlock& c = doc_.Environment().Config();
  c.thumbWidth = size;
  c.thumbHeight = size;
  doc_.ShowCurrentItem(0);
}

void DocumentThumbnails::NotifyPageMoveBar(int32_t show, int32_t count, int32_t index) {
  // Nothing is posted until SetPageMoveUpdates(1), as the flag starts at 0.
  if (pageMoveUpdates != 1) return;
  // Hiding the bar is sent as count 0 and index 0, whatever the caller passed.
  doc_.ViewFrame().Frame().PostFrameMessage(kWmPageMoveBar, show == 1 ? count : 0, show == 1 ? index : 0);
}

void DocumentThumbnails::SetPageMoveUpdates(int32_t flag) {
  pageMoveUpdates = flag;
}

void DocumentThumbnails::MakeNextThumbnail() {
  const ConfigBlock& c = doc_.Environment().Config();
  if (c.thumbNoBackground || (c.viewMode & 1) || doc_.ViewFrame().View().SlideShowRunning()) return;
  int32_t next = -1;
  {
    qx::MutexLock lock(doc_.DocumentMutex());
    if (doc_.itemCount == 0) return;
    const int32_t perPage = std::max(c.thumbPerPage, 1);
    // Integer division rounds down to the page's first item: item 25 with 10 to a page gives items
    // 20 to 29, cut at the list's end.
    const int32_t first = doc_.currentItem / perPage * perPage;
    const int32_t end = std::min(doc_.itemCount, first + perPage);
    for (int32_t i = first; i < end && next < 0; ++i)
      if (!doc_.items[i].thumbnail) next = i;
  }
  // A complete page posts no message, so the idle work does not keep waking itself.
  if (next < 0) return;
  MakeThumbnail(next);
  doc_.ViewFrame().Frame().PostFrameMessage(kWmIdleKick, 0, 0);
}

}  // namespace qx::picture
