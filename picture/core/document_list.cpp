// The document's list of files (adding, removing) and
// what the view shows of it (the current page, a spread, the empty list's
// title); the thumbnail and index pages are document_thumbnails.cpp.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#include "picture/core/app_ids.h"
#include "picture/core/document.h"
#include "picture/core/list/page_layout.h"
#include "picture/core/list/shortcut.h"
#include "picture/core/util/resize.h"
#include "picture/core/util/utility.h"

namespace qx::picture {

namespace {

// A shortcut that can't be resolved (a result other than 0) keeps its own path, so the caller
// still has a name to list or probe.
std::string Resolved(const std::string& path) {
  if (!IsShortcutPath(path)) return path;
  std::string target = path, description;
  return ResolveShortcut(path, &target, &description) == 0 ? target : path;
}

bool CopyPixels(const uint32_t* pixels, int32_t width, int32_t height, PictureRecord* out) {
  // Widened to size_t before multiplying, because a large picture overflows 32 bits: 40000 by
  // 30000 pixels need 4,800,000,000 bytes.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // A picture without pixels still gets one byte, so a null pointer here means only that the
  // allocation failed.
  out->bytes.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
  if (!out->bytes) {
    *out = PictureRecord{};
    return false;
  }
  std::memcpy(out->bytes.get(), pixels, bytes);
  out->width = width;
  out->height = height;
  return true;
}

// A picture of one colour (COLORREF), opaque.
bool FillPicture(int32_t width, int32_t height, uint32_t color, PictureRecord* out) {
  *out = PictureRecord{};
  if (width <= 0 || height <= 0) return false;
  // COLORREF keeps red in the low byte and the pixel keeps blue there, so the two change places
  // and alpha is set to full: 0x00FF8040 becomes 0xFF4080FF.
  const uint32_t pixel = 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), pixel);
  return CopyPixels(pixels.data(), width, height, out);
}

}  // namespace

ThumbPageSettings ThumbPageSettingsOf(const ConfigBlock& c) {
  ThumbPageSettings s;
  // A setting of 0 or less counts as one thumbnail per page; the sizes and spaces below are copied
  // unchecked.
  s.perPage = std::max(c.thumbPerPage, 1);
  s.width = c.thumbWidth;
  s.height = c.thumbHeight;
  s.spaceX = c.thumbSpaceX;
  s.spaceY = c.thumbSpaceY;
  s.spaceXActive = c.thumbSpaceXActive;
  s.spaceYActive = c.thumbSpaceYActive;
  return s;
}

// ---------------------------------------------------------------- the list

void DocumentItemList::EnsureItemCapacity(int32_t n) {
  // Callers such as AppendItem already hold this mutex, so the nested lock relies on it being
  // recursive.
  qx::MutexLock lock(doc_.docMutex_);
  const int64_t wanted = static_cast<int64_t>(doc_.itemCount) + n;
  if (wanted <= doc_.itemCapacity) return;
  // Rounds up to the step above wanted, so an exact multiple gets a further step: with steps of
  // 1,000, 999 gives 1,000 and 1,000 gives 2,000.
  const int64_t capacity = wanted / kItemCapacityStep * kItemCapacityStep + kItemCapacityStep;
  auto grown = std::make_unique<FileListItem[]>(static_cast<size_t>(capacity));
  for (int32_t i = 0; i < doc_.itemCount; ++i) grown[i] = std::move(doc_.items[i]);
  // The old array is freed here, so a reference or pointer to an item taken before a call that
  // grows the list is no longer valid; callers grow first and take the reference afterwards.
  doc_.items = std::move(grown);
  doc_.itemCapacity = static_cast<int32_t>(capacity);
}

// Must run while itemCount still counts the removed item, whose emptied record is by then the last
// one; RemoveItem lowers the count afterwards.
void DocumentItemList::ShrinkItemArray() {
  qx::MutexLock lock(doc_.docMutex_);
  if (doc_.itemCount <= 0) return;
  if (doc_.itemCount == 1) {
    doc_.items.reset();
    doc_.itemCapacity = 0;
    return;
  }
  const int32_t left = doc_.itemCount - 1;
  // Nothing to gain while the survivors reach into the last step. With a capacity of 2,000 and
  // 1,000 items, 999 are left, which is not above 1,000, so the array shrinks to 1,000.
  if (left > doc_.itemCapacity - kItemCapacityStep) return;
  const int32_t capacity = left / kItemCapacityStep * kItemCapacityStep + kItemCapacityStep;
  auto shrunk = std::make_unique<FileListItem[]>(static_cast<size_t>(capacity));
  for (int32_t i = 0; i < left; ++i) shrunk[i] = std::move(doc_.items[i]);
  doc_.items = std::move(shrunk);
  doc_.itemCapacity = capacity;
}

