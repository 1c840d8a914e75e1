#include "engine/media/audio/auto_gain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

int32_t GetPeakLevel(const void* samples, int32_t bytes, int32_t bits) {
  if (!samples || bytes <= 0) return 0;
  int32_t peak = 0;
  if (bits == 16) {
    const uint8_t* p = static_cast<const uint8_t*>(samples);
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s;
      std::memcpy(&s, p + i, 2);
      peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
    }
  } else if (bits == 8) {
    const uint8_t* p = static_cast<const uint8_t*>(samples);
    for (int32_t i = 0; i < bytes; ++i) peak = std::max(peak, std::abs(p[i] - 128) * 256);
  }
  return peak;
}

void ApplyAutoGain(double* gain, void* pcm, int32_t bytes, int32_t bits) {
  if (!gain || !pcm || bytes <= 0 || (bits != 8 && bits != 16)) return;
  const int32_t a = GetPeakLevel(pcm, bytes, bits);
  if (a != 0) {
    const double c = 32767.0 / a;
    if (*gain < c) {
      *gain = std::min(*gain * 1.1, 10.0);
      *gain = std::min(*gain, c);
    } else {
      *gain = c;
    }
  }
  const double g = *gain;
  uint8_t* p = static_cast<uint8_t*>(pcm);
  if (bits == 16) {
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s;
      std::memcpy(&s, p + i, 2);
      const int32_t v = std::clamp(static_cast<int32_t>(s * g), -32768, 32767);
      const int16_t out = static_cast<int16_t>(v);
      std::memcpy(p + i, &out, 2);
    }
  } else {
    for (int32_t i = 0; i < bytes; ++i) {
      const int32_t v = std::clamp(static_cast<int32_t>((p[i] - 128) * g), -127, 127);
      p[i] = static_cast<uint8_t>(v + 128);
    }
  }
}
