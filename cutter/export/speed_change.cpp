#include "cutter/export/speed_change.h"

#include <algorithm>
#include <cmath>

namespace qx::cutter {

namespace {

// Output frames [first, first + count) of a stream resampled at `speed`, from
// source frames [base, base + frames) of that stream (the frame past them
// taken as the last).
template <class T>
void InterpolateFrames(double speed, int channels, const T* src, int64_t base, int64_t frames, int64_t first,
                       int64_t count, T* dst) {
  for (int64_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(first + i) * speed;
    int64_t a = static_cast<int64_t>(x);
    const double f = x - static_cast<double>(a);
    a = std::min(a - base, frames - 1);
    const int64_t b = std::min(a + 1, frames - 1);
    for (int c = 0; c < channels; ++c) {
      const double va = src[a * channels + c], vb = src[b * channels + c];
      dst[i * channels + c] = static_cast<T>(va + (vb - va) * f);
    }
  }
}

}  // namespace

void ResampleLinear(double speed, int channels, const int16_t* source, int sourceBytes, int16_t* destination,
                    int destinationBytes) {
  if (channels < 1 || speed <= 0) return;
  const int srcFrames = sourceBytes / (2 * channels);
  const int dstFrames = destinationBytes / (2 * channels);
  if (srcFrames <= 0 || dstFrames <= 0) return;
  InterpolateFrames<int16_t>(speed, channels, source, 0, srcFrames, 0, dstFrames, destination);
}

bool SpeedChange::Init(double speed, bool keepPitch, int channels, int rate, int bits) {
  channels_ = 0;
  stretch_ = audio::TempoStretch();
  if (speed == 1.0 || !(speed >= 0.1 && speed <= 100) || (channels != 1 && channels != 2) || (bits != 8 && bits != 16))
    return false;
  if (keepPitch && !stretch_.Init(speed, channels, rate, bits)) return false;
  speed_ = speed;
  bits_ = bits;
  channels_ = channels;
  Reset();
  return true;
}

void SpeedChange::Reset() {
  in_.clear();
  inBase_ = inFrames_ = emitted_ = 0;
}

int64_t SpeedChange::OwedAfter(int64_t inFrames) const {
  // A whole number of output frames stays whole, though the division lands
  // a hair below it.
  return static_cast<int64_t>(std::floor(static_cast<double>(inFrames) / speed_ + 1e-6));
}

int64_t SpeedChange::InputFor(int64_t frames) const {
  if (!Active() || frames <= 0) return 0;
  // The stretch's output runs behind the length owed, by its lag at most.
  const int64_t target = emitted_ + frames + stretch_.LagFrames();
  // Owed: the least input whose length over the speed reaches the target
  // (the estimate stepped onto the exact division Owed makes).
  int64_t n = static_cast<int64_t>(std::ceil(static_cast<double>(target) * speed_));
  while (n > 0 && OwedAfter(n - 1) >= target) --n;
  while (OwedAfter(n) < target) ++n;
  // Resampled, the target's last frame also waits for the input frame after
  // its place (the test Emit makes).
  if (!stretch_.Active()) n = std::max(n, static_cast<int64_t>(static_cast<double>(target - 1) * speed_) + 2);
  return std::max<int64_t>(0, n - inFrames_);
}

void SpeedChange::Put(const uint8_t* in, int32_t bytes, std::vector<uint8_t>* out) {
  if (!Active()) return;
  const int32_t frameBytes = channels_ * bits_ / 8;
  const int32_t frames = std::max(0, bytes) / frameBytes;
  if (frames <= 0) return;
  const int64_t before = Owed();
  inFrames_ += frames;
  if (stretch_.Active()) {
    const size_t had = out->size();
    stretch_.Put(in, frames * frameBytes, static_cast<int32_t>((Owed() - before) * frameBytes), out);
    emitted_ += static_cast<int64_t>((out->size() - had) / static_cast<size_t>(frameBytes));
    return;
  }
  in_.insert(in_.end(), in, in + static_cast<size_t>(frames) * frameBytes);
  Emit(Owed(), false, out);
}

void SpeedChange::Flush(std::vector<uint8_t>* out) {
  if (!Active()) return;
  if (stretch_.Active()) {
    stretch_.Flush(out);
  } else if (inFrames_ > 0) {
    Emit(Owed(), true, out);
  }
  Reset();
}

void SpeedChange::Emit(int64_t upTo, bool atEnd, std::vector<uint8_t>* out) {
  const int32_t frameBytes = channels_ * bits_ / 8;
  const int64_t held = static_cast<int64_t>(in_.size()) / frameBytes;
  int64_t n = 0;
  if (atEnd) {
    n = std::max<int64_t>(0, upTo - emitted_);
  } else {
    // Frame i is ready once the frame after its position has come.
    while (emitted_ + n < upTo && static_cast<int64_t>(static_cast<double>(emitted_ + n) * speed_) + 1 < inFrames_) ++n;
  }
  if (n > 0 && held > 0) {
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) * frameBytes);
    if (bits_ == 16) {
      InterpolateFrames<int16_t>(speed_, channels_, reinterpret_cast<const int16_t*>(in_.data()), inBase_, held,
                                 emitted_, n, reinterpret_cast<int16_t*>(out->data() + at));
    } else {
      InterpolateFrames<uint8_t>(speed_, channels_, in_.data(), inBase_, held, emitted_, n, out->data() + at);
    }
    emitted_ += n;
  }
  // The input before the next frame's position is needed no more.
  const int64_t keep = std::min(static_cast<int64_t>(static_cast<double>(emitted_) * speed_), inFrames_ - 1);
  if (keep > inBase_) {
    const int64_t drop = std::min(keep - inBase_, held);
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(drop * frameBytes));
    inBase_ += drop;
  }
}

}  // namespace qx::cutter
