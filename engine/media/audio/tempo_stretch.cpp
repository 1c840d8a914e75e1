#include "engine/media/audio/tempo_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::audio {

namespace {

constexpr double kWindowSeconds = 0.04;
constexpr double kSearchSeconds = 0.01;

using Floats4 = float __attribute__((vector_size(16)));

inline Floats4 Load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store4(float* p, Floats4 v) {
  std::memcpy(p, &v, sizeof v);
}

// r[j] = the sum over i < k of x[i] * y[j + i * stride], for j < count, in
// floats: candidates side by side in the vector lanes, so every load is
// contiguous and no lane waits for another.
void Correlate(const float* y, const float* x, int32_t k, int32_t stride, int64_t count, float* r) {
  int64_t j = 0;
  for (; j + 32 <= count; j += 32) {
    Floats4 a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
    const float* p = y + j;
    for (int32_t i = 0; i < k; ++i, p += stride) {
      const float xi = x[i];
      a0 += Load4(p) * xi;
      a1 += Load4(p + 4) * xi;
      a2 += Load4(p + 8) * xi;
      a3 += Load4(p + 12) * xi;
      a4 += Load4(p + 16) * xi;
      a5 += Load4(p + 20) * xi;
      a6 += Load4(p + 24) * xi;
      a7 += Load4(p + 28) * xi;
    }
    Store4(r + j, a0);
    Store4(r + j + 4, a1);
    Store4(r + j + 8, a2);
    Store4(r + j + 12, a3);
    Store4(r + j + 16, a4);
    Store4(r + j + 20, a5);
    Store4(r + j + 24, a6);
    Store4(r + j + 28, a7);
  }
  for (; j + 4 <= count; j += 4) {
    Floats4 a{};
    const float* p = y + j;
    for (int32_t i = 0; i < k; ++i, p += stride) a += Load4(p) * x[i];
    Store4(r + j, a);
  }
  for (; j < count; ++j) {
    float a = 0;
    for (int32_t i = 0; i < k; ++i) a += y[j + static_cast<int64_t>(i) * stride] * x[i];
    r[j] = a;
  }
}

// v rounded to the nearest integer, halves to even, and held to 16 bits.
inline int32_t RoundTo16(float v) {
  // Below 2^22 in size, v + 1.5 x 2^23 keeps no fraction: the sum is v
  // rounded as the arithmetic rounds (to the nearest, halves to even, as
  // nearbyint), and taking the constant away again is exact.
  constexpr float kMagic = 12582912.0f;
  const float held = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<int32_t>((held + kMagic) - kMagic);
}

}  // namespace

bool TempoStretch::Init(double speed, int channels, int rate, int bits) {
  channels_ = 0;
  if (!(speed >= 0.1 && speed <= 100) || (channels != 1 && channels != 2) || rate < 1000 || rate > 768000 ||
      (bits != 8 && bits != 16))
    return false;
  speed_ = speed;
  bits_ = bits;
  rate_ = rate;
  hop_ = std::max(8, static_cast<int32_t>(rate * kWindowSeconds / 2));
  n_ = 2 * hop_;
  search_ = std::max(1, static_cast<int32_t>(rate * kSearchSeconds));
  // Hann windows half a window apart add up to one.
  window_.resize(static_cast<size_t>(n_) * static_cast<size_t>(channels));
  for (int32_t i = 0; i < n_; ++i)
    for (int c = 0; c < channels; ++c)
      window_[static_cast<size_t>(i * channels + c)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / n_));
  channels_ = channels;
  Reset();
  return true;
}

void TempoStretch::Reset() {
  in_.assign(static_cast<size_t>(hop_) * static_cast<size_t>(channels_), 0.0f);
  mono_.assign(static_cast<size_t>(hop_), 0.0f);
  acc_.clear();
  inHead_ = accHead_ = 0;
  inBase_ = outBase_ = 0;
  windows_ = lastStart_ = owed_ = emitted_ = 0;
}

float* TempoStretch::GrowInput(int64_t frames) {
  const auto ch = static_cast<size_t>(channels_);
  const auto head = static_cast<size_t>(inHead_);
  if (head > 0 && head >= mono_.size() - head) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(head * ch));
    mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(head));
    inHead_ = 0;
  }
  const size_t had = mono_.size();
  in_.resize((had + static_cast<size_t>(frames)) * ch, 0.0f);
  mono_.resize(had + static_cast<size_t>(frames), 0.0f);
  return in_.data() + had * ch;
}

