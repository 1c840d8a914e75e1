/*
 * Works out where the bar's elements lie for its metrics and width, and turns pointer columns back
 * into a time or a volume. A layout is made first; the drawing and the hit test then ask the same
 * methods for their columns, so what is seen and what is hit agree. The volume, speaker and speed
 * group follows the right edge until a minimum column stops it. No state is kept between calls.
 */
#include "player/ui/view/bar_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/clock_text.h"

namespace qx::player {

ControlBarLayout MakeControlBarLayout(const ControlBarMetrics& m, double s, int32_t width, int32_t height) {
  ControlBarLayout l;
  l.m = m;
  l.s = (s > 0 && std::isfinite(s)) ? s : 1.0;
  l.width = std::max(width, 0);
  l.height = std::max(height, 0);
  return l;
}

int32_t ControlBarLayout::SeekLength() const {
  return std::max(width - m.seekLeft - m.seekRightMargin, 0);
}

int32_t ControlBarLayout::KnobX(double position, double duration) const {
  const int32_t length = SeekLength();
  // The negated comparisons also catch NaN, so the division below has a positive, finite duration.
  // At scale 1 and width 480 the track is 400 long, and 30 s of 120 s gives 70 + 100 = 170.
  if (!(duration > 0) || !std::isfinite(duration) || !(position > 0)) return m.seekLeft;
  if (position >= duration) return m.seekLeft + length;
  return m.seekLeft + static_cast<int32_t>(length * position / duration);
}

int32_t ControlBarLayout::VolumeX() const {
  return std::max(width - (R(10) + m.volumeWidth), m.volumeMinX);
}

int32_t ControlBarLayout::VolumeKnobX(double volume) const {
  const double v = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
  return VolumeX() + static_cast<int32_t>(m.volumeWidth * v);
}

int32_t ControlBarLayout::SpeakerX() const {
  return std::max(width - R(10) - m.speakerWidth - m.volumeWidth, m.speakerMinX);
}

int32_t ControlBarLayout::SpeedX() const {
  const int32_t x = width - m.speedOffset - m.speakerWidth - m.volumeWidth;
  // At scale 1 the limit is 314 - 100 = 214: width 400 gives 244, which is kept, while width 360
  // gives 204 and falls back to 314 - 80 = 234.
  return x < m.speakerMinX - m.speedLimit ? m.speakerMinX - m.speedFallback : x;
}

namespace {

bool Inside(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v < hi;
}
bool Between(int32_t v, int32_t lo, int32_t hi) {
  return v > lo && v < hi;
}

}  // namespace

int32_t ControlBarHitTest(const ControlBarLayout& l, const ControlBarValues& v, int32_t x, int32_t y) {
  const ControlBarMetrics& m = l.m;
  const int32_t kx = l.KnobX(v.position, v.duration);
  const int32_t knobBottom = m.seekTop + m.seekThickness + m.knobOverhang;
  // The knob overlaps the track, so it must be tested first or a press on it would count as a
  // press on the track.
  if (Inside(x, kx, kx + m.knobWidth) && Between(y, m.seekTop - m.knobOverhang, knobBottom)) return kBarKnob;
  if (Inside(x, m.seekLeft, l.width - m.seekRightMargin)) {
    if (Between(y, m.seekTop - 2, m.seekTop + m.seekThickness + 2)) return kBarSeek;
    // Between leaves out both ends: at scale 1 the track answers on rows 23 to 29 and this wider
    // band on 17 to 35.
    if (Between(y, m.seekTop - 2 * m.seekThickness, m.seekTop + 3 * m.seekThickness)) return kBarNearSeek;
  }
  const int32_t vk = l.VolumeKnobX(v.volume);
  if (Inside(x, vk, vk + m.volumeKnobWidth) &&
      Between(y, m.volumeY - m.volumeKnobOverhang, m.volumeY + m.volumeThickness + m.volumeKnobOverhang))
    return kBarVolumeKnob;
  const int32_t vx = l.VolumeX();
  if (Inside(x, vx, vx + m.volumeWidth) && Between(y, m.volumeY - 2, m.volumeY + m.volumeThickness + 2))
    return kBarVolume;
  const int32_t sx = l.SpeakerX();
  if (Inside(x, sx, sx + m.speakerWidth) && Inside(y, m.speakerY, m.speakerY + m.speakerHeight)) return kBarSpeaker;
  if (Inside(x, m.buttonX, m.buttonX + m.buttonWidth) && Inside(y, m.buttonY, m.buttonY + m.buttonHeight))
    return kBarPlay;
  if (!v.speedControls) return -1;
  if (!Inside(y, m.speedBaseY - m.speedHitHeight - 4, m.speedBaseY + 4)) return -1;
  const int32_t e = l.SpeedX();
  if (Inside(x, e, e + m.speedTextWidth)) return kBarSpeedText;
  if (Inside(x, e + m.speedTextWidth, e + m.speedTextWidth + m.fasterWidth)) return kBarFaster;
  const int32_t slower = e + m.speedTextWidth + m.fasterWidth;
  if (Inside(x, slower, slower + m.slowerWidth)) return kBarSlower;
  return -1;
}

bool SeekTimeAt(const ControlBarLayout& l, double duration, int32_t x, double* t) {
  const int32_t length = l.SeekLength();
  // On failure *t is left unset, so callers read it only after true. The length test also guards
  // the division below.
  if (!(duration > 0) || !std::isfinite(duration) || length <= 0) return false;
  *t = std::clamp(static_cast<double>(x - l.m.seekLeft) * duration / length, 0.0, duration);
  return true;
}

double VolumeAt(const ControlBarLayout& l, int32_t x) {
  if (l.m.volumeWidth <= 0) return 0.0;
  return std::clamp(static_cast<double>(x - l.VolumeX()) / l.m.volumeWidth, 0.0, 1.0);
}

std::string SpeedText(double speed) {
  char text[48];
  if (!std::isfinite(speed)) speed = 0;
  // The clamp bounds the number's length, so the text fits the buffer whole.
  speed = std::clamp(speed, -1e6, 1e6);
  std::snprintf(text, sizeof text, speed < 10 ? "x %.2f" : "x %.1f", speed);
  return text;
}

std::string ControlBarTimeText(double position, double duration) {
  return qx::ClockText(position) + "/" + qx::ClockText(duration);
}

}  // namespace qx::player
