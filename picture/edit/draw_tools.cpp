// The draw palette's drawing: command kDrawPalette showing and hiding the palette,
// and the view's presses, moves and releases drawn on the document's
// drawing bitmap with the palette's tool and taken into the picture.
#include <algorithm>
#include <cstring>

#include "picture/core/filters/draw_kernels.h"
#include "picture/core/util/pixels.h"
#include "picture/core/view/command_states.h"
#include "picture/edit/draw_palette.h"
#include "picture/edit/draw_tools.h"
#include "picture/edit/edit_frame.h"
#include "picture/ui/dc_pixels.h"
#include "picture/ui/view.h"

namespace qx::picture {

namespace {

// The drawing bitmap's pixels as words (its rows are whole words apart).
uint32_t* BitmapPixels(qxui::Canvas& bitmap) {
  return reinterpret_cast<uint32_t*>(bitmap.Bits());
}

}  // namespace

DrawTools::DrawTools(CDreampaintboxDoc& doc, PictureEditor& editor) : doc_(doc), editor_(editor) {}

// Defined here because the header only declares CDlgDrawPalette, and unique_ptr needs the complete
// type to delete it.
DrawTools::~DrawTools() = default;

void DrawTools::RegisterDrawPalette() {
  doc_.RegisterCommand(cmd::kDrawPalette, [this] { ToggleDrawPalette(); });
  doc_.OnUpdate(cmd::kDrawPalette, [this](qxui::CmdUI& ui) {
    const CommandFacts f = doc_.Core().Navigation().Facts();
    // Not while a paste is placed or the view's mouse drag runs.
    if (f.pasting || f.buttonHeld) {
      ui.Enable(false);
      return;
    }
    ui.SetCheck(doc_.Core().ViewFrame().Input().DrawPaletteOpen() ? 1 : 0);
    editor_.OnUpdateEditable(ui);
  });
  doc_.Core().tools.canUseDrawPalette = [this] {
    return drawPalette && doc_.Core().DrawPalette().CanUseDrawPalette() != 0;
  };
  doc_.Core().tools.drawPaletteMouse = [this](int32_t phase, int32_t button, int32_t x, int32_t y) {
    DrawPaletteMouse(phase, button, x, y);
  };
  // Before the palette is first made, the view is told free drawing.
  doc_.Core().tools.drawPaletteTool = [this] { return drawPalette ? drawPalette->drawType : int32_t(kDrawFree); };
  doc_.Core().tools.showDrawPalette = [this](bool show) {
    if (!drawPalette || !drawPalette->created) return;
    if (show) {
      drawPalette->Show(qxui::kSwShow);
      return;
    }
    drawPalette->Hide();
    // A stroke the hiding cut off gets no release: it ends here, kept.
    if (drawing.drawing) EndDrawing();
  };
}

void DrawTools::ToggleDrawPalette() {
  if (doc_.Core().ViewFrame().Input().DrawPaletteOpen()) {
    doc_.Core().DrawPalette().HideDrawPalette();
    return;
  }
  auto* view = dynamic_cast<CDreampaintboxView*>(doc_.FirstView());
  if (!drawPalette) drawPalette = std::make_unique<CDlgDrawPalette>(view);
  // Set at each opening, so the close message goes to the document's present first view. If that
  // view is of another class the cast gives null, and closing then posts nothing.
  drawPalette->notifyWindow = view;
  drawPalette->notifyMessage = kWmHideDrawPalette;
  // The open state is set only once the window is really shown; a failed creation leaves the
  // command unchecked.
  if (!drawPalette->ShowOver(view)) return;
  doc_.Core().ViewFrame().Input().SetDrawPaletteOpen(true);
}

// Runs in three steps: under the lock a press is prepared or a running operation checked, then the
// tool draws on the bitmap without the lock, then the result is taken into the picture under the
// lock again. PickColorAt takes the same lock itself, between the two locked blocks.
void DrawTools::DrawPaletteMouse(int32_t phase, int32_t button, int32_t x, int32_t y) {
  if (!drawPalette) return;
  CDlgDrawPalette& palette = *drawPalette;
  const int32_t type = palette.drawType;
  DrawingState& d = drawing;
  d.currentX = x;
  d.currentY = y;
  qxui::Canvas& bitmap = doc_.bitmap;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    PictureRecord& edit = doc_.Core().edit;
    if (phase == 0) {
      // A refused press does not set drawing, so with no operation running its moves and release
      // end at the test further down.
      if (!doc_.Core().ValidIndex(doc_.Core().currentItem) || !edit.bytes) return;
      const int32_t w = edit.width, h = edit.height;
      if (x < 0 || y < 0 || x >= w || y >= h) return;
      // Widened before multiplying: 30,000 x 20,000 pixels need 2,400,000,000 bytes, more than an
      // int32_t holds.
      const size_t bytes = size_t(w) * size_t(h) * 4;
      // The copy's memory is obtained before the undo step is pushed, so running out of memory
      // leaves no undo step behind.
      d.backup.bytes = NewPixelBuffer(bytes);
      if (!d.backup.bytes) return;
      doc_.Core().Undo().PushUndo(doc_.Core().currentItem, edit.pixels(), w, h);
      d.pressX = d.previousX = x;
      d.pressY = d.previousY = y;
      d.backup.width = w;
      d.backup.height = h;
      std::memcpy(d.backup.bytes.get(), edit.bytes.get(), bytes);
      if (!doc_.RenderCurrentToBitmap(&bitmap)) {
        d.backup = PictureRecord{};
        return;
      }
      if (type == kDrawFloodFill) {
        d.before.resize(size_t(w) * size_t(h));
        ReadBitmapPixels(bitmap, w, h, d.before.data());
      } else if (type != kDrawColourPick) {
        // Pen and shape tools draw on a sheet of key colour instead of the rendered picture. What
        // still has that colour afterwards counts as not drawn, which is why TakeDrawnPixels is
        // given keyPixel.
        d.keyColour = DrawKeyColour(palette.foreColour, palette.backColour);
        d.keyPixel = SwapRedBlue(d.keyColour) & 0x00FFFFFFu;
        bitmap.FillRect(0, 0, w, h, d.keyColour);
      }
      d.drawing = 1;
    } else if (!d.drawing) {
      return;
    }
    // The picture must still be the one the press copied.
    if (!edit.bytes || edit.width != d.backup.width || edit.height != d.backup.height || bitmap.Width() != edit.width ||
        bitmap.Height() != edit.height) {
      // Clearing the whole state also sets drawing to 0, so the remaining moves and the release
      // are ignored and cannot copy between pictures of different sizes.
      d = DrawingState{};
      return;
    }
  }
  // The right button exchanges the two roles: a filled rectangle then has its outline in the
  // background colour and its inside in the foreground colour.
  const uint32_t colour = button == 0 ? palette.foreColour : palette.backColour;
  const uint32_t other = button == 0 ? palette.backColour : palette.foreColour;
  switch (type) {
    case kDrawFree: DrawPenStroke(colour); break;
    case kDrawLine: DrawLineShape(colour); break;
    case kDrawRect: DrawRectShape(colour, other); break;
    case kDrawRoundRect: DrawRoundRectShape(colour, other); break;
    case kDrawEllipse: DrawEllipseShape(colour, other); break;
    case kDrawFloodFill:
      // The fill happens once, at the press. Its release still drops the backup and commits the
      // picture.
      if (phase == 0) FloodFillAt(colour);
      break;
    default:
      if (phase == 2) PickColorAt(button);
      break;
  }
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    PictureRecord& edit = doc_.Core().edit;
    const int32_t w = edit.width, h = edit.height;
    // Stride() counts bytes and the kernels step in pixels: 400 bytes a row are 100 words.
    const size_t stride = size_t(bitmap.Stride()) / 4;
    if (type == kDrawColourPick) {
      std::memcpy(edit.bytes.get(), d.backup.bytes.get(), size_t(w) * size_t(h) * 4);
    } else if (type == kDrawFloodFill) {
      if (phase == 0) {
        TakeFilledPixels(edit.pixels(), BitmapPixels(bitmap), stride, d.before.data(), d.backup.pixels(), w, h);
        d.before = {};
      }
    } else {
      // The backup is passed in at every phase along with the bitmap, so the result does not build
      // on the picture left by the previous move.
      TakeDrawnPixels(edit.pixels(), BitmapPixels(bitmap), stride, d.backup.pixels(), w, h, d.keyPixel);
    }
    if (phase == 2) {
      d.backup = PictureRecord{};
      d.drawing = 0;
    }
  }
  // The commit comes after the state is cleared and the lock released.
  if (phase == 2) doc_.Core().CommitCurrentImage();
  // Drawn at once, then the view is repainted as usual.
  doc_.Core().RefreshViews(0);
  if (qxui::View* view = doc_.FirstView()) view->UpdateWindow();
}

