// The colour chooser the program asks for colours with.
#pragma once

#include <cstdint>
#include <string>

#include "ui/graphics.h"

namespace qxui {
class Canvas;
}

namespace qx::picture {

// Opens on a starting colour, fully (the custom colours shown), with the
// caller's caption as its title.
class CMyColorDialog {
 public:
  explicit CMyColorDialog(qxui::Color initial) : colour_(initial) {}

  std::string caption;

  // kIdOk with the chosen colour, or kIdCancel with the colour left as it was.
  int DoModal();
  qxui::Color GetColor() const { return colour_; }

 private:
  qxui::Color colour_;
};

// A dialog's colour button: the chooser on *colour with the caption; on OK
// the colour (top byte cleared) is stored and true returned.
bool ChangeColourByChooser(uint32_t* colour, const char* caption);
// A dialog's colour swatch: the colour inside a one-pixel black frame.
void PaintColourSwatch(qxui::Canvas& canvas, uint32_t colour);

}  // namespace qx::picture
