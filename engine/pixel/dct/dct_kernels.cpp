// Scalar reference kernels of the DCT codec and the choice of the build in use.
//
// The sums are exact 32-bit sums that wrap like the SIMD multiply-add lanes
// (they never do for samples and coefficients the encoder produces, but a
// damaged frame can carry any coefficient and must decode the same way on
// every build).
#include "engine/pixel/dct/dct_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/pixel/dct/dct_tables.h"

namespace dct {

namespace {

using pixelrows::kLevelAuto;
using pixelrows::kLevelAvx2;
using pixelrows::kLevelScalar;
using pixelrows::kLevelSse2;

inline int32_t Wrap32(uint32_t x) {
  return static_cast<int32_t>(x);
}

inline int16_t Sat16(int32_t x) {
  return static_cast<int16_t>(std::clamp<int32_t>(x, -32768, 32767));
}

// Truncation of a float to int32 as the SIMD conversion does it: values
// outside the int32 range (and NaN) give INT32_MIN.
inline int32_t TruncFloat(float f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// Forward transform of one block given as 64 16-bit samples (row r, column x
// at 8 r + x); quantised with recip[k] (single: recip[0] for all) and
// truncated toward zero, as every build and every stored file expects.
void ForwardCore(const DctBasis& basis, const int16_t p[64], const float* recip, bool single, int16_t* out) {
  const int16_t* c = basis.c;
  int16_t t[64];  // t[8 u + r]
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t u = 0; u < 8; ++u) {
      uint32_t s = 0;
      for (int32_t x = 0; x < 8; ++x) s += static_cast<uint32_t>(c[8 * u + x] * p[8 * r + x]);
      int32_t v = Wrap32(s) >> 10;
      if (v < 0) v += 1;
      t[8 * u + r] = Sat16(v);
    }
  }
  for (int32_t v = 0; v < 8; ++v) {
    for (int32_t u = 0; u < 8; ++u) {
      uint32_t s = 0;
      for (int32_t r = 0; r < 8; ++r) s += static_cast<uint32_t>(c[8 * v + r] * t[8 * u + r]);
      const float q = static_cast<float>(Wrap32(s)) * (single ? recip[0] : recip[8 * v + u]);
      out[8 * v + u] = Sat16(TruncFloat(q));
    }
  }
}

// Inverse transform of one block of dequantised coefficients k; adds
// `bias` (128 << 20 for the level shift, else 0) in the second pass and the
// prediction (when given) before the final clamp.
void InverseCore(const DctBasis& basis, const int16_t k[64], int32_t bias, const uint8_t* pred, uint8_t* dst,
                 int32_t stride) {
  const int16_t* c = basis.c;
  int16_t t[64];  // t[8 x + v]
  for (int32_t v = 0; v < 8; ++v) {
    for (int32_t x = 0; x < 8; ++x) {
      uint32_t s = 0;
      for (int32_t u = 0; u < 8; ++u) s += static_cast<uint32_t>(k[8 * v + u] * c[8 * u + x]);
      int32_t w = Sat16(Wrap32(s) >> 10);
      if (w < 0) w += 1;
      t[8 * x + v] = static_cast<int16_t>(w);
    }
  }
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      uint32_t s = static_cast<uint32_t>(bias);
      for (int32_t v = 0; v < 8; ++v) s += static_cast<uint32_t>(c[8 * v + y] * t[8 * x + v]);
      int32_t w = Sat16(Wrap32(s) >> 20);
      if (w < 0) w += 1;
      if (pred) w = static_cast<int16_t>(w + pred[y * stride + x]);
      dst[y * stride + x] = static_cast<uint8_t>(std::clamp(w, 0, 255));
    }
  }
}

void LoadSamples(const uint8_t* src, int32_t stride, int32_t shift, int16_t p[64]) {
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t x = 0; x < 8; ++x) p[8 * r + x] = static_cast<int16_t>(src[r * stride + x] - shift);
}

template <int32_t kShift, bool kSingle>
void ForwardScalar(const DctBasis& basis, const uint8_t* src, int32_t stride, int32_t blocks, const float* recip,
                   int16_t* out) {
  int16_t p[64];
  for (int32_t i = 0; i < blocks; ++i) {
    LoadSamples(src + 8 * i, stride, kShift, p);
    ForwardCore(basis, p, recip, kSingle, out + 64 * i);
  }
}

