// The scalar reference row primitives: the formulas written out pixel by
// pixel. The SIMD builds must give exactly these bytes.
#include <atomic>

#include "engine/pixel/delta.h"
#include "engine/pixel/rows.h"
#include "engine/pixel/yuv_math.h"

namespace pixelrows {

namespace {
// Chroma sample of pixel x in a row of w pixels: a lone last column of an odd
// width uses the sample of the pair before it (a row of w holds w/2 samples).
inline int32_t ChromaIndex(int32_t x, int32_t w) {
  // With w = 5 there are two samples: x = 4 gives c = 2, past the end, so sample 1 is used. w must
  // be at least 2, as w = 1 would give index -1.
  const int32_t c = x >> 1;
  return c < w / 2 ? c : w / 2 - 1;
}
}  // namespace

// Luma is made per pixel, chroma per 2x2 block. A null y1 only skips the second row's luma: row1
// still feeds the chroma sums, so it must be readable. With an odd w the last column gets luma but
// adds nothing to the chroma.
void EncodeRowPairScalar(const uint8_t* row0, const uint8_t* row1, int32_t w, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v, int32_t codec) {
  // Byte offsets of the red and blue roles.
  const int32_t ri = codec ? 0 : 2, bi = codec ? 2 : 0;
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t* p = row0 + 4 * x;
    const uint8_t* q = row1 + 4 * x;
    y0[x] = static_cast<uint8_t>(yuv::Luma(p[ri], p[1], p[bi]));
    if (y1) y1[x] = static_cast<uint8_t>(yuv::Luma(q[ri], q[1], q[bi]));
  }
  for (int32_t k = 0; k < w / 2; ++k) {
    const uint8_t* p = row0 + 8 * k;
    const uint8_t* q = row1 + 8 * k;
    // The sums of four pixels (0..1020) go to the chroma formulas undivided, so no precision is
    // lost to averaging first.
    const int32_t sr = p[ri] + p[4 + ri] + q[ri] + q[4 + ri];
    const int32_t sg = p[1] + p[5] + q[1] + q[5];
    const int32_t sb = p[bi] + p[4 + bi] + q[bi] + q[4 + bi];
    u[k] = static_cast<uint8_t>(yuv::ChromaU(sr, sg, sb));
    v[k] = static_cast<uint8_t>(yuv::ChromaV(sr, sg, sb));
  }
}

void DecodeRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t w, int32_t codec,
                     uint8_t alpha) {
  const int32_t ri = codec ? 0 : 2, bi = codec ? 2 : 0;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t c = ChromaIndex(x, w);
    int32_t r, g, b;
    yuv::Decode(y[x], u[c], v[c], &r, &g, &b);
    uint8_t* o = out + 4 * x;
    o[ri] = yuv::Clamp255(r);
    o[1] = yuv::Clamp255(g);
    o[bi] = yuv::Clamp255(b);
    o[3] = alpha;
  }
}

void DecodeRowMatrixScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t w,
                           const YuvDecodeMatrix& m, uint8_t alpha) {
  // Matches the high half of a signed 16-bit multiply, including its rounding towards minus
  // infinity, so that vector code can give the same bytes.
  auto mulhi = [](int32_t a, int32_t k) { return (a * k) >> 16; };
  for (int32_t x = 0; x < w; ++x) {
    const int32_t ci = ChromaIndex(x, w);
    const int32_t du = u[ci] - 128, dv = v[ci] - 128;
    // The factor 257 spreads a byte over the full 16-bit range (255 becomes 65535). The product is
    // taken unsigned because it can exceed the positive range of int32_t. The result carries 6
    // fraction bits, which the shifts below remove after the chroma terms are added.
    const int32_t c = static_cast<int32_t>((static_cast<uint32_t>(y[x]) * 257u * m.yGain) >> 16) + m.bias;
    uint8_t* o = out + 4 * x;
    o[2] = yuv::Clamp255((c + mulhi(dv * 256, m.vr)) >> 6);
    o[1] = yuv::Clamp255((c - mulhi(du * 256, m.ug) - mulhi(dv * 256, m.vg)) >> 6);
    // du * 128 equals mulhi(du * 256, 32768), a factor one too large for a signed 16-bit lane.
    // That part is therefore added directly and ubRest supplies only the remainder.
    o[0] = yuv::Clamp255((c + du * 128 + mulhi(du * 256, m.ubRest)) >> 6);
    o[3] = alpha;
  }
}

