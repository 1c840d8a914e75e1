/*
 * Scales PCM blocks in place toward a full-scale peak; only the factor in AutoGainState carries
 * over, so results depend on block order.
 */
#include "engine/media/audio/auto_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

int32_t GetPeakLevel(const void* pcm, int32_t bytes, int32_t bits) {
  if (!pcm || bytes <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(pcm);
  int32_t peak = 0;
  if (bits == 16) {
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s;
      std::memcpy(&s, p + i, 2);
      peak = std::max(peak, std::abs(int32_t{s}));
    }
  } else if (bits == 8) {
    for (int32_t i = 0; i < bytes; ++i) peak = std::max(peak, std::abs(int32_t{p[i]} - 128));
    // Brings 8-bit peaks to the 16-bit scale, so NextAutoGain needs one target: byte 0 gives 128 x
    // 256 = 32768.
    peak *= 256;
  }
  return peak;
}

void ApplyGainFactor(void* pcm, int32_t bytes, int32_t bits, double factor) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (!pcm || bytes <= 0 || !std::isfinite(factor)) return;
  auto* p = static_cast<uint8_t*>(pcm);
  if (bits == 16) {
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s;
      std::memcpy(&s, p + i, 2);
      const double v = std::clamp(std::trunc(s * factor), -32767.0, 32767.0);
      s = static_cast<int16_t>(v);
      std::memcpy(p + i, &s, 2);
    }
  } else if (bits == 8) {
    for (int32_t i = 0; i < bytes; ++i) {
      const double v = std::clamp(std::trunc((int32_t{p[i]} - 128) * factor), -127.0, 127.0);
      p[i] = static_cast<uint8_t>(static_cast<int32_t>(v) + 128);
    }
  }
}

double NextAutoGain(double factor, int32_t peak) {
  if (peak <= 0) return factor;
  const double k = 32767.0 / peak;
  // From factor 1.0, peak 8192 gives k just under 4 and a step to 1.1; peak 32768 gives k just
  // under 1, taken at once.
  return factor < k ? std::min({k, factor * 1.1, 10.0}) : k;
}

void ApplyAutoGain(AutoGainState* state, void* pcm, int32_t bytes, int32_t bits) {
  // Updated before scaling, so a sudden loud block is already limited by its own peak.
  state->factor = NextAutoGain(state->factor, GetPeakLevel(pcm, bytes, bits));
  ApplyGainFactor(pcm, bytes, bits, state->factor);
}