// Each phase has already put its pixels into the picture, so dropping the state loses only the
// backup and not the stroke.
void DrawTools::EndDrawing() {
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    drawing = DrawingState{};
  }
  doc_.Core().CommitCurrentImage();
  doc_.Core().RefreshViews(0);
}

void DrawTools::DrawPenStroke(uint32_t colour) {
  DrawingState& d = drawing;
  // A press without movement gives a line of no length. For a pen 1 pixel wide the point is set
  // directly instead of relying on Line to mark it.
  if (drawPalette->penWidth == 1 && d.currentX == d.previousX && d.currentY == d.previousY)
    doc_.bitmap.SetPixel(d.currentX, d.currentY, colour);
  else
    doc_.bitmap.Line(d.previousX, d.previousY, d.currentX, d.currentY, colour, drawPalette->penWidth);
  // The next segment starts where this one ended. The bitmap is not cleared between moves, so the
  // segments add up to the stroke.
  d.previousX = d.currentX;
  d.previousY = d.currentY;
}

void DrawTools::DrawLineShape(uint32_t colour) {
  DrawingState& d = drawing;
  qxui::Canvas& b = doc_.bitmap;
  // Clearing at each move leaves only the latest line. Dragged from x = 10 to 50 and back to 30,
  // the line would otherwise keep its part beyond 30.
  b.FillRect(0, 0, b.Width(), b.Height(), d.keyColour);
  b.Line(d.pressX, d.pressY, d.currentX, d.currentY, colour, drawPalette->penWidth);
  d.previousX = d.currentX;
  d.previousY = d.currentY;
}

