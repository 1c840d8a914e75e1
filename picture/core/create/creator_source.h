// What a creator reads of the picture document: the list's items and their
// pages, the item shown and its page, the view's selection, a page's pixels
// and the shown item's container. The program's adapter (picture/create)
// reads the document under its mutex, so a creator's worker may call it
// while the interface thread runs a modal dialog; tests give their own.
#pragma once

#include <cstdint>
#include <vector>

class CGifCodec;

namespace qx::picture {

class CIconFile;
class CAniCursor;

// What a page of a cursor or animated cursor file gives a cursor editor:
// kind 0 for any other page (an icon's among them).
struct CreatorCursorPage {
  enum Kind : int32_t { kOther = 0, kCursorFile = 1, kAniCursorFile = 2 };
  int32_t kind = kOther;
  int32_t hotspotX = 0, hotspotY = 0;
  int32_t depth = 0;            // bits per pixel of the page's image
  std::vector<uint8_t> xorMap;  // 32 x 32 when the image is 32 x 32 and has XOR pixels, else empty
};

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
  // The page's cursor data when the item was read from a cursor (.cur) or an
  // animated cursor; a copy, so it stays valid.
  virtual CreatorCursorPage CursorPage(int32_t item, int32_t page) {
    (void)item;
    (void)page;
    return {};
  }
};

}  // namespace qx::picture
