/*
 * Computes the constant data the DCT kernels and coefficient coder read, so that no cosine or
 * quality arithmetic runs per block. The integer basis is built first as plain and transposed
 * matrices, then repacked into pairs for multiply-add. Quantiser tables come from a quality value
 * and a mode, and are kept in natural and zig-zag order. CodecTables holds one codec's set and
 * switches quality through a cache of one entry per mode; its value codes stay zero until they are
 * built separately.
 */
#include "engine/pixel/dct/dct_tables.h"

#include <cmath>

namespace dct {

void BuildDctBasis(DctBasis* basis) {
  // pi / 16 as the codec has always taken it; the products are truncated.
  const double step = 0.19634954084936207;
  for (int32_t u = 0; u < 8; ++u) {
    for (int32_t x = 0; x < 8; ++x) {
      int16_t c = 11585;  // 2^14 / sqrt(2), truncated
      if (u != 0) c = static_cast<int16_t>(std::cos(static_cast<double>(u * (2 * x + 1)) * step) * 16384.0);
      basis->c[8 * u + x] = c;
      basis->ct[8 * x + u] = c;
    }
  }
  for (int32_t j = 0; j < 8; ++j)
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t i = 0; i < 8; ++i) {
        // The even-indexed entry sits in the low half, matching the pair order PairTranspose gives
        // the samples. The uint16_t casts stop a negative low entry from sign-extending over the
        // high half.
        basis->cPairs[j][k][i] =
            static_cast<int32_t>(static_cast<uint16_t>(basis->c[8 * j + 2 * k]) |
                                 static_cast<uint32_t>(static_cast<uint16_t>(basis->c[8 * j + 2 * k + 1])) << 16);
        basis->ctPairs[j][k][i] =
            static_cast<int32_t>(static_cast<uint16_t>(basis->ct[8 * j + 2 * k]) |
                                 static_cast<uint32_t>(static_cast<uint16_t>(basis->ct[8 * j + 2 * k + 1])) << 16);
      }
}

const DctBasis& SharedDctBasis() {
  static const DctBasis basis = [] {
    DctBasis b;
    BuildDctBasis(&b);
    return b;
  }();
  return basis;
}

// clang-format off
const int32_t kBaseLuma[64] = {
     16,  11,  10,  16,  24,  40,  51,  61,
     12,  12,  14,  19,  26,  58,  60,  55,
     14,  13,  16,  24,  40,  57,  69,  56,
     14,  17,  22,  29,  51,  87,  80,  62,
     18,  22,  37,  56,  68, 109, 103,  77,
     24,  35,  55,  64,  81, 104, 113,  92,
     49,  64,  78,  87, 103, 121, 120, 101,
     72,  92,  95,  98, 112, 100, 103,  99};
// clang-format on

// clang-format off
const int32_t kBaseChroma[64] = {
     17,  18,  24,  47,  99,  99,  99,  99,
     18,  21,  26,  66,  99,  99,  99,  99,
     24,  26,  56,  99,  99,  99,  99,  99,
     47,  66,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99};
// clang-format on

namespace {

// One quantiser entry by the quality rule. The order of the double operations
// is part of the format: quality 90 gives 1 - f slightly below 0.2.
int16_t RuleEntry(double f, int32_t mode, int32_t base) {
  double e;
  // With base 16, quality 75 gives f = 0.5 and 8; quality 25 gives f = -0.5 and 255 - 239 * 0.5 =
  // 135.5, cut to 135.
  if (mode == kTableModeJpeg)
    e = f >= 0 ? base * (1.0 - f) : 255.0 - (255.0 - base) * (f + 1.0);
  else
    e = f >= 0 ? (1.0 - f) * 16.0 : 16.0 - f * 32.0;
  int32_t v = static_cast<int32_t>(e);
  // Quality 100 makes e zero in both modes; the floor of 1 keeps QuantReciprocals from dividing by
  // zero.
  if (v < 1) v = 1;
  return static_cast<int16_t>(v);
}

}  // namespace

