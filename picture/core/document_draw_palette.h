// The document's side of the draw palette: whether the view's input goes to
// the palette, the view's cursor for the palette's tool, and hiding the
// palette. The palette itself is an editing tool that connects through the
// document's tool handlers (canUseDrawPalette, drawPaletteTool,
// showDrawPalette); while none is connected these do nothing. Interface
// thread only.
#pragma once

#include <cstdint>

namespace qx::picture {

class PictureDocument;

class DocumentDrawPalette {
 public:
  explicit DocumentDrawPalette(PictureDocument& doc) : doc_(doc) {}
  DocumentDrawPalette(const DocumentDrawPalette&) = delete;
  DocumentDrawPalette& operator=(const DocumentDrawPalette&) = delete;

  // 1 when the view's input goes to the draw palette.
  int32_t CanUseDrawPalette() const;
  // The view's cursor for the draw palette's current tool.
  void SetDrawCursor();
  // The palette is hidden and closed; the status text follows.
  void HideDrawPalette();

 private:
  PictureDocument& doc_;
};

}  // namespace qx::picture
