// The control bar's layout and hit test: one table of points at display
// scales 1 and 2 (the bar twice as wide at 2), the maps from a column to a
// time or a volume, and the bar's texts.
#include "player/ui/view/bar_layout.h"

#include <gtest/gtest.h>

using namespace qx::player;

namespace {

ControlBarLayout Layout(double s, int32_t width) {
  const ControlBarMetrics m = ComputeControlBarMetrics(s);
  return MakeControlBarLayout(m, s, width, m.barHeight);
}

}  // namespace

TEST(ControlBarLayout, HitTestTableAtScalesOneAndTwo) {
  // Points at scale 1 on a 640 pixel bar; at scale 2 each is doubled on a
  // 1280 pixel bar. 100 s open at 50 s, volume 0.5, speed controls shown.
  struct Case {
    int32_t x, y, code;
    const char* what;
  } cases[] = {
      {352, 24, kBarKnob, "knob at the middle"},
      {200, 25, kBarSeek, "seek bar"},
      {629, 25, kBarSeek, "seek bar's last column"},
      {630, 25, -1, "right of the seek bar"},
      {200, 18, kBarNearSeek, "above the bar, near it"},
      {200, 33, kBarNearSeek, "below the bar, near it"},
      {200, 15, -1, "far above the bar"},
      {606, 49, kBarVolumeKnob, "volume knob"},
      {590, 49, kBarVolume, "volume bar"},
      {570, 50, kBarSpeaker, "speaker"},
      {30, 40, kBarPlay, "play button"},
      {10, 16, kBarPlay, "play button's corner"},
      {58, 40, -1, "right of the play button"},
      {490, 45, kBarSpeedText, "speed text"},
      {535, 45, kBarFaster, "faster"},
      {545, 45, kBarSlower, "slower"},
      {560, 45, -1, "right of slower"},
  };
  for (double s : {1.0, 2.0}) {
    const int32_t k = static_cast<int32_t>(s);
    const ControlBarLayout l = Layout(s, 640 * k);
    ControlBarValues v;
    v.duration = 100;
    v.position = 50;
    v.volume = 0.5;
    v.speedControls = true;
    for (const Case& c : cases)
      EXPECT_EQ(ControlBarHitTest(l, v, c.x * k, c.y * k), c.code) << c.what << " at scale " << s;
    v.speedControls = false;
    EXPECT_EQ(ControlBarHitTest(l, v, 490 * k, 45 * k), -1) << "speed texts without speed controls, scale " << s;
    EXPECT_EQ(ControlBarHitTest(l, v, 545 * k, 45 * k), -1);
    // Nothing open: the knob lies at the track's start.
    v.duration = 0;
    EXPECT_EQ(l.KnobX(v.position, v.duration), 70 * k);
    EXPECT_EQ(ControlBarHitTest(l, v, 72 * k, 24 * k), kBarKnob) << "scale " << s;
    // Muted volume 0: the volume knob at the track's start.
    v.volume = 0;
    EXPECT_EQ(ControlBarHitTest(l, v, 581 * k, 49 * k), kBarVolumeKnob);
  }
}

TEST(ControlBarLayout, ColumnsToTimesAndVolumes) {
  const ControlBarLayout l = Layout(1.0, 640);  // seek bar 70 .. 630
  double t = -1;
  ASSERT_TRUE(SeekTimeAt(l, 100, 350, &t));
  EXPECT_DOUBLE_EQ(t, 50);
  ASSERT_TRUE(SeekTimeAt(l, 100, 10, &t));
  EXPECT_DOUBLE_EQ(t, 0) << "clamped at the start";
  ASSERT_TRUE(SeekTimeAt(l, 100, 900, &t));
  EXPECT_DOUBLE_EQ(t, 100) << "clamped at the end";
  t = 7;
  EXPECT_FALSE(SeekTimeAt(l, 0, 350, &t)) << "nothing open moves nothing";
  EXPECT_FALSE(SeekTimeAt(Layout(1.0, 80), 100, 75, &t)) << "a bar without length moves nothing";
  EXPECT_EQ(t, 7);
  EXPECT_EQ(Layout(1.0, 80).KnobX(50, 100), 70);
  EXPECT_DOUBLE_EQ(VolumeAt(l, 605), 0.5);
  EXPECT_DOUBLE_EQ(VolumeAt(l, 0), 0.0);
  EXPECT_DOUBLE_EQ(VolumeAt(l, 700), 1.0);
  // A narrow bar keeps the volume and speaker at their least columns and
  // moves the speed texts to their fallback.
  const ControlBarLayout n = Layout(1.0, 200);
  EXPECT_EQ(n.VolumeX(), 330);
  EXPECT_EQ(n.SpeakerX(), 314);
  EXPECT_EQ(n.SpeedX(), 234);
  EXPECT_EQ(Layout(2.0, 1280).SpeedX(), 968);
}

TEST(ControlBarLayout, Texts) {
  EXPECT_EQ(ControlBarTimeText(3725.9, 7322), "01:02:05/02:02:02");
  EXPECT_EQ(ControlBarTimeText(-3, 0), "00:00:00/00:00:00");
  EXPECT_EQ(SpeedText(16.0), "x 16.0");
  EXPECT_EQ(SpeedText(0.25), "x 0.25");
  EXPECT_EQ(SpeedText(1.0), "x 1.00");
}
