// The creators' picture boxes: a creator image shown over the red diagonal
// hatch, and the 32 x 32 cursor editor of the cursor and animated cursor
// creators (the actual-size view, the magnified view with its marks, the
// picking by mouse and the cell text).
#pragma once

#include <cstdint>
#include <vector>

#include "picture/create/core/icon_creator.h"
#include "ui/canvas.h"

namespace qxui {
class Dialog;
}

namespace qx::picture {

// The pixels (width x height) resized to side x side (smooth) and blended
// over the red backward-diagonal hatch on white.
qxui::Canvas HatchedPreview(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t side);

class CursorEditorPane {
 public:
  // Positions at scale 1 in client pixels; cellTextId shows "(x,y)".
  CursorEditorPane(qxui::Dialog& dialog, int actualX, int actualY, int magnifiedX, int magnifiedY, int cellTextId);

  CursorEditor editor;
  double scale = 1.0;

  // Makes both views from editor.picture at the depth and repaints.
  void Render(int32_t depth);
  void Paint(qxui::Canvas& canvas) const;
  // A mouse move or press with the buttons held (kMk flags), acting only in
  // a picking mode: true when a pick applied (the caller renders again and
  // updates its controls).
  bool Mouse(int x, int y, uint32_t flags);
  // Leaves the view's capture and cursor (a mode ended).
  void Release();
  const qxui::Canvas& ActualView() const { return actual_; }
  const qxui::Canvas& MagnifiedView() const { return magnified_; }
  // A legend picture into an owner-drawn area.
  static void DrawLegend(qxui::Canvas& canvas, bool hotspot);

 private:
  qxui::Dialog& dialog_;
  int actualX_, actualY_, magnifiedX_, magnifiedY_, cellTextId_;
  qxui::Canvas actual_, magnified_;
};

}  // namespace qx::picture
