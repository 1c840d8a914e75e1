// Automatic playback volume: a gain that follows the loudness of the sound
// block by block, rising slowly and falling at once, so that quiet passages
// are raised without ever driving a block past full scale.
#pragma once

#include <cstdint>

// The peak of a block of PCM in 16-bit units: the largest absolute sample of
// 16-bit sound, the largest |sample - 128| x 256 of 8-bit sound; 0 for other
// widths.
int32_t GetPeakLevel(const void* samples, int32_t bytes, int32_t bits);

// Applies the automatic gain to a block in place. *gain carries from block to
// block (the caller's start value): with a peak a > 0 and c = 32767 / a, a
// gain below c rises by 10 % (never above 10.0, never above c), a gain at or
// above c drops to c. Samples are multiplied and truncated (8-bit sound
// around 128, kept within -127..127).
void ApplyAutoGain(double* gain, void* pcm, int32_t bytes, int32_t bits);
