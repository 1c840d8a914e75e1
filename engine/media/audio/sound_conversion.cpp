/*
 * Turns blocks of PCM from one format into another through an optional low-pass and CWave's
 * converter. Setup decides which parts exist, and a null converter afterwards means pass-through
 * for Run and Process. Run sizes the caller's vector with MaxOutputBytes before converting;
 * Process does the same with an internal vector and lends out a pointer to it.
 */
#include "engine/media/audio/sound_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/queue/media_format.h"

namespace qx {

bool SoundConversion::Setup(CWave& wave, int32_t srcChannels, int32_t srcRate, int32_t srcBits, int32_t channels,
                            int32_t rate, int32_t bits, int halfTaps) {
  Free();
  if (srcChannels <= 0 || srcRate <= 0) return true;
  sourceAlign = srcChannels * srcBits / 8;
  targetAlign = (channels == 1 ? 1 : 2) * bits / 8;
  if (srcRate == rate && srcChannels == channels && srcBits == bits) return true;
  converter = CreateWaveConvertInfo(srcChannels, srcRate, srcBits, channels, rate, bits);
  if (!converter) return false;
  // Content above half the target rate would fold back as false tones, so it is removed before
  // resampling: 48000 to 22050 cuts at 11025. The filter takes the source format because Run
  // applies it ahead of the converter.
  if (rate < srcRate) {
    filter = wave.CreateFirFilter(srcChannels, srcRate, srcBits, rate / 2.0, -1.0, halfTaps);
    if (!filter) {
      Free();
      return false;
    }
  }
  return true;
}

bool SoundConversion::Setup(CWave& wave, const WaveFormatEx* source, int32_t channels, int32_t rate, int32_t bits,
                            int halfTaps) {
  if (!source) {
    Free();
    return true;
  }
  return Setup(wave, source->nChannels, static_cast<int32_t>(source->nSamplesPerSec), source->wBitsPerSample, channels,
               rate, bits, halfTaps);
}

void SoundConversion::Free() {
  if (filter) FreeFirFilter(filter);
  filter = nullptr;
  if (converter) FreeWaveConvertInfo(converter);
  converter = nullptr;
}

size_t SoundConversion::MaxOutputBytes(int32_t bytes) const {
  if (bytes <= 0) return 0;
  if (!converter) return static_cast<size_t>(bytes);
  const double frames = static_cast<double>(bytes / std::max(1, sourceAlign));
  // 1024 frames of 16-bit stereo going from 44100 to 48000 have step 0.91875, so the bound is 1115
  // + 2 frames, or 4468 bytes.
  return static_cast<size_t>((std::ceil(frames / converter->step) + 2) * std::max(1, targetAlign));
}

int32_t SoundConversion::Run(CWave& wave, const uint8_t* src, int32_t bytes, std::vector<uint8_t>& out) {
  if (bytes <= 0) return 0;
  if (!converter) {
    if (out.size() < static_cast<size_t>(bytes)) out.resize(static_cast<size_t>(bytes));
    std::memcpy(out.data(), src, static_cast<size_t>(bytes));
    return bytes;
  }
  const size_t need = MaxOutputBytes(bytes);
  // The vector only grows, so its size can exceed the result; the returned count says how many
  // bytes are valid.
  if (out.size() < need) out.resize(need);
  if (filter) {
    if (filtered_.size() < static_cast<size_t>(bytes)) filtered_.resize(static_cast<size_t>(bytes));
    wave.ApplyFirFilter(filter, src, filtered_.data(), bytes);
    src = filtered_.data();
  }
  return wave.Convert(converter, src, out.data(), bytes);
}

int32_t SoundConversion::Process(CWave& wave, const uint8_t* src, int32_t bytes, const uint8_t** out) {
  if (!converter) {
    *out = src;
    return std::max(bytes, 0);
  }
  const int32_t n = Run(wave, src, bytes, converted_);
  *out = converted_.data();
  return n;
}

}  // namespace qx
