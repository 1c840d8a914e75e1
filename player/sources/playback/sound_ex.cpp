#include "player/sources/playback/sound_ex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/endpoint/endpoints.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::player {

std::vector<std::string> PlayerOutputDevices() {
  return qx::endpoint::MonitorDeviceList();
}

std::unique_ptr<AudioSink> OpenPlayerOutput(const std::string& name) {
  return qx::endpoint::CreateMonitorDevice(name);
}

int32_t FindSoundDevice(int32_t index, const std::string& name, const std::vector<std::string>& devices) {
  if (index == -1) return -1;
  const auto list = static_cast<int64_t>(std::min<size_t>(devices.size(), kMaxOutputDevices));
  if (index >= 0 && index + 1 < list && devices[static_cast<size_t>(index) + 1] == name) return index;
  for (int64_t e = 1; e < list; ++e)
    if (devices[static_cast<size_t>(e)] == name) return static_cast<int32_t>(e - 1);
  return -1;
}

int32_t ResampleSpeedStereo16(const void* src, int32_t n, float factor, void* dst, int32_t dstCapacity) {
  const int32_t frames = n / 4;
  if (!src || !dst || frames <= 0 || dstCapacity < 4 || !(factor > 0.0f) || !std::isfinite(factor)) return 0;
  const float wanted = static_cast<float>(n) / factor;
  const int32_t m = wanted >= static_cast<float>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(wanted);
  const int32_t outFrames = std::min(m, dstCapacity) / 4;
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  const int64_t last = frames - 1;
  int32_t i = 0;
#if defined(__SSE2__)
  // Two output frames at a time while both read frames k and k + 1 inside
  // the source (k + 1 <= last): the same operations in the same precisions
  // as the frame-by-frame loop below, so the same samples.
  const __m128 vFactor = _mm_set1_ps(factor);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128i floor16 = _mm_set1_epi16(-32767);
  for (; i + 1 < outFrames; i += 2) {
    const auto k1 = static_cast<int64_t>(static_cast<float>(i + 1) * factor);
    if (k1 >= last) break;
    const __m128 x = _mm_mul_ps(_mm_set_ps(0.0f, 0.0f, static_cast<float>(i + 1), static_cast<float>(i)), vFactor);
    const __m128i k = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(k));  // f0, f1
    const int32_t k0 = _mm_cvtsi128_si32(k);
    // Frames k and k + 1 lie side by side: a (left, right), b (left, right).
    const __m128i v0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + static_cast<size_t>(k0) * 4));
    const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + static_cast<size_t>(k1) * 4));
    const __m128i w0 = _mm_srai_epi32(_mm_unpacklo_epi16(v0, v0), 16);  // a0L a0R b0L b0R
    const __m128i w1 = _mm_srai_epi32(_mm_unpacklo_epi16(v1, v1), 16);  // a1L a1R b1L b1R
    const __m128 later = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi64(w0, w1)), _mm_unpacklo_ps(f, f));
    const __m128i a = _mm_unpacklo_epi64(w0, w1);
    const __m128d weight = _mm_sub_pd(one, _mm_cvtps_pd(f));  // 1 - f0, 1 - f1
    const __m128d y0 = _mm_add_pd(_mm_cvtps_pd(later), _mm_mul_pd(_mm_cvtepi32_pd(a), _mm_unpacklo_pd(weight, weight)));
    const __m128d y1 = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(later, later)),
                                  _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(a, 8)), _mm_unpackhi_pd(weight, weight)));
    const __m128i y = _mm_unpacklo_epi64(_mm_cvttpd_epi32(y0), _mm_cvttpd_epi32(y1));
    // Saturated to 16 bits, then -32768 held to -32767.
    const __m128i packed = _mm_max_epi16(_mm_packs_epi32(y, y), floor16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<size_t>(i) * 4), packed);
  }
#endif
  int16_t sample[2];
  for (; i < outFrames; ++i) {
    const float x = static_cast<float>(i) * factor;
    const auto k = static_cast<int64_t>(x);
    const float f = x - static_cast<float>(k);
    const double w = 1.0 - static_cast<double>(f);
    int16_t a[2], b[2];
    std::memcpy(a, in + std::min(k, last) * 4, 4);
    std::memcpy(b, in + std::min(k + 1, last) * 4, 4);
    for (int c = 0; c < 2; ++c) {
      // The later frame's share in single precision, the earlier one's in
      // double; truncated toward zero (|y| <= 32768 fits an int).
      const double y = static_cast<double>(static_cast<float>(b[c]) * f) + static_cast<double>(a[c]) * w;
      sample[c] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(y), -32767, 32767));
    }
    std::memcpy(out + static_cast<size_t>(i) * 4, sample, 4);
  }
  return outFrames * 4;
}

}  // namespace qx::player
