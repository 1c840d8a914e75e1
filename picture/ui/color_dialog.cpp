/*
 * Wraps the toolkit's colour chooser for dialogs that keep a colour in a plain integer, and paints
 * the matching swatch.
 */
#include "picture/ui/color_dialog.h"

#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/window.h"

namespace qx::picture {

int CMyColorDialog::DoModal() {
  return qxui::ChooseColor(&colour_, caption) ? qxui::kIdOk : qxui::kIdCancel;
}

// Cancel leaves *colour untouched; on OK a chosen 0xFF123456 is stored as 0x00123456.
bool ChangeColourByChooser(uint32_t* colour, const char* caption) {
  CMyColorDialog chooser(*colour);
  chooser.caption = caption;
  if (chooser.DoModal() != qxui::kIdOk) return false;
  *colour = chooser.GetColor() & 0x00FFFFFFu;
  return true;
}

void PaintColourSwatch(qxui::Canvas& canvas, uint32_t colour) {
  // The black fill under the colour becomes the frame: a 20 x 10 canvas keeps 18 x 8 for the
  // colour.
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), qxui::Rgb(0, 0, 0));
  canvas.FillRect(1, 1, canvas.Width() - 2, canvas.Height() - 2, colour);
}

}  // namespace qx::picture
