// Block conversion of sample width, channel count and rate with linear
// interpolation. The read position e runs over the block's n input frames in
// steps of input rate / output rate; what it overshoots past the block is
// carried into the next block, so a stream converted in pieces has no gaps or
// repeats. The block's last input frame is carried too: an output frame that
// falls between it and the next block's first frame is made at the start of
// the next block (the carried position is then in (-1, 0)), interpolated like
// every other, so a block boundary leaves no step in the sound.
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
  // Input frame i of the block, channel c; frame -1 is the previous block's last.
  auto sample = [&](int64_t i, int c) -> int64_t {
    return i < 0 ? info->carried[c] : Read<InBits>(src + i * inFrame + c * (InBits / 8));
  };
  // With the step at the rates' ratio the position is counted in whole
  // 1/output-rate parts of an input frame, so a long stream gains no rounding
  // (five seconds at 48000 Hz become exactly 220,500 frames at 44100 Hz).
  const int64_t den = info->outputRate;
  const bool exact =
      info->inputRate > 0 && den > 0 && info->step == static_cast<double>(info->inputRate) / static_cast<double>(den);
  int64_t p = exact ? std::llround(info->position * static_cast<double>(den)) : 0;
  double e = info->position;
  uint8_t* out = dst;

  for (;;) {
    int64_t i;
    double f;
    if (exact) {
      if (p >= n * den) break;
      i = p >= 0 ? p / den : -1;
      f = static_cast<double>(p - i * den) / static_cast<double>(den);
    } else {
      if (!(e < static_cast<double>(n))) break;
      i = static_cast<int64_t>(std::floor(e));
      f = e - static_cast<double>(i);
    }
    if (i + 1 >= n && f > 0.0) break;  // made from the next block's first frame

    if constexpr (InBits == 32 && InCh == 2 && OutCh == 1) {
      // Sum of both channels in double precision, so full scale cannot overflow.
      const double sa = static_cast<double>(sample(i, 0)) + static_cast<double>(sample(i, 1));
      const double h = f == 0.0 ? sa : sa * (1.0 - f) + (static_cast<double>(sample(i + 1, 0)) + sample(i + 1, 1)) * f;
      int64_t v;
      if constexpr (OutBits == 8) {
        v = static_cast<int64_t>(h * (1.0 / 33554432.0) + 128.0) - 128;
      } else {
        v = static_cast<int64_t>(h * 0.5) >> (32 - OutBits);
      }
      Write<OutBits>(out, v);
    } else if constexpr (InBits == 8 && InCh == 1 && OutBits == 8 && OutCh == 2) {
      // Offset added before the truncation: a negative fraction goes down.
      const double va = static_cast<double>(sample(i, 0));
      const double vi = f == 0.0 ? va : va * (1.0 - f) + static_cast<double>(sample(i + 1, 0)) * f;
      const auto byte = static_cast<uint8_t>(static_cast<int64_t>(vi + 128.0));
      out[0] = byte;
      out[1] = byte;
    } else {
      int64_t v[2];
      for (int c = 0; c < InCh; ++c) {
        const int64_t sa = sample(i, c);
        if (f == 0.0) {
          v[c] = sa;
        } else {
          const int64_t sb = sample(i + 1, c);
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
    if (exact) {
      p += info->inputRate;
    } else {
      e += info->step;
    }
  }
  info->position = exact ? static_cast<double>(p - n * den) / static_cast<double>(den) : e - static_cast<double>(n);
  if (n > 0) {
    for (int c = 0; c < InCh; ++c) info->carried[c] = sample(n - 1, c);
    info->hasCarried = true;
  }
  return static_cast<int>(out - dst);
}

template <int OutBits, int OutCh>
int ConvertTo(WaveConvertInfo* info, const void* src, void* dst, int srcBytes) {
  if (!info || !src || !dst || srcBytes < 0) return 0;
  if (!(info->step > 0.0) || !std::isfinite(info->step) || !std::isfinite(info->position)) return 0;
  // Only a block that carried its last frame leaves a position before the next.
  if (!(info->position >= (info->hasCarried ? -1.0 : 0.0))) return 0;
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
