// Fixed tables of the DCT codec: the integer 8x8 basis, the zig-zag scan, the
// JPEG base quantiser tables with the codec's quality rule, and the value
// codes of the coefficient streams.
#pragma once

#include <cstdint>

namespace dct {

// The integer basis C[u][x] (u = frequency, x = sample position): row 0 is
// 11585, rows 1..7 are cos(u (2x + 1) pi / 16) * 16384 truncated toward zero.
// The codec keeps C and its transpose; every kernel reads the orientation it
// needs row by row (rows are 16 bytes, pairs of a row are 32-bit words).
struct alignas(32) DctBasis {
  int16_t c[64];   // c[8u + x] = C[u][x]
  int16_t ct[64];  // ct[8x + u] = C[u][x]
  // Pair k of row j of c and of ct (two int16 as one int32) repeated over 32
  // bytes, so that the vector kernels take them as multiply-add operands
  // straight from memory.
  int32_t cPairs[8][4][8];
  int32_t ctPairs[8][4][8];
};
void BuildDctBasis(DctBasis* basis);
// A process-wide copy built once (the kernels' default).
const DctBasis& SharedDctBasis();

// Zig-zag scan: kZigZag[e] is the natural index (8 v + u) of scan position e.
// clang-format off
inline constexpr uint8_t kZigZag[64] = {
      0,   1,   8,  16,   9,   2,   3,  10,
     17,  24,  32,  25,  18,  11,   4,   5,
     12,  19,  26,  33,  40,  48,  41,  34,
     27,  20,  13,   6,   7,  14,  21,  28,
     35,  42,  49,  56,  57,  50,  43,  36,
     29,  22,  15,  23,  30,  37,  44,  51,
     58,  59,  52,  45,  38,  31,  39,  46,
     53,  60,  61,  54,  47,  55,  62,  63};
// clang-format on

// The JPEG luminance and chrominance base tables, row-major as published.
extern const int32_t kBaseLuma[64];
extern const int32_t kBaseChroma[64];

// The four active tables of one (quality, mode): luma and chroma in zig-zag
// order (dequantising values as they are decoded) and in natural order
// (quantising and reconstructing in the encoder).
struct QuantTables {
  int16_t lumaZigZag[64];
  int16_t chromaZigZag[64];
  int16_t lumaNatural[64];
  int16_t chromaNatural[64];
};
// Table modes: 0 derives the tables from the JPEG ones, 1 makes them flat.
inline constexpr int32_t kTableModeJpeg = 0;
inline constexpr int32_t kTableModeFlat = 1;
// The quality rule (0..100), in double precision with every step truncated.
void ComputeQuantTables(int32_t quality, int32_t mode, QuantTables* out);

// Reciprocals of a natural-order quantiser table: 1 / (q * 2^20), the scale of
// the forward transform folded in.
void QuantReciprocals(const int16_t natural[64], float out[64]);

// Number of significant bits of 0..4095.
void BuildBitLengths(int32_t bitLength[4096]);

// Value codes of -2047..2047 (index v + 2047): code bits least significant
// first, and their count. Entry 2047 (zero) is unused.
struct ValueCode {
  uint16_t code;
  uint16_t length;
};
inline constexpr int32_t kMaxCodedValue = 2047;
void BuildValueCodes(const int32_t bitLength[4096], ValueCode table[2 * kMaxCodedValue + 1]);
// Prefix of the value code for n significant bits (1..11): value and width.
struct ValuePrefix {
  uint8_t code;
  uint8_t width;
};
extern const ValuePrefix kValuePrefix[12];

// The tables one codec works with (CDctCodec::Tables()): its basis, the
// active quantiser tables with a cache of one set per mode, and the value
// codes of its streams. Quality 75 in mode 0 is active until the first
// SetQuality; the cache starts empty.
class CodecTables {
 public:
  CodecTables();

  // Builds the basis (done by the constructor).
  void InitDctTables();
  // Makes the tables of (quality 0..100, mode kTableModeJpeg / kTableModeFlat)
  // active through the cache; both are taken as given.
  void SetQuality(int32_t quality, int32_t mode);
  // Builds the value codes (an encoder's set-up).
  void BuildValueCodes();

  const DctBasis& Basis() const { return basis_; }
  const QuantTables& Active() const { return active_; }
  int32_t ActiveMode() const { return activeMode_; }
  const ValueCode* ValueCodes() const { return valueCodes_; }
  // Number of times the quality rule ran (cache misses).
  int32_t Computations() const { return computations_; }

 private:
  DctBasis basis_{};
  QuantTables active_{};
  QuantTables cache_[2]{};
  int32_t cachedQuality_[2] = {-1000, -1000};
  int32_t activeMode_ = kTableModeJpeg;
  int32_t computations_ = 0;
  int32_t bitLength_[4096] = {};
  ValueCode valueCodes_[2 * kMaxCodedValue + 1] = {};
};

}  // namespace dct
