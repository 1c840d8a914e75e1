/*
 * Checks the pure arithmetic behind the adjustment dialogs, the trim overlay and mouse selection,
 * plus the copies that save and put back groups of settings. The mapping tests compare literal
 * tables or send a value there and back, so two functions must agree with each other as well as
 * with fixed numbers. Rectangles here hold their last column and row, not one past them.
 */
#include "cutter/core/adjust.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cutter/core/cut_list.h"

namespace qx::cutter {
namespace {

TEST(AdjustMaps, HueAndEqualizerShowTheirValuesAsTheDialogsDo) {
  // The shown hue is value * 100 / 90 cut toward zero: 89 gives 98.9 and shows 98, while -1 gives
  // -1.1 and shows -1, not -2.
  const struct { int value, shown; } hue[] = {{90, 100}, {-45, -50}, {-90, -100}, {1, 1}, {-1, -1}, {0, 0}, {89, 98}};
  for (const auto& c : hue) EXPECT_EQ(HueShown(c.value), c.shown) << c.value;
  // The slider's top (its lowest position) is the highest gain.
  EXPECT_EQ(EqualizerGainOf(-18), 18);
  EXPECT_EQ(EqualizerSliderPos(-12), 12);
  for (int g = -18; g <= 18; ++g) EXPECT_EQ(EqualizerGainOf(EqualizerSliderPos(g)), g);
}

TEST(AdjustMaps, CopiesRestoreExactlyWhatTheyTook) {
  CutterSettings s;
  s.config.adjustOn[kHue] = 1;
  s.config.adjustValue[kHue] = -33;
  s.config.adjustValue[kBrightness] = 60;
  s.config1.equalizerOn = 1;
  s.config1.equalizerGain[3] = -7;
  s.config1.equalizerBooster = 12;
  s.config2.noiseOn = 1;
  s.config2.noiseRange = 2;
  s.config2.noiseStrength = 10;
  s.config2.noiseSensitivity = 90;
  const VideoAdjustCopy v = VideoAdjustCopy::Take(s.config);
  const EqualizerCopy e = EqualizerCopy::Take(s.config1);
  const NoiseCopy n = NoiseCopy::Take(s.config2);
  // Every value set above is overwritten with a different one, so a Restore that misses a field
  // fails below.
  for (int i = 0; i < kAdjustmentCount; ++i) {
    s.config.adjustOn[i] = 0;
    s.config.adjustValue[i] = 5;
  }
  s.config1.equalizerOn = 0;
  for (auto& g : s.config1.equalizerGain) g = 18;
  s.config1.equalizerBooster = -18;
  s.config2.noiseOn = 0;
  s.config2.noiseRange = 0;
  s.config2.noiseStrength = 75;
  s.config2.noiseSensitivity = 75;
  v.Restore(&s.config);
  e.Restore(&s.config1);
  n.Restore(&s.config2);
  EXPECT_EQ(s.config.adjustOn[kHue], 1);
  EXPECT_EQ(s.config.adjustValue[kHue], -33);
  EXPECT_EQ(s.config.adjustValue[kBrightness], 60);
  // Contrast was never set, so it must return to its default of 0 instead of the 5 written in
  // between; equalizerGain[0] checks the same for the gains.
  EXPECT_EQ(s.config.adjustValue[kContrast], 0);
  EXPECT_EQ(s.config1.equalizerOn, 1);
  EXPECT_EQ(s.config1.equalizerGain[3], -7);
  EXPECT_EQ(s.config1.equalizerGain[0], 0);
  EXPECT_EQ(s.config1.equalizerBooster, 12);
  EXPECT_EQ(s.config2.noiseOn, 1);
  EXPECT_EQ(s.config2.noiseRange, 2);
  EXPECT_EQ(s.config2.noiseStrength, 10);
  EXPECT_EQ(s.config2.noiseSensitivity, 90);
}

// The right edge is x + w - 1, so 10 and 100 give 109. A negative corner moves to 0 and the size
// is kept: -5 with width 16 ends at 15, not 10.
TEST(TrimOverlay, CornerClampedAndEdgesCutToTheFrame) {
  const struct {
    int x, y, w, h;
    PixelRect want;
  } cases[] = {
      {10, 20, 100, 50, {10, 20, 109, 69}},
      {400, 0, 100, 50, {319, 0, 319, 49}},        // x past the frame: the last column
      {250, 200, 100, 100, {250, 200, 319, 239}},  // cut at the right and bottom edges
      {-5, -5, 16, 16, {0, 0, 15, 15}},
      {0, 239, 16, 16, {0, 239, 15, 239}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TrimOverlayFrameRect(c.x, c.y, c.w, c.h, 320, 240), c.want) << c.x << "," << c.y;
}

TEST(TrimOverlay, FrameToWindowInvertsWindowToFrame) {
  // Shrunk, enlarged, enlarged but held at 1, letterboxed both ways.
  const struct {
    int fw, fh, cw, ch;
    bool never;
  } cases[] = {{640, 480, 320, 240, false},
               {320, 240, 640, 480, false},
               {320, 240, 640, 480, true},
               {320, 240, 800, 300, false},
               {176, 144, 300, 600, false}};
  for (const auto& c : cases) {
    for (int x : {0, 1, c.fw / 3, c.fw - 1})
      for (int y : {0, c.fh / 2, c.fh - 1}) {
        const ClientPoint p = FrameToWindow(c.fw, c.fh, x, y, c.cw, c.ch, c.never);
        const FramePoint back = WindowToFrame(c.fw, c.fh, p.x, p.y, c.cw, c.ch, c.never);
        // A shrunk picture loses columns; at a scale of a whole number the
        // way back is exact, at any other scale both ways truncate.
        const double s = std::min(double(c.cw) / c.fw, double(c.ch) / c.fh);
        const double kept = c.never ? std::min(s, 1.0) : s;
        // At half size the slack is 1 / 0.5 + 1 = 3 pixels; at 2 or 1 it is 0, and at 1.25 it is
        // 1.
        const int slack = kept < 1 ? static_cast<int>(1 / kept) + 1 : (kept == static_cast<int>(kept) ? 0 : 1);
        EXPECT_NEAR(back.x, x, slack) << c.fw << "x" << c.fh << " in " << c.cw << "x" << c.ch << " at " << x;
        EXPECT_NEAR(back.y, y, slack);
      }
  }
  // Never enlarge centres the picture at its own size.
  const ClientPoint p = FrameToWindow(320, 240, 0, 0, 640, 480, true);
  EXPECT_EQ(p.x, 160);
  EXPECT_EQ(p.y, 120);
  // The scale is 2 and the inclusive corner itself is mapped: 109 becomes 218 and 69 becomes 138.
  const PixelRect r = TrimOverlayClientRect(10, 20, 100, 50, 320, 240, 640, 480, false);
  EXPECT_EQ(r, (PixelRect{20, 40, 218, 138}));
}

TEST(MouseRectangle, OnlyADragDownAndRightHasASize) {
  const struct {
    int x, y;
    // One axis without a positive distance makes both sides 1, so (150, 100) gives 1 by 1, not 50
    // by 1.
    DragSize want;
  } cases[] = {{150, 130, {50, 30}}, {100, 130, {1, 1}}, {150, 100, {1, 1}}, {90, 90, {1, 1}}, {101, 101, {1, 1}}};
  for (const auto& c : cases) {
    const DragSize d = MouseDragSize(100, 100, c.x, c.y);
    EXPECT_EQ(d.width, c.want.width) << c.x << "," << c.y;
    EXPECT_EQ(d.height, c.want.height);
  }
}

}  // namespace
}  // namespace qx::cutter
