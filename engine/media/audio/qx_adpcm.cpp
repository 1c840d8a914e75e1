#include "engine/media/audio/qx_adpcm.h"

#include "engine/media/audio/wave.h"

namespace {

inline int16_t Get16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void Put16(uint8_t* p, int16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

}  // namespace

int QxAdpcmQuantize(const QxAdpcmState* state, int channel, int32_t x) {
  const int32_t p = state->predictor[channel];
  const int32_t s = state->step[channel];
  const int sign = x < p ? 8 : 0;
  if (s > 0) {
    // The smallest m with |x - p| <= ((m + 1) x 2 x s) / 8 is the number of
    // decision levels that 4 |x - p| exceeds (7 at most).
    const int32_t d4 = 4 * (sign ? p - x : x - p);
    int m = 0;
    for (int32_t level = s; level < 8 * s; level += s) m += d4 > level;
    return sign | m;
  }
  // A damaged state (step not positive): the decision levels as written.
  for (int m = 0; m < 7; ++m)
    if (sign ? x >= p - ((m + 1) * 2 * s) / 8 : x <= p + ((m + 1) * 2 * s) / 8) return sign | m;
  return sign | 7;
}

namespace {

// One reconstruction step on a channel's predictor and step, kept in locals by
// the block loops (their output goes through byte pointers, which would make
// the compiler reload a state held in memory after every store).
inline int32_t DecodeStep(int32_t& predictor, int32_t& step, int code) {
  const int32_t m = code & 7;
  const int32_t delta = (step * (2 * m + 1)) >> 3;
  int32_t value = (code & 8) ? predictor - delta : predictor + delta;
  if (value > 32767) value = 32767;
  if (value < -32767) value = -32767;
  predictor = value;
  // New step: x 57/64 for magnitudes 0..3, 77/64, 102/64, 2 and 153/64 above.
  static constexpr int32_t kScale[8] = {57, 57, 57, 57, 77, 102, 128, 153};
  // Only the low 16 bits count, as a signed value: a step of 32768 or more
  // wraps negative and falls back to 127. Stored streams depend on this.
  int32_t next = static_cast<int16_t>(static_cast<uint16_t>(step * kScale[m] / 64));
  if (next < 127) next = 127;
  if (next > 24576) next = 24576;
  step = next;
  return value;
}

}  // namespace

int16_t QxAdpcmDecodeSample(QxAdpcmState* state, int channel, int code) {
  int32_t predictor = state->predictor[channel];
  int32_t step = state->step[channel];
  const int32_t value = DecodeStep(predictor, step, code);
  state->predictor[channel] = static_cast<int16_t>(predictor);
  state->step[channel] = static_cast<int16_t>(step);
  return static_cast<int16_t>(value);
}

int QxAdpcmEncodeBlock(QxAdpcmState* state, const void* pcm, int bytes, int channels, uint8_t* out) {
  if (!state || !out || bytes < 0 || (bytes > 0 && !pcm) || (channels != 1 && channels != 2)) return 0;
  for (int c = 0; c < channels; ++c) {
    Put16(out + 4 * c, state->step[c]);
    Put16(out + 4 * c + 2, state->predictor[c]);
  }
  auto* src = static_cast<const uint8_t*>(pcm);
  uint8_t* codes = out + 4 * channels;
  const int count = bytes / 4;
  // Mono takes two consecutive samples of channel 0, stereo one frame.
  const int second = channels == 1 ? 0 : 1;
  for (int k = 0; k < count; ++k) {
    const int a = QxAdpcmQuantize(state, 0, Get16(src + 4 * k));
    QxAdpcmDecodeSample(state, 0, a);
    const int b = QxAdpcmQuantize(state, second, Get16(src + 4 * k + 2));
    QxAdpcmDecodeSample(state, second, b);
    codes[k] = static_cast<uint8_t>(b << 4 | a);
  }
  return count + 4 * channels;
}

int QxAdpcmDecodeBlock(QxAdpcmState* state, const uint8_t* block, int bytes, int channels, void* out) {
  if (!state || !block || (channels != 1 && channels != 2) || bytes < 4 * channels) return 0;
  for (int c = 0; c < channels; ++c) {
    state->step[c] = Get16(block + 4 * c);
    state->predictor[c] = Get16(block + 4 * c + 2);
  }
  const int count = bytes - 4 * channels;
  if ((count > 0 && !out) || count > 0x7FFFFFFF / 4) return 0;
  const uint8_t* codes = block + 4 * channels;
  auto* dst = static_cast<uint8_t*>(out);
  // Mono runs both nibbles through channel 0, stereo one nibble per channel.
  int32_t p0 = state->predictor[0], s0 = state->step[0];
  int32_t p1 = state->predictor[channels - 1], s1 = state->step[channels - 1];
  if (channels == 1) {
    for (int k = 0; k < count; ++k) {
      Put16(dst + 4 * k, static_cast<int16_t>(DecodeStep(p0, s0, codes[k] & 15)));
      Put16(dst + 4 * k + 2, static_cast<int16_t>(DecodeStep(p0, s0, codes[k] >> 4)));
    }
    p1 = p0, s1 = s0;
  } else {
    for (int k = 0; k < count; ++k) {
      Put16(dst + 4 * k, static_cast<int16_t>(DecodeStep(p0, s0, codes[k] & 15)));
      Put16(dst + 4 * k + 2, static_cast<int16_t>(DecodeStep(p1, s1, codes[k] >> 4)));
    }
  }
  state->predictor[0] = static_cast<int16_t>(p0);
  state->step[0] = static_cast<int16_t>(s0);
  state->predictor[channels - 1] = static_cast<int16_t>(p1);
  state->step[channels - 1] = static_cast<int16_t>(s1);
  return count * 4;
}

int QxAdpcmBlockSamples(int rate) {
  return 1 << FftOrderForRate(rate);
}

int QxAdpcmBlockBytes(int rate, int channels) {
  return channels * (QxAdpcmBlockSamples(rate) / 2 + 4);
}
