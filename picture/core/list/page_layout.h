// What the picture view shows besides a single page: two pages side by side
// (a spread), the geometry of a thumbnail page (cells of a thumbnail and a
// caption, or of a group of items on an index page), and the size of a
// thumbnail. Pictures are 32-bit B, G, R, A, rows
// top-down; colours are COLORREF (0x00BBGGRR).
#pragma once

#include <cstdint>
#include <vector>

namespace qx::picture {

// ---- spreads ----

struct SpreadOptions {
  int32_t gap = 0;
  int32_t marginX = 0;
  int32_t marginY = 0;
  int32_t equalAreas = 0;
  int32_t centerX = 0;
  int32_t centerY = 0;
  uint32_t leftBackColor = 0;  // COLORREF
  uint32_t gapColor = 0;       // the view's background
  uint32_t rightBackColor = 0;
};

// The list items of the two sides: (current - 1, current), or (current,
// current + 1) when compareNext; the earlier on the left unless rightFirst.
// An index outside the list is -1 (no page on that side).
void SpreadPair(int32_t current, int32_t count, int32_t compareNext, int32_t rightFirst, int32_t* left, int32_t* right);

// A page of a spread (pixels null: no page on that side).
struct SpreadPage {
  const uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// Composes the spread into *out (width x height). False, with nothing
// written, when the picture would be empty or larger than 32767 on a side.
bool ComposeSpread(const SpreadPage& left, const SpreadPage& right, const SpreadOptions& options,
                   std::vector<uint32_t>* out, int32_t* width, int32_t* height);

// ---- thumbnail pages ----

// The settings the geometry reads (display scale s applied as int(v x s)).
struct ThumbPageSettings {
  int32_t perPage = 100;
  int32_t width = 128;   // thumbWidth
  int32_t height = 128;  // thumbHeight
  int32_t spaceX = 16;
  int32_t spaceY = 32;
  int32_t spaceXActive = 16;
  int32_t spaceYActive = 16;
};

struct ThumbPageLayout {
  int32_t page = 0;   // thumbPage after clamping
  int32_t group = 1;  // items per cell: perPage ^ level
  int32_t first = 0;  // first item of the page
  int32_t cells = 0;  // n: cells on the page
  int32_t cellWidth = 0, cellHeight = 0;
  int32_t marginX = 0, marginY = 0;
  int32_t thumbWidth = 0, thumbHeight = 0;  // int(thumbWidth x s), int(thumbHeight x s)
  int32_t spaceY = 0;                       // int(thumbSpaceY x s)
  int32_t columns = 1, rows = 1;
  int32_t pictureWidth = 0, pictureHeight = 0;
};

// The layout of page `page` at level `level` (0: thumbnails) for `count`
// items and a client width. A page past the end is clamped to the last one.
ThumbPageLayout LayoutThumbPage(const ThumbPageSettings& settings, double scale, int32_t clientWidth, int32_t count,
                                int32_t page, int32_t level);

// The caption rectangle of cell k (left, top, right, bottom; right and
// bottom exclusive).
struct CellRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
CellRect ThumbCaptionRect(const ThumbPageLayout& layout, int32_t cell);
// The thumbnail's area of cell k (above its caption).
CellRect ThumbCellRect(const ThumbPageLayout& layout, int32_t cell);

// The list index under a point of the page picture, or -1; columns and rows
// are those of the page last laid out.
int32_t ThumbHitTest(const ThumbPageLayout& layout, int32_t columns, int32_t rows, int32_t count, int32_t x, int32_t y);

// The deepest thumbnail level: how many times count can be divided by
// perPage while it is above perPage.
int32_t ThumbnailLevelCount(int32_t count, int32_t perPage);

// perPage ^ level, held within the int range (a level past it is not
// reachable: its groups would hold more items than a list can).
int32_t ThumbGroupSize(int32_t perPage, int32_t level);

// ---- thumbnails ----

inline constexpr int32_t kThumbSide = 256;  // a thumbnail's longest side

// The size of a thumbnail of a w x h page: f = 256 / max(w, h), 1 when f > 1
// and enlarging is off; int(w x f) x int(h x f), at least 1 x 1.
void ThumbnailSize(int32_t width, int32_t height, int32_t allowEnlarge, int32_t* thumbWidth, int32_t* thumbHeight);

}  // namespace qx::picture
