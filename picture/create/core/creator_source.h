// What a creator reads of the picture document: the list's items and their
// pages, the item shown and its page, the view's selection, a page's pixels
// and the shown item's container. The program's adapter (picture/create)
// reads the document under its mutex, so a creator's worker may call it
// while the interface thread runs a modal dialog; tests give their own.
#pragma once

#include <cstdint>
#include <vector>

class CGifCodec;
class CIconFile;
class CAniCursor;

namespace qx::picture {

// A page picture: width x height top-down pixels, bytes B, G, R, A.
struct CreatorPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

class CreatorSource {
 public:
  virtual ~CreatorSource() = default;
  virtual int32_t ItemCount() const = 0;
  // 0 for an index outside the list.
  virtual int32_t PageCount(int32_t item) const = 0;
  virtual int32_t ShownItem() const = 0;
  virtual int32_t ShownPage() const = 0;
  // The view's selected items in the order the selection holds them.
  virtual std::vector<int32_t> Selection() const = 0;
  // The page's pixels; 0 x 0 when the document has none to give.
  virtual CreatorPicture PagePixels(int32_t item, int32_t page) = 0;
  // The shown item's container when it is one of these kinds; else null.
  // Valid while the creator's dialog runs.
  virtual const CGifCodec* ShownGif() const { return nullptr; }
  virtual const CIconFile* ShownIcon() const { return nullptr; }
  virtual const CAniCursor* ShownAniCursor() const { return nullptr; }
};

}  // namespace qx::picture
