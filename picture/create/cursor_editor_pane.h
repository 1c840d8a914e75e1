// The creators' picture boxes: a creator image shown over the red diagonal
// hatch, and the 32 x 32 cursor editor of the cursor and animated cursor
// creators (the actual-size view, the magnified view with its marks, the
// picking by mouse and the cell text).
#pragma once

#include <cstdint>
#include <vector>

#include "picture/core/create/icon_creator.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::picture {

// The cursor editor's controls in both cursor creators.
inline constexpr int kIdcCursorDepth = 1009;
inline constexpr int kIdcHotspotButton = 1089;
inline constexpr int kIdcXorButton = 1085;
inline constexpr int kIdcCellText = 1255;
inline constexpr int kIdbHotspotLegend = 161, kIdbXorLegend = 162;
// The cursor editor's controls, shared with the animated cursor creator.
const char* const kHotspotCaption = "ホットスポットの指定(&H)";
const char* const kHotspotEndCaption = "指定の終了(&H)";
const char* const kXorCaption = "XORピクセルの指定(&X)";
const char* const kXorAgainCaption = "Xorピクセルの指定(&X)";
const char* const kXorEndCaption = "指定の終了(&X)";
inline constexpr const char* kCursorDepthTexts[4] = {"フルカラー透過", "256色", "16色", "2色"};

// The pixels (width x height) resized to side x side (smooth) and blended
// over the red backward-diagonal hatch on white.
qxui::Canvas HatchedPreview(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t side);
// Width x height pixels (rows top-down) blended over the same hatch.
qxui::Canvas HatchedCanvas(const uint32_t* pixels, int32_t width, int32_t height);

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

// A creator dialog holding the cursor editor: its views painted, the scale
// kept from the client width, the legend pictures drawn and the mouse
// handed to the editor.
class CursorEditorDialog : public qxui::Dialog {
 public:
  // widthAtScale1: the client width in pixels at display scale 1.
  CursorEditorDialog(const qxui::DialogTemplate& resource, qxui::Window* parent, int actualX, int actualY,
                     int magnifiedX, int magnifiedY, double widthAtScale1);
  CursorEditorPane& Pane() { return pane_; }
  int32_t Depth() const { return kCursorDepths[depthIndex_]; }

 protected:
  // Renders the current picture into the views.
  virtual void Render() = 0;
  // A pick applied; modeBefore is the editor's mode when it was made.
  virtual void OnPicked(int32_t modeBefore) = 0;
  void TakeScale();

  void OnPaint(qxui::Canvas& canvas) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnRButtonDown(int x, int y, uint32_t flags) override;

  CursorEditorPane pane_;
  int depthIndex_ = 0;

 private:
  void MouseAt(int x, int y, uint32_t flags);
  double widthAtScale1_;
  bool dirtyScale_ = false;
};

}  // namespace qx::picture
