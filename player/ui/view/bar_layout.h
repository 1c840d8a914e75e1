// The window-free rules of the player's control bar: where each element of
// the bar lies for its width and metrics, the hit test that reads the same
// places the drawing uses, the maps from a pointer column to a time or a
// volume, and the bar's texts.
#pragma once

#include <cstdint>
#include <string>

#include "player/ui/view/control_bar.h"

namespace qx::player {

// CWndControl::HitTest's codes (-1: none).
enum ControlBarCode : int32_t {
  kBarPlay = 1,
  kBarKnob = 2,
  kBarSeek = 3,
  kBarVolumeKnob = 4,
  kBarVolume = 5,
  kBarSpeaker = 6,
  kBarSpeedText = 7,
  kBarFaster = 8,
  kBarSlower = 9,
  kBarNearSeek = 12,
};

// What the layout reads of the bar's shown values.
struct ControlBarValues {
  double duration = 0;
  double position = 0;
  double volume = 1.0;
  bool seekable = true;
  bool speedControls = false;
};

struct ControlBarLayout {
  ControlBarMetrics m;
  double s = 1.0;
  int32_t width = 0, height = 0;

  int32_t R(double k) const { return static_cast<int32_t>(k * s + 0.5); }
  // The seek bar's length (0 when the bar is too narrow).
  int32_t SeekLength() const;
  // The knob's left edge: the track's start with no duration.
  int32_t KnobX(double position, double duration) const;
  int32_t VolumeX() const;
  int32_t VolumeKnobX(double volume) const;
  int32_t SpeakerX() const;
  int32_t SpeedX() const;
};
ControlBarLayout MakeControlBarLayout(const ControlBarMetrics& m, double s, int32_t width, int32_t height);

// The element at (x, y), first match in the bar's order.
int32_t ControlBarHitTest(const ControlBarLayout& l, const ControlBarValues& v, int32_t x, int32_t y);

// The time under column x, clamped to 0 .. duration; false when nothing is
// open or the bar has no length (nothing moves).
bool SeekTimeAt(const ControlBarLayout& l, double duration, int32_t x, double* t);
// The volume under column x, clamped to 0 .. 1.
double VolumeAt(const ControlBarLayout& l, int32_t x);

// "x %.2f" below 10, else "x %.1f".
std::string SpeedText(double speed);
// "hh:mm:ss/hh:mm:ss" of the position and the duration.
std::string ControlBarTimeText(double position, double duration);

}  // namespace qx::player
