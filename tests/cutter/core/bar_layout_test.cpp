// The control bar's layout and rules without windows: every drawn element's
// centre hits its own part at each display scale, the enable rule, the maps
// from pixels to times and volumes with their guards, the time texts, the
// gradient, the redraw rule, the seek preview's timer decisions and the
// full-screen auto-hide.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "cutter/core/bar_layout.h"
#include "cutter/core/control_bar_state.h"

namespace qx::cutter {
namespace {

BarLayout Layout(int width, double s) {
  const int unit = static_cast<int>(16 * s);
  return MakeBarLayout(width, static_cast<int>(48 * s) + unit, s, unit);
}

TEST(BarLayout, TheCentreOfEveryDrawnElementHitsItsPart) {
  for (double s : {1.0, 1.25, 1.5, 2.0}) {
    // A wide bar, and one so narrow that the volume and mute controls stop
    // at their floor.
    for (int width : {static_cast<int>(800 * s), 300}) {
      SCOPED_TRACE(testing::Message() << "s " << s << " width " << width);
      const BarLayout l = Layout(width, s);
      BarValues v;
      v.duration = 100;
      v.position = 50;
      v.volume = 0.5;
      const BarRect knob = l.Knob(v), vknob = l.VolumeKnob(v.volume);
      // The seek bar and the slider away from their knobs.
      const BarRect bar = l.SeekBar(), track = l.VolumeTrack();
      const std::vector<std::pair<int, BarRect>> parts = {
          {kPartPlay, l.play},
          {kPartPrevBoundary, l.prevBoundary},
          {kPartNextBoundary, l.nextBoundary},
          {kPartStartMark, l.startMark},
          {kPartEndMark, l.endMark},
          {kPartMute, l.mute},
          {kPartKnob, knob},
          {kPartVolumeKnob, vknob},
          {kPartSeekBar, BarRect{bar.x + bar.w / 4, bar.y, 1, bar.h}},
          {kPartVolumeSlider, BarRect{track.x + 1, track.y, 1, track.h}},
      };
      for (const auto& [part, r] : parts) {
        SCOPED_TRACE(part);
        ASSERT_GT(r.w, 0);
        ASSERT_GT(r.h, 0);
        EXPECT_EQ(HitTest(l, v, r.CentreX(), r.CentreY()), part);
        // Every corner of a button is its own, one pixel outside is not.
        if (part == kPartPlay || part == kPartMute || part == kPartStartMark || part == kPartEndMark) {
          EXPECT_EQ(HitTest(l, v, r.x, r.y), part);
          EXPECT_EQ(HitTest(l, v, r.x + r.w - 1, r.y + r.h - 1), part);
          EXPECT_NE(HitTest(l, v, r.x + r.w, r.y + r.h), part);
        }
      }
      // Just above the bar's hit band the pointer is near it (part 10).
      EXPECT_EQ(HitTest(l, v, bar.x + bar.w / 4, bar.y - l.barHitReach - 1), kPartNearSeekBar);
      // Nothing overlaps: the buttons lie inside the bar and apart.
      EXPECT_LE(l.play.x + l.play.w, l.prevBoundary.x);
      EXPECT_LE(l.endMark.x + l.endMark.w, l.timeX);
      EXPECT_LE(l.mute.x + l.mute.w, l.volumeX);
      EXPECT_LE(l.play.y + l.play.h, l.height);
    }
  }
}

TEST(BarLayout, KnobAndTimesStayOnTheBarWithoutADuration) {
  const BarLayout l = Layout(640, 1.0);
  BarValues v;
  v.duration = 0;
  v.position = 5;
  EXPECT_EQ(l.KnobX(v), l.barX);
  double t = -1;
  EXPECT_FALSE(PositionAt(l, 0.0, l.barX + 50, &t));
  EXPECT_EQ(t, -1);
  // A bar with no length maps nothing either.
  const BarLayout tiny = Layout(60, 1.0);
  EXPECT_EQ(tiny.barLength, 0);
  EXPECT_FALSE(PositionAt(tiny, 10.0, 65, &t));
  // Past the duration: the bar's end; drags clamp at both ends.
  v.duration = 10;
  v.position = 30;
  EXPECT_EQ(l.KnobX(v), l.barX + l.barLength);
  ASSERT_TRUE(PositionAt(l, 10.0, l.barX - 100, &t));
  EXPECT_EQ(t, 0);
  ASSERT_TRUE(PositionAt(l, 10.0, l.barX + l.barLength + 100, &t));
  EXPECT_EQ(t, 10);
  ASSERT_TRUE(PositionAt(l, 10.0, l.barX + l.barLength / 2, &t));
  EXPECT_NEAR(t, 5, 10.0 / l.barLength);
  EXPECT_EQ(VolumeAt(l, l.volumeX - 20), 0);
  EXPECT_EQ(VolumeAt(l, l.volumeX + l.volumeLength + 20), 1);
  EXPECT_DOUBLE_EQ(VolumeAt(l, l.volumeX + l.volumeLength / 2), 0.5);
  // At the floor (a narrow bar) the slider's value follows where it is drawn.
  const BarLayout narrow = Layout(300, 1.0);
  EXPECT_EQ(narrow.volumeX, 330);
  EXPECT_DOUBLE_EQ(VolumeAt(narrow, 330 + 25), 0.5);
}

TEST(BarLayout, PartsAreEnabledByTheListAndTheMarks) {
  struct Case {
    double duration, position, start, end;
    int part;
    bool enabled;
  } cases[] = {
      {0, 0, -1, -1, kPartPlay, false},
      {0, 0, -1, -1, kPartSeekBar, false},
      {0, 0, -1, -1, kPartKnob, false},
      {0, 0, -1, -1, kPartNextBoundary, false},
      {0, 0, -1, -1, kPartStartMark, false},
      {0, 0, -1, -1, kPartVolumeSlider, true},
      {0, 0, -1, -1, kPartVolumeKnob, true},
      {0, 0, -1, -1, kPartMute, true},
      {10, 5, -1, -1, kPartPlay, true},
      {10, 5, -1, -1, kPartStartMark, true},
      {10, 5, -1, -1, kPartEndMark, true},    // no marks: both may be set
      {10, 5, -1, 5, kPartStartMark, false},  // the end mark at the position
      {10, 5, -1, 4, kPartStartMark, false},  // before it
      {10, 5, -1, 6, kPartStartMark, true},   // after it
      {10, 5, 3, 4, kPartStartMark, true},    // a set mark can always be cleared
      {10, 5, 5, -1, kPartEndMark, false},    // the start mark at the position
      {10, 5, 6, -1, kPartEndMark, false},
      {10, 5, 4, -1, kPartEndMark, true},
      {10, 5, 6, 7, kPartEndMark, true},
      {10, 5, -1, -1, kPartNearSeekBar, false},
      {10, 5, -1, -1, -1, false},
  };
  for (const Case& c : cases) {
    BarValues v{c.duration, c.position, c.start, c.end, 1.0};
    EXPECT_EQ(IsPartEnabled(c.part, v), c.enabled)
        << "part " << c.part << " duration " << c.duration << " marks " << c.start << " " << c.end;
  }
}

TEST(BarLayout, TimeTexts) {
  struct Case {
    double position, duration;
    bool seconds, loop;
    const char* text;
  } cases[] = {
      {1.5, 62.25, true, false, "1.50 / 62.25"},           {1.5, 62.25, true, true, "1.50 / 62.25L"},
      {3725.9, 7322.0, false, false, "01:02:05/02:02:02"}, {3725.9, 7322.0, false, true, "01:02:05/02:02:02L"},
      {0, 0, false, false, "00:00:00/00:00:00"},           {-3, 59.999, false, false, "00:00:00/00:00:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(BarTimeText(c.position, c.duration, c.seconds, c.loop), c.text);
  EXPECT_EQ(PreviewTimeText(3661.7), "01:01:01");
}

TEST(BarLayout, GradientRunsFromTheFirstRowToTheLast) {
  const int hg = 48;
  EXPECT_EQ(GradientRow(0, hg), 0x00C0C0u);  // red and green 192, blue 0
  const double k = (hg - 1) * 96.0 / hg;
  const uint32_t grey = static_cast<uint32_t>(static_cast<int>(192 - k));
  const uint32_t blue = static_cast<uint32_t>(static_cast<int>(256 - k));
  EXPECT_EQ(GradientRow(hg - 1, hg), grey | grey << 8 | blue << 16);
  EXPECT_EQ(GradientRow(1, hg), 0xFEBEBEu);  // k = 2: blue 254, grey 190
}

TEST(BarLayout, ThePlaybackTimerRedrawsOnlyWhenTheKnobMoves) {
  ControlBarState bar;
  const BarLayout l = Layout(640, 1.0);
  bar.SetBarGeometry(l.barX, l.barLength);
  bar.SetDuration(1000);  // 560 pixels for 1000 s: a pixel is ~1.8 s
  EXPECT_FALSE(bar.SetCutterPosition(0.5));
  EXPECT_TRUE(bar.SetCutterPosition(1.0));   // a second from the last drawn
  EXPECT_FALSE(bar.SetCutterPosition(1.7));  // same pixel, under a second
  EXPECT_TRUE(bar.SetCutterPosition(2.0));
  bar.SetDuration(10);                       // now a pixel is 18 ms
  EXPECT_TRUE(bar.SetCutterPosition(2.05));  // another pixel
  EXPECT_TRUE(bar.SetCutterPosition(50));    // clamped to the duration
  EXPECT_EQ(bar.Position(), 10);
  bar.SetDragMode(1);  // the knob is dragged: ignored
  EXPECT_FALSE(bar.SetCutterPosition(3));
  EXPECT_EQ(bar.Position(), 10);
}

TEST(BarLayout, SeekPreviewShowsAfterRestAndGoesOnDismissal) {
  SeekPreviewState p;
  p.Reset(1000);
  p.Hover(5.0, 1000);
  EXPECT_EQ(p.Tick(1100), SeekPreviewState::kNone);
  EXPECT_EQ(p.Tick(1200), SeekPreviewState::kNone);  // 200 ms is not more than 200
  EXPECT_EQ(p.Tick(1201), SeekPreviewState::kShow);
  EXPECT_EQ(p.shownTime, 5.0);
  p.popup = true;
  EXPECT_EQ(p.Tick(1300), SeekPreviewState::kNone);
  p.Hover(6.0, 1350);  // with a pop-up, a new time updates at the next tick
  EXPECT_EQ(p.Tick(1400), SeekPreviewState::kUpdate);
  EXPECT_EQ(p.shownTime, 6.0);
  p.dismiss = true;
  EXPECT_EQ(p.Tick(1500), SeekPreviewState::kDismiss);
  EXPECT_FALSE(p.popup);
  EXPECT_EQ(p.hoverTime, -1);
  EXPECT_EQ(p.Tick(2000), SeekPreviewState::kNone);  // nothing hovered
  // An attempt that showed nothing tries no other until the dismissal.
  p.Hover(7.0, 2000);
  EXPECT_EQ(p.Tick(2300), SeekPreviewState::kShow);
  p.readerLeft = true;
  p.Hover(8.0, 2300);
  EXPECT_EQ(p.Tick(2700), SeekPreviewState::kNone);
  p.dismiss = true;
  EXPECT_EQ(p.Tick(2800), SeekPreviewState::kDismiss);
  p.Hover(8.0, 2800);
  EXPECT_EQ(p.Tick(3100), SeekPreviewState::kShow);
}

TEST(BarLayout, PreviewPopUpFitsThePictureAboveTheBar) {
  const BarLayout l = Layout(640, 1.0);
  // A 4:3 frame in the 156 x 86 area.
  const PreviewGeometry g = MakePreviewGeometry(l, 320, 240, 100, 500, 200);
  EXPECT_EQ(g.w0, 160);
  EXPECT_EQ(g.h0, 90);
  EXPECT_EQ(g.border, 2);
  EXPECT_EQ(g.ph, 86);
  EXPECT_EQ(g.pw, 114);
  EXPECT_EQ(g.boxX, (156 - 114) / 2);
  EXPECT_EQ(g.x, 100 + 200 - 156 / 2);
  EXPECT_EQ(g.y, 500 + l.barY - 8 - 86);
  const PreviewGeometry t = MakePreviewGeometry(l, 0, 0, 100, 500, 200);
  EXPECT_EQ(t.pw, 0);
  EXPECT_EQ(t.y, 500 + l.barY - 4 - 90);
}

TEST(BarLayout, AutoHideHidesAfterTwoSecondsAndShowsOnADiagonalMove) {
  // The window (0, 0)-(1000, 800), the bar's strip the bottom 64 pixels.
  struct Step {
    int x, y, ticks, code;  // the code of the last tick
  } steps[] = {
      {500, 300, 1, 0},                        // a new position: remembered
      {500, 300, 19, 0},                       // 1.9 s at rest
      {500, 300, 1, 104},                      // 2 s: the bar hides
      {500, 300, 5, 0},    {600, 300, 1, 0},   // a horizontal move alone does not show it
      {500, 350, 1, 0},                        // nor a vertical one (from where it rested)
      {650, 400, 1, 105},                      // a diagonal one does
      {650, 760, 40, 0},                       // resting over the bar's strip keeps it
      {1200, 400, 19, 0},                      // outside the window the rest counts
      {1200, 400, 1, 104}, {1300, 500, 3, 0},  // moves outside do not show it
  };
  AutoHide a;
  a.Start();
  int n = 0;
  for (const Step& s : steps) {
    int code = -1;
    for (int i = 0; i < s.ticks; ++i) {
      code = a.Step(s.x, s.y, 0, 0, 1000, 800, 64);
      if (i + 1 < s.ticks) {
        ASSERT_EQ(code, 0) << "step " << n << " tick " << i;
      }
    }
    EXPECT_EQ(code, s.code) << "step " << n;
    ++n;
  }
}

}  // namespace
}  // namespace qx::cutter
