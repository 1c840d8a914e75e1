// Block conversion of sample width, channel count and rate with linear
// interpolation. The read position e runs over the block's n input frames in
// steps of input rate / output rate; what it overshoots past the block is
// carried into the next block, so a stream converted in pieces has no gaps or
// repeats. Interpolation does not reach into the next block: an output frame
// in the last input interval takes the last input frame as it is.
#include <cmath>

#include "engine/media/audio/pcm_sample.h"
#include "engine/media/audio/wave.h"

namespace {

using qx::pcm::Read;
using qx::pcm::Write;

// Changes a value of InBits to OutBits: arithmetic shift right to a narrower
// width (rounding toward minus infinity), shift left to a wider one.
template <int InBits, int OutBits>
inline int64_t Rewidth(int64_t v) {
  if constexpr (OutBits > InBits) {
    return v * (int64_t{1} << (OutBits - InBits));
  } else {
    return v >> (InBits - OutBits);
  }
}

template <int InBits, int InCh, int OutBits, int OutCh>
int ConvertBlock(WaveConvertInfo* info, const uint8_t* src, uint8_t* dst, int srcBytes) {
  constexpr int inFrame = InCh * InBits / 8;
  constexpr int outFrame = OutCh * OutBits / 8;
  const int64_t n = srcBytes / inFrame;
  const double step = info->step;
  double e = info->position;
  uint8_t* out = dst;

  while (e < static_cast<double>(n)) {
    const int64_t i = static_cast<int64_t>(e);
    const double f = e - static_cast<double>(i);
    const bool last = i + 1 >= n;
    const uint8_t* a = src + i * inFrame;
    const uint8_t* b = last ? a : a + inFrame;

    if constexpr (InBits == 32 && InCh == 2 && OutCh == 1) {
      // Sum of both channels in double precision, so full scale cannot overflow.
      const double sa = static_cast<double>(Read<32>(a)) + Read<32>(a + 4);
      const double h = last ? sa : sa * (1.0 - f) + (static_cast<double>(Read<32>(b)) + Read<32>(b + 4)) * f;
      int64_t v;
      if constexpr (OutBits == 8) {
        v = static_cast<int64_t>(h * (1.0 / 33554432.0) + 128.0) - 128;
      } else {
        v = static_cast<int64_t>(h * 0.5) >> (32 - OutBits);
      }
      Write<OutBits>(out, v);
    } else if constexpr (InBits == 8 && InCh == 1 && OutBits == 8 && OutCh == 2) {
      // Offset added before the truncation: a negative fraction goes down.
      const double va = Read<8>(a);
      const double vi = last ? va : va * (1.0 - f) + Read<8>(b) * f;
      const auto byte = static_cast<uint8_t>(static_cast<int64_t>(vi + 128.0));
      out[0] = byte;
      out[1] = byte;
    } else {
      int64_t v[2];
      for (int c = 0; c < InCh; ++c) {
        const int64_t sa = Read<InBits>(a + c * (InBits / 8));
        if (last) {
          v[c] = sa;
        } else {
          const int64_t sb = Read<InBits>(b + c * (InBits / 8));
          v[c] = static_cast<int64_t>(static_cast<double>(sa) * (1.0 - f) + static_cast<double>(sb) * f);
        }
      }
      if constexpr (InCh == 2 && OutCh == 1) {
        int64_t m;
        if constexpr (OutBits == 8 && InBits == 16) {
          m = (v[0] + v[1]) / 512;
        } else if constexpr (OutBits == 8 && InBits == 24) {
          m = (v[0] + v[1]) / 131072;
        } else {
          m = Rewidth<InBits, OutBits>((v[0] + v[1]) / 2);
        }
        Write<OutBits>(out, m);
      } else if constexpr (InCh == 1 && OutCh == 2) {
        const int64_t m = Rewidth<InBits, OutBits>(v[0]);
        Write<OutBits>(out, m);
        Write<OutBits>(out + OutBits / 8, m);
      } else {
        for (int c = 0; c < InCh; ++c) Write<OutBits>(out + c * (OutBits / 8), Rewidth<InBits, OutBits>(v[c]));
      }
    }
    out += outFrame;
    e += step;
  }
  info->position = e - static_cast<double>(n);
  return static_cast<int>(out - dst);
}

template <int OutBits, int OutCh>
int ConvertTo(WaveConvertInfo* info, const void* src, void* dst, int srcBytes) {
  if (!info || !src || !dst || srcBytes < 0) return 0;
  if (!(info->step > 0.0) || !std::isfinite(info->step) || !(info->position >= 0.0) || !std::isfinite(info->position))
    return 0;
  auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const int ch = info->inputChannels;
  if (ch != 1 && ch != 2) return 0;
  int written = 0;
  qx::pcm::ForBits(info->inputBits, [&]<int InBits>() {
    written = ch == 1 ? ConvertBlock<InBits, 1, OutBits, OutCh>(info, s, d, srcBytes)
                      : ConvertBlock<InBits, 2, OutBits, OutCh>(info, s, d, srcBytes);
  });
  return written;
}

}  // namespace

int CWave::ConvertTo8Mono(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<8, 1>(i, s, d, n);
}
int CWave::ConvertTo8Stereo(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<8, 2>(i, s, d, n);
}
int CWave::ConvertTo16Mono(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<16, 1>(i, s, d, n);
}
int CWave::ConvertTo16Stereo(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<16, 2>(i, s, d, n);
}
int CWave::ConvertTo24Mono(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<24, 1>(i, s, d, n);
}
int CWave::ConvertTo24Stereo(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<24, 2>(i, s, d, n);
}
int CWave::ConvertTo32Mono(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<32, 1>(i, s, d, n);
}
int CWave::ConvertTo32Stereo(WaveConvertInfo* i, const void* s, void* d, int n) {
  return ConvertTo<32, 2>(i, s, d, n);
}

int CWave::Convert(WaveConvertInfo* info, const void* src, void* dst, int srcBytes) {
  if (!info) return 0;
  const bool mono = info->outputChannels == 1;
  switch (info->outputBits) {
    case 8: return mono ? ConvertTo8Mono(info, src, dst, srcBytes) : ConvertTo8Stereo(info, src, dst, srcBytes);
    case 16: return mono ? ConvertTo16Mono(info, src, dst, srcBytes) : ConvertTo16Stereo(info, src, dst, srcBytes);
    case 24: return mono ? ConvertTo24Mono(info, src, dst, srcBytes) : ConvertTo24Stereo(info, src, dst, srcBytes);
    case 32: return mono ? ConvertTo32Mono(info, src, dst, srcBytes) : ConvertTo32Stereo(info, src, dst, srcBytes);
    default: return 0;
  }
}