void DocumentItemList::MoveItem(int32_t from, int32_t to) {
  qx::MutexLock lock(doc_.docMutex_);
  if (!doc_.ValidIndex(from) || to < 0 || to >= doc_.itemCount || from == to) return;
  FileListItem* base = doc_.items.get();
  // Rotating only the span between the two positions keeps the others in order: moving 1 to 3 in A
  // B C D E gives A C D B E. currentItem is left alone, so it may point at a different picture
  // afterwards.
  if (from < to)
    std::rotate(base + from, base + from + 1, base + to + 1);
  else
    std::rotate(base + to, base + from, base + from + 1);
}

int32_t DocumentItemList::AppendItem(const std::string& path, int32_t temporary, int32_t zipIndex) {
  qx::MutexLock lock(doc_.docMutex_);
  EnsureItemCapacity(1);
  FileListItem& item = doc_.items[doc_.itemCount];
  // The slot may lie in room used before, so it is reset before its fields are set.
  item = FileListItem{};
  item.path = path;
  item.zipContext = doc_.zips_.zipContext;
  item.temporary = temporary;
  // A zip number counts only together with a zip context; without one the item is marked as
  // outside any zip folder, and removal then leaves those folders alone.
  item.zipIndex = doc_.zips_.zipContext.empty() ? -1 : zipIndex;
  return doc_.itemCount++;
}

void DocumentItemList::CloseAllItems() {
  // The view is stopped and reset before the mutex is taken, since its render thread may be
  // waiting for that mutex and could then never finish.
  doc_.viewFrame_->View().StopThumbnailThread();
  doc_.viewFrame_->View().ResetListState();
  qx::MutexLock lock(doc_.docMutex_);
  std::vector<int32_t> zipFolders;
  for (int32_t i = 0; i < doc_.itemCount; ++i) {
    FileListItem& item = doc_.items[i];
    // Items from one zip share a working folder, so each number is gathered once and the folder is
    // deleted once, after the items' own files.
    if (item.zipIndex >= 0 && std::find(zipFolders.begin(), zipFolders.end(), item.zipIndex) == zipFolders.end())
      zipFolders.push_back(item.zipIndex);
    // The spill, container and temporary files are known only through the item's fields, so they
    // must be deleted before the array is freed below.
    if (item.spillNumber >= 0) doc_.undo_->RawStore().DeleteRawFile(doc_.env_->SpillFile(item.spillNumber));
    if (!item.containerFile.empty()) ::unlink(item.containerFile.c_str());
    if (item.temporary) ::unlink(item.path.c_str());
    item.picture.reset();
    item.loaded = 0;
    doc_.thumbs_.DropThumbnail(i);
    ClearUndoHistory(&item, doc_.undo_->RawStore(), *doc_.env_);
  }
  // The zip folders' working folders go with their doc_.items.
  for (const int32_t n : zipFolders) DeleteZipWorkFolder(doc_.zips_.ZipFolder(n));
  doc_.items.reset();
  doc_.itemCapacity = 0;
  doc_.itemCount = 0;
  doc_.currentItem = 0;
  doc_.spare_ = PictureRecord{};
}

// ---------------------------------------------------------------- adding

int32_t DocumentItemList::InsertionPoint() const {
  qx::MutexLock lock(doc_.docMutex_);
  if (doc_.itemCount == 0) return 0;
  // With five items and the third current (index 2), new items go to 3, or to 5 when appending.
  return doc_.env_->Config().appendOpened ? doc_.itemCount : doc_.currentItem + 1;
}

// Call it once for a whole batch, after asking InsertionPoint: the gap depends on currentItem and
// the end moves with itemCount, so both answers change as items are added.
int32_t DocumentItemList::OpenItemGap(int32_t n, int32_t append) {
  qx::MutexLock lock(doc_.docMutex_);
  if (n <= 0) return doc_.itemCount;
  EnsureItemCapacity(n);
  const int32_t old = doc_.itemCount;
  if (!append && old > 0) {
    // Runs from the back so that no record is overwritten before it has moved. With five items,
    // currentItem 2 and n = 2, item 4 goes to 6 and 3 to 5, then positions 3 and 4 are emptied.
    for (int32_t i = old - 1; i > doc_.currentItem; --i) doc_.items[i + n] = std::move(doc_.items[i]);
    for (int32_t i = doc_.currentItem + 1; i <= doc_.currentItem + n; ++i) doc_.items[i] = FileListItem{};
  }
  doc_.itemCount = old + n;
  return doc_.itemCount;
}

