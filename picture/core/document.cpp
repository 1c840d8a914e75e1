/*
 * Runs the document's life cycle, builds its title and decides which item's pixels are in memory.
 * Loading an item first releases the others, which writes changed pixels to spill files, and then
 * reads the wanted one from its spill file or its source. Pages are handed out as copies; edited
 * pixels come back through the edit record, and committing them marks the item dirty so that its
 * next release spills it. The item table and the edit record are guarded by docMutex_, which
 * nested calls take again, so it has to be a recursive lock.
 */
#include "picture/core/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "picture/core/app_ids.h"
#include "picture/core/codec/picture_save.h"
#include "picture/core/util/utility.h"
#include "platform/file.h"

namespace qx::picture {

// Replaces the first "%s" by plain insertion, so percent signs in the path have no effect. A text
// without the mark comes back unchanged.
std::string FormatReport(const char* text, const std::string& path) {
  std::string out = text;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, path);
  return out;
}

namespace {

// Kinds whose pages come from a codec object instead of the plain pixels. A GIF of one page counts
// as a plain picture.
bool IsContainerKind(const FileListItem& item) {
  return item.formatGuid == kImageFormatIcon || item.formatGuid == kImageFormatUndefined ||
         (item.formatGuid == kImageFormatGIF && item.pageCount > 1);
}

}  // namespace

// The record gets its size only together with a buffer; on failure it is emptied, so a caller may
// go by bytes alone.
bool AllocatePicture(PictureRecord* out, int32_t width, int32_t height) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  out->bytes = NewPixelBuffer(bytes);
  if (!out->bytes) {
    *out = PictureRecord{};
    return false;
  }
  out->width = width;
  out->height = height;
  return true;
}

// ---------------------------------------------------------------- lifecycle

PictureDocument::PictureDocument(DocumentEnvironment* environment, DocumentHost* host, DocumentShell* shell)
    : env_(environment), host_(host), shell_(shell ? shell : &plainShell_) {
  Construct();
}

PictureDocument::PictureDocument(std::unique_ptr<DocumentEnvironment> environment, DocumentHost* host,
                                 DocumentShell* shell)
    : ownEnvironment_(std::move(environment)), host_(host), shell_(shell ? shell : &plainShell_) {
  env_ = ownEnvironment_.get();
  Construct();
}

// Both constructors call this last, once env_ is set, because the undo object is handed the
// document itself.
void PictureDocument::Construct() {
  undo_ = std::make_unique<DocumentUndo>(*this);
  readAhead_ = std::make_unique<ReadAhead>();
}

PictureDocument::~PictureDocument() {
  // The framework ends the view and the frame before the document.
  viewFrame_ = &nullViewFrame_;
  {
    qx::MutexLock lock(docMutex_);
    paste = PictureRecord{};
    edit = PictureRecord{};
    backup = PictureRecord{};
  }
  list_.CloseAllItems();
  thumbs_.FreeCache();
  // Every queued write and delete is carried out before the writer ends.
  undo_.reset();
  // Has to come before the reset, since PrefetchItem does nothing once readAhead_ is gone.
  PrefetchItem(-1);
  readAhead_.reset();
}

void PictureDocument::SetViewFrame(DocumentViewFrame* viewFrame) {
  viewFrame_ = viewFrame ? viewFrame : &nullViewFrame_;
}

bool PictureDocument::OnNewDocument() {
  return true;
}

bool PictureDocument::OnOpenDocument(const std::string& path) {
  // The framework's test: the path opens for reading. A folder does on
  // this platform, and the view takes it in as a folder; a pipe or a device
  // is not opened (its open could wait forever) and counts as unreadable.
  struct stat st;
  const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // The descriptor only proves that the path can be read and is closed at once. The view is given
  // the path and does the actual opening.
  const int fd = folder ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY) : qx::OpenRegularFile(path);
  if (fd < 0) {
    host_->ShowError(FormatReport(kOpenFailedText, path));
    return false;
  }
  ::close(fd);
  viewFrame_->View().SetPathToOpen(path);
  return true;
}

// ---------------------------------------------------------------- the title

