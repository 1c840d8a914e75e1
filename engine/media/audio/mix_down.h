// The fixed down-mix of many-channel sound to 16-bit stereo (or mono) that
// the movie readers and the endpoint capture share: integer PCM of 16, 24 or
// 32 bits, or 32-bit float.
#pragma once

#include <cstdint>

namespace qx::audio {

// Speaker positions of the channel mask (bit 0 front left .. bit 17 top back
// right) and their share of the left and right output, in quarters.
inline constexpr int kSpeakerPositions = 18;
inline constexpr int32_t kMixGainLeft[kSpeakerPositions] = {4, 0, 2, 2, 4, 0, 3, 1, 2, 4, 0, 2, 4, 2, 0, 4, 2, 0};
inline constexpr int32_t kMixGainRight[kSpeakerPositions] = {0, 4, 2, 2, 0, 4, 1, 3, 2, 0, 4, 2, 0, 2, 4, 0, 2, 4};

// The mask a stream is mixed with: its own when it names at least as many of
// the 18 positions as the stream has channels, else every position in order.
uint32_t EffectiveChannelMask(uint32_t mask, int32_t channels);

// Mixes `frames` frames of interleaved `bits`-bit PCM (16, 24 or 32; with
// isFloat, 32-bit float with full scale at 1.0) with `channels` channels down
// to 16-bit PCM with outChannels channels (1 or 2). Each channel goes to the
// position of its mask bit; left and right are summed with the gains above
// (the low-frequency channel left out) and divided by the sum of the gains
// they took, so that a source at full scale never clips. Mono output sums
// both sides' gains. Returns the bytes written (frames x outChannels x 2); 0
// for a width it does not take.
int32_t MixDownTo16(const uint8_t* source, int32_t frames, int32_t channels, int32_t bits, uint32_t mask,
                    int32_t outChannels, uint8_t* dst, bool isFloat = false);

}  // namespace qx::audio
