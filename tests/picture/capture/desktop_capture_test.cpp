// The desktop capture tool's window-free rules: the estimate, the hot-key
// decision, the capture clock with a held frame, the item shown at the end,
// the region on the screen and the cursor drawn over a frame.
#include "picture/capture/desktop_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::picture {
namespace {

TEST(DesktopCapture, Estimate) {
  const struct {
    int32_t width, height;
    double rate;
    int32_t count;
    double scale;
    const char* size;
    const char* time;
  } cases[] = {
      {1920, 1080, 10, 1, 100, "データサイズ: 5.93MB", "時間: ----"},
      {10, 10, 10, 3, 100, "データサイズ: 900B", "時間: 0.30秒"},
      // (int)(101 x 0.5) = 50 and (int)(33 x 0.5) = 16: the sides are cut
      // before they are multiplied.
      {101, 33, 7, 100, 50, "データサイズ: 234.38KB", "時間: 14.29秒"},
      {0, 480, 10, 5, 100, "データサイズ: 0B", "時間: 0.50秒"},
      {9999, 9999, 1, 99999, 200, "データサイズ: 111735.24GB", "時間: 99999.00秒"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const DesktopEstimate e = EstimateDesktopCapture(c.width, c.height, c.rate, c.count, c.scale);
    EXPECT_EQ(e.sizeText, c.size);
    EXPECT_EQ(e.timeText, c.time);
  }
}

TEST(DesktopCapture, HotKeyDecision) {
  constexpr intptr_t kUp = kDesktopKeyDown + 1, kSysDown = kDesktopKeyDown + 2;
  const struct {
    HotKeyOptions options;
    intptr_t vk, code;
    bool ctrl, shift, handled;
  } cases[] = {
      {{123, false, false}, 123, kDesktopKeyDown, false, false, true},
      {{123, false, false}, 123, kUp, false, false, true},  // the release is the tool's too
      {{123, false, false}, 123, kSysDown, false, false, true},
      {{123, false, false}, 122, kDesktopKeyDown, false, false, false},  // another key
      {{123, false, false}, 123, kDesktopKeyDown, true, false, false},   // Ctrl held, not asked for
      {{123, true, false}, 123, kDesktopKeyDown, false, false, false},   // Ctrl asked for, not held
      {{123, true, false}, 123, kDesktopKeyDown, true, false, true},
      {{123, true, true}, 123, kUp, true, true, true},
      {{123, false, true}, 123, kDesktopKeyDown, true, true, false},
      {{112, false, false}, 112, 0, false, false, false},  // not a watch event
      {{112, false, false}, 112, 0x20000000, false, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(IsDesktopHotKey(c.options, c.vk, c.code, c.ctrl, c.shift), c.handled) << i;
  }
  EXPECT_EQ(DesktopHotKeyCode(0), 112);
  EXPECT_EQ(DesktopHotKeyCode(11), 123);
  EXPECT_EQ(DesktopHotKeyCode(99), 123);
  EXPECT_EQ(DesktopHotKeyCode(-1), 112);
}

// 1 ms ticks at 10 frames per second: a frame each 100 ticks; one due while
// the one before is pending is dropped and the count is still reached
// later; the count or a stop request ends the clock.
TEST(DesktopCapture, ClockDropsAFrameDueWhileOneIsPending) {
  DesktopRunState s;
  s.frameCount = 3;
  s.interval = 100;
  std::vector<int> frames;
  int endAt = -1;
  for (int tick = 1; tick <= 1000 && endAt < 0; ++tick) {
    // The first frame is held (its copy waits for the saver) from tick 100
    // to tick 250.
    if (tick == 250) {
      s.framePending.store(0);
      s.capturedCount.fetch_add(1);
    }
    switch (TickDesktopCapture(s)) {
      case DesktopTick::kNothing: break;
      case DesktopTick::kFrame:
        frames.push_back(tick);
        EXPECT_EQ(s.framePending.load(), 1);
        if (tick != 100) {
          s.capturedCount.fetch_add(1);
          s.framePending.store(0);
        }
        break;
      case DesktopTick::kEnd: endAt = tick; break;
    }
  }
  EXPECT_EQ(frames, (std::vector<int>{100, 300, 400}));
  EXPECT_EQ(endAt, 401);

  DesktopRunState stop;
  stop.frameCount = 5;
  stop.interval = 1000.0 / 999;
  EXPECT_EQ(TickDesktopCapture(stop), DesktopTick::kNothing);
  EXPECT_EQ(TickDesktopCapture(stop), DesktopTick::kFrame);
  EXPECT_EQ(TickDesktopCapture(stop), DesktopTick::kNothing) << "the frame asked for is still pending";
  stop.stopRequest.store(1);
  EXPECT_EQ(TickDesktopCapture(stop), DesktopTick::kEnd);
}

TEST(DesktopCapture, ShownItemAndRegion) {
  const struct {
    int32_t start, saved;
    bool atEnd;
    int32_t shown;
  } items[] = {
      {4, 3, false, 7}, {-1, 2, false, 1}, {4, 3, true, 4}, {-1, 2, true, 0}, {0, 0, false, 0},
  };
  for (const auto& c : items) EXPECT_EQ(DesktopShownItem(c.start, c.saved, c.atEnd), c.shown) << c.start;

  const struct {
    DesktopRegion in, out;
  } regions[] = {
      {{100, 50, 320, 240}, {100, 50, 320, 240}},
      {{-100, -20, 300, 100}, {0, 0, 200, 80}},    // a monitor left of and above the root
      {{600, 400, 100, 100}, {600, 400, 40, 80}},  // past the right and bottom edges
      {{700, 10, 100, 100}, {0, 0, 0, 0}},         // wholly off the screen
      {{10, 10, 0, 100}, {0, 0, 0, 0}},            // empty
      {{-9999, -9999, 9999, 9999}, {0, 0, 0, 0}},
  };
  for (const auto& c : regions) {
    const DesktopRegion r = ClipRegionToScreen(c.in, 640, 480);
    EXPECT_EQ(r.x, c.out.x) << c.in.x;
    EXPECT_EQ(r.y, c.out.y) << c.in.x;
    EXPECT_EQ(r.width, c.out.width) << c.in.x;
    EXPECT_EQ(r.height, c.out.height) << c.in.x;
  }
}

// The cursor goes to the pointer minus its hot spot times k, at its size
// times k, clipped to the frame; its premultiplied pixels are laid over.
TEST(DesktopCapture, CursorOverFrame) {
  CursorShot c;
  c.width = 4;
  c.height = 4;
  c.hotX = 1;
  c.hotY = 2;
  c.pointerX = 105;
  c.pointerY = 57;
  c.pixels.assign(16, 0);
  c.pixels[0] = 0xFFFF0000u;   // opaque red, top left
  c.pixels[15] = 0x80400000u;  // half-covering dark red (premultiplied), bottom right
  const CursorPlacement at1 = PlaceCursor(c, 1.0, 100, 50);
  EXPECT_EQ(at1.left, 4);
  EXPECT_EQ(at1.top, 5);
  EXPECT_EQ(at1.width, 4);
  EXPECT_EQ(at1.height, 4);
  const CursorPlacement at15 = PlaceCursor(c, 1.5, 100, 50);
  EXPECT_EQ(at15.left, 105 - 1 - 100);  // (int)(1 x 1.5) = 1
  EXPECT_EQ(at15.top, 57 - 3 - 50);
  EXPECT_EQ(at15.width, 6);
  EXPECT_EQ(at15.height, 6);

  std::vector<uint32_t> frame(8 * 8, 0xFF0000FFu);  // blue
  DrawCursorOver(frame.data(), 8, 8, c, at1);
  EXPECT_EQ(frame[5 * 8 + 4], 0xFFFF0000u);
  EXPECT_EQ(frame[8 * 8 - 1], 0xFF0000FFu) << "the cursor's bottom right lies outside the frame";
  EXPECT_EQ(frame[5 * 8 + 5], 0xFF0000FFu) << "clear cursor pixels leave the frame";
  int changed = 0;
  for (uint32_t p : frame) changed += p != 0xFF0000FFu;
  EXPECT_EQ(changed, 1);

  std::vector<uint32_t> inside(8 * 8, 0xFF0000FFu);
  DrawCursorOver(inside.data(), 8, 8, c, CursorPlacement{2, 2, 4, 4});
  // Dark red 0x40 at half coverage over blue 0xFF: blue keeps 0xFF x 127 / 255.
  EXPECT_EQ(inside[5 * 8 + 5], 0xFF40007Fu);
  // Off the frame wholly, or a broken picture: nothing happens.
  DrawCursorOver(inside.data(), 8, 8, c, CursorPlacement{-10, -10, 4, 4});
  CursorShot broken = c;
  broken.pixels.resize(3);
  DrawCursorOver(inside.data(), 8, 8, broken, CursorPlacement{0, 0, 4, 4});
  EXPECT_EQ(inside[0], 0xFF0000FFu);
}

}  // namespace
}  // namespace qx::picture