// Each 2x2 block becomes 6 bytes: two top lumas, two bottom lumas, then V before U.
// DecodeBlockRowScalar relies on this order. The last column of an odd width is not stored.
void EncodeBlockRowScalar(const uint8_t* top, const uint8_t* bottom, int32_t w, uint8_t* blocks) {
  // Codec YUV: byte 0 takes the red role.
  for (int32_t k = 0; k < w / 2; ++k, blocks += 6) {
    const uint8_t* p = top + 8 * k;
    const uint8_t* q = bottom + 8 * k;
    blocks[0] = static_cast<uint8_t>(yuv::Luma(p[0], p[1], p[2]));
    blocks[1] = static_cast<uint8_t>(yuv::Luma(p[4], p[5], p[6]));
    blocks[2] = static_cast<uint8_t>(yuv::Luma(q[0], q[1], q[2]));
    blocks[3] = static_cast<uint8_t>(yuv::Luma(q[4], q[5], q[6]));
    const int32_t sr = p[0] + p[4] + q[0] + q[4], sg = p[1] + p[5] + q[1] + q[5], sb = p[2] + p[6] + q[2] + q[6];
    blocks[4] = static_cast<uint8_t>(yuv::ChromaV(sr, sg, sb));
    blocks[5] = static_cast<uint8_t>(yuv::ChromaU(sr, sg, sb));
  }
}

void DecodeBlockRowScalar(const uint8_t* blocks, uint8_t* top, uint8_t* bottom, int32_t w) {
  for (int32_t k = 0; k < w / 2; ++k, blocks += 6) {
    for (int32_t i = 0; i < 4; ++i) {
      int32_t r, g, b;
      yuv::Decode(blocks[i], blocks[5], blocks[4], &r, &g, &b);
      // Lumas 0 and 1 belong to the top row, 2 and 3 to the bottom; for example i = 3 lands on the
      // bottom row's right pixel, at byte 8 * k + 4.
      uint8_t* o = (i < 2 ? top : bottom) + 8 * k + 4 * (i & 1);
      o[0] = yuv::Clamp255(r);
      o[1] = yuv::Clamp255(g);
      o[2] = yuv::Clamp255(b);
      o[3] = 255;
    }
  }
}

void DecodeYuy2RowScalar(const uint8_t* source, uint8_t* out, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    // Two pixels share 4 bytes, with lumas at 0 and 2 and chroma at 1 and 3. Pixel 3 reads its
    // luma from byte 4 + 2 = 6. An odd w still reads the whole last group.
    const uint8_t* pair = source + 4 * (x >> 1);
    int32_t r, g, b;
    yuv::Decode(pair[(x & 1) * 2], pair[1], pair[3], &r, &g, &b);
    uint8_t* o = out + 4 * x;
    o[0] = yuv::Clamp255(b);
    o[1] = yuv::Clamp255(g);
    o[2] = yuv::Clamp255(r);
    o[3] = 255;
  }
}