int32_t DocumentItemList::SetItemFromPath(const std::string& path, int32_t position) {
  const std::string resolved = Resolved(path);
  qx::MutexLock lock(doc_.docMutex_);
  // The position must already be counted, so OpenItemGap comes first; otherwise nothing is stored
  // and the count returns unchanged.
  if (!doc_.ValidIndex(position)) return doc_.itemCount;
  FileListItem& item = doc_.items[position];
  item = FileListItem{};
  item.path = resolved;
  item.zipContext = doc_.zips_.zipContext;
  item.zipIndex = doc_.zips_.zipContext.empty() ? -1 : doc_.zips_.zipNumber;
  // Each call moves the current item, so a caller filling a run of positions in order ends with
  // the last of them current.
  doc_.currentItem = position;
  return doc_.itemCount;
}

int32_t DocumentItemList::AddFile(const std::string& path, int32_t temporary) {
  const std::string resolved = Resolved(path);
  const int32_t append = doc_.env_->Config().appendOpened ? 1 : 0;
  int32_t p;
  {
    qx::MutexLock lock(doc_.docMutex_);
    // Asked before the gap is opened: when appending to five items this is 5, but after the count
    // has grown it would be 6.
    p = InsertionPoint();
    OpenItemGap(1, append);
    FileListItem& item = doc_.items[p];
    item = FileListItem{};
    item.path = resolved;
    item.zipContext = doc_.zips_.zipContext;
    item.zipIndex = doc_.zips_.zipContext.empty() ? -1 : doc_.zips_.zipNumber;
    item.temporary = temporary;
  }
  // The probe and a removal run outside the lock: RemoveItem stops the
  // view's render thread, which may be waiting for it.
  if (doc_.Files().IsLoadableFile(resolved) != 1) {
    // Removal deletes more than the record: a refused file added as temporary is also unlinked
    // from disk.
    RemoveItem(p);
  } else if (!append) {
    // Only an inserted file becomes current; an appended one leaves the current item where it was.
    qx::MutexLock lock(doc_.docMutex_);
    doc_.currentItem = p;
  }
  qx::MutexLock lock(doc_.docMutex_);
  return doc_.itemCount;
}

int32_t DocumentItemList::AppendTempFile(const std::string& path) {
  const std::string resolved = Resolved(path);
  int32_t p;
  {
    qx::MutexLock lock(doc_.docMutex_);
    OpenItemGap(1, 1);
    // The gap was opened at the end, so the last counted position is the new one and currentItem
    // needs no change.
    p = doc_.itemCount - 1;
    FileListItem& item = doc_.items[p];
    item = FileListItem{};
    item.path = resolved;
    item.zipContext = doc_.zips_.zipContext;
    item.temporary = 1;
  }
  if (doc_.Files().IsLoadableFile(resolved) != 1) RemoveItem(p);
  qx::MutexLock lock(doc_.docMutex_);
  return doc_.itemCount;
}

// Unlike AddFile, this neither probes the file nor resolves a shortcut, so the item stays in the
// list even if it later can't be read.
int32_t DocumentItemList::InsertTempFile(const std::string& path) {
  qx::MutexLock lock(doc_.docMutex_);
  const int32_t p = InsertionPoint();
  OpenItemGap(1, doc_.env_->Config().appendOpened ? 1 : 0);
  FileListItem& item = doc_.items[p];
  item = FileListItem{};
  item.path = path;
  item.zipContext = doc_.zips_.zipContext;
  item.temporary = 1;
  doc_.currentItem = p;
  return doc_.itemCount;
}

// ---------------------------------------------------------------- removing

