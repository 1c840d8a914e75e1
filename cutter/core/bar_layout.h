// The geometry and the window-free rules of the cutter's control bar: one
// layout for a bar width and display scale that both the drawing and the hit
// test read (so a click lands on what is drawn at every scale), the enable
// rule of its parts, the maps between pixels and times or volumes, the time
// text, the background gradient, the seek preview's timer decision and
// pop-up placement, and the full-screen auto-hide of the bar.
#pragma once

#include <cstdint>
#include <string>

#include "platform/seek_preview.h"

namespace qx::cutter {

// Parts of the bar, as HitTest returns them (-1: none).
enum BarPart : int {
  kPartPlay = 0,
  kPartNextBoundary = 1,
  kPartPrevBoundary = 2,
  kPartKnob = 3,
  kPartSeekBar = 4,
  kPartVolumeKnob = 5,
  kPartVolumeSlider = 6,
  kPartMute = 7,
  kPartStartMark = 8,
  kPartEndMark = 9,
  kPartNearSeekBar = 10,
};

struct BarRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  int CentreX() const { return x + w / 2; }
  int CentreY() const { return y + h / 2; }
};

// What the layout and the drawing read of the bar's shared state, taken at
// once under its mutex.
struct BarValues {
  double duration = 0;
  double position = 0;
  double startMark = -1;
  double endMark = -1;
  double volume = 1.0;
};

// Sizes are int(n x s + 0.5), positions int(n x s); U is the title strip's
// height (the control-bar unit).
struct BarLayout {
  double s = 1.0;
  int width = 0, height = 0, unit = 16;

  BarRect title;
  // The seek bar: from barX, length L, at barY, barThick high.
  int barX = 0, barLength = 0, barY = 0, barThick = 0;
  int knobWidth = 0, knobReach = 0;  // the knob reaches knobReach above and below the bar
  int barHitReach = 0;               // part 4 reaches this far above and below the bar
  int nearReach = 0;                 // part 10 this far
  // The volume slider: from volumeX, volumeLength long, at volumeY.
  int volumeX = 0, volumeLength = 0, volumeY = 0, volumeThick = 0;
  int volumeKnobWidth = 0, volumeKnobReach = 0;
  BarRect play, prevBoundary, nextBoundary, startMark, endMark, mute;
  int timeX = 0, timeY = 0;
  int stripThick = 0;  // overlay and zoom strips, mark and boundary ticks

  // The knob's left edge for a position (the bar's start with no duration,
  // its end past the duration).
  int KnobX(const BarValues& v) const;
  // x of a list time on the bar (its right end past the duration).
  int TimeX(double t, double duration) const;
  BarRect Knob(const BarValues& v) const;
  BarRect SeekBar() const { return BarRect{barX, barY, barLength, barThick}; }
  int VolumeKnobX(double volume) const;
  BarRect VolumeKnob(double volume) const;
  BarRect VolumeTrack() const { return BarRect{volumeX, volumeY, volumeLength, volumeThick}; }
};

// The layout of a width x height bar at display scale s with title strip
// unit.
BarLayout MakeBarLayout(int width, int height, double s, int unit);

// The part at (x, y), first match in order: knob, seek bar (then near it),
// volume knob, volume slider, mute, play, next, previous, start and end mark.
int HitTest(const BarLayout& l, const BarValues& v, int x, int y);

// Parts 0..4 need a list (duration != 0); the mark buttons also that the
// mark they would set keeps the range's order; 5..7 are always enabled.
bool IsPartEnabled(int part, const BarValues& v);

// The list time of a pointer x over the seek bar, clamped to 0..duration;
// false (no time) with an empty list or a bar without length.
bool PositionAt(const BarLayout& l, double duration, int x, double* t);
// The volume of a pointer x over the slider, clamped to 0..1.
double VolumeAt(const BarLayout& l, int x);

// "%.2lf / %.2lf" of position and duration in seconds, else
// "hh:mm:ss/hh:mm:ss"; with "L" appended while loop playback is on.
std::string BarTimeText(double position, double duration, bool inSeconds, bool loop);
// "hh:mm:ss" of int(t), the seek preview's text.
std::string PreviewTimeText(double t);

// The gradient's colour (0x00BBGGRR) of row i of the hg rows under the title.
uint32_t GradientRow(int i, int hg);

// The seek preview's tick decisions and pop-up geometry are the control
// bars' shared ones (platform/seek_preview.h).
using SeekPreviewState = qx::SeekPreviewState;
using PreviewGeometry = qx::SeekPreviewGeometry;
// The geometry for this bar (its scale and seek bar's top).
PreviewGeometry MakePreviewGeometry(const BarLayout& l, int frameW, int frameH, int barLeft, int barTop, int pointerX);

// The full-screen bar's auto-hide, one step per 100 ms tick of the video
// window's timer over a sample of the pointer in screen coordinates, the
// window's rectangle and the height of the strip along its bottom where the
// bar lies (a pointer resting there keeps the bar).
struct AutoHide {
  int lastX = 0, lastY = 0;
  int idleMs = 0;
  bool barShown = true;
  void Start() {
    idleMs = 0;
    barShown = true;
  }
  // Returns 104 (hide the bar), 105 (show it) or 0.
  int Step(int px, int py, int left, int top, int right, int bottom, int barStrip);
};

}  // namespace qx::cutter
