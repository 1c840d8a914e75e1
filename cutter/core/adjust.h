// The adjustment dialogs' window-free side: how a stored value is shown on
// its control and read back, the copies the live dialogs restore on
// キャンセル, and the geometry of the trimming overlay and of the rectangle
// the user draws with the mouse.
#pragma once

#include <array>
#include <cstdint>

#include "cutter/core/settings.h"

namespace qx::cutter {

// The hue's static shows the value in percent of its range: value x 100 / 90,
// truncated (90 -> 100, -45 -> -50).
int HueShown(int value);
// The equaliser's vertical sliders have their top at the lowest position, so
// a slider stands at -gain.
inline int EqualizerSliderPos(int gain) {
  return -gain;
}
inline int EqualizerGainOf(int sliderPos) {
  return -sliderPos;
}

// What the live dialogs put back on キャンセル.
struct VideoAdjustCopy {
  std::array<int32_t, kAdjustmentCount> on{}, value{};
  static VideoAdjustCopy Take(const CutterConfig& c);
  void Restore(CutterConfig* c) const;
};
struct NoiseCopy {
  int32_t on = 0, range = 0, strength = 75, sensitivity = 75;
  static NoiseCopy Take(const CutterConfig2& c);
  void Restore(CutterConfig2* c) const;
};
struct EqualizerCopy {
  int32_t on = 0;
  std::array<int32_t, kEqualizerBands + 1> gain{};  // the ten bands, then the booster
  static EqualizerCopy Take(const CutterConfig1& c);
  void Restore(CutterConfig1* c) const;
};

// A rectangle with inclusive right and bottom.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
  bool operator==(const PixelRect&) const = default;
};

// The part of the frame the trimming overlay covers: the corner clamped into
// the frame, the far edges x + min(w, W - x) - 1 and y + min(h, H - y) - 1
// from that corner (the stored values themselves are not changed).
PixelRect TrimOverlayFrameRect(int x, int y, int width, int height, int frameWidth, int frameHeight);

// A frame point in the client area of a window of cw x ch that shows the
// frame centred at the scale min(cw / W, ch / H), at most 1 with never
// enlarge: the inverse of WindowToFrame (cut_list.h).
struct ClientPoint {
  int x = 0, y = 0;
};
ClientPoint FrameToWindow(int frameWidth, int frameHeight, int x, int y, int cw, int ch, bool neverEnlarge);

// The overlay's place in client coordinates for a trimming rectangle.
PixelRect TrimOverlayClientRect(int x, int y, int width, int height, int frameWidth, int frameHeight, int cw, int ch,
                                bool neverEnlarge);

// The rectangle drawn with the mouse from its start to the pointer: the
// difference when the pointer went down and to the right of the start, else
// 1 x 1.
struct DragSize {
  int width = 1, height = 1;
};
DragSize MouseDragSize(int startX, int startY, int x, int y);

}  // namespace qx::cutter
