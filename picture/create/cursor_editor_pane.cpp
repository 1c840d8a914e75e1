/*
 * Shows a cursor picture at actual and magnified size and turns mouse input on the magnified view
 * into hotspot or XOR picks. The pane builds its views in Render, copies them to the window in
 * Paint and passes picked cells to the editor in Mouse. The dialog class around it forwards window
 * messages, asks the derived class to render after a size change and tells it about applied picks.
 * The scale lives in the pane and must be set before the views are built.
 */
#include "picture/create/cursor_editor_pane.h"

#include <algorithm>
#include <cstdio>

#include "picture/core/util/resize.h"
#include "picture/ui/dc_pixels.h"
#include "ui/dialog.h"
#include "ui/keys.h"

namespace qx::picture {

namespace {

constexpr qxui::Color kHatchRed = qxui::Rgb(255, 0, 0);
constexpr qxui::Color kHatchBack = qxui::Rgb(255, 255, 255);

}  // namespace

qxui::Canvas HatchedPreview(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t side) {
  side = std::max(side, 1);
  // A buffer shorter than width x height is not read at all; this zero-filled square is blended
  // instead.
  std::vector<uint32_t> sized(size_t(side) * size_t(side), 0);
  if (width > 0 && height > 0 && pixels.size() >= size_t(width) * size_t(height))
    ResizePixels(pixels.data(), width, height, sized.data(), side, side, 0);
  return HatchedCanvas(sized.data(), side, side);
}

// Row 0 is red at x = 7, 15, 23, row 1 at 6, 14, 22, and row 8 starts at 7 again. Null pixels
// leave the bare hatch.
qxui::Canvas HatchedCanvas(const uint32_t* pixels, int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  qxui::Canvas c(width, height);
  c.FillRect(0, 0, width, height, kHatchBack);
  // Backward diagonals ("/"), one pixel wide, 8 pixels apart.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 7 - y % 8; x < width; x += 8) c.FillRect(x, y, 1, 1, kHatchRed);
  if (pixels) BlendPixelsOntoDC(c, 0, 0, width, height, pixels, 1.0);
  return c;
}

CursorEditorPane::CursorEditorPane(qxui::Dialog& dialog, int actualX, int actualY, int magnifiedX, int magnifiedY,
                                   int cellTextId)
    : dialog_(dialog),
      actualX_(actualX),
      actualY_(actualY),
      magnifiedX_(magnifiedX),
      magnifiedY_(magnifiedY),
      cellTextId_(cellTextId) {
  editor.originX = magnifiedX;
  editor.originY = magnifiedY;
}

void CursorEditorPane::Render(int32_t depth) {
  // At scale 1.5 the 32-pixel view becomes 48 pixels wide. The marks go into the magnified view
  // only.
  actual_ = HatchedPreview(editor.picture, kCursorSide, kCursorSide, int32_t(kCursorSide * scale));
  magnified_ =
      HatchedPreview(editor.MarkedView(depth), kMagnifiedSide, kMagnifiedSide, int32_t(kMagnifiedSide * scale));
  dialog_.Invalidate();
}

void CursorEditorPane::Paint(qxui::Canvas& canvas) const {
  // Both views are null until the first Render.
  if (!actual_.IsNull()) canvas.DrawCanvas(actual_, int(actualX_ * scale), int(actualY_ * scale));
  if (!magnified_.IsNull()) canvas.DrawCanvas(magnified_, int(magnifiedX_ * scale), int(magnifiedY_ * scale));
}

// A move without a button only updates the cell text and the pointer. Capture is taken once the
// pointer is over a cell, so the move that leaves the view still arrives here and can release it.
bool CursorEditorPane::Mouse(int x, int y, uint32_t flags) {
  if (editor.editorMode != kEditorHotspot && editor.editorMode != kEditorXor) return false;
  int32_t cx = 0, cy = 0;
  if (!editor.CellAt(x, y, scale, &cx, &cy)) {
    Release();
    return false;
  }
  char text[32];
  std::snprintf(text, sizeof text, "(%d,%d)", cx, cy);
  dialog_.Item(cellTextId_).SetText(text);
  if (!dialog_.HasCapture()) dialog_.SetCapture();
  dialog_.SetCursor(qxui::CursorShape::Cross);
  const bool left = flags & qxui::kMkLButton, right = flags & qxui::kMkRButton;
  if (!left && !right) return false;
  // Read before Apply, which may change the mode. A hotspot is a single pick and gives up the
  // capture at once, while XOR picking keeps it for a drag.
  const int32_t mode = editor.editorMode;
  if (!editor.Apply(cx, cy, left, right)) return false;
  if (mode == kEditorHotspot) Release();
  return true;
}

void CursorEditorPane::Release() {
  dialog_.SetCursor(qxui::CursorShape::Arrow);
  if (dialog_.HasCapture()) dialog_.ReleaseCapture();
  dialog_.Item(cellTextId_).SetText("");
}

void CursorEditorPane::DrawLegend(qxui::Canvas& canvas, bool hotspot) {
  const std::vector<uint32_t> cell = hotspot ? HotspotLegend() : XorLegend();
  // The legend is square, so the shorter side of the area sets its size.
  const int side = std::min(canvas.Width(), canvas.Height());
  if (side <= 0) return;
  std::vector<uint32_t> sized(size_t(side) * size_t(side));
  ResizePixels(cell.data(), kCursorCell, kCursorCell, sized.data(), side, side, 1);
  BlendPixelsOntoDC(canvas, 0, 0, side, side, sized.data(), 1.0);
}

CursorEditorDialog::CursorEditorDialog(const qxui::DialogTemplate& resource, qxui::Window* parent, int actualX,
                                       int actualY, int magnifiedX, int magnifiedY, double widthAtScale1)
    : Dialog(resource, parent),
      pane_(*this, actualX, actualY, magnifiedX, magnifiedY, kIdcCellText),
      widthAtScale1_(widthAtScale1) {}

void CursorEditorDialog::TakeScale() {
  pane_.scale = ClientRect().Width() / widthAtScale1_;
}

void CursorEditorDialog::MouseAt(int x, int y, uint32_t flags) {
  // Taken before the pick, since OnPicked has to be told the mode it was made in.
  const int32_t mode = pane_.editor.editorMode;
  if (pane_.Mouse(x, y, flags)) OnPicked(mode);
}

void CursorEditorDialog::OnMouseMove(int x, int y, uint32_t flags) {
  MouseAt(x, y, flags);
}

void CursorEditorDialog::OnLButtonDown(int x, int y, uint32_t flags) {
  // The pressed button is added to the flags, so a press counts as held even if the flags lack it.
  MouseAt(x, y, flags | qxui::kMkLButton);
}

void CursorEditorDialog::OnRButtonDown(int x, int y, uint32_t flags) {
  MouseAt(x, y, flags | qxui::kMkRButton);
}

void CursorEditorDialog::OnPaint(qxui::Canvas& canvas) {
  Dialog::OnPaint(canvas);
  // Several size messages before a paint cost one rendering. The flag is cleared first because
  // rendering invalidates the dialog, and the paint that follows must not render again.
  if (dirtyScale_) {
    dirtyScale_ = false;
    Render();
  }
  pane_.Paint(canvas);
}

void CursorEditorDialog::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id == kIdbHotspotLegend || id == kIdbXorLegend) CursorEditorPane::DrawLegend(canvas, id == kIdbHotspotLegend);
}

void CursorEditorDialog::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // A width of zero would make the scale zero, so the last usable scale stays.
  if (cx <= 0) return;
  pane_.scale = cx / widthAtScale1_;
  dirtyScale_ = true;
}

}  // namespace qx::picture