void ResidualScalar(const DctBasis& basis, const uint8_t* cur, const uint8_t* pred, int32_t stride, int32_t blocks,
                    const float* recip, int16_t* out) {
  int16_t p[64];
  for (int32_t i = 0; i < blocks; ++i) {
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t x = 0; x < 8; ++x)
        p[8 * r + x] = static_cast<int16_t>(cur[r * stride + 8 * i + x] - pred[r * stride + 8 * i + x]);
    ForwardCore(basis, p, recip, true, out + 64 * i);
  }
}

template <int32_t kBias>
void InverseScalar(const DctBasis& basis, const int16_t* coef, int32_t blocks, uint8_t* dst, int32_t stride) {
  for (int32_t i = 0; i < blocks; ++i) InverseCore(basis, coef + 64 * i, kBias, nullptr, dst + 8 * i, stride);
}

void InverseAddScalar(const DctBasis& basis, const int16_t* coef, int32_t blocks, const uint8_t* pred, uint8_t* dst,
                      int32_t stride) {
  for (int32_t i = 0; i < blocks; ++i) InverseCore(basis, coef + 64 * i, 0, pred + 8 * i, dst + 8 * i, stride);
}

void Dequantise(const int16_t* q, const int16_t* table, int16_t k[64]) {
  for (int32_t j = 0; j < 64; ++j) k[j] = static_cast<int16_t>(q[j] * table[j]);
}

void ReconstructScalar(const DctBasis& basis, const int16_t* q, const int16_t* table, int32_t blocks, uint8_t* dst,
                       int32_t stride) {
  int16_t k[64];
  for (int32_t i = 0; i < blocks; ++i) {
    Dequantise(q + 64 * i, table, k);
    InverseCore(basis, k, 0, nullptr, dst + 8 * i, stride);
  }
}

void ReconstructPredScalar(const DctBasis& basis, const int16_t* q, const int16_t* table, int32_t blocks,
                           const uint8_t* pred, uint8_t* dst, int32_t stride) {
  int16_t k[64];
  for (int32_t i = 0; i < blocks; ++i) {
    Dequantise(q + 64 * i, table, k);
    InverseCore(basis, k, 0, pred + 8 * i, dst + 8 * i, stride);
  }
}

uint32_t Sad16x16Scalar(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t limit) {
  uint32_t s = 0;
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) s += static_cast<uint32_t>(std::abs(a[y * stride + x] - b[y * stride + x]));
    if ((y & 3) == 3 && s >= limit) return s;
  }
  return s;
}

void Search16x16Scalar(const uint8_t* cur, const uint8_t* ref, int32_t stride, const int8_t* offsets, int32_t count,
                       uint32_t* best, int32_t* bestIndex) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t s = Sad16x16Scalar(cur, ref + offsets[2 * i + 1] * stride + offsets[2 * i], stride, *best);
    if (s < *best) *best = s, *bestIndex = i;
  }
}

const DctKernelSet* TableOf(int32_t level) {
  switch (level) {
    case kLevelScalar: return &kScalarKernels;
    case kLevelSse2: return &kSse2Kernels;
    case kLevelAvx2: return &kAvx2Kernels;
    default: return nullptr;
  }
}

const DctKernelSet* Best() {
  for (int32_t level = kLevelAvx2; level > kLevelScalar; --level)
    if (const DctKernelSet* k = KernelsOfLevel(level)) return k;
  return &kScalarKernels;
}

std::atomic<const DctKernelSet*> g_kernels{nullptr};

}  // namespace

const DctKernelSet kScalarKernels = {
    ForwardScalar<128, false>,  ForwardScalar<0, false>, ForwardScalar<0, true>, ResidualScalar,
    InverseScalar<(128 << 20)>, InverseScalar<0>,        InverseAddScalar,       ReconstructScalar,
    ReconstructPredScalar,      Sad16x16Scalar,          Search16x16Scalar};

const DctKernelSet& Kernels() {
  const DctKernelSet* k = g_kernels.load(std::memory_order_acquire);
  if (!k) {
    k = Best();
    g_kernels.store(k, std::memory_order_release);
  }
  return *k;
}

