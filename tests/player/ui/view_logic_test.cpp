// The view's window-free pieces: the display rectangle, the level meter,
// the overlay buttons, the colour adjustments, the worker's records and the
// control bar's position rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/sync.h"
#include "player/core/worker_command.h"
#include "player/sources/playback/picture_colours.h"
#include "player/ui/view/control_bar.h"
#include "player/ui/view/frame_overlay.h"
#include "ui/canvas.h"
#include "ui/resources.h"

using namespace qx::player;

namespace {

uint32_t At(const std::vector<uint32_t>& p, int w, int x, int y) {
  return p[size_t(y) * w + x];
}

}  // namespace

TEST(DisplayRect, ZoomAndAspectTable) {
  struct Case {
    int fw, fh, cw, ch, zoom, aspect;
    int x, y, w, h;
  };
  const Case cases[] = {
      // Fit: the smaller scale, centred.
      {640, 480, 800, 800, 0, 0, 0, 100, 800, 600},
      {640, 480, 1280, 480, 0, 0, 320, 0, 640, 480},
      // Stretch: each axis on its own.
      {640, 480, 800, 800, 1, 0, 0, 0, 800, 800},
      // Crop: the larger scale, negative offsets.
      {640, 480, 800, 800, 2, 0, -133, 0, 1066, 800},
      // 100 %: a frame larger than the window is clipped on both sides.
      {1920, 1080, 640, 480, 3, 0, -640, -300, 1920, 1080},
      {320, 240, 640, 480, 3, 0, 160, 120, 320, 240},
      // 4:3 keeps 640 x 480 and makes 720 x 480 a 640-unit source.
      {640, 480, 640, 480, 0, 1, 0, 0, 640, 480},
      {720, 480, 640, 480, 0, 1, 0, 0, 640, 480},
      {720, 480, 720, 480, 3, 1, 40, 0, 640, 480},
      // 16:9 from the height: 480 x 16 / 9 = 853.
      {640, 480, 853, 480, 3, 2, 0, 0, 853, 480},
      {640, 480, 1280, 720, 0, 2, 0, 0, 1279, 720},
      // 1280 / 853 as a float times 853 rounds up to 1280 (stretch, crop).
      {640, 480, 1280, 720, 1, 2, 0, 0, 1280, 720},
      {640, 480, 1280, 720, 2, 2, 0, 0, 1280, 720},
      // Single precision: 10 / 3 is 3.33333325f, and 3 x 3.33333325f rounds
      // to 10.0f where the double product 9.99999... would truncate to 9.
      {3, 3, 1000, 1000, 0, 0, 0, 0, 1000, 1000},
      {7, 7, 10, 10, 0, 0, 0, 0, 10, 10},
      {3, 1, 10, 10, 0, 0, 0, 3, 10, 3},
  };
  for (const Case& c : cases) {
    DisplayedRect r;
    ASSERT_TRUE(DisplayRect(c.fw, c.fh, c.cw, c.ch, c.zoom, c.aspect, &r))
        << c.fw << "x" << c.fh << " in " << c.cw << "x" << c.ch << " zoom " << c.zoom << " aspect " << c.aspect;
    EXPECT_EQ(r.x, c.x) << c.fw << "x" << c.fh << " zoom " << c.zoom << " aspect " << c.aspect;
    EXPECT_EQ(r.y, c.y) << c.fw << "x" << c.fh << " zoom " << c.zoom << " aspect " << c.aspect;
    EXPECT_EQ(r.width, c.w) << c.fw << "x" << c.fh << " zoom " << c.zoom << " aspect " << c.aspect;
    EXPECT_EQ(r.height, c.h) << c.fw << "x" << c.fh << " zoom " << c.zoom << " aspect " << c.aspect;
  }
  // Empty frames and client areas draw nothing (no division by zero).
  DisplayedRect r;
  EXPECT_FALSE(DisplayRect(0, 480, 640, 480, 0, 0, &r));
  EXPECT_FALSE(DisplayRect(640, 0, 640, 480, 0, 1, &r));
  EXPECT_FALSE(DisplayRect(640, 480, 0, 480, 0, 0, &r));
  EXPECT_FALSE(DisplayRect(640, 480, 640, 0, 2, 0, &r));
}

