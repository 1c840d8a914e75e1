#include "engine/media/audio/tempo_stretch.h"

#include <algorithm>
#include <cmath>

namespace qx::audio {

namespace {

constexpr double kWindowSeconds = 0.04;
constexpr double kSearchSeconds = 0.01;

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
  window_.resize(static_cast<size_t>(n_));
  for (int32_t i = 0; i < n_; ++i)
    window_[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / n_));
  channels_ = channels;
  Reset();
  return true;
}

void TempoStretch::Reset() {
  in_.assign(static_cast<size_t>(hop_) * static_cast<size_t>(channels_), 0.0f);
  acc_.clear();
  inBase_ = outBase_ = 0;
  windows_ = lastStart_ = owed_ = emitted_ = 0;
}

void TempoStretch::Put(const uint8_t* in, int32_t bytes, int32_t outBytes, std::vector<uint8_t>* out) {
  if (!Active()) return;
  const int32_t frameBytes = channels_ * bits_ / 8;
  const int32_t samples = std::max(0, bytes) / frameBytes * channels_;
  in_.reserve(in_.size() + static_cast<size_t>(samples));
  if (bits_ == 16) {
    for (int32_t i = 0; i < samples; ++i)
      in_.push_back(static_cast<float>(static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8))));
  } else {
    for (int32_t i = 0; i < samples; ++i) in_.push_back(static_cast<float>((in[i] - 128) * 256));
  }
  owed_ += std::max(0, outBytes) / frameBytes;
  Run(out);
}

void TempoStretch::Flush(std::vector<uint8_t>* out) {
  if (!Active()) return;
  const std::vector<float> silence(static_cast<size_t>(n_) * static_cast<size_t>(channels_), 0.0f);
  while (emitted_ < owed_) {
    in_.insert(in_.end(), silence.begin(), silence.end());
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

int64_t TempoStretch::BestStart(int64_t nominal, int64_t target) const {
  const int ch = channels_;
  auto mono = [&](int64_t frame) {
    const size_t at = static_cast<size_t>(frame - inBase_) * static_cast<size_t>(ch);
    return ch == 2 ? in_[at] + in_[at + 1] : in_[at];
  };
  // Every few samples of the overlap, every candidate at up to 48 kHz (every
  // few above): phase is found to well under a sample of 48 kHz.
  const int32_t stride = std::max(2, rate_ / 11025);
  const int64_t step = std::max(1, rate_ / 48000);
  std::vector<float> x;
  x.reserve(static_cast<size_t>(hop_) / static_cast<size_t>(stride) + 1);
  double xx = 0;
  for (int32_t i = 0; i < hop_; i += stride) {
    x.push_back(mono(target + i));
    xx += static_cast<double>(x.back()) * x.back();
  }
  // The continuation is silent: any start continues it.
  if (xx <= 0) return std::max(nominal, inBase_);
  int64_t best = std::max(nominal, inBase_);
  double bestScore = -1e300;
  for (int64_t c = std::max(nominal - search_, inBase_); c <= nominal + search_; c += step) {
    double xy = 0, yy = 0;
    for (size_t k = 0; k < x.size(); ++k) {
      const float y = mono(c + static_cast<int64_t>(k) * stride);
      xy += static_cast<double>(x[k]) * y;
      yy += static_cast<double>(y) * y;
    }
    const double score = xy / std::sqrt(yy + 1.0);
    if (score > bestScore) {
      bestScore = score;
      best = c;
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
    const int64_t have = inBase_ + static_cast<int64_t>(in_.size()) / ch;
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
    const size_t need = static_cast<size_t>(at + n_ - outBase_) * static_cast<size_t>(ch);
    if (acc_.size() < need) acc_.resize(need, 0.0f);
    float* dst = acc_.data() + static_cast<size_t>(at - outBase_) * ch;
    const float* src = in_.data() + static_cast<size_t>(start - inBase_) * ch;
    for (int32_t i = 0; i < n_; ++i)
      for (int c = 0; c < ch; ++c) dst[i * ch + c] += window_[static_cast<size_t>(i)] * src[i * ch + c];
    ++windows_;
    lastStart_ = start;
    // Output before the next window's place is whole.
    Emit(std::min(windows_ * hop_, owed_ + hop_), out);
    // Input no later window can reach goes.
    const int64_t next = std::llround(static_cast<double>(windows_) * inHop) - search_;
    const int64_t keep = std::max(inBase_, std::min(lastStart_ + hop_, next));
    if (keep > inBase_) {
      const int64_t drop = std::min<int64_t>(keep - inBase_, static_cast<int64_t>(in_.size()) / ch);
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(drop * ch));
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
  for (int64_t v = from; v < upTo; ++v) {
    const float* s = acc_.data() + static_cast<size_t>(v - outBase_) * ch;
    for (int c = 0; c < ch; ++c) {
      const double x = std::nearbyint(s[c]);
      if (bits_ == 16) {
        const auto y = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
        out->push_back(static_cast<uint8_t>(y & 0xFF));
        out->push_back(static_cast<uint8_t>((y >> 8) & 0xFF));
      } else {
        out->push_back(static_cast<uint8_t>(std::clamp(std::nearbyint(x / 256) + 128, 0.0, 255.0)));
      }
    }
  }
  emitted_ = upTo - hop_;
  const int64_t drop = std::min<int64_t>(upTo - outBase_, static_cast<int64_t>(acc_.size()) / ch);
  acc_.erase(acc_.begin(), acc_.begin() + static_cast<std::ptrdiff_t>(drop * ch));
  outBase_ += drop;
}

}  // namespace qx::audio