int32_t PictureDocument::AskApplyToSelection() {
  // Copied out so that the lock is free again before the question is shown; otherwise other
  // threads would wait for the user's answer.
  int32_t current;
  {
    qx::MutexLock lock(docMutex_);
    current = currentItem;
  }
  const std::vector<int32_t> selection = viewFrame_->View().Selection();
  // The question is asked only if the selection holds an item besides the current one. An empty
  // selection, or the current item alone, gives 0.
  const bool other = std::any_of(selection.begin(), selection.end(), [&](int32_t i) { return i != current; });
  if (!other) return 0;
  return host_->AskYesNo(kApplyToSelectionText) ? 1 : 0;
}

// The thumbnail bit of viewMode wins over the spread bit. Without either, the title names one
// file, or is just the program's title when there is none.
std::string PictureDocument::MakeTitle() const {
  qx::MutexLock lock(docMutex_);
  const ConfigBlock& c = env_->Config();
  const std::string title = env_->AppTitle();
  const int32_t n = itemCount;
  char text[1024];
  if (c.viewMode & 1) {
    const int32_t level = std::max(0, viewFrame_->Frame().ThumbnailLevel());
    const int64_t perPage = std::max(1, c.thumbPerPage);
    int64_t group = 1;
    // group becomes the number of files one page covers at this level. With 20 per page and 1000
    // files, level 0 has group 20 and 50 pages; level 1 has group 400 and (1000 + 399) / 400 = 3
    // pages. The loop stops once group exceeds the file count, as there is one page from then on,
    // which also keeps the product from overflowing.
    for (int32_t k = 0; k <= level && group <= n; ++k) group *= perPage;
    const int64_t pages = std::max<int64_t>(1, (n + group - 1) / group);
    if (level > 0)
      std::snprintf(text, sizeof text, "サムネイル表示-階層%d (%d/%lld: %dファイル) - %s", level, thumbs_.thumbPage + 1,
                    static_cast<long long>(pages), n, title.c_str());
    else
      std::snprintf(text, sizeof text, "サムネイル表示 (%d/%lld: %dファイル) - %s", thumbs_.thumbPage + 1,
                    static_cast<long long>(pages), n, title.c_str());
    return text;
  }
  if (c.viewMode & 2) {
    int32_t spread = 0, spreads = 0;
    if (n > 0) {
      spread = currentItem / 2 + 1;
      // The total depends on where the pairs fall, taking the current item as the second of its
      // pair. Of four items with item 3 current the pairs are 0-1 and 2-3, giving 2; with item 2
      // current they are 0, 1-2 and 3, giving 3.
      spreads = currentItem % 2 == 0 ? (n + 2) / 2 : (n + 1) / 2;
    }
    std::snprintf(text, sizeof text, "見開き表示 (%d/%d) - %s", spread, spreads, title.c_str());
    return text;
  }
  if (n <= 0) return title;
  // index chooses the file that is named and shown the number printed beside it. A running slide
  // show supplies both, and they can differ.
  int32_t index = currentItem;
  int32_t shown = currentItem;
  int32_t showIndex = 0, slide = 0;
  if (viewFrame_->View().SlideShowShowing(&showIndex, &slide) && showIndex >= 0 && showIndex < n) {
    index = showIndex;
    shown = slide;
  }
  if (index < 0 || index >= n) return title;
  const FileListItem& item = items[index];
  // Without a slash the search gives npos, and adding 1 wraps to 0, so the whole path is the name.
  std::string name = item.path.substr(item.path.find_last_of('/') + 1);
  if (item.temporary) name = "#" + name;
  // Added after the '#', so a temporary item that was modified reads "*#name".
  if (item.modified) name = "*" + name;
  if (n == 1)
    std::snprintf(text, sizeof text, "%s - %s", name.c_str(), title.c_str());
  else
    std::snprintf(text, sizeof text, "%s (%d/%d) - %s", name.c_str(), shown + 1, n, title.c_str());
  return text;
}

void PictureDocument::UpdateTitle() {
  const std::string title = MakeTitle();
  shell_->TitleChanged(title);
  viewFrame_->Frame().SetCaption(title);
  // Copied under the lock and used after it. With no current item, or one whose page count is
  // still 0, the page bar is left as it is.
  int32_t pages = 0, page = 0;
  {
    qx::MutexLock lock(docMutex_);
    if (ValidIndex(currentItem)) {
      pages = items[currentItem].pageCount;
      page = items[currentItem].currentPage;
    }
  }
  if (pages > 0) viewFrame_->Frame().UpdatePageBar(pages, page, 0);
}

// ---------------------------------------------------------------- residency