void TempoStretch::Put(const uint8_t* in, int32_t bytes, int32_t outBytes, std::vector<uint8_t>* out) {
  if (!Active()) return;
  const int32_t frameBytes = channels_ * bits_ / 8;
  const int32_t frames = std::max(0, bytes) / frameBytes;
  const int32_t samples = frames * channels_;
  float* dst = GrowInput(frames);
  if (bits_ == 16) {
    for (int32_t i = 0; i < samples; ++i)
      dst[i] = static_cast<float>(static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
  } else {
    for (int32_t i = 0; i < samples; ++i) dst[i] = static_cast<float>((in[i] - 128) * 256);
  }
  float* mono = mono_.data() + mono_.size() - static_cast<size_t>(frames);
  if (channels_ == 2) {
    for (int32_t i = 0; i < frames; ++i) mono[i] = dst[2 * i] + dst[2 * i + 1];
  } else {
    std::memcpy(mono, dst, static_cast<size_t>(frames) * sizeof(float));
  }
  owed_ += std::max(0, outBytes) / frameBytes;
  Run(out);
}

void TempoStretch::Flush(std::vector<uint8_t>* out) {
  if (!Active()) return;
  while (emitted_ < owed_) {
    GrowInput(n_);
    Run(out);
  }
  Reset();
}

int64_t TempoStretch::LagFrames() const {
  if (!Active()) return 0;
  // Window m is laid once the input reaches its nominal start (rounded)
  // plus the search and a whole window, and makes the output whole up to
  // its own place m x hop: the input over the speed runs ahead of that by
  // at most (hop + search + 1/2) / speed, and a hop more before the first.
  return static_cast<int64_t>(std::ceil((hop_ + search_ + 1) / speed_)) + hop_ + 1;
}

int64_t TempoStretch::BestStart(int64_t nominal, int64_t target) {
  // The channels' sum from frame inBase_.
  const float* mono = mono_.data() + inHead_;
  // Every few samples of the overlap, every candidate at up to 48 kHz (every
  // few above): phase is found to well under a sample of 48 kHz.
  const int32_t stride = std::max(2, rate_ / 11025);
  const int64_t step = std::max(1, rate_ / 48000);
  const int32_t k = (hop_ + stride - 1) / stride;
  points_.resize(static_cast<size_t>(k));
  double xx = 0;
  for (int32_t i = 0; i < k; ++i) {
    const float x = mono[target - inBase_ + static_cast<int64_t>(i) * stride];
    points_[static_cast<size_t>(i)] = x;
    xx += static_cast<double>(x) * x;
  }
  const int64_t first = std::max(nominal - search_, inBase_);
  const int64_t count = nominal + search_ - first + 1;
  // The continuation is silent: any start continues it.
  if (xx <= 0 || count <= 0) return std::max(nominal, inBase_);
  // The candidate starting at first + j scores its correlation with the
  // continuation over the root of its own energy. Samples are whole numbers
  // of at most 17 bits, so sums of their products in doubles are exact: the
  // energies slide along by the stride.
  const float* y = mono + (first - inBase_);
  const float* x = points_.data();
  scores_.resize(static_cast<size_t>(count));
  double* score = scores_.data();
  for (int64_t j = 0; j < std::min<int64_t>(stride, count); ++j) {
    double yy = 0;
    for (int32_t i = 0; i < k; ++i) {
      const double v = y[j + static_cast<int64_t>(i) * stride];
      yy += v * v;
    }
    score[j] = yy;
  }
  for (int64_t j = stride; j < count; ++j) {
    const double out = y[j - stride], in = y[j + static_cast<int64_t>(k - 1) * stride];
    score[j] = score[j - stride] - out * out + in * in;
  }
  // The correlations in floats first: each is off its exact value by at
  // most k float roundings of the sum of |x y|, itself at most the root of
  // xx yy, so a score by less than `slack`. Only the candidates within twice
  // that of the best can be the best: they are scored again exactly, and the
  // first of the highest is taken.
  corr_.resize(static_cast<size_t>(count));
  Correlate(y, x, k, stride, count, corr_.data());
  double top = -1e300;
  for (int64_t j = 0; j < count; j += step) {
    score[j] = corr_[static_cast<size_t>(j)] / std::sqrt(score[j] + 1.0);
    top = std::max(top, score[j]);
  }
  const double slack = 2.0 * (k + 2) * std::ldexp(1.0, -24) * std::sqrt(xx);
  int64_t best = std::max(nominal, inBase_);
  double bestScore = -1e300;
  for (int64_t j = 0; j < count; j += step) {
    if (score[j] < top - 2 * slack) continue;
    double xy = 0, yy = 0;
    for (int32_t i = 0; i < k; ++i) {
      const double v = y[j + static_cast<int64_t>(i) * stride];
      xy += x[i] * v;
      yy += v * v;
    }
    const double exact = xy / std::sqrt(yy + 1.0);
    if (exact > bestScore) {
      bestScore = exact;
      best = first + j;
    }
  }
  return best;
}

void TempoStretch::Run(std::vector<uint8_t>* out) {
  const int ch = channels_;
  const double inHop = hop_ * speed_;
  // What a longer debt lets out of the windows already laid.
  Emit(std::min(windows_ * hop_, owed_ + hop_), out);
  for (;;) {
    const int64_t have = inBase_ + static_cast<int64_t>(mono_.size()) - inHead_;
    const int64_t m = windows_;
    const int64_t nominal = std::llround(static_cast<double>(m) * inHop);
    int64_t start = 0;
    if (m > 0) {
      const int64_t target = lastStart_ + hop_;
      if (have < std::max(nominal + search_ + n_, target + hop_)) break;
      start = BestStart(nominal, target);
    } else if (have < n_) {
      break;
    }
    // The window laid down at output frame m x hop.
    const int64_t at = m * hop_;
    if (acc_.size() < static_cast<size_t>(accHead_ + at + n_ - outBase_) * ch) {
      if (accHead_ > 0 && accHead_ >= static_cast<int64_t>(acc_.size()) / ch - accHead_) {
        acc_.erase(acc_.begin(), acc_.begin() + static_cast<std::ptrdiff_t>(accHead_ * ch));
        accHead_ = 0;
      }
      acc_.resize(static_cast<size_t>(accHead_ + at + n_ - outBase_) * ch, 0.0f);
    }
    float* dst = acc_.data() + static_cast<size_t>(accHead_ + at - outBase_) * ch;
    const float* src = in_.data() + static_cast<size_t>(inHead_ + start - inBase_) * ch;
    const float* w = window_.data();
    for (int32_t i = 0; i < n_ * ch; ++i) dst[i] += w[i] * src[i];
    ++windows_;
    lastStart_ = start;
    // Output before the next window's place is whole.
    Emit(std::min(windows_ * hop_, owed_ + hop_), out);
    // Input no later window can reach goes.
    const int64_t next = std::llround(static_cast<double>(windows_) * inHop) - search_;
    const int64_t keep = std::max(inBase_, std::min(lastStart_ + hop_, next));
    if (keep > inBase_) {
      const int64_t drop = std::min<int64_t>(keep - inBase_, have - inBase_);
      inHead_ += drop;
      inBase_ += drop;
    }
  }
}

void TempoStretch::Emit(int64_t upTo, std::vector<uint8_t>* out) {
  // Output frame v of the stream is frame v - hop of the output: the stream
  // begins with the silence put before the input.
  const int ch = channels_;
  const int64_t from = emitted_ + hop_;
  if (upTo <= from) return;
  const float* s = acc_.data() + static_cast<size_t>(accHead_ + from - outBase_) * ch;
  const auto samples = static_cast<size_t>(upTo - from) * static_cast<size_t>(ch);
  const size_t had = out->size();
  out->resize(had + samples * static_cast<size_t>(bits_ / 8));
  uint8_t* o = out->data() + had;
  if (bits_ == 16) {
    for (size_t i = 0; i < samples; ++i) {
      const int32_t y = RoundTo16(s[i]);
      o[2 * i] = static_cast<uint8_t>(y & 0xFF);
      o[2 * i + 1] = static_cast<uint8_t>((y >> 8) & 0xFF);
    }
  } else {
    for (size_t i = 0; i < samples; ++i)
      o[i] = static_cast<uint8_t>(std::clamp(std::nearbyint(RoundTo16(s[i]) / 256.0) + 128, 0.0, 255.0));
  }
  emitted_ = upTo - hop_;
  const int64_t drop = std::min<int64_t>(upTo - outBase_, static_cast<int64_t>(acc_.size()) / ch - accHead_);
  accHead_ += drop;
  outBase_ += drop;
}

}  // namespace qx::audio