TEST(LevelMeter, BandsFrameAndAlphaFlippedIntoTheCorner) {
  // A 200 x 80 frame: the meter is 10 x 20, inner height 18, bars 2 wide at
  // x = 2 and x = 6 (frame columns 4 and 8 after the 2-pixel margin).
  const int w = 200, h = 80;
  for (int level : {0, 50, 100}) {
    std::vector<uint32_t> frame(size_t(w) * h, 0xFF0000FFu);  // opaque blue
    BlendLevelMeter(frame.data(), w, h, level, 100 - level);
    const int b = 18, lit = level * b / 100, litRight = (100 - level) * b / 100;
    // Meter row j sits at frame row h - 3 - j; its first column at x = 2.
    auto meterPixel = [&](int mx, int my) { return At(frame, w, 2 + mx, h - 3 - my); };
    // The white frame (alpha 0xA0 over blue): (255 x 0xA0 + 255 x 0x60) >> 8 etc.
    const uint32_t white = meterPixel(0, 0);
    EXPECT_EQ(white & 0xFF, (0xFFu * 0xA0 + 0xFFu * 0x5F) >> 8);
    EXPECT_EQ((white >> 16) & 0xFF, (0xFFu * 0xA0) >> 8);
    EXPECT_EQ(meterPixel(9, 10), white);
    EXPECT_EQ(meterPixel(5, 19), white);
    // Left bar rows 1..lit: green first, then yellow from row 10, red from 15.
    for (int row = 1; row <= b; ++row) {
      const uint32_t p = meterPixel(2, row);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
      if (row > lit) {
        // Black with alpha 0x80 over blue: every colour halves.
        EXPECT_EQ(r, 0) << "level " << level << " row " << row;
        EXPECT_EQ(g, 0) << "level " << level << " row " << row;
        EXPECT_EQ(p & 0xFF, (0xFFu * 0x7F) >> 8);
      } else if (row <= 9) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(g, int((0xFFu * 0xA0) >> 8));
      } else if (row <= 9 + 5) {
        EXPECT_EQ(r, int((0xFFu * 0xA0) >> 8));
        EXPECT_EQ(g, int((0xFFu * 0xA0) >> 8));
      } else {
        EXPECT_EQ(r, int((0xFFu * 0xA0) >> 8));
        EXPECT_EQ(g, 0);
      }
    }
    // The right bar shows its own level.
    const uint32_t topRight = meterPixel(6, litRight > 0 ? litRight : 1);
    EXPECT_EQ(((topRight >> 8) & 0xFF) != 0 || ((topRight >> 16) & 0xFF) != 0, litRight > 0) << level;
    // Outside the meter the frame is untouched.
    EXPECT_EQ(At(frame, w, 1, h - 1), 0xFF0000FFu);
    EXPECT_EQ(At(frame, w, 12, h - 3), 0xFF0000FFu);
    EXPECT_EQ(At(frame, w, 3, h - 23), 0xFF0000FFu);
  }
  // Frames under 120 x 12 get no meter at all.
  for (auto [tw, th] : {std::pair{119, 80}, std::pair{200, 11}, std::pair{20, 4}}) {
    std::vector<uint32_t> frame(size_t(tw) * th, 0xFF123456u);
    BlendLevelMeter(frame.data(), tw, th, 100, 100);
    for (uint32_t p : frame) ASSERT_EQ(p, 0xFF123456u) << tw << "x" << th;
  }
}

TEST(OverlayButtons, HoverMappingThroughTheDisplayedRectangle) {
  // A 1000 x 500 frame shown at half size at (100, 50): the mode-0 strip is
  // 200 x 36 at x = 790, y = 9 in frame pixels; buttons are 40 wide.
  const DisplayedRect shown{100, 50, 500, 250};
  DisplayedRect o;
  ASSERT_TRUE(OverlayPlacement(1000, 500, 0, &o));
  EXPECT_EQ(o.x, 790);
  EXPECT_EQ(o.y, 9);
  EXPECT_EQ(o.width, 200);
  EXPECT_EQ(o.height, 36);
  struct Probe {
    int mx, my, button;
  };
  const Probe probes[] = {
      {100 + 395, 50 + 10, 0},   // frame (790, 20): left edge
      {100 + 414, 50 + 10, 0},   // frame (828, 20)
      {100 + 415, 50 + 10, 1},   // frame (830, 20)
      {100 + 474, 50 + 10, 3},   // frame (948, 20)
      {100 + 475, 50 + 10, 4},   // frame (950, 20)
      {100 + 494, 50 + 10, 4},   // frame (988, 20)
      {100 + 495, 50 + 10, -1},  // frame (990, 20): the right edge selects none
      {100 + 394, 50 + 10, -1},  // left of the strip
      {100 + 400, 50 + 3, -1},   // above it (frame y 6)
      {100 + 400, 50 + 22, 0},   // frame y 44, the bottom edge still in
      {100 + 400, 50 + 23, -1},  // frame y 46
  };
  for (const Probe& p : probes) EXPECT_EQ(OverlayHitTest(1000, 500, 0, p.mx, p.my, shown), p.button) << p.mx;
  // Mode 1: centred, 500 wide.
  ASSERT_TRUE(OverlayPlacement(1000, 500, 1, &o));
  EXPECT_EQ(o.x, 250);
  EXPECT_EQ(o.y, (500 - 90) / 2);
  EXPECT_EQ(OverlayHitTest(1000, 500, 1, 100 + 250, 50 + 125, shown), 2);  // frame x 500
  // Mode 2 draws none; a frame under 25 pixels wide has no button.
  EXPECT_EQ(OverlayHitTest(1000, 500, 2, 100 + 400, 50 + 10, shown), -1);
  const DisplayedRect tiny{0, 0, 24, 24};
  for (int x = 0; x < 24; ++x)
    for (int y = 0; y < 24; ++y) ASSERT_EQ(OverlayHitTest(24, 24, 0, x, y, tiny), -1) << x << "," << y;
}

