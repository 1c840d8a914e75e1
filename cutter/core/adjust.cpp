/*
 * Copies dialog settings out of the configuration structs and back, and does the geometry for the
 * overlay and mouse drags. Each Take saves the fields its Restore writes, so the two must change
 * together. An overlay rectangle is first clamped to the frame, then its two corners are scaled
 * into the window.
 */
#include "cutter/core/adjust.h"

#include <algorithm>

namespace qx::cutter {

int HueShown(int value) {
  return value * 100 / 90;
}

VideoAdjustCopy VideoAdjustCopy::Take(const CutterConfig& c) {
  VideoAdjustCopy k;
  for (int i = 0; i < kAdjustmentCount; ++i) {
    k.on[i] = c.adjustOn[i];
    k.value[i] = c.adjustValue[i];
  }
  return k;
}

void VideoAdjustCopy::Restore(CutterConfig* c) const {
  for (int i = 0; i < kAdjustmentCount; ++i) {
    c->adjustOn[i] = on[i];
    c->adjustValue[i] = value[i];
  }
}

NoiseCopy NoiseCopy::Take(const CutterConfig2& c) {
  return NoiseCopy{c.noiseOn, c.noiseRange, c.noiseStrength, c.noiseSensitivity};
}

void NoiseCopy::Restore(CutterConfig2* c) const {
  c->noiseOn = on;
  c->noiseRange = range;
  c->noiseStrength = strength;
  c->noiseSensitivity = sensitivity;
}

EqualizerCopy EqualizerCopy::Take(const CutterConfig1& c) {
  EqualizerCopy k;
  k.on = c.equalizerOn;
  for (int i = 0; i < kEqualizerBands; ++i) k.gain[i] = c.equalizerGain[i];
  k.gain[kEqualizerBands] = c.equalizerBooster;
  return k;
}

void EqualizerCopy::Restore(CutterConfig1* c) const {
  c->equalizerOn = on;
  for (int i = 0; i < kEqualizerBands; ++i) c->equalizerGain[i] = gain[i];
  c->equalizerBooster = gain[kEqualizerBands];
}

PixelRect TrimOverlayFrameRect(int x, int y, int width, int height, int frameWidth, int frameHeight) {
  PixelRect r;
  // The inner max keeps the upper bound at 0 for an empty frame; std::clamp is undefined when that
  // bound is below the lower one.
  r.left = std::clamp(x, 0, std::max(frameWidth - 1, 0));
  r.top = std::clamp(y, 0, std::max(frameHeight - 1, 0));
  // In a frame 640 wide, x 600 and width 100 give left 600 and right 600 + 40 - 1 = 639.
  r.right = r.left + std::min(width, frameWidth - r.left) - 1;
  r.bottom = r.top + std::min(height, frameHeight - r.top) - 1;
  return r;
}

ClientPoint FrameToWindow(int frameWidth, int frameHeight, int x, int y, int cw, int ch, bool neverEnlarge) {
  ClientPoint p;
  // An empty frame maps to 0, 0 before the divisions below.
  if (frameWidth <= 0 || frameHeight <= 0) return p;
  double s = std::min(static_cast<double>(cw) / frameWidth, static_cast<double>(ch) / frameHeight);
  if (neverEnlarge && s >= 1.0) s = 1.0;
  // Half the unused space is the margin: 1920 x 1080 in 960 x 600 gives s = 0.5, a top margin of
  // (600 - 540) / 2 = 30, and y 100 lands on 80.
  p.x = (cw - static_cast<int>(frameWidth * s)) / 2 + static_cast<int>(x * s);
  p.y = (ch - static_cast<int>(frameHeight * s)) / 2 + static_cast<int>(y * s);
  return p;
}

PixelRect TrimOverlayClientRect(int x, int y, int width, int height, int frameWidth, int frameHeight, int cw, int ch,
                                bool neverEnlarge) {
  const PixelRect f = TrimOverlayFrameRect(x, y, width, height, frameWidth, frameHeight);
  const ClientPoint a = FrameToWindow(frameWidth, frameHeight, f.left, f.top, cw, ch, neverEnlarge);
  const ClientPoint b = FrameToWindow(frameWidth, frameHeight, f.right, f.bottom, cw, ch, neverEnlarge);
  return PixelRect{a.x, a.y, b.x, b.y};
}

DragSize MouseDragSize(int startX, int startY, int x, int y) {
  const int dx = x - startX, dy = y - startY;
  // Both differences must be positive, so a drag straight across or straight down also gives 1 x
  // 1.
  if (dx > 0 && dy > 0) return DragSize{dx, dy};
  return DragSize{};
}

}  // namespace qx::cutter
