// Byte-wise difference and sum of pictures, the movie engine's delta frames.
// Both run on the band pool and may write over either operand.
#pragma once

#include <cstdint>

// destination[i] = (a[i] - b[i]) mod 256 for i < length; returns length.
int32_t SubtractPicture(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);
// destination[i] = (a[i] + b[i]) mod 256 for i < length; returns length.
int32_t AddPicture(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);

// The single-thread kernels behind them.
void SubtractBytes(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);
void AddBytes(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);