TEST(OverlayButtons, ColoursAlphaAndWhiteSymbols) {
  qxui::Canvas sprite;
  ASSERT_TRUE(qxui::LoadResourcePicture("PNG", 356, &sprite));
  ASSERT_EQ(sprite.Width(), 1536);
  ASSERT_EQ(sprite.Height(), 256);
  OverlayButtons ob;
  ASSERT_TRUE(ob.SetSprite(sprite.Bits(), sprite.Width(), sprite.Height()));
  const uint32_t* sp = reinterpret_cast<const uint32_t*>(sprite.Bits());
  // Button 1 hovered, button 3 normal; then pressed; pause while playing.
  struct Case {
    bool playing;
    int hovered;
    bool leftDown;
    uint32_t hoveredColour;
  };
  for (const Case& c : {Case{false, 1, false, kOverlayHoverColour}, Case{true, 1, true, kOverlayPressedColour}}) {
    ob.Compose(c.playing, c.hovered, c.leftDown);
    const std::vector<uint32_t>& work = ob.Work();
    ASSERT_EQ(work.size(), size_t(1408) * 256);
    const int tiles[5] = {0, 256, c.playing ? 768 : 512, 1024, 1280};
    for (int b = 0; b < 5; ++b) {
      for (int y = 0; y < 256; y += 3) {
        for (int x = 0; x < 256; x += 3) {
          const uint32_t s = sp[size_t(y) * 1536 + tiles[b] + x];
          const uint32_t p = work[size_t(y) * 1408 + b * 288 + x];
          if ((s >> 24) < 0x80) {
            ASSERT_EQ(p, 0u);
          } else if ((s & 0xFF) == 0xFF) {
            ASSERT_EQ(p, (s & 0xFFFFFF) | 0xD0000000u);  // the white symbol kept
          } else {
            const uint32_t colour = b == c.hovered ? c.hoveredColour : kOverlayButtonColour;
            ASSERT_EQ(p, colour | 0xD0000000u) << b << " " << x << "," << y;
          }
        }
      }
      // The gaps between buttons stay transparent.
      if (b < 4) {
        for (int x = 256; x < 288; ++x) ASSERT_EQ(work[size_t(128) * 1408 + b * 288 + x], 0u);
      }
    }
  }
}

TEST(OverlayButtons, HiddenTwoSecondsAfterTheLastMovement) {
  // The presenter's rule, with the program clock's ticks.
  OverlayState& st = PlayScreenOverlay();
  st.hovered = -1;
  const int64_t moved = 10000;
  st.lastMoveTick = moved;
  auto idle = [&](int64_t now) { return st.hovered.load() == -1 && now - st.lastMoveTick.load() >= kOverlayHideMs; };
  EXPECT_FALSE(idle(moved + 1999));
  EXPECT_TRUE(idle(moved + 2000));
  st.hovered = 2;
  EXPECT_FALSE(idle(moved + 5000));  // a hovered button keeps them
  st.hovered = -1;
  st.lastMoveTick = 0;
}

TEST(PictureColours, StepsInOrderThroughTheClampTable) {
  auto run = [](uint8_t b, uint8_t g, uint8_t r, int bo, int bv, int co, int cv, int so, int sv, int to, int tv) {
    uint8_t px[4] = {b, g, r, 0x5A};
    AdjustPictureColours(px, 1, 1, bo, bv, co, cv, so, sv, to, tv);
    EXPECT_EQ(px[3], 0x5A);  // byte 3 untouched
    return std::vector<int>{px[0], px[1], px[2]};
  };
  // Brightness 100: + 127; -100: - 127, clamped.
  EXPECT_EQ(run(10, 128, 200, 1, 100, 0, 0, 0, 0, 0, 0), (std::vector<int>{137, 255, 255}));
  EXPECT_EQ(run(10, 128, 200, 1, -100, 0, 0, 0, 0, 0, 0), (std::vector<int>{0, 1, 73}));
  // Contrast -100 flattens to 128; 50 stretches: c + (c - 128) x 128 >> 8.
  EXPECT_EQ(run(10, 128, 200, 0, 0, 1, -100, 0, 0, 0, 0), (std::vector<int>{128, 128, 128}));
  EXPECT_EQ(run(10, 128, 200, 0, 0, 1, 50, 0, 0, 0, 0), (std::vector<int>{0, 128, 236}));
  // Saturation -100 gives the grey (10 + 128 + 200) / 3 = 112.
  EXPECT_EQ(run(10, 128, 200, 0, 0, 0, 0, 1, -100, 0, 0), (std::vector<int>{112, 112, 112}));
  // Colour temperature 100: blue x 39321 >> 16, red x 78643 >> 16.
  EXPECT_EQ(run(100, 100, 100, 0, 0, 0, 0, 0, 0, 1, 100), (std::vector<int>{59, 100, 119}));
  // Switched off: nothing changes whatever the values.
  EXPECT_EQ(run(10, 128, 200, 0, 100, 0, 100, 0, 100, 0, 100), (std::vector<int>{10, 128, 200}));
}