int32_t PictureDocument::LoadItem(int32_t index) {
  qx::MutexLock lock(docMutex_);
  if (!ValidIndex(index)) return 0;
  if (items[index].loaded) return 1;
  // The others go first so that their memory is free before the new picture is read, and so that
  // the last plain buffer released can serve it through spare_. An item whose spill write fails
  // stays loaded.
  for (int32_t i = 0; i < itemCount; ++i)
    if (i != index) Release(items[i]);
  MakeResident(items[index]);
  // A buffer that was not reused must not stay allocated beside the loaded picture.
  spare_ = PictureRecord{};
  // 1 means the item is resident, not that its file could be read; loadError tells that.
  return 1;
}

void PictureDocument::UnloadItem(int32_t index) {
  qx::MutexLock lock(docMutex_);
  if (!ValidIndex(index)) return;
  Release(items[index]);
}

// Reads the source file as long as the item has no spill number, and the raw pixels of the spill
// file after that. The caller holds docMutex_.
void PictureDocument::MakeResident(FileListItem& item) {
  if (item.loaded) return;
  if (item.spillNumber < 0) {
    auto picture = std::make_unique<LoadedPicture>();
    const ConfigBlock& c = env_->Config();
    ::qx::picture::LoadItemImage(item.containerFile.empty() ? item.path : item.containerFile, c.noExifRotation,
                                 picture.get());
    // Read as this kind for the first time: the page it opens on.
    if (item.formatGuid != picture->formatGuid) item.currentPage = picture->openPage;
    item.formatGuid = picture->formatGuid;
    item.pageCount = picture->pageCount;
    item.loadError = picture->loadError;
    // The remembered page may lie past the end if the file now has fewer pages.
    if (item.currentPage >= item.pageCount) item.currentPage = 0;
    item.picture = std::move(picture);
    item.loaded = 1;
    return;
  }
  auto picture = std::make_unique<LoadedPicture>();
  const std::string spill = env_->SpillFile(item.spillNumber);
  // Only the pixel count has to match, not the shape: an 800 x 600 buffer serves a 600 x 800
  // picture, as both hold 480000 pixels. That is why the size is set anew after the move.
  if (spare_.bytes &&
      static_cast<int64_t>(spare_.width) * spare_.height == static_cast<int64_t>(item.spillWidth) * item.spillHeight) {
    picture->plain = std::move(spare_);
    picture->plain.width = item.spillWidth;
    picture->plain.height = item.spillHeight;
  }
  // An unsuitable buffer is let go before a new one is allocated, so the two never exist together.
  spare_ = PictureRecord{};
  const bool read =
      (picture->plain.bytes || AllocatePicture(&picture->plain, item.spillWidth, item.spillHeight)) &&
      undo_->RawStore().ReadRawFile(spill, picture->plain.bytes.get(),
                                    static_cast<size_t>(item.spillWidth) * static_cast<size_t>(item.spillHeight) * 4);
  if (read) {
    item.loadError = 0;
  } else {
    // The edited pixels cannot be had: the placeholder shows it, and the
    // spill number stays so that a later load tries the file again.
    picture->plain = MakePlaceholder();
    item.loadError = 1;
    Report(FormatReport(kSpillReadFailedText, spill));
  }
  picture->formatGuid = item.formatGuid;
  picture->pageCount = 1;
  picture->loadError = item.loadError;
  item.pageCount = 1;
  item.currentPage = 0;
  item.picture = std::move(picture);
  // The pixels match the spill file, so releasing the item writes nothing. This also keeps a
  // placeholder from being written over the edited pixels.
  item.dirty = 0;
  item.loaded = 1;
}

// Gives up the pixels only once a dirty picture is on disk. If that write fails the result is
// false, and the item stays loaded and dirty so that the edit is not lost.
bool PictureDocument::Release(FileListItem& item) {
  if (!item.loaded) return true;
  if (item.dirty && item.picture && item.picture->plain.bytes) {
    const PictureRecord& plain = item.picture->plain;
    // An item keeps its number once it has one and overwrites its own file. A new number is stored
    // in the item only after the write succeeded, since MakeResident takes any number of 0 or more
    // as a file to read.
    const int32_t number = item.spillNumber >= 0 ? item.spillNumber : env_->NewTempNumber();
    const std::string spill = env_->SpillFile(number);
    if (!undo_->RawStore().WriteRawFile(spill, plain.pixels(), plain.width, plain.height)) {
      undo_->ReportWriteFailure(spill);
      return false;
    }
    item.spillNumber = number;
    item.spillWidth = plain.width;
    item.spillHeight = plain.height;
    item.dirty = 0;
  }
  // Kept for the next load to reuse. When several items are released in a row, the last plain
  // buffer replaces the earlier ones.
  if (item.picture && item.picture->plain.bytes) spare_ = std::move(item.picture->plain);
  item.picture.reset();
  item.loaded = 0;
  return true;
}

