// The colour chooser the program asks for colours with.
#pragma once

#include <string>

#include "ui/graphics.h"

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

}  // namespace qx::picture
