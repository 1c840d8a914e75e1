// PlaybackClock: the one clock of a playback. Every loop of a playback asks
// it when a moment of the movie is due: the loops that decode and hand over
// pictures, those that read sound ahead, and the sound output that starts it.
//
// It counts play time: seconds of the movie from where the playback started
// (its origin, the movie's time at play time 0), at the playback's speed
// (play seconds a second). A restart (a start, a seek, a new movie, a new
// speed, a resume) goes through Restart: the clock stands at play time 0,
// and either starts at once or is held until the sound output tells when
// its first sound is heard (Place). Held, the first picture after the
// restart goes up at once (the sound starts once a picture is up) and the
// next ones wait for the clock. Placed again later, it moves with the
// sound (a gap of silence, a device that drifts).
//
// The rule for a picture (Judge) is the one every loop keeps: a picture is
// shown once due and while it is at most two pictures late; later than
// that, every other one is skipped from three pictures behind and two of
// three from six behind, so that the picture keeps moving while it catches
// up. A loop that can find the key picture before the clock's time jumps
// there when 200 ms behind (JumpDue), at most every 15 pictures; one that
// can only seek starts over at the clock's time when far behind (ResyncDue).
//
// Time is the program clock (qx::ClockMs: a test's manual clock drives it),
// or a source of the owner's (SetTimeSource). Any thread may call anything.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/sync.h"

namespace qx {

enum class PictureCall : int32_t { kWait, kShow, kSkip };

// A loop's own account for the picture rule, kept from one picture to the
// next; Restart's generation tells it when to begin afresh.
struct LatePictures {
  uint64_t generation = 0;   // the clock's restart it counts for
  int32_t handled = 0;       // pictures shown or skipped since then
  int32_t skipped = 0;       // skipped in a row
  int32_t sinceJump = 1000;  // pictures since the last jump
  double judgedAt = 0;       // the play time when the last picture was judged
};

class PlaybackClock {
 public:
  // Program milliseconds of the owner's time source.
  using TimeSource = uint64_t (*)(void* arg);

  // A picture this late (seconds) has the loops that can jump do so, at most
  // every kJumpSpacing + 1 pictures; this late, loops that can only seek
  // start over at the clock's time.
  static constexpr double kJumpBehind = 0.2;
  static constexpr int32_t kJumpSpacing = 14;
  static constexpr double kResyncBehind = 5.0;

  PlaybackClock() = default;
  PlaybackClock(const PlaybackClock&) = delete;
  PlaybackClock& operator=(const PlaybackClock&) = delete;

  // The time source (null: the program clock). Set before the clock is used.
  void SetTimeSource(TimeSource source, void* arg);
  uint64_t NowMs() const;

  // A restart: play time 0 is the movie's time origin (seconds); speed is
  // held to 0.01 .. 100 (1 when not a number). Held: the clock waits for
  // Place (or Release); otherwise it runs from now.
  void Restart(double origin, double speed, bool held);
  // The sound output: play time t is heard at program time heardMs. The
  // first firm placement starts a held clock; later ones move it. A
  // placement that is not firm (the output's account of a device that has
  // just begun to play, not yet settled) moves the play time the sound is
  // read ahead of (Now), while the pictures still wait for a firm one.
  void Place(double t, double heardMs, bool firm = true);
  // A held clock that nothing placed starts now (a sound that never came).
  void Release();
  // Play time stands still from now until Resume, which goes on from there.
  void Pause();
  void Resume();

  // Placed firmly, or running on its own: the pictures keep to it.
  bool Started() const;
  bool Paused() const;
  // Restarts so far: a loop that sees it change begins afresh.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  double Speed() const;
  double Origin() const;
  // Play time now, by the latest placement even when it is not firm (what
  // the sound is read ahead of); NaN while nothing placed it.
  double Now() const;
  // Program milliseconds at which play time t is due; NaN while held, and
  // +infinity while paused.
  double DueMs(double t) const;
  // Real milliseconds from now until play time t is due (negative: that
  // much late); NaN while held, +infinity while paused.
  double MsUntil(double t) const;
  // The program time (ms) at which play time 0 is due; NaN while held.
  double AnchorMs() const;

  // The rule for the picture of play time t, frameSeconds long (the loop's
  // frame duration): kWait (*waitMs: real ms until it is due; while held,
  // 1), kShow or kSkip. Counts the picture in *late when it is shown or
  // skipped.
  PictureCall Judge(double t, double frameSeconds, LatePictures* late, double* waitMs) const;
  // After the picture of play time t was handled: whether a loop that can
  // jump to a key picture should, 200 ms behind when it was judged
  // (late.judgedAt, the play time the jump goes up to) and kJumpSpacing
  // pictures after the last jump. Jumped counts the jump (the next picture
  // shows).
  static bool JumpDue(double t, const LatePictures& late);
  static void Jumped(LatePictures* late);
  // Whether a loop that can only seek should start over at the clock's time.
  bool ResyncDue(double t) const;

 private:
  static constexpr double kHeld = std::numeric_limits<double>::quiet_NaN();
  double NowLocked(uint64_t nowMs) const;
  bool HeldLocked() const { return std::isnan(anchorMs_) || !firm_; }

  mutable qx::Mutex mutex_;
  TimeSource source_ = nullptr;
  void* sourceArg_ = nullptr;
  std::atomic<uint64_t> generation_{0};
  double origin_ = 0;
  double speed_ = 1.0;
  double anchorMs_ = kHeld;  // program ms of play time 0; NaN while nothing placed it
  bool firm_ = false;        // placed firmly (or running on its own)
  bool paused_ = false;
  double pausedAt_ = 0;  // play time at the pause
};

}  // namespace qx
