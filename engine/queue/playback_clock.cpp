/*
 * Maps program milliseconds to play seconds through one number, the program time at which play
 * time 0 falls (anchorMs_), scaled by speed_. Restart sets that anchor or leaves it NaN; Place,
 * Release and Resume move it, and the queries compute from it under mutex_. Until the anchor is
 * firm the clock counts as held: a loose placement already drives Now, while Started, DueMs,
 * MsUntil and Judge still treat the clock as held. Judge keeps its counts in the caller's
 * LatePictures, so the clock holds no state per loop.
 */
#include "engine/queue/playback_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/time.h"

namespace qx {

namespace {

// The result lies in 0.01..100, so divisions by speed_ never meet zero: 0 or NaN gives 1, 500
// gives 100.
double UsableSpeed(double speed) {
  if (!std::isfinite(speed) || speed <= 0) return 1.0;
  return std::clamp(speed, 0.01, 100.0);
}

}  // namespace

void PlaybackClock::SetTimeSource(TimeSource source, void* arg) {
  qx::MutexLock lock(mutex_);
  source_ = source;
  sourceArg_ = arg;
}

// Takes no lock because other methods call it while holding mutex_; a custom source therefore runs
// under that mutex.
uint64_t PlaybackClock::NowMs() const {
  return source_ ? source_(sourceArg_) : qx::ClockMs();
}

void PlaybackClock::Restart(double origin, double speed, bool held) {
  qx::MutexLock lock(mutex_);
  origin_ = std::isfinite(origin) ? origin : 0;
  speed_ = UsableSpeed(speed);
  paused_ = false;
  pausedAt_ = 0;
  anchorMs_ = held ? kHeld : double(NowMs());
  firm_ = !held;
  // Raised under mutex_, so Judge reads the number together with the anchor it belongs to.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void PlaybackClock::Place(double t, double heardMs, bool firm) {
  if (!std::isfinite(t) || !std::isfinite(heardMs)) return;
  qx::MutexLock lock(mutex_);
  // A firm clock is moved only firmly.
  if (firm_ && !firm) return;
  // At speed 2, play time 3 heard at 10000 puts the anchor at 8500; at 10500 Now gives 4.
  anchorMs_ = heardMs - t * 1000.0 / speed_;
  firm_ = firm;
  // NowLocked would return the old pausedAt_ here, so the formula is written out.
  if (paused_) pausedAt_ = std::max(0.0, (double(NowMs()) - anchorMs_) * speed_ / 1000.0);
}

void PlaybackClock::Release() {
  qx::MutexLock lock(mutex_);
  if (firm_) return;
  // Discards a loose placement: play time is 0 at this moment.
  anchorMs_ = double(NowMs());
  firm_ = true;
}

void PlaybackClock::Pause() {
  qx::MutexLock lock(mutex_);
  if (paused_ || HeldLocked()) return;
  pausedAt_ = NowLocked(NowMs());
  paused_ = true;
}

void PlaybackClock::Resume() {
  qx::MutexLock lock(mutex_);
  if (!paused_) return;
  paused_ = false;
  // Leaves out the paused span: paused at 4 s and resumed at 20000 with speed 2, the anchor
  // becomes 18000 and Now continues from 4.
  anchorMs_ = double(NowMs()) - pausedAt_ * 1000.0 / speed_;
}

bool PlaybackClock::Started() const {
  qx::MutexLock lock(mutex_);
  return !HeldLocked();
}

bool PlaybackClock::Paused() const {
  qx::MutexLock lock(mutex_);
  return paused_;
}

double PlaybackClock::Speed() const {
  qx::MutexLock lock(mutex_);
  return speed_;
}

double PlaybackClock::Origin() const {
  qx::MutexLock lock(mutex_);
  return origin_;
}

double PlaybackClock::AnchorMs() const {
  qx::MutexLock lock(mutex_);
  return HeldLocked() ? kHeld : anchorMs_;
}

double PlaybackClock::NowLocked(uint64_t nowMs) const {
  if (std::isnan(anchorMs_)) return std::numeric_limits<double>::quiet_NaN();
  if (paused_) return pausedAt_;
  return (double(nowMs) - anchorMs_) * speed_ / 1000.0;
}

double PlaybackClock::Now() const {
  qx::MutexLock lock(mutex_);
  return NowLocked(NowMs());
}

double PlaybackClock::DueMs(double t) const {
  qx::MutexLock lock(mutex_);
  if (HeldLocked()) return std::numeric_limits<double>::quiet_NaN();
  if (paused_) return std::numeric_limits<double>::infinity();
  return anchorMs_ + t * 1000.0 / speed_;
}

double PlaybackClock::MsUntil(double t) const {
  qx::MutexLock lock(mutex_);
  if (HeldLocked()) return std::numeric_limits<double>::quiet_NaN();
  if (paused_) return std::numeric_limits<double>::infinity();
  return anchorMs_ + t * 1000.0 / speed_ - double(NowMs());
}

PictureCall PlaybackClock::Judge(double t, double frameSeconds, LatePictures* late, double* waitMs) const {
  double now = 0, speed = 1;
  bool paused = false;
  uint64_t generation = 0;
  {
    qx::MutexLock lock(mutex_);
    generation = generation_.load(std::memory_order_relaxed);
    now = HeldLocked() ? std::numeric_limits<double>::quiet_NaN() : NowLocked(NowMs());
    speed = speed_;
    paused = paused_;
  }
  // A fresh account has handled 0 and sinceJump 1000, so a held clock shows one picture and a jump
  // is allowed at once.
  if (late->generation != generation) *late = LatePictures{generation};
  late->judgedAt = now;
  if (std::isnan(now)) {
    // Held: the first picture goes up at once (the sound starts once one
    // is up), the next ones wait for the clock.
    if (late->handled == 0) {
      ++late->handled;
      ++late->sinceJump;
      return PictureCall::kShow;
    }
    *waitMs = 1;
    return PictureCall::kWait;
  }
  if (t > now) {
    // While paused, looked at again every so often.
    *waitMs = paused ? 10.0 : (t - now) * 1000.0 / speed;
    return PictureCall::kWait;
  }
  const double frame = frameSeconds > 0 ? frameSeconds : 1.0 / 30;
  const auto behind = static_cast<int64_t>(std::floor((now - t) / frame + 1e-9));
  bool skip = false;
  // From six behind the run is skip, skip, show; from three to five it is skip, show.
  if (behind >= 6)
    skip = late->skipped < 2;
  else if (behind >= 3)
    skip = late->skipped == 0;
  ++late->handled;
  ++late->sinceJump;
  if (skip) {
    ++late->skipped;
    return PictureCall::kSkip;
  }
  late->skipped = 0;
  return PictureCall::kShow;
}

bool PlaybackClock::JumpDue(double t, const LatePictures& late) {
  // A picture judged while held has NaN in judgedAt and never asks for a jump.
  return std::isfinite(late.judgedAt) && late.judgedAt - t >= kJumpBehind && late.sinceJump > kJumpSpacing;
}

// A skipped count of 10 fails both skip tests in Judge, however late the next picture is.
void PlaybackClock::Jumped(LatePictures* late) {
  late->sinceJump = 0;
  // The picture after a jump is shown.
  late->skipped = 10;
}

bool PlaybackClock::ResyncDue(double t) const {
  // Started is asked first because Now also answers for a loose placement.
  const double now = Started() ? Now() : std::numeric_limits<double>::quiet_NaN();
  return std::isfinite(now) && now - t >= kResyncBehind;
}

}  // namespace qx