// Copies one page of a loaded item into a fresh buffer, so the caller may change it freely. On
// failure *out is empty.
bool PictureDocument::PagePixels(FileListItem& item, int32_t page, PictureRecord* out) {
  *out = PictureRecord{};
  if (!item.picture || page < 0 || page >= item.pageCount) return false;
  LoadedPicture& p = *item.picture;
  const ConfigBlock& c = env_->Config();
  if (item.formatGuid == kImageFormatGIF && item.pageCount > 1 && p.gif) {
    CGifCodec& gif = *p.gif;
    if (page >= gif.frameCount || page >= static_cast<int32_t>(gif.frames.size()) || !gif.frames[page]) return false;
    // Without composing, the result has the frame's own size, which may differ from page to page;
    // composed pages all have the size of the GIF's screen.
    if (c.noGifScreenCompose) {
      const GifFrame& frame = *gif.frames[page];
      if (!AllocatePicture(out, frame.width, frame.height)) return false;
      if (gif.GetFramePixels(page, out->pixels())) return true;
    } else {
      if (!AllocatePicture(out, gif.screenWidth, gif.screenHeight)) return false;
      int32_t alpha = 0;
      if (gif.ComposeFrame(page, out->pixels(), &alpha)) return true;
    }
    *out = PictureRecord{};
    return false;
  }
  if (item.formatGuid == kImageFormatIcon && p.icon) {
    if (page >= static_cast<int32_t>(p.icon->images.size())) return false;
    const IconImage& image = p.icon->images[page];
    if (!AllocatePicture(out, image.width, image.height)) return false;
    if (p.icon->GetImagePixels(page, c.transparentBackColor, out->pixels())) return true;
    *out = PictureRecord{};
    return false;
  }
  if (item.formatGuid == kImageFormatUndefined && p.ani) {
    if (page >= p.ani->frameCount || page >= static_cast<int32_t>(p.ani->frameTable.size())) return false;
    const CIconFile* frame = p.ani->frameTable[page].get();
    if (!frame || frame->images.empty()) return false;
    const IconImage& image = frame->images.front();
    // The copy below takes its length from the pixel vector and the buffer its size from width and
    // height, so the two must agree.
    if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) return false;
    if (!AllocatePicture(out, image.width, image.height)) return false;
    std::memcpy(out->bytes.get(), image.pixels.data(), image.pixels.size() * 4);
    return true;
  }
  // Everything else is a plain picture, whose only page is 0.
  if (!p.plain.bytes || page != 0) return false;
  if (!AllocatePicture(out, p.plain.width, p.plain.height)) return false;
  std::memcpy(out->bytes.get(), p.plain.bytes.get(),
              static_cast<size_t>(p.plain.width) * static_cast<size_t>(p.plain.height) * 4);
  return true;
}

bool PictureDocument::GetPagePixels(int32_t index, int32_t page, PictureRecord* out) {
  qx::MutexLock lock(docMutex_);
  *out = PictureRecord{};
  if (!ValidIndex(index)) return false;
  // Releases every other item, unlike PeekPagePixels.
  LoadItem(index);
  return PagePixels(items[index], page, out);
}

// Gets a page without disturbing which items are loaded: an item that was not resident is read,
// copied from and dropped again.
bool PictureDocument::PeekPagePixels(int32_t index, int32_t page, PictureRecord* out) {
  qx::MutexLock lock(docMutex_);
  *out = PictureRecord{};
  if (!ValidIndex(index)) return false;
  FileListItem& item = items[index];
  if (item.loaded) return PagePixels(item, page, out);
  // MakeResident clears the mark when it reads a spill file, so it is put back at the end.
  const int32_t dirty = item.dirty;
  MakeResident(item);
  const bool ok = PagePixels(item, page, out);
  // Dropped directly instead of through Release, as pixels that were only looked at need no
  // spilling.
  item.picture.reset();
  item.loaded = 0;
  item.dirty = dirty;
  return ok;
}