void ComputeQuantTables(int32_t quality, int32_t mode, QuantTables* out) {
  const double f = (2 * quality - 100) * 0.01;
  for (int32_t v = 0; v < 8; ++v) {
    for (int32_t u = 0; u < 8; ++u) {
      // The coefficient of vertical frequency v and horizontal frequency u
      // takes the published entry of row u, column v.
      out->lumaNatural[8 * v + u] = RuleEntry(f, mode, kBaseLuma[8 * u + v]);
      out->chromaNatural[8 * v + u] = RuleEntry(f, mode, kBaseChroma[8 * u + v]);
    }
  }
  for (int32_t e = 0; e < 64; ++e) {
    out->lumaZigZag[e] = out->lumaNatural[kZigZag[e]];
    out->chromaZigZag[e] = out->chromaNatural[kZigZag[e]];
  }
}

void QuantReciprocals(const int16_t natural[64], float out[64]) {
  // Basis entries are 2^15 times the orthonormal ones, so two passes give 2^30, and the first
  // pass's shift by 10 leaves 2^20.
  for (int32_t k = 0; k < 64; ++k) out[k] = 1.0f / static_cast<float>(natural[k] * (1 << 20));
}

void BuildBitLengths(int32_t bitLength[4096]) {
  bitLength[0] = 0;
  // Ascending order matters, since i / 2 must already be filled: 5 takes the length of 2, plus
  // one, giving 3.
  for (int32_t i = 1; i < 4096; ++i) bitLength[i] = bitLength[i / 2] + 1;
}

const ValuePrefix kValuePrefix[12] = {{0, 0},  {1, 3}, {5, 3}, {2, 4},  {6, 4},  {10, 4},
                                      {14, 4}, {3, 4}, {7, 4}, {11, 4}, {15, 5}, {31, 5}};

void BuildValueCodes(const int32_t bitLength[4096], ValueCode table[2 * kMaxCodedValue + 1]) {
  table[kMaxCodedValue] = {0, 0};
  for (int32_t v = -kMaxCodedValue; v <= kMaxCodedValue; ++v) {
    if (v == 0) continue;
    const int32_t a = v < 0 ? -v : v;
    const int32_t n = bitLength[a];
    // A positive value keeps its top bit set, while a negative one has it cleared, which carries
    // the sign: for n = 3, 5 gives 5 and -5 gives 1.
    const int32_t m = v > 0 ? v : a - (1 << (n - 1));
    const ValuePrefix p = kValuePrefix[n];
    // The prefix fills the low bits: -5 becomes 2 | (1 << 4) = 18 with length 7. The longest code,
    // 5 + 11 bits, just fits uint16_t.
    table[v + kMaxCodedValue] = {static_cast<uint16_t>(p.code | (m << p.width)), static_cast<uint16_t>(p.width + n)};
  }
}

CodecTables::CodecTables() {
  InitDctTables();
  BuildBitLengths(bitLength_);
  ComputeQuantTables(75, kTableModeJpeg, &active_);
}

void CodecTables::InitDctTables() {
  BuildDctBasis(&basis_);
}

void CodecTables::SetQuality(int32_t quality, int32_t mode) {
  // The constructor fills active_ without touching the cache, so even a first request for quality
  // 75 in mode 0 is computed and counted.
  if (mode == activeMode_ && cachedQuality_[mode] == quality) return;
  if (cachedQuality_[mode] == quality) {
    active_ = cache_[mode];
    activeMode_ = mode;
    return;
  }
  ComputeQuantTables(quality, mode, &active_);
  ++computations_;
  activeMode_ = mode;
  cache_[mode] = active_;
  cachedQuality_[mode] = quality;
}

void CodecTables::BuildValueCodes() {
  dct::BuildValueCodes(bitLength_, valueCodes_);
}

}  // namespace dct
