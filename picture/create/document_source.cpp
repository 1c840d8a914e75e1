/*
 * Answers a creator's questions about the open document: its counts, the item and page on show,
 * page pixels and cursor data. The lock covers one call only, so two calls in a row may see
 * different states of the document. Contents are loaded on demand; pixels and cursor pages are
 * returned as copies, while the GIF and animated cursor results point into the document's own
 * data.
 */
#include "picture/create/document_source.h"

#include <cstring>

#include "picture/core/document.h"

namespace qx::picture {

DocumentCreatorSource::DocumentCreatorSource(PictureDocument& doc)
    : doc_(doc), selection_(doc.ViewFrame().View().Selection()) {}

int32_t DocumentCreatorSource::ItemCount() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  return doc_.itemCount;
}

int32_t DocumentCreatorSource::PageCount(int32_t item) const {
  qx::MutexLock lock(doc_.DocumentMutex());
  // Callers turn this 0 into a last page of max(0 - 1, 0) = 0.
  if (!doc_.ValidIndex(item)) return 0;
  // An item not read yet counts one page until its kind is known.
  if (!doc_.items[item].loaded && doc_.items[item].formatGuid == kImageFormatUndefined) doc_.LoadItem(item);
  return doc_.items[item].pageCount;
}

int32_t DocumentCreatorSource::ShownItem() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  return doc_.ValidIndex(doc_.currentItem) ? doc_.currentItem : -1;
}

int32_t DocumentCreatorSource::ShownPage() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  // Also 0 when no item is shown; only ShownItem tells the two cases apart.
  return doc_.ValidIndex(doc_.currentItem) ? doc_.items[doc_.currentItem].currentPage : 0;
}

CreatorPicture DocumentCreatorSource::PagePixels(int32_t item, int32_t page) {
  qx::MutexLock lock(doc_.DocumentMutex());
  PictureRecord r;
  CreatorPicture out;
  // On failure the caller gets the picture as default-constructed.
  if (!doc_.GetPagePixels(item, page, &r) || !r.bytes || r.width <= 0 || r.height <= 0) return out;
  out.width = r.width;
  out.height = r.height;
  out.pixels.resize(size_t(r.width) * size_t(r.height));
  // Copied in one piece, which relies on rows without padding at 4 bytes per pixel: 100 x 50
  // pixels make 20,000 bytes.
  std::memcpy(out.pixels.data(), r.pixels(), out.pixels.size() * 4);
  return out;
}

const CGifCodec* DocumentCreatorSource::ShownGif() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  const int32_t i = doc_.currentItem;
  // Checked before loading, so asking about another format does not load the item.
  if (!doc_.ValidIndex(i) || doc_.items[i].formatGuid != kImageFormatGIF) return nullptr;
  if (!doc_.items[i].picture) doc_.LoadItem(i);
  const LoadedPicture* p = doc_.items[i].picture.get();
  // The loaded picture's own format is tested too, as it is what decides whether gif may be used.
  return p && p->formatGuid == kImageFormatGIF ? p->gif.get() : nullptr;
}

const CAniCursor* DocumentCreatorSource::ShownAniCursor() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  const int32_t i = doc_.currentItem;
  if (!doc_.ValidIndex(i)) return nullptr;
  if (!doc_.items[i].picture) doc_.LoadItem(i);
  const LoadedPicture* p = doc_.items[i].picture.get();
  return p && p->ani ? p->ani.get() : nullptr;
}

CreatorCursorPage DocumentCreatorSource::CursorPage(int32_t item, int32_t page) {
  qx::MutexLock lock(doc_.DocumentMutex());
  CreatorCursorPage out;
  if (!doc_.ValidIndex(item)) return out;
  if (!doc_.items[item].picture) doc_.LoadItem(item);
  const LoadedPicture* p = doc_.items[item].picture.get();
  if (!p || page < 0) return out;
  // For a cursor file the page is the image index; for an animated cursor it is the frame index,
  // and the frame's first image is used.
  const IconImage* image = nullptr;
  if (p->icon && p->icon->kind == kCursorKind && size_t(page) < p->icon->images.size()) {
    image = &p->icon->images[size_t(page)];
    out.kind = CreatorCursorPage::kCursorFile;
  } else if (p->ani && page < p->ani->frameCount && size_t(page) < p->ani->frameTable.size() &&
             p->ani->frameTable[size_t(page)] && !p->ani->frameTable[size_t(page)]->images.empty()) {
    image = &p->ani->frameTable[size_t(page)]->images[0];
    out.kind = CreatorCursorPage::kAniCursorFile;
  }
  if (!image) return out;
  out.hotspotX = image->hotspotX;
  out.hotspotY = image->hotspotY;
  out.depth = image->depth;
  // The editor's map has 32 x 32 = 1024 cells, so a map of another size is not passed on.
  if (image->width == 32 && image->height == 32 && image->xorMap.size() == 32 * 32) out.xorMap = image->xorMap;
  return out;
}

}  // namespace qx::picture
