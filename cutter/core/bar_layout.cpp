/*
 * Computes the control bar's pixel geometry once per size and scale, then answers questions about
 * it. MakeBarLayout fills a BarLayout with integers; the knob functions combine it with the
 * current BarValues, and HitTest checks a pointer against the same rectangles. PositionAt and
 * VolumeAt go the other way, from a pixel to a time or volume. AutoHide is the one piece that
 * keeps state between calls.
 */
#include "cutter/core/bar_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/clock_text.h"

namespace qx::cutter {

namespace {

bool Finite(double v) {
  return std::isfinite(v);
}

}  // namespace

BarLayout MakeBarLayout(int width, int height, double s, int unit) {
  // The negated comparison also catches NaN, which would otherwise reach the integer casts below.
  if (!(s > 0) || !Finite(s)) s = 1.0;
  BarLayout l;
  l.s = s;
  l.width = std::max(width, 0);
  l.height = std::max(height, 0);
  l.unit = std::max(unit, 0);
  const auto pos = [s](double n) { return static_cast<int>(n * s); };
  const auto size = [s](double n) { return static_cast<int>(n * s + 0.5); };
  const int u = l.unit, w = l.width;
  l.title = BarRect{0, 0, w, u};
  l.barX = pos(70);
  // A bar too narrow for its margins gets length 0, which PositionAt refuses. At scale 1 and width
  // 640 the bar starts at 70 and is 560 long.
  l.barLength = std::max(w - pos(70) - pos(10), 0);
  l.barY = pos(8) + u;
  l.barThick = size(4);
  l.knobWidth = size(6);
  l.knobReach = size(3);
  l.barHitReach = size(2);
  l.nearReach = size(4);
  const int right = static_cast<int>(10 * s + 0.5);
  l.volumeLength = pos(50);
  // The slider keeps to the right edge but stops at 330 scaled units, clear of the time text. At
  // scale 1, width 640 gives 580 and width 300 gives 330; the mute button uses the same limit less
  // its own width, so it stays directly to the left.
  l.volumeX = std::max(w - right - pos(50), pos(330));
  l.volumeY = pos(32) + u;
  l.volumeThick = size(4);
  l.volumeKnobWidth = size(4);
  l.volumeKnobReach = size(2);
  l.mute = BarRect{std::max(w - right - pos(16) - pos(50), pos(330) - pos(16)), u + pos(28), pos(16), pos(16)};
  l.play = BarRect{pos(10), u, pos(48), pos(48)};
  l.prevBoundary = BarRect{pos(60), u + pos(26), pos(24), pos(16)};
  l.nextBoundary = BarRect{pos(90), u + pos(26), pos(24), pos(16)};
  l.startMark = BarRect{pos(120), u + pos(22), pos(24), pos(24)};
  l.endMark = BarRect{pos(150), u + pos(22), pos(24), pos(24)};
  l.timeX = pos(200);
  l.timeY = u + pos(28);
  l.stripThick = size(2);
  return l;
}

int BarLayout::TimeX(double t, double duration) const {
  if (!(duration > 0) || !Finite(duration) || !(t > 0)) return barX;
  if (t >= duration) return barX + barLength;
  // With barX 70 and length 560, 30 s of 120 s lands at 70 + 140 = 210.
  return barX + static_cast<int>(barLength * t / duration);
}

int BarLayout::KnobX(const BarValues& v) const {
  return TimeX(v.position, v.duration);
}

BarRect BarLayout::Knob(const BarValues& v) const {
  // The knob's left edge, not its centre, marks the position, so at the end of the list the knob
  // lies wholly to the right of the bar.
  return BarRect{KnobX(v), barY - knobReach, knobWidth, barThick + 2 * knobReach};
}

int BarLayout::VolumeKnobX(double volume) const {
  const double v = Finite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
  return volumeX + static_cast<int>(volumeLength * v);
}

BarRect BarLayout::VolumeKnob(double volume) const {
  return BarRect{VolumeKnobX(volume), volumeY - volumeKnobReach, volumeKnobWidth, volumeThick + 2 * volumeKnobReach};
}

int HitTest(const BarLayout& l, const BarValues& v, int x, int y) {
  // The knob overlaps the bar's zones and has to be tested first, or a press on it would count as
  // a seek. The near zone likewise encloses part 4 and must come after it.
  if (l.Knob(v).Contains(x, y)) return kPartKnob;
  if (x >= l.barX && x < l.barX + l.barLength) {
    if (y >= l.barY - l.barHitReach && y < l.barY + l.barThick + l.barHitReach) return kPartSeekBar;
    if (y >= l.barY - l.nearReach && y < l.barY + l.barThick + l.nearReach) return kPartNearSeekBar;
  }
  if (l.VolumeKnob(v.volume).Contains(x, y)) return kPartVolumeKnob;
  if (x >= l.volumeX && x < l.volumeX + l.volumeLength && y >= l.volumeY - l.volumeKnobReach &&
      y < l.volumeY + l.volumeThick + l.volumeKnobReach)
    return kPartVolumeSlider;
  if (l.mute.Contains(x, y)) return kPartMute;
  if (l.play.Contains(x, y)) return kPartPlay;
  if (l.nextBoundary.Contains(x, y)) return kPartNextBoundary;
  if (l.prevBoundary.Contains(x, y)) return kPartPrevBoundary;
  if (l.startMark.Contains(x, y)) return kPartStartMark;
  if (l.endMark.Contains(x, y)) return kPartEndMark;
  return -1;
}

bool IsPartEnabled(int part, const BarValues& v) {
  const bool list = v.duration != 0;
  switch (part) {
    case kPartPlay:
    case kPartNextBoundary:
    case kPartPrevBoundary:
    case kPartKnob:
    case kPartSeekBar: return list;
    // A button whose mark is already set stays enabled at any position. With no start mark and an
    // end mark at 10 s, it is enabled at 8 s and disabled at 12 s.
    case kPartStartMark: return list && (v.startMark >= 0 || v.endMark < 0 || v.endMark > v.position);
    case kPartEndMark: return list && (v.endMark >= 0 || v.startMark < 0 || v.startMark < v.position);
    case kPartVolumeKnob:
    case kPartVolumeSlider:
    case kPartMute: return true;
    // The near zone (part 10) and HitTest's -1 both end up here.
    default: return false;
  }
}

bool PositionAt(const BarLayout& l, double duration, int x, double* t) {
  // On failure *t is left as it was.
  if (!(duration > 0) || !Finite(duration) || l.barLength <= 0) return false;
  *t = std::clamp(static_cast<double>(x - l.barX) * duration / l.barLength, 0.0, duration);
  return true;
}

double VolumeAt(const BarLayout& l, int x) {
  if (l.volumeLength <= 0) return 0.0;
  return std::clamp(static_cast<double>(x - l.volumeX) / l.volumeLength, 0.0, 1.0);
}

std::string BarTimeText(double position, double duration, bool inSeconds, bool loop) {
  char text[96];
  if (inSeconds) {
    std::snprintf(text, sizeof text, "%.2f / %.2f", Finite(position) ? position : 0.0,
                  Finite(duration) ? duration : 0.0);
  } else {
    std::snprintf(text, sizeof text, "%s/%s", qx::ClockText(position).c_str(), qx::ClockText(duration).c_str());
  }
  std::string out = text;
  if (loop) out += "L";
  return out;
}

std::string PreviewTimeText(double t) {
  return qx::ClockText(t);
}

uint32_t GradientRow(int i, int hg) {
  // k grows from 0 towards 96 down the rows. For i = 24 of 48 it is 48, giving grey 144 and blue
  // 208, that is 0x00D09090.
  const double k = hg > 0 ? i * 96.0 / hg : 0.0;
  const uint32_t blue = static_cast<uint32_t>(static_cast<int>(256 - k)) & 0xFF;
  const uint32_t grey = static_cast<uint32_t>(static_cast<int>(192 - k)) & 0xFF;
  return grey | (grey << 8) | (blue << 16);
}

PreviewGeometry MakePreviewGeometry(const BarLayout& l, int frameW, int frameH, int barLeft, int barTop, int pointerX) {
  return qx::MakeSeekPreviewGeometry(l.s, l.barY, frameW, frameH, barLeft, barTop, pointerX);
}

int AutoHide::Step(int px, int py, int left, int top, int right, int bottom, int barStrip) {
  const bool inside = px >= left && px < right && py >= top && py < bottom;
  const bool same = px == lastX && py == lastY;
  if (barShown) {
    const bool inBar = inside && py >= bottom - barStrip;
    // A tick is idle when the pointer is outside the window, moving or not, or rests above the
    // strip. Any other tick resets the count, so hiding takes 20 idle ticks in a row.
    if (!inside || (!inBar && same)) {
      idleMs += 100;
      if (idleMs >= 2000) {
        barShown = false;
        return 104;
      }
      return 0;
    }
    lastX = px;
    lastY = py;
    idleMs = 0;
    return 0;
  }
  // The stored position does not change while the bar is hidden, so small moves add up until both
  // x and y differ from it.
  if (inside && px != lastX && py != lastY) {
    lastX = px;
    lastY = py;
    idleMs = 0;
    barShown = true;
    return 105;
  }
  return 0;
}

}  // namespace qx::cutter