TEST(WorkerQueue, RecordsOwnTheirArgumentsAndBarriersAreAlwaysReleased) {
  WorkerQueue q;
  q.PostSeekPair(12.5);
  q.PostInt(kCmdFrameStep, -1);
  auto item = std::make_unique<CLibItem>();
  q.PostItem(kCmdOpen, std::move(item));
  EXPECT_EQ(q.Waiting(), 4);
  auto c = q.Take();
  EXPECT_EQ(c->code, kCmdSeek);
  EXPECT_EQ(c->DoubleArgument(), 12.5);
  c = q.Take();
  EXPECT_EQ(c->code, kCmdSeekEnd);
  EXPECT_EQ(c->DoubleArgument(), 12.5);
  c = q.Take();
  EXPECT_EQ(c->code, kCmdFrameStep);
  EXPECT_EQ(c->IntArgument(), -1);
  c = q.Take();
  EXPECT_EQ(c->code, kCmdOpen);
  EXPECT_NE(std::get_if<std::unique_ptr<CLibItem>>(&c->argument), nullptr);
  c.reset();

  // A barrier carried out sets its event; one dropped with the queue does
  // too, and an end record queued behind survives the drop.
  qx::Event done(qx::kManualReset), dropped(qx::kManualReset);
  q.PostBarrier(&done);
  q.Take().reset();
  EXPECT_TRUE(done.Wait(0));
  q.Post(kCmdPlay);
  q.PostBarrier(&dropped);
  q.PostEnd();
  EXPECT_EQ(q.Discard(), 2);
  EXPECT_TRUE(dropped.Wait(0));
  EXPECT_EQ(q.Waiting(), 1);
  EXPECT_EQ(q.Take(), nullptr);
}

TEST(ControlBar, MetricsForTheDisplayScale) {
  const ControlBarMetrics m1 = ComputeControlBarMetrics(1.0);
  EXPECT_EQ(m1.titleHeight, 16);
  EXPECT_EQ(m1.barHeight, 64);
  EXPECT_EQ(m1.seekTop, 24);
  EXPECT_EQ(m1.speakerMinX, 314);
  const ControlBarMetrics m = ComputeControlBarMetrics(1.5);
  EXPECT_EQ(m.barHeight, 96);
  EXPECT_EQ(m.buttonX, 15);
  EXPECT_EQ(m.buttonY, 24);
  EXPECT_EQ(m.buttonWidth, 72);
  EXPECT_EQ(m.buttonHeight, 72);
  EXPECT_EQ(m.volumeY, 72);
  EXPECT_EQ(m.fontHeight, 18);
  EXPECT_EQ(m.speakerY, 66);
}

TEST(ControlBar, SetPositionClampsAndMarksDirtyOnVisibleMoves) {
  CWndControl bar;  // no window: the knob's column does not move
  bar.duration = 100.0;
  bar.TakeDirty();
  bar.SetPosition(0.5);
  EXPECT_FALSE(bar.TakeDirty());
  EXPECT_EQ(bar.position.load(), 0.5);
  bar.SetPosition(1.0);
  EXPECT_TRUE(bar.TakeDirty());
  EXPECT_EQ(bar.shownPosition.load(), 1.0);
  bar.SetPosition(-3);
  EXPECT_EQ(bar.position.load(), 0.0);
  EXPECT_TRUE(bar.TakeDirty());
  bar.SetPosition(std::nan(""));
  EXPECT_EQ(bar.position.load(), 0.0);
  bar.SetPosition(250);
  EXPECT_EQ(bar.position.load(), 100.0);
  EXPECT_TRUE(bar.TakeDirty());
  // While the knob is dragged the timer's moves are ignored.
  bar.drag = 1;
  bar.SetPosition(20);
  EXPECT_EQ(bar.position.load(), 100.0);
  EXPECT_FALSE(bar.TakeDirty());
}