namespace {

// A shape's bitmap: cleared to the key colour, the pen in the drawing
// colour and the brush in the other one when the palette fills.
void PrepareShape(qxui::Canvas& b, uint32_t key, const CDlgDrawPalette& palette, uint32_t colour, uint32_t other) {
  b.FillRect(0, 0, b.Width(), b.Height(), key);
  b.SetPen(colour, palette.penWidth);
  // Without a brush the inside keeps the key colour, so it is not taken as drawn.
  if (palette.fill)
    b.SetBrush(other);
  else
    b.SetNoBrush();
}

}  // namespace

void DrawTools::DrawRectShape(uint32_t colour, uint32_t other) {
  const DrawingState& d = drawing;
  PrepareShape(doc_.bitmap, d.keyColour, *drawPalette, colour, other);
  doc_.bitmap.Rectangle(d.pressX, d.pressY, d.currentX, d.currentY);
}

void DrawTools::DrawRoundRectShape(uint32_t colour, uint32_t other) {
  const DrawingState& d = drawing;
  PrepareShape(doc_.bitmap, d.keyColour, *drawPalette, colour, other);
  doc_.bitmap.RoundRect(d.pressX, d.pressY, d.currentX, d.currentY, drawPalette->cornerWidth,
                        drawPalette->cornerHeight);
}

void DrawTools::DrawEllipseShape(uint32_t colour, uint32_t other) {
  const DrawingState& d = drawing;
  PrepareShape(doc_.bitmap, d.keyColour, *drawPalette, colour, other);
  doc_.bitmap.Ellipse(d.pressX, d.pressY, d.currentX, d.currentY);
}

void DrawTools::FloodFillAt(uint32_t colour) {
  qxui::Canvas& b = doc_.bitmap;
  // The fill writes pixel words directly, unlike the Canvas calls that take a COLORREF, so red and
  // blue must change places: 0x000000FF becomes 0x00FF0000.
  FillRegionOfColour(BitmapPixels(b), b.Width(), b.Height(), size_t(b.Stride()) / 4, drawing.currentX, drawing.currentY,
                     SwapRedBlue(colour));
}

void DrawTools::PickColorAt(int32_t button) {
  const DrawingState& d = drawing;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    PictureRecord& edit = doc_.Core().edit;
    std::memcpy(edit.bytes.get(), d.backup.bytes.get(), size_t(edit.width) * size_t(edit.height) * 4);
  }
  // The bitmap is rendered anew so that the pick reads the colour as displayed, not the raw word
  // stored in the picture.
  if (!doc_.RenderCurrentToBitmap(&doc_.bitmap)) return;
  const qxui::Canvas& b = doc_.bitmap;
  // A release outside the picture picks nothing.
  if (d.currentX < 0 || d.currentY < 0 || d.currentX >= b.Width() || d.currentY >= b.Height()) return;
  // With 400 bytes a row, the point (3, 2) is word 2 * 100 + 3 = 203.
  const uint32_t pixel = BitmapPixels(doc_.bitmap)[size_t(d.currentY) * (size_t(b.Stride()) / 4) + size_t(d.currentX)];
  // The mask clears the top byte, leaving a plain COLORREF as the palette's colour fields hold.
  const uint32_t picked = SwapRedBlue(pixel) & 0x00FFFFFFu;
  if (button == 0)
    drawPalette->foreColour = picked;
  else
    drawPalette->backColour = picked;
  drawPalette->RepaintSwatches();
}

}  // namespace qx::picture
