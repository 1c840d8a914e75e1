// The control bars' seek-preview pop-up: a top-most frameless window owned
// by the bar, in screen coordinates, showing a picture of the movie framed
// in black and the time in a black box. Pixels of the key colour are
// transparent (a layered window).
#pragma once

#include <string>

#include "platform/seek_preview.h"
#include "ui/canvas.h"
#include "ui/graphics.h"
#include "ui/window.h"

namespace qxui {

class SeekPreviewPopup : public Window {
 public:
  static constexpr Color kKey = 0x030201;

  // Draws the pop-up for g and shows it there: made owned by owner the
  // first time, moved afterwards. picture: g.pw x g.ph opaque 32-bit pixels
  // already fitted (null: none); time: the text shown in its box (empty:
  // none), in font. False when the window cannot be made.
  bool Present(Window* owner, const qx::SeekPreviewGeometry& g, const uint8_t* picture, const std::string& time,
               const FontSpec& font);
  // What the pop-up shows (tests).
  const Canvas& Picture() const { return picture_; }

 protected:
  void OnPaint(Canvas& canvas) override;

 private:
  Canvas picture_;
};

}  // namespace qxui