// The source lumas are read again for the chroma after the new lumas are written, so oy0 and oy1
// must not overlap y0 and y1. y1 is needed even when oy1 is null.
void ExchangeRowPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int32_t w,
                           uint8_t* oy0, uint8_t* oy1, uint8_t* ou, uint8_t* ov, int32_t flags) {
  // Chroma sample k of the source at u[in * k], v[in * k]; of the
  // destination at ou[out * k], ov[out * k].
  const int32_t in = flags & kExchangePairsIn ? 2 : 1, out = flags & kExchangePairsOut ? 2 : 1;
  // For interleaved chroma the v argument is ignored and derived from u; likewise ov from ou
  // below.
  if (in == 2) v = u + 1;
  if (out == 2) ov = ou + 1;
  // Pixels are decoded without clamping: colours outside the RGB cube (as
  // cameras and test patterns make them) keep their chroma both ways.
  const auto decode = yuv::Decode;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t c = in * ChromaIndex(x, w);
    int32_t r, g, b;
    decode(y0[x], u[c], v[c], &r, &g, &b);
    oy0[x] = yuv::Clamp255(yuv::ExchangeLuma(y0[x], r, g, b));
    if (oy1) {
      decode(y1[x], u[c], v[c], &r, &g, &b);
      oy1[x] = yuv::Clamp255(yuv::ExchangeLuma(y1[x], r, g, b));
    }
  }
  // New chroma from the block's sums with red and blue in each other's roles.
  for (int32_t k = 0; k < w / 2; ++k) {
    int32_t sr = 0, sg = 0, sb = 0;
    const uint8_t* rows[2] = {y0, y1};
    for (const uint8_t* row : rows) {
      for (int32_t i = 0; i < 2; ++i) {
        int32_t r, g, b;
        decode(row[2 * k + i], u[in * k], v[in * k], &r, &g, &b);
        sr += r;
        sg += g;
        sb += b;
      }
    }
    // The sums come from unclamped colours and can leave the range of real pixels, hence the clamp
    // that the plain encoder does without.
    ou[out * k] = yuv::Clamp255(yuv::ChromaU(sb, sg, sr));
    ov[out * k] = yuv::Clamp255(yuv::ChromaV(sb, sg, sr));
  }
}

void Rgb32ToRgb24RowScalar(const uint8_t* source, uint8_t* destination, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    destination[3 * x] = source[4 * x];
    destination[3 * x + 1] = source[4 * x + 1];
    destination[3 * x + 2] = source[4 * x + 2];
  }
}

void Rgb24ToRgb32RowScalar(const uint8_t* source, uint8_t* destination, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    destination[4 * x] = source[3 * x];
    destination[4 * x + 1] = source[3 * x + 1];
    destination[4 * x + 2] = source[3 * x + 2];
    // The fourth byte is written as 0 here, not as 255 like in the block and YUY2 decoders.
    destination[4 * x + 3] = 0;
  }
}

// dw counts destination pixels, so 2 * dw pixels of each source row are read. The average is
// truncated, not rounded: 1 + 1 + 1 + 0 gives 0.
void HalveRowScalar(const uint8_t* row0, const uint8_t* row1, uint8_t* destination, int32_t dw) {
  for (int32_t x = 0; x < dw; ++x)
    for (int32_t c = 0; c < 4; ++c)
      destination[4 * x + c] =
          static_cast<uint8_t>((row0[8 * x + c] + row0[8 * x + 4 + c] + row1[8 * x + c] + row1[8 * x + 4 + c]) >> 2);
}

// The result must fit 16 bits, so w0 + w1 may be at most 257 (255 * 257 = 65535); larger sums
// would wrap.
void BlendRowsScalar(const uint8_t* row0, const uint8_t* row1, int32_t w0, int32_t w1, uint16_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(row0[i] * w0 + row1[i] * w1);
}

namespace {
inline uint8_t TapValue(uint32_t sum, const ResizeTap& t) {
  const uint32_t v = ((sum * t.q) >> 16) + t.add;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}
}  // namespace

void PairRowScalar(const uint16_t* values, const int32_t* index, const int16_t* weights, uint8_t* out, int32_t w) {
  for (int32_t j = 0; j < w; ++j) {
    const int32_t c = index[j];
    // Weights count in 64ths: a pair adding up to 64 leaves equal values unchanged. values[c + 1]
    // is read even if its weight is 0, so it must exist.
    out[j] = static_cast<uint8_t>((values[c] * weights[2 * j] + values[c + 1] * weights[2 * j + 1]) >> 6);
  }
}

