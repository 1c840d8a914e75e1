/*
 * Works out positions in the picture view and paints the pixels of a spread. For thumbnails,
 * LayoutThumbPage turns settings, scale and client width into a ThumbPageLayout; the cell, caption
 * and hit-test functions need that result, because they divide by its column count or cell sizes,
 * which it holds at 1 or more. For spreads, SpreadPair picks two list indexes and ComposeSpread
 * paints the pages handed to it. Nothing is kept between calls.
 */
#include "picture/core/list/page_layout.h"

#include <algorithm>
#include <climits>

#include "picture/core/util/pixels.h"

namespace qx::picture {

namespace {

// Truncates each measure by itself, so sums are made of truncated parts: at scale 1.1, 128 and 16
// give 140 + 17 = 157, not 158.
int32_t Scaled(int32_t v, double s) {
  return static_cast<int32_t>(v * s);
}

uint32_t Opaque(uint32_t colorref) {
  return SwapRedBlue(colorref & 0xFFFFFF) | 0xFF000000u;
}

}  // namespace

void SpreadPair(int32_t current, int32_t count, int32_t compareNext, int32_t rightFirst, int32_t* left,
                int32_t* right) {
  int32_t a = compareNext ? current : current - 1;
  int32_t b = compareNext ? current + 1 : current;
  if (a < 0 || a >= count) a = -1;
  if (b < 0 || b >= count) b = -1;
  if (rightFirst) std::swap(a, b);
  *left = a;
  *right = b;
}

bool ComposeSpread(const SpreadPage& leftPage, const SpreadPage& rightPage, const SpreadOptions& o,
                   std::vector<uint32_t>* out, int32_t* width, int32_t* height) {
  const bool hasLeft = leftPage.pixels && leftPage.width > 0 && leftPage.height > 0;
  const bool hasRight = rightPage.pixels && rightPage.width > 0 && rightPage.height > 0;
  const int64_t l = hasLeft ? leftPage.width : 0, lh = hasLeft ? leftPage.height : 0;
  const int64_t r = hasRight ? rightPage.width : 0, rh = hasRight ? rightPage.height : 0;
  int64_t leftArea = l, rightArea = r;
  // A lone page still gets an empty area of its own width beside it, so it stays in its half of
  // the spread.
  if (!hasRight) {
    leftArea = rightArea = l;
  } else if (!hasLeft) {
    leftArea = rightArea = r;
  } else if (o.equalAreas) {
    leftArea = rightArea = std::max(l, r);
  }
  // Negative margins and gap count as 0, and the sums are 64-bit so that the size check below sees
  // the true width and height.
  const int64_t mx = std::max(0, o.marginX), my = std::max(0, o.marginY), gap = std::max(0, o.gap);
  const int64_t w = leftArea + rightArea + gap + 4 * mx;
  const int64_t h = std::max(lh, rh) + 2 * my;
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return false;
  out->assign(static_cast<size_t>(w * h), 0);
  // Each side has a margin on both edges of its area. Pages 100 and 60 wide with equal areas, gap
  // 10 and marginX 5 give w = 230, the gap at column 110 and the right area at 125.
  const int64_t leftEnd = leftArea + 2 * mx;  // first column of the gap
  const uint32_t leftBack = Opaque(o.leftBackColor), gapBack = Opaque(o.gapColor), rightBack = Opaque(o.rightBackColor);
  for (int64_t y = 0; y < h; ++y) {
    uint32_t* row = out->data() + y * w;
    std::fill(row, row + leftEnd, leftBack);
    std::fill(row + leftEnd, row + leftEnd + gap, gapBack);
    std::fill(row + leftEnd + gap, row + w, rightBack);
  }
  auto place = [&](const SpreadPage& page, int64_t x) {
    // Without centring, pages of unequal height line up at the bottom margin.
    const int64_t top = o.centerY ? (h - page.height) / 2 : h - my - page.height;
    for (int64_t k = 0; k < page.height; ++k)
      std::copy(page.pixels + k * page.width, page.pixels + (k + 1) * page.width, out->data() + (top + k) * w + x);
  };
  // Without centerX both pages are pushed towards the gap: the left one to the right end of its
  // area, the right one to the start of its own.
  if (hasLeft) place(leftPage, o.centerX ? mx + (leftArea - l) / 2 : mx + leftArea - l);
  if (hasRight) {
    const int64_t start = leftArea + 3 * mx + gap;
    place(rightPage, o.centerX ? start + (rightArea - r) / 2 : start);
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

int32_t ThumbGroupSize(int32_t perPage, int32_t level) {
  int64_t g = 1;
  for (int32_t i = 0; i < level; ++i) {
    g *= std::max(perPage, 1);
    // Checked after every factor, so the 64-bit product cannot overflow: 100 per page gives
    // 100000000 at level 4 and INT_MAX at level 5.
    if (g > INT_MAX) return INT_MAX;
  }
  return static_cast<int32_t>(g);
}

int32_t ThumbnailLevelCount(int32_t count, int32_t perPage) {
  // Dividing by 1 would never bring count down, and the loop would not end.
  if (perPage < 2) return 0;
  int32_t level = 0;
  while (count > perPage) {
    count /= perPage;
    ++level;
  }
  return level;
}

ThumbPageLayout LayoutThumbPage(const ThumbPageSettings& st, double s, int32_t clientWidth, int32_t count, int32_t page,
                                int32_t level) {
  ThumbPageLayout L;
  const int32_t perPage = std::max(st.perPage, 1);
  count = std::max(count, 0);
  L.group = ThumbGroupSize(perPage, std::max(level, 0));
  const int64_t perPageItems = static_cast<int64_t>(perPage) * L.group;
  L.page = std::max(page, 0);
  // A page past the end becomes the last one: 250 items at 100 per page and level 0 turn page 5
  // into page 2, with first 200 and 50 cells.
  if (static_cast<int64_t>(L.page) * perPageItems >= count)
    L.page = count > 0 ? static_cast<int32_t>((count - 1) / perPageItems) : 0;
  L.first = static_cast<int32_t>(L.page * perPageItems);
  if (level <= 0) {
    L.cells = std::min(count - L.first, perPage);
  } else {
    // Rounds up so that a partly filled last group gets a cell: 250 items in groups of 100 make 3.
    // An index page keeps one cell even for an empty list.
    const int64_t n = (static_cast<int64_t>(count) - L.first + L.group - 1) / L.group;
    L.cells = static_cast<int32_t>(std::clamp<int64_t>(n, 1, perPage));
  }
  L.thumbWidth = Scaled(st.width, s);
  L.thumbHeight = Scaled(st.height, s);
  L.spaceY = Scaled(st.spaceY, s);
  L.cellWidth = std::max(1, Scaled(st.spaceX, s) + L.thumbWidth);
  L.cellHeight = std::max(1, L.spaceY + L.thumbHeight);
  L.marginX = Scaled(st.spaceXActive, s);
  L.marginY = Scaled(st.spaceYActive, s);
  // With the default settings at scale 1 and a client width of 800, (800 - 16) / 144 gives 5
  // columns and a picture 736 wide.
  L.columns = std::max(1, (clientWidth - L.marginX) / L.cellWidth);
  L.rows = std::max(1, (L.cells + L.columns - 1) / L.columns);
  L.pictureWidth = L.columns * L.cellWidth + L.marginX;
  L.pictureHeight = L.rows * L.cellHeight + L.marginY;
  return L;
}

CellRect ThumbCellRect(const ThumbPageLayout& L, int32_t cell) {
  const int32_t column = cell % L.columns, row = cell / L.columns;
  CellRect r;
  r.left = L.marginX + column * L.cellWidth;
  r.right = r.left + L.thumbWidth;
  r.top = L.marginY + row * L.cellHeight;
  r.bottom = r.top + L.thumbHeight;
  return r;
}

CellRect ThumbCaptionRect(const ThumbPageLayout& L, int32_t cell) {
  CellRect r = ThumbCellRect(L, cell);
  r.top = r.bottom + 2;
  r.bottom = r.top + L.spaceY / 2;
  return r;
}

int32_t ThumbHitTest(const ThumbPageLayout& L, int32_t columns, int32_t rows, int32_t count, int32_t x, int32_t y) {
  // Tested before the division, which truncates towards zero and would put points inside the
  // margin into column or row 0.
  if (x < L.marginX || y < L.marginY) return -1;
  const int32_t column = (x - L.marginX) / L.cellWidth, row = (y - L.marginY) / L.cellHeight;
  if (column >= columns || row >= rows) return -1;
  // On an index page this is the first item of the group. The space after a thumbnail and its
  // caption belong to the same cell.
  const int64_t index = static_cast<int64_t>(L.first) + static_cast<int64_t>(L.group) * (row * columns + column);
  return index >= count ? -1 : static_cast<int32_t>(index);
}

void ThumbnailSize(int32_t w, int32_t h, int32_t allowEnlarge, int32_t* tw, int32_t* th) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  double f = static_cast<double>(kThumbSide) / std::max(w, h);
  // A 1024 x 512 page gets f = 0.25 and becomes 256 x 128; a 4096 x 8 page would get height 0,
  // which the clamp raises to 1.
  if (f > 1 && !allowEnlarge) f = 1;
  *tw = std::clamp(static_cast<int32_t>(w * f), 1, kThumbSide);
  *th = std::clamp(static_cast<int32_t>(h * f), 1, kThumbSide);
}

}  // namespace qx::picture