void PictureDocument::CommitCurrentImage() {
  {
    qx::MutexLock lock(docMutex_);
    if (!ValidIndex(currentItem) || !edit.bytes) return;
    FileListItem& item = items[currentItem];
    // The old pixels are not read, since the edit replaces them entirely, but the other items are
    // released just as LoadItem would do.
    if (!item.loaded)
      for (int32_t i = 0; i < itemCount; ++i)
        if (i != currentItem) Release(items[i]);
    if (!item.picture) item.picture = std::make_unique<LoadedPicture>();
    LoadedPicture& p = *item.picture;
    if (IsContainerKind(item)) {
      // Only plain pictures are edited; a container given new pixels
      // becomes one.
      p.gif.reset();
      p.icon.reset();
      p.ani.reset();
      item.formatGuid = kImageFormatPNG;
      item.pageCount = 1;
      item.currentPage = 0;
    }
    const size_t bytes = static_cast<size_t>(edit.width) * static_cast<size_t>(edit.height) * 4;
    if (!p.plain.bytes || p.plain.width != edit.width || p.plain.height != edit.height) {
      p.plain.bytes = NewPixelBuffer(bytes);
      if (!p.plain.bytes) throw std::bad_alloc();
      p.plain.width = edit.width;
      p.plain.height = edit.height;
    }
    std::memcpy(p.plain.bytes.get(), edit.bytes.get(), bytes);
    p.formatGuid = item.formatGuid;
    p.pageCount = 1;
    // The cached thumbnail still shows the old pixels.
    thumbs_.DropThumbnail(currentItem);
    item.loaded = 1;
    item.modified = 1;
    // dirty makes the next Release write these pixels to a spill file; modified puts the '*' in
    // the title.
    item.dirty = 1;
  }
  RefreshViews(0);
}

void PictureDocument::SetCurrentPage(int32_t page) {
  int32_t pages = 0;
  {
    qx::MutexLock lock(docMutex_);
    if (!ValidIndex(currentItem)) return;
    FileListItem& item = items[currentItem];
    if (item.currentPage != page) thumbs_.DropThumbnail(currentItem);
    item.currentPage = page;
    PictureRecord pixels;
    GetPagePixels(currentItem, page, &pixels);
    // Replaces whatever was in edit, so changes not yet committed are gone. If the page cannot be
    // had, edit becomes empty.
    edit = std::move(pixels);
    // Read after GetPagePixels, because loading the item may have set its page count.
    pages = item.pageCount;
  }
  RefreshViews(0);
  viewFrame_->Frame().UpdatePageBar(pages, page, 0);
}

int32_t PictureDocument::CurrentPageCount() const {
  qx::MutexLock lock(docMutex_);
  return ValidIndex(currentItem) ? items[currentItem].pageCount : 0;
}

void PictureDocument::RefreshViews(int32_t fit) {
  // A worker (a batch over the selection) leaves the title and the views
  // alone: the batch's end shows the current item again on the interface
  // thread.
  if (!host_->IsUiThread()) return;
  UpdateTitle();
  const ConfigBlock& c = env_->Config();
  // The fitting update is made only when asked for, with automatic fitting on, and neither in full
  // screen nor in the thumbnail view. The ordinary update follows in either case.
  if (fit == 1 && c.autoFitWindow == 1 && !c.fullScreen && !(c.viewMode & 1)) viewFrame_->View().UpdateViews(true);
  viewFrame_->View().UpdateViews(false);
}

// ---------------------------------------------------------------- read-ahead

void PictureDocument::PrefetchItem(int32_t index) {
  // Does nothing after the destructor has ended the read-ahead.
  if (!readAhead_) return;
  qx::MutexLock lock(docMutex_);
  if (index < 0) {
    readAhead_->Request(std::string());
    return;
  }
  if (index >= itemCount) return;
  const FileListItem& item = items[index];
  // The same choice MakeResident makes, spill file first, then container, then path; otherwise the
  // file read ahead would not be the one opened next.
  readAhead_->Request(item.spillNumber >= 0         ? env_->SpillFile(item.spillNumber)
                      : !item.containerFile.empty() ? item.containerFile
                                                    : item.path);
}

// ---------------------------------------------------------------- reports

void PictureDocument::Report(const std::string& text) {
  // Never shown while the caller holds the document's lock: the box waits
  // for its turn on the interface thread.
  DocumentHost* host = host_;
  // The task holds the host and a copy of the text, not the document, so it can still run after
  // the document is gone.
  host->PostToUi([host, text] { host->ShowError(text); });
}

}  // namespace qx::picture
