/*
 * Renders page pictures for icons and cursors and holds the logic of the cursor editor.
 * RenderCreatorImage fits a page into the target size, reduces its colours for depths 1, 4 and 8,
 * and centres it. CursorEditor keeps a hotspot and an XOR map over a square of cells: TakeOver
 * loads them from a page, CellAt turns a mouse position into a cell, Apply changes that cell by
 * the editor mode, and MarkedView draws the outcome.
 */
#include "picture/core/create/icon_creator.h"

#include <algorithm>
#include <cmath>

#include "engine/gif/gif_codec.h"
#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {

constexpr uint32_t kBlue = 0xFF0000FFu;  // bytes B, G, R, A
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Maps the pixels onto at most 2^depth colours (the alpha rule first).
void ReduceColours(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t depth) {
  // Done before counting, so that pixels differing only in partial alpha do not count as separate
  // colours.
  for (uint32_t& p : pixels) {
    const uint32_t a = p >> 24;
    if (a != 0 && a != 255) p |= 0xFF000000u;
  }
  const int32_t n = 1 << depth;
  // n is at most 256, so a limit of 257 is enough to tell whether there are too many. Pictures
  // already within n keep their exact colours.
  if (CountColors(pixels.data(), int64_t(pixels.size()), 257) <= n) return;
  // The quantiser compares bytes 0-2 of pixels and table alike, so the
  // table holds these pixels' byte order throughout.
  CGifCodec gif;
  gif.ReducePalette(pixels.data(), width, height, depth, 0);
  GifPalette& table = gif.globalPalette;
  const int32_t entries = std::min<int32_t>(n, int32_t(table.fileColors.size()));
  // The darkest entry is forced to pure black, in both tables so that matching and output agree.
  // Component sums of 30, 12 and 700 pick entry 1; on a tie the first wins.
  int32_t darkest = 0;
  uint32_t least = UINT32_MAX;
  for (int32_t i = 0; i < entries; ++i) {
    const uint32_t c = table.fileColors[size_t(i)];
    const uint32_t sum = (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF);
    if (sum < least) {
      least = sum;
      darkest = i;
    }
  }
  if (entries > 0) {
    table.fileColors[size_t(darkest)] = 0xFF000000u;
    if (size_t(darkest) < table.displayColors.size()) table.displayColors[size_t(darkest)] = 0xFF000000u;
  }
  gif.AddFrame();
  gif.QuantizeFrame(pixels.data(), width, height, 0);
  gif.IndicesToPixels(pixels.data());
}

void FillCell(std::vector<uint32_t>& view, int32_t x0, int32_t y0, int32_t side, uint32_t colour) {
  for (int32_t y = y0; y < y0 + side; ++y) std::fill_n(view.begin() + int64_t(y) * kMagnifiedSide + x0, side, colour);
}

void MarkCell(std::vector<uint32_t>& view, int32_t cx, int32_t cy, uint32_t cell, uint32_t inner) {
  FillCell(view, cx * kCursorCell, cy * kCursorCell, kCursorCell, cell);
  // A 4 x 4 square set in by 2 pixels; Legend draws the same figure, so the two must change
  // together.
  FillCell(view, cx * kCursorCell + 2, cy * kCursorCell + 2, 4, inner);
}

std::vector<uint32_t> Legend(uint32_t cell, uint32_t inner) {
  std::vector<uint32_t> out(kCursorCell * kCursorCell, cell);
  for (int32_t y = 2; y < 6; ++y) std::fill_n(out.begin() + y * kCursorCell + 2, 4, inner);
  return out;
}

}  // namespace

// Returns width x height pixels in every case: a page without usable pixels gives a fully
// transparent image, and a target side of 0 or less an empty vector.
std::vector<uint32_t> RenderCreatorImage(CreatorSource& source, int32_t item, int32_t page, int32_t width,
                                         int32_t height, int32_t depth, int32_t noSmoothing) {
  std::vector<uint32_t> out(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0);
  if (out.empty()) return out;
  CreatorPicture p = source.PagePixels(item, page);
  const int64_t w = p.width, h = p.height;
  if (w <= 0 || h <= 0 || p.pixels.size() < size_t(w * h)) return out;
  // The longer side fills its target; the other is truncated, never below 1.
  int64_t m, k;
  // 100 x 50 into 32 x 32 gives m = 32 and k = 16, placed 8 rows down. 1000 x 10 would give k = 0,
  // which the clamp raises to 1.
  if (h < w) {
    m = width;
    k = h * width / w;
  } else {
    k = height;
    m = w * height / h;
  }
  m = std::clamp<int64_t>(m, 1, width);
  k = std::clamp<int64_t>(k, 1, height);
  std::vector<uint32_t> fitted;
  if (m == w && k == h) {
    fitted = std::move(p.pixels);
  } else {
    fitted.resize(size_t(m * k));
    // The exact average: a transparent area stays at alpha 0, which the
    // masks of the 16- and 256-colour kinds need (the view's arithmetic
    // leaves 1 there, which they would take as opaque black).
    ResizePixelsExact(p.pixels.data(), int32_t(w), int32_t(h), fitted.data(), int32_t(m), int32_t(k), noSmoothing);
  }
  // Reduction follows scaling, because averaging creates new colours that would exceed the depth's
  // limit again.
  if (depth == 1 || depth == 4 || depth == 8) ReduceColours(fitted, int32_t(m), int32_t(k), depth);
  const int64_t top = (height - k) / 2, left = (width - m) / 2;
  for (int64_t y = 0; y < k; ++y) std::copy_n(fitted.begin() + y * m, m, out.begin() + (top + y) * width + left);
  return out;
}