void DocumentItemList::RemoveItem(int32_t index) {
  doc_.viewFrame_->View().StopThumbnailThread();
  {
    qx::MutexLock lock(doc_.docMutex_);
    // An invalid index must not reach the view's selection sets. The mutex is released before
    // RemoveFromSets because the view takes its own lock first and the document's second, and the
    // index is checked again afterwards.
    if (!doc_.ValidIndex(index)) return;
  }
  doc_.viewFrame_->View().RemoveFromSets(index);
  qx::MutexLock lock(doc_.docMutex_);
  if (!doc_.ValidIndex(index)) return;
  FileListItem& item = doc_.items[index];
  if (item.spillNumber >= 0) doc_.Undo().RawStore().DeleteRawFile(doc_.env_->SpillFile(item.spillNumber));
  if (!item.containerFile.empty()) ::unlink(item.containerFile.c_str());
  if (item.zipIndex >= 0) {
    // The item's own file (it may lie in a sub-folder of the working
    // folder; never a file elsewhere), then the folder when no other item
    // lives in it.
    const std::string folder = doc_.zips_.ZipFolder(item.zipIndex) + "/";
    // The slash closing folder keeps a neighbour with a longer name from matching: "/w/7/" is no
    // prefix of "/w/70/a.png". A path that climbs out through "/../" is not unlinked here either.
    if (item.path.compare(0, folder.size(), folder) == 0 && item.path.find("/../") == std::string::npos)
      ::unlink(item.path.c_str());
    bool shared = false;
    for (int32_t i = 0; i < doc_.itemCount && !shared; ++i)
      shared = i != index && doc_.items[i].zipIndex == item.zipIndex;
    if (!shared) DeleteZipWorkFolder(doc_.zips_.ZipFolder(item.zipIndex));
  }
  if (item.temporary) ::unlink(item.path.c_str());
  item.picture.reset();
  item.loaded = 0;
  doc_.thumbs_.DropThumbnail(index);
  ClearUndoHistory(&item, doc_.Undo().RawStore(), *doc_.env_);
  // Closes the gap by moving later items down one: removing 1 of 0, 1, 2 puts item 2 at 1 and
  // empties slot 2. The reference item must not be used for the removed picture after this.
  for (int32_t i = index; i + 1 < doc_.itemCount; ++i) doc_.items[i] = std::move(doc_.items[i + 1]);
  doc_.items[doc_.itemCount - 1] = FileListItem{};
  // Comes before the decrement because ShrinkItemArray subtracts the removed item itself; the
  // other order would leave out the last survivor when the array is reallocated.
  ShrinkItemArray();
  --doc_.itemCount;
}

// ---------------------------------------------------------------- temporary names

std::string PictureDocument::NewTempFilePath() {
  std::string spill = env_->SpillFile(env_->NewTempNumber());
  const size_t dot = spill.rfind(".tmp");
  // Only a ".tmp" at the very end is cut, so "a.tmp" gives "a" and a caller can add its own
  // extension, as the GIF change does with ".gif".
  if (dot != std::string::npos && dot + 4 == spill.size()) spill.resize(dot);
  return spill;
}

// ---------------------------------------------------------------- what the view shows

void PictureDocument::GoToItem(int32_t index) {
  {
    qx::MutexLock lock(docMutex_);
    if (itemCount == 0 || !ValidIndex(index)) return;
    currentItem = index;
  }
  // The mutex is already released here, since the input and view calls that follow may take the
  // view's lock.
  viewFrame_->Input().ClearRegionAndPaste();
  ShowCurrentItem(1);
}

void PictureDocument::ShowCurrentItem(int32_t fit) {
  if (viewFrame_->View().SlideShowRunning()) return;
  viewFrame_->View().StopThumbnailThread();
  const ConfigBlock& c = env_->Config();
  int32_t count, current, currentPage = 0;
  {
    qx::MutexLock lock(docMutex_);
    // The old picture goes at once, so if drawing fails below, the edit buffer is empty rather
    // than showing the previous item.
    edit = PictureRecord{};
    count = itemCount;
    current = currentItem;
    if (ValidIndex(current)) currentPage = items[current].currentPage;
  }
  // The view is asked outside the document's lock (its render thread takes
  // the view's lock, then the document's).
  if (c.viewMode & 1) {
    thumbs_.RenderThumbnailPage(1);
    viewFrame_->Frame().ShowThumbnailBar(true);
    viewFrame_->Frame().SetMaximumLevel(ThumbnailLevelCount(count, c.thumbPerPage));
  } else {
    if (count == 0) {
      RenderEmptyListPicture();
    } else if (c.viewMode & 2) {
      RenderSpread();
    } else {
      PictureRecord page;
      {
        // The page is the item's own once it is read (an icon read for the
        // first time opens on its largest entry).
        qx::MutexLock lock(docMutex_);
        LoadItem(current);
        if (ValidIndex(current)) currentPage = items[current].currentPage;
      }
      // The pixels go into a local record first, and the mutex is taken again only to move them
      // into edit.
      GetPagePixels(current, currentPage, &page);
      qx::MutexLock lock(docMutex_);
      edit = std::move(page);
    }
    viewFrame_->Frame().ShowThumbnailBar(false);
  }
  int32_t pages = 0, page = 0, loadError = 0;
  bool playButton = false;
  {
    qx::MutexLock lock(docMutex_);
    // Read again because loading above may have set the item's page count, current page or error.
    count = itemCount;
    if (ValidIndex(currentItem)) {
      const FileListItem& item = items[currentItem];
      pages = item.pageCount;
      page = item.currentPage;
      loadError = item.loadError;
      // GIF and animated cursors play; icons only page.
      playButton = item.formatGuid == kImageFormatGIF || item.formatGuid == kImageFormatUndefined;
    }
  }
  RefreshViews(fit);
  // Paging applies to the single-page view alone, and a picture of one page needs no bar.
  if (c.viewMode != 0 || count == 0 || pages <= 1) {
    viewFrame_->Frame().ShowPageBar(false, false);
  } else {
    viewFrame_->Frame().ShowPageBar(true, playButton);
    viewFrame_->Frame().UpdatePageBar(pages, page, 0);
  }
  viewFrame_->Frame().SetStatusIcon(SelectionIcon());
  if (viewFrame_->Input().DrawPaletteOpen()) {
    const bool hide = count == 0 || loadError || viewFrame_->View().SlideShowRunning() || c.viewMode != 0;
    viewFrame_->Input().ShowDrawPalette(!hide);
    if (tools.showDrawPalette) tools.showDrawPalette(!hide);
  }
}

