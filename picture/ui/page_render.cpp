/*
 * Draws text pages on off-screen canvases: the captions of a thumbnail page, and a titled picture
 * for an empty list. Both fill the background first, because DrawClippedText reads back the pixels
 * under the text, and both make the canvas opaque after the last drawing. Captions are shortened
 * to their cell before they are drawn.
 */
#include "picture/ui/page_render.h"

#include <algorithm>
#include <cstring>

#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {

// The height is cut to a whole number and kept at 1 or more: scale 1.5 gives 18, scale 0.05 gives
// 1.
qxui::FontSpec CaptionFont(double scale) {
  qxui::FontSpec f;
  f.face = "MS UI Gothic";
  f.height = std::max(1, static_cast<int>(12 * scale));
  f.weight = 400;
  f.antialias = false;
  return f;
}

// Draws one line centred horizontally in the rectangle (vertically too when
// centreY), clipped to it; the pixels around it stay.
void DrawClippedText(qxui::Canvas* canvas, const qxui::Rect& r, const std::string& text, qxui::Color color,
                     bool centreY) {
  if (r.Width() <= 0 || r.Height() <= 0 || text.empty()) return;
  // The cell has the rectangle's size, and that is what clips the text. It starts as a copy of the
  // page, so pixels the text misses go back unchanged.
  qxui::Canvas cell(r.Width(), r.Height());
  if (cell.IsNull()) return;
  std::vector<uint8_t> under(static_cast<size_t>(r.Width()) * r.Height() * 4);
  canvas->ReadPixels(r.left, r.top, r.Width(), r.Height(), under.data(), false);
  cell.Blit(under.data(), r.Width(), r.Height(), false, 0, 0);
  cell.SetFont(canvas->Font());
  cell.SetTextColor(color);
  const qxui::Size extent = cell.TextExtent(text);
  // Negative when the text is wider than the rectangle: width 100 and extent 140 give -20, cutting
  // both ends equally.
  const int x = (r.Width() - extent.cx) / 2;
  const int y = centreY ? (r.Height() - extent.cy) / 2 : 0;
  cell.DrawText(x, y, text);
  canvas->DrawCanvas(cell, r.left, r.top);
}

}  // namespace

std::string EllipsizeEnd(const qxui::Canvas& canvas, const std::string& text, int width) {
  if (canvas.TextExtent(text).cx <= width) return text;
  // Drop whole characters from the end until the rest and "..." fit.
  std::string head = text;
  // Each turn removes at least one byte, so the loop ends. If even "..." is too wide, head runs
  // empty and "..." is returned anyway.
  while (!head.empty()) {
    // Steps back over UTF-8 continuation bytes to the lead byte, so a three-byte character goes as
    // a whole.
    size_t cut = head.size() - 1;
    while (cut > 0 && (static_cast<uint8_t>(head[cut]) & 0xC0) == 0x80) --cut;
    head.resize(cut);
    if (canvas.TextExtent(head + "...").cx <= width) break;
  }
  return head + "...";
}

bool DrawThumbPage(const ThumbPageLayout& layout, const std::vector<ThumbCaption>& captions, uint32_t backColor,
                   double scale, qxui::Canvas* page) {
  if (!page->Create(layout.pictureWidth, layout.pictureHeight)) return false;
  page->FillRect(0, 0, layout.pictureWidth, layout.pictureHeight, backColor & 0xFFFFFF);
  // Must precede the loop: EllipsizeEnd measures with the page's font and DrawClippedText copies
  // it.
  page->SetFont(CaptionFont(scale));
  // Captions beyond the layout's cells are dropped, and cells without a caption keep the
  // background.
  const int32_t cells = std::min<int32_t>(layout.cells, static_cast<int32_t>(captions.size()));
  for (int32_t k = 0; k < cells; ++k) {
    const CellRect c = ThumbCaptionRect(layout, k);
    const qxui::Rect r{c.left, c.top, c.right, c.bottom};
    DrawClippedText(page, r, EllipsizeEnd(*page, captions[k].text, r.Width()), captions[k].color & 0xFFFFFF, false);
  }
  page->MakeOpaque();
  return true;
}

bool RenderEmptyListPixels(const std::string& title, uint32_t backColor, int32_t nearest, std::vector<uint32_t>* out) {
  constexpr int kW = 1280, kH = 960;
  qxui::Canvas big(kW, kH);
  if (big.IsNull()) return false;
  big.FillRect(0, 0, kW, kH, backColor & 0xFFFFFF);
  qxui::FontSpec f;
  f.face = "MS UI Gothic";
  f.height = 100;
  f.weight = 800;
  f.italic = true;
  f.antialias = false;
  big.SetFont(f);
  // The grey shadow goes first so the white title covers it. Its rectangle starts 10 pixels in but
  // ends at the same edges, so centring moves it by 5: a title 600 wide starts at 345 against 340.
  DrawClippedText(&big, qxui::Rect{10, 10, kW, kH}, title, qxui::Rgb(0x80, 0x80, 0x80), true);
  DrawClippedText(&big, qxui::Rect{0, 0, kW, kH}, title, qxui::Rgb(0xFF, 0xFF, 0xFF), true);
  big.MakeOpaque();
  std::vector<uint32_t> src(static_cast<size_t>(kW) * kH);
  big.ReadPixels(0, 0, kW, kH, reinterpret_cast<uint8_t*>(src.data()), false);
  // Sized before the call because ResizePixels writes into this storage.
  out->assign(static_cast<size_t>(kEmptyListWidth) * kEmptyListHeight, 0);
  return ResizePixels(src.data(), kW, kH, out->data(), kEmptyListWidth, kEmptyListHeight, nearest) == 1;
}

}  // namespace qx::picture
