// The picture document as a creator's source. The view's selection is taken
// when the source is made (on the interface thread); everything else is
// read under the document mutex, so a creator's worker may call it while the
// interface thread runs the creator's progress dialog.
#pragma once

#include <vector>

#include "picture/core/create/creator_source.h"

namespace qx::picture {

class PictureDocument;

class DocumentCreatorSource : public CreatorSource {
 public:
  explicit DocumentCreatorSource(PictureDocument& doc);
  int32_t ItemCount() const override;
  int32_t PageCount(int32_t item) const override;
  int32_t ShownItem() const override;
  int32_t ShownPage() const override;
  std::vector<int32_t> Selection() const override { return selection_; }
  CreatorPicture PagePixels(int32_t item, int32_t page) override;
  // Valid until a page of another item is fetched (the document keeps one
  // item resident): creators read it when they open.
  const CGifCodec* ShownGif() const override;
  const CAniCursor* ShownAniCursor() const override;
  CreatorCursorPage CursorPage(int32_t item, int32_t page) override;

 private:
  PictureDocument& doc_;
  std::vector<int32_t> selection_;
};

}  // namespace qx::picture
