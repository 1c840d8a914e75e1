// The document's thumbnails: the cache of kThumbCacheSlots slots the items'
// thumbnails live in (taken round in a ring, at most thumbCacheMax of
// them), the idle maker, and the thumbnail page the view shows (its page,
// its grid, hit tests and the page-move bar's updates). The document's
// mutex guards the cache and the page; the page's picture is drawn by the
// document (its window side draws the captions in the program's font).
#pragma once

#include <cstdint>
#include <memory>

#include "picture/core/list/page_layout.h"

namespace qx::picture {

inline constexpr int32_t kThumbCacheSlots = 1000;
inline constexpr int32_t kThumbSlotSide = 256;

// One thumbnail of the cache: up to 256 x 256 pixels.
struct ThumbSlot {
  int32_t width = 0;
  int32_t height = 0;
  std::unique_ptr<uint32_t[]> pixels;  // kThumbSlotSide^2 pixels once used
};

class PictureDocument;

class DocumentThumbnails {
 public:
  explicit DocumentThumbnails(PictureDocument& doc);
  ~DocumentThumbnails();
  DocumentThumbnails(const DocumentThumbnails&) = delete;
  DocumentThumbnails& operator=(const DocumentThumbnails&) = delete;

  // ---- the cache ----
  // Frees the item's thumbnail slot.
  void DropThumbnail(int32_t index);
  void RequestThumbnail(int32_t index);
  // 1 when the item got a thumbnail.
  int32_t MakeThumbnail(int32_t index);
  // The idle step: at most one missing thumbnail of the current item's page.
  void MakeNextThumbnail();
  void SetThumbnailSize(int32_t size);
  // The slots go (the document's end).
  void FreeCache();

  // ---- the thumbnail page ----
  int32_t RenderThumbnailPage(int32_t force);
  void RenderThumbnailCaptions();
  // The captions drawn again for changed sets, and the views refreshed.
  void RedrawSelectionCaptions();
  int32_t ThumbnailHitTest(int32_t x, int32_t y);
  // The layout of the thumbnail page shown (page clamped, the view's level).
  ThumbPageLayout ThumbnailLayout();
  void NotifyPageMoveBar(int32_t show, int32_t count, int32_t index);
  void SetPageMoveUpdates(int32_t flag);

  int32_t thumbPage = 0;
  int32_t thumbColumns = 0;
  int32_t thumbRows = 0;
  int32_t thumbCacheNext = 0;
  int32_t pageMoveUpdates = 0;
  std::unique_ptr<ThumbSlot[]> thumbCache;  // kThumbCacheSlots

 private:
  PictureDocument& doc_;
};

}  // namespace qx::picture
