/*
 * Keeps the control bar's shared values behind one mutex. Simple getters and setters go through
 * Read and Write, while operations that combine several fields hold the lock for their whole
 * length, so other threads never see a half-made change. SetCutterPosition calls KnobPixel with
 * the lock already held, so the mutex has to stay recursive.
 */
#include "cutter/core/control_bar_state.h"

#include <algorithm>
#include <cmath>

namespace qx::cutter {

namespace {
// The copy is made before the lock is released, so a caller can walk its own vector or string
// while another thread replaces the stored one.
template <class T>
T Read(qx::Mutex& m, const T& v) {
  qx::MutexLock lock(m);
  return v;
}
template <class T, class U>
void Write(qx::Mutex& m, T& v, U value) {
  qx::MutexLock lock(m);
  v = std::move(value);
}
}  // namespace

double ControlBarState::Duration() const {
  return Read(mutex_, duration_);
}
void ControlBarState::SetDuration(double d) {
  Write(mutex_, duration_, d);
}

void ControlBarState::SetListLength(double d) {
  qx::MutexLock lock(mutex_);
  duration_ = d;
  if (position_ >= d) position_ = d;
  // With a length of 60, a mark at 60 is cleared and one at 59.9 stays. A length of 0 clears both
  // marks.
  if (startMark_ >= d) startMark_ = -1;
  if (endMark_ >= d) endMark_ = -1;
}

double ControlBarState::Position() const {
  return Read(mutex_, position_);
}
void ControlBarState::SetPosition(double t) {
  Write(mutex_, position_, t);
}

bool ControlBarState::SetCutterPosition(double t) {
  qx::MutexLock lock(mutex_);
  if (dragMode_ == 1) return false;
  // std::clamp needs its low bound not above the high one, so a negative duration counts as 0.
  position_ = std::clamp(t, 0.0, std::max(duration_, 0.0));
  // lastDrawn_ changes only when true is returned, so small steps add up until they show. With
  // origin 70, length 500 and duration 100, a move from 10.0 to 10.1 stays on pixel 120, while
  // 10.3 reaches 121.
  if (std::fabs(lastDrawn_ - t) >= 1.0 || KnobPixel(position_) != KnobPixel(lastDrawn_)) {
    lastDrawn_ = t;
    return true;
  }
  return false;
}

double ControlBarState::StartMark() const {
  return Read(mutex_, startMark_);
}
double ControlBarState::EndMark() const {
  return Read(mutex_, endMark_);
}
void ControlBarState::SetStartMark(double t) {
  Write(mutex_, startMark_, t);
}
void ControlBarState::SetEndMark(double t) {
  Write(mutex_, endMark_, t);
}

void ControlBarState::ToggleMark(int which) {
  qx::MutexLock lock(mutex_);
  double& mark = which == 0 ? startMark_ : endMark_;
  // Position 0 is a valid mark, hence the test against 0 and not for a positive value.
  mark = mark >= 0 ? -1.0 : position_;
}

double ControlBarState::Volume() const {
  return Read(mutex_, volume_);
}
void ControlBarState::SetVolume(double v) {
  Write(mutex_, volume_, std::clamp(v, 0.0, 1.0));
}
bool ControlBarState::Muted() const {
  return Read(mutex_, muted_);
}
void ControlBarState::SetMuted(bool on) {
  Write(mutex_, muted_, on);
}

double ControlBarState::MasterVolume() const {
  qx::MutexLock lock(mutex_);
  return muted_ ? 0.0 : volume_;
}

bool ControlBarState::Playing() const {
  return Read(mutex_, playing_);
}
void ControlBarState::SetPlaying(bool on) {
  Write(mutex_, playing_, on);
}
int ControlBarState::DragMode() const {
  return Read(mutex_, dragMode_);
}
void ControlBarState::SetDragMode(int mode) {
  Write(mutex_, dragMode_, mode);
}

std::vector<double> ControlBarState::Boundaries() const {
  return Read(mutex_, boundaries_);
}
void ControlBarState::SetBoundaries(std::vector<double> times) {
  Write(mutex_, boundaries_, std::move(times));
}
std::vector<OverlayMark> ControlBarState::OverlayMarks() const {
  return Read(mutex_, overlayMarks_);
}
void ControlBarState::SetOverlayMarks(std::vector<OverlayMark> marks) {
  Write(mutex_, overlayMarks_, std::move(marks));
}
std::vector<ZoomRange> ControlBarState::ZoomRanges() const {
  return Read(mutex_, zoomRanges_);
}
void ControlBarState::SetZoomRanges(std::vector<ZoomRange> ranges) {
  Write(mutex_, zoomRanges_, std::move(ranges));
}
std::string ControlBarState::Caption() const {
  return Read(mutex_, caption_);
}
void ControlBarState::SetCaption(std::string text) {
  Write(mutex_, caption_, std::move(text));
}

void ControlBarState::SetBarGeometry(double origin, double length) {
  qx::MutexLock lock(mutex_);
  barOrigin_ = origin;
  barLength_ = length;
}

int ControlBarState::KnobPixel(double t) const {
  qx::MutexLock lock(mutex_);
  // Avoids dividing by zero for an empty list, and the negated test also catches NaN.
  if (!(duration_ > 0)) return static_cast<int>(barOrigin_);
  // With origin 70, length 600 and duration 120, t = 30 gives 70 + 600 x 30 / 120 = 220.
  const double x = barOrigin_ + barLength_ * std::min(t, duration_) / duration_;
  return static_cast<int>(std::clamp(x, -1e9, 1e9));
}

}  // namespace qx::cutter
