// QX-ADPCM: the suite's 4-bit adaptive differential PCM for 16-bit sound,
// mono or stereo, one self-contained block per audio chunk. Every block starts
// with the coder state (step and predictor per channel), so any block decodes
// on its own.
//
// Block layout (little-endian): per channel int16 step, int16 predictor; then
// the code bytes. Mono: two consecutive samples per byte, the earlier in the
// low nibble. Stereo: one frame per byte, left in the low nibble. A code is
// 4 bits: bit 3 the sign (1 = below the predictor), bits 0..2 the magnitude.
#pragma once

#include <cstdint>

struct QxAdpcmState {
  int16_t predictor[2];  // last reconstructed sample per channel
  int16_t step[2];       // current step size per channel
};

// The state a new stream starts from: predictors 0, steps 127.
inline constexpr QxAdpcmState kQxAdpcmInitialState = {{0, 0}, {127, 127}};

// The sub-format identifier {fda3406a-c7b6-4647-b39b-c21d4d56cbbb} of the
// WAVE_FORMAT_EXTENSIBLE record that marks a QX-ADPCM stream, in its stored
// byte order.
inline constexpr uint8_t kQxAdpcmSubFormat[16] = {0x6a, 0x40, 0xa3, 0xfd, 0xb6, 0xc7, 0x47, 0x46,
                                                  0xb3, 0x9b, 0xc2, 0x1d, 0x4d, 0x56, 0xcb, 0xbb};

// The code whose reconstruction brackets x for the channel's state (the state
// is not changed).
int QxAdpcmQuantize(const QxAdpcmState* state, int channel, int32_t x);

// Reconstructs the next sample of the channel from a 4-bit code and moves the
// channel's predictor and step on.
int16_t QxAdpcmDecodeSample(QxAdpcmState* state, int channel, int code);

// Codes bytes of 16-bit PCM (channels 1 or 2) into one block at out, which
// must hold bytes / 4 + 4 x channels bytes. The state moves on to where a
// decoder of the block ends. A trailing partial code byte's worth of PCM (an
// odd mono sample, a partial frame) is not coded. Returns the block's bytes,
// 0 for bad arguments.
int QxAdpcmEncodeBlock(QxAdpcmState* state, const void* pcm, int bytes, int channels, uint8_t* out);

// Decodes a block of bytes (channels 1 or 2) into 16-bit PCM at out, which
// must hold (bytes - 4 x channels) x 4 bytes; the state is loaded from the
// block's header. Returns the PCM bytes, 0 when the block is shorter than
// its header or the arguments are bad.
int QxAdpcmDecodeBlock(QxAdpcmState* state, const uint8_t* block, int bytes, int channels, void* out);

// Samples per channel in one block of a stream at this rate (2^FftOrderForRate)
// and the block's coded size.
int QxAdpcmBlockSamples(int rate);
int QxAdpcmBlockBytes(int rate, int channels);