void TapRowsScalar(const uint8_t* const* rows, uint8_t* const* outs, int32_t count, const ResizeTap* taps, int32_t w) {
  for (int32_t r = 0; r < count; ++r) {
    for (int32_t j = 0; j < w; ++j) {
      const ResizeTap& t = taps[j];
      // All four pixels from base on are read whatever their weights, so base + 3 must lie within
      // the row.
      const uint8_t* p = rows[r] + 4 * t.base;
      for (int32_t c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (int32_t k = 0; k < 4; ++k) sum += t.weight[k] * p[4 * k + c];
        outs[r][4 * j + c] = TapValue(sum, t);
      }
    }
  }
}

// Same sum as in TapRowsScalar, but down four rows. A row whose weight is 0 is never touched, so
// its pointer need not be readable.
void TapColumnsScalar(const uint8_t* const* rows, const ResizeTap& tap, uint8_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t sum = 0;
    for (int32_t k = 0; k < 4; ++k)
      if (tap.weight[k]) sum += tap.weight[k] * rows[k][i];
    out[i] = TapValue(sum, tap);
  }
}

void EnlargeRowScalar(const uint16_t* blended, const int32_t* left, const uint16_t* weights, int32_t rightOffset,
                      uint8_t* out, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    const uint16_t* l = blended + left[x];
    const uint16_t* r = l + rightOffset;
    const uint32_t ng = weights[8 * x], g = weights[8 * x + 4];
    for (int c = 0; c < 4; ++c) {
      // Each product is truncated before the addition, and merging them would change bytes: with
      // both weights 32768 and both values 1 this gives 0, while a single shift of the sum gives
      // 1.
      const uint32_t v = ((ng * l[c]) >> 16) + ((g * r[c]) >> 16);
      out[4 * x + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

// The initialisers are positional, so their order must follow the fields of RowOps, as in the
// tables of the other levels.
const RowOps kScalarRows = {EncodeRowPairScalar,  DecodeRowScalar,       EncodeBlockRowScalar,  DecodeBlockRowScalar,
                            DecodeYuy2RowScalar,  ExchangeRowPairScalar, Rgb32ToRgb24RowScalar, Rgb24ToRgb32RowScalar,
                            HalveRowScalar,       BlendRowsScalar,       EnlargeRowScalar,      PairRowScalar,
                            TapRowsScalar,        TapColumnsScalar,      SubtractBytes,         AddBytes,
                            DecodeRowMatrixScalar};

namespace {

bool CanRun(int32_t level) {
  switch (level) {
    case kLevelScalar: return true;
    case kLevelSse2: return __builtin_cpu_supports("sse2");
    case kLevelAvx2: return __builtin_cpu_supports("avx2");
    default: return false;
  }
}

// Does not ask whether the CPU can run the level; callers check CanRun first.
const RowOps* TableOf(int32_t level) {
  switch (level) {
    case kLevelScalar: return &kScalarRows;
    case kLevelSse2: return &kSse2Rows;
    case kLevelAvx2: return &kAvx2Rows;
    default: return nullptr;
  }
}

const RowOps* Best() {
  // Tries the highest level first. Counting down relies on the level constants being consecutive,
  // with scalar lowest.
  for (int32_t level = kLevelAvx2; level > kLevelScalar; --level)
    if (CanRun(level)) return TableOf(level);
  return &kScalarRows;
}

std::atomic<const RowOps*> g_rows{nullptr};

}  // namespace

// Chooses the table on first use. Threads racing here need no lock, since each computes the same
// Best(). A reference already handed out stays valid but does not follow a later ForceRowLevel.
const RowOps& Rows() {
  const RowOps* ops = g_rows.load(std::memory_order_acquire);
  if (!ops) {
    ops = Best();
    g_rows.store(ops, std::memory_order_release);
  }
  return *ops;
}

const RowOps* RowsOfLevel(int32_t level) {
  return CanRun(level) ? TableOf(level) : nullptr;
}

bool ForceRowLevel(int32_t level) {
  if (level == kLevelAuto) {
    g_rows.store(Best(), std::memory_order_release);
    return true;
  }
  const RowOps* ops = RowsOfLevel(level);
  // A level this CPU cannot run leaves the current table in place.
  if (!ops) return false;
  g_rows.store(ops, std::memory_order_release);
  return true;
}

}  // namespace pixelrows