void PictureDocument::RenderSpread() {
  // Held for the whole composition, so the pair, both pictures and the edit buffer belong to the
  // same state of the list.
  qx::MutexLock lock(docMutex_);
  const ConfigBlock& c = env_->Config();
  int32_t leftIndex = -1, rightIndex = -1;
  SpreadPair(currentItem, itemCount, c.spreadCompareNext, c.spreadRightFirst, &leftIndex, &rightIndex);
  PictureRecord left, right;
  // A side with index -1 has no picture, and its record stays empty.
  if (leftIndex >= 0) GetPagePixels(leftIndex, items[leftIndex].currentPage, &left);
  if (rightIndex >= 0) GetPagePixels(rightIndex, items[rightIndex].currentPage, &right);
  SpreadOptions o;
  o.gap = c.spreadGap;
  o.marginX = c.spreadMarginX;
  o.marginY = c.spreadMarginY;
  o.equalAreas = c.spreadEqualAreas;
  o.centerX = c.spreadCenterX;
  o.centerY = c.spreadCenterY;
  o.leftBackColor = c.spreadLeftBackColor;
  o.rightBackColor = c.spreadRightBackColor;
  o.gapColor = c.fullScreen ? c.fullScreenBackColor : c.backColor;
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  // Cleared before composing, so a spread that can't be composed leaves no picture instead of an
  // old one.
  edit = PictureRecord{};
  if (ComposeSpread({left.pixels(), left.width, left.height}, {right.pixels(), right.width, right.height}, o, &pixels,
                    &w, &h))
    CopyPixels(pixels.data(), w, h, &edit);
}

void PictureDocument::RenderEmptyListPicture() {
  const ConfigBlock& c = env_->Config();
  qx::MutexLock lock(docMutex_);
  edit = PictureRecord{};
  PictureRecord picture;
  if (shell_->DrawEmptyList(env_->AppTitle(), c.fullScreen ? c.fullScreenBackColor : c.backColor, c.noSmoothing,
                            &picture))
    edit = std::move(picture);
}

// Draws only the background at the layout's size; captions and scale have no effect in this
// version of the page.
bool DocumentShell::DrawThumbnailPage(const ThumbPageLayout& layout, const std::vector<ThumbCaption>& captions,
                                      uint32_t backColor, double scale, PictureRecord* page) {
  (void)captions;
  (void)scale;
  return FillPicture(layout.pictureWidth, layout.pictureHeight, backColor, page);
}

bool DocumentShell::DrawEmptyList(const std::string& title, uint32_t backColor, int32_t nearest,
                                  PictureRecord* picture) {
  (void)title;
  (void)nearest;
  return FillPicture(kEmptyListWidth, kEmptyListHeight, backColor, picture);
}

int32_t PictureDocument::SelectionIcon() const {
  int32_t current, count;
  {
    qx::MutexLock lock(docMutex_);
    current = currentItem;
    count = itemCount;
  }
  // The current item being selected takes precedence over a selection elsewhere, and 0 means no
  // icon. The count is tested because currentItem is 0 for an empty list too.
  if (count > 0 && viewFrame_->View().IsSelected(current)) return kIconCurrentSelected;
  if (!viewFrame_->View().Selection().empty()) return kIconSelection;
  return 0;
}

}  // namespace qx::picture