// The processor check is the pixel library's: a level it can run, we can run.
const DctKernelSet* KernelsOfLevel(int32_t level) {
  return pixelrows::RowsOfLevel(level) ? TableOf(level) : nullptr;
}

bool ForceDctLevel(int32_t level) {
  const DctKernelSet* k = level == kLevelAuto ? Best() : KernelsOfLevel(level);
  if (!k) return false;
  g_kernels.store(k, std::memory_order_release);
  return true;
}

// The two passes of InverseCore with K[0][0] the only non-zero coefficient:
// every first-pass value is the same, and so is every output sample.
int32_t DcOnlyValue(const DctBasis& basis, int16_t dc, int32_t bias) {
  int32_t t = Sat16((dc * basis.c[0]) >> 10);
  if (t < 0) t += 1;
  int32_t w = Sat16(Wrap32(static_cast<uint32_t>(bias) + static_cast<uint32_t>(basis.c[0] * t)) >> 20);
  if (w < 0) w += 1;
  return w;
}

int16_t ChooseDcLevel(const DctBasis& basis, int16_t dc, int32_t sum, int32_t bias, int16_t step) {
  // The distance of a DC's flat reconstruction from the block's mean, in
  // 1/64ths of a level.
  const auto error = [&](int32_t q) {
    return std::abs(64 * DcOnlyValue(basis, static_cast<int16_t>(q * step), bias) - sum);
  };
  int32_t best = dc;
  int32_t bestError = error(dc);
  for (const int32_t q : {dc - 1, dc + 1, dc - 2, dc + 2}) {
    if (q < -2047 || q > 2047 || q * step < -32768 || q * step > 32767) continue;
    const int32_t e = error(q);
    if (e < bestError) best = q, bestError = e;
  }
  return static_cast<int16_t>(best);
}

void ChooseDcLevels(const DctBasis& basis, const uint8_t* src, int32_t stride, int32_t blocks, bool levelShift,
                    int16_t step, int16_t* out) {
  const int32_t bias = levelShift ? (128 << 20) : 0;
  for (int32_t i = 0; i < blocks; ++i) {
    int32_t sum = 0;
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t x = 0; x < 8; ++x) sum += src[r * stride + 8 * i + x];
    out[64 * i] = ChooseDcLevel(basis, out[64 * i], sum, bias, step);
  }
}

void ChooseResidualDcLevels(const DctBasis& basis, const uint8_t* cur, const uint8_t* pred, int32_t stride,
                            int32_t blocks, int16_t step, int16_t* out) {
  for (int32_t i = 0; i < blocks; ++i) {
    int32_t sum = 0;
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t x = 0; x < 8; ++x) sum += cur[r * stride + 8 * i + x] - pred[r * stride + 8 * i + x];
    out[64 * i] = ChooseDcLevel(basis, out[64 * i], sum, 0, step);
  }
}

uint8_t DcOnlySample(const DctBasis& basis, int16_t dc, int32_t bias) {
  return static_cast<uint8_t>(std::clamp(DcOnlyValue(basis, dc, bias), 0, 255));
}

uint32_t ZeroResidualSad(float recip) {
  const auto safe = [recip](uint32_t sad) {
    const double bound = std::floor(16069.0 * 16069.0 * sad / 1024.0);
    return bound * static_cast<double>(recip) * (1.0 + 1.0 / (1 << 21)) < 1.0;
  };
  uint32_t sad = 0;
  while (sad < 64 * 255 && safe(sad + 1)) ++sad;
  return sad;
}

void FlipRgb32(uint8_t* picture, int32_t w, int32_t h) {
  const size_t row = static_cast<size_t>(w) * 4;
  uint8_t tmp[1024];
  for (int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = picture + row * top;
    uint8_t* b = picture + row * bottom;
    for (size_t off = 0; off < row; off += sizeof tmp) {
      const size_t n = std::min(sizeof tmp, row - off);
      std::memcpy(tmp, a + off, n);
      std::memcpy(a + off, b + off, n);
      std::memcpy(b + off, tmp, n);
    }
  }
}

}  // namespace dct