const IconKind kIconKinds[kIconKindCount] = {
    {1232, "16x16 16色", "16x16 - 16色", 16, 4, 16, 46, 30},
    {1235, "16x16 256色", "16x16 - 256色", 16, 8, 256, 141, 30},
    {1238, "16x16 フルカラー", "16x16 フルカラー", 16, 32, 0, 226, 30},
    {1233, "32x32 16色", "32x32 - 16色", 32, 4, 16, 38, 80},
    {1236, "32x32 256色", "32x32 - 256色", 32, 8, 256, 133, 80},
    {1239, "32x32 フルカラー", "32x32 - フルカラー", 32, 32, 0, 218, 80},
    {1234, "48x48 16色", "48x48 - 16色", 48, 4, 16, 30, 150},
    {1237, "48x48 256色", "48x48 - 256色", 48, 8, 256, 125, 150},
    {1240, "48x48 フルカラー", "48x48 - フルカラー", 48, 32, 0, 210, 150},
    {1241, "256x256 フルカラー", "256x256 - フルカラー", 256, 32, 0, 300, 30},
};

// kind must be a valid index into kIconKinds.
IconKindRecord MakeIconKindRecord(int32_t kind, int32_t file, int32_t page) {
  const IconKind& k = kIconKinds[kind];
  return {k.size, k.size, k.depth, k.colours, 1, file, page};
}

int32_t CursorDepthIndex(int32_t depth) {
  // Every depth other than 32, 8 and 4 shares index 3, depth 1 among them.
  return depth == 32 ? 0 : depth == 8 ? 1 : depth == 4 ? 2 : 3;
}

bool CursorEditor::CellAt(int x, int y, double scale, int32_t* cellX, int32_t* cellY) const {
  // floor, not truncation: a point just left of the grid gives -1 and is rejected, where
  // truncation would give cell 0. The negated test below also rejects the NaN that a scale of 0
  // can produce.
  const double cx = std::floor((x - originX * scale) / (kCursorCell * scale));
  const double cy = std::floor((y - originY * scale) / (kCursorCell * scale));
  if (!(cx >= 0 && cx < kCursorSide && cy >= 0 && cy < kCursorSide)) return false;
  *cellX = int32_t(cx);
  *cellY = int32_t(cy);
  return true;
}

// Returns true when the click was used, even if the cell's value stays the same.
bool CursorEditor::Apply(int32_t cellX, int32_t cellY, bool left, bool right) {
  if (cellX < 0 || cellX >= kCursorSide || cellY < 0 || cellY >= kCursorSide) return false;
  const size_t i = size_t(cellX + kCursorSide * cellY);
  if (editorMode == kEditorHotspot && left) {
    hotspotX = cellX;
    hotspotY = cellY;
    // Placing the hotspot takes one click, after which the editor is idle again.
    editorMode = kEditorIdle;
    return true;
  }
  if (editorMode != kEditorXor) return false;
  if (left) {
    // Only a cell whose picture pixel is not transparent can be marked; a left click on a
    // transparent one, or with no picture loaded, clears the mark.
    xorMap[i] = i < picture.size() && (picture[i] >> 24) != 0 ? 1 : 0;
    return true;
  }
  if (right) {
    xorMap[i] = 0;
    return true;
  }
  return false;
}

std::vector<uint32_t> CursorEditor::MarkedView(int32_t depth) const {
  std::vector<uint32_t> view(size_t(kMagnifiedSide) * kMagnifiedSide, 0);
  // Without a full-size picture the cells stay transparent and only the marks are drawn.
  if (picture.size() == size_t(kCursorSide) * kCursorSide)
    for (int32_t y = 0; y < kCursorSide; ++y)
      for (int32_t x = 0; x < kCursorSide; ++x)
        FillCell(view, x * kCursorCell, y * kCursorCell, kCursorCell, picture[size_t(x + y * kCursorSide)]);
  // Above 8 bits the XOR marks are hidden, but the map itself is kept.
  if (depth <= 8)
    for (int32_t y = 0; y < kCursorSide; ++y)
      for (int32_t x = 0; x < kCursorSide; ++x)
        if (xorMap[size_t(x + y * kCursorSide)]) MarkCell(view, x, y, kBlue, kWhite);
  // The index relies on the hotspot lying inside the grid, which Apply and TakeOver ensure. It is
  // drawn last, over any XOR mark, and its white centre tells that the cell is marked as well.
  const bool onXor = xorMap[size_t(hotspotX + hotspotY * kCursorSide)] != 0;
  MarkCell(view, hotspotX, hotspotY, kRed, onXor ? kWhite : kGreen);
  return view;
}

void CursorEditor::TakeOver(CreatorSource& source, int32_t item, int32_t page, bool animated) {
  const CreatorCursorPage c = source.CursorPage(item, page);
  // Cleared first, so that a page without cursor data does not inherit the previous page's hotspot
  // and map.
  hotspotX = hotspotY = 0;
  xorMap.fill(0);
  if (c.kind == CreatorCursorPage::kCursorFile || (animated && c.kind == CreatorCursorPage::kAniCursorFile)) {
    hotspotX = std::clamp(c.hotspotX, 0, kCursorSide - 1);
    hotspotY = std::clamp(c.hotspotY, 0, kCursorSide - 1);
    // A map of any other size, such as the empty one, leaves all cells unmarked.
    if (c.xorMap.size() == xorMap.size()) std::copy(c.xorMap.begin(), c.xorMap.end(), xorMap.begin());
  }
}

std::vector<uint32_t> HotspotLegend() {
  return Legend(kRed, kGreen);
}

std::vector<uint32_t> XorLegend() {
  return Legend(kBlue, kWhite);
}

}  // namespace qx::picture
