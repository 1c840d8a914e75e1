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
  const int32_t c = x >> 1;
  return c < w / 2 ? c : w / 2 - 1;
}
}  // namespace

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

void DecodeYuy2RowScalar(const uint8_t* source, uint8_t* out, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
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

void ExchangeRowPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int32_t w,
                           uint8_t* oy0, uint8_t* oy1, uint8_t* ou, uint8_t* ov, int32_t planar) {
  for (int32_t x = 0; x < w; ++x) {
    const int32_t c = ChromaIndex(x, w);
    int32_t r, g, b;
    yuv::Decode(y0[x], u[c], v[c], &r, &g, &b);
    oy0[x] = yuv::Clamp255(yuv::ExchangeLuma(r, g, b));
    if (oy1) {
      yuv::Decode(y1[x], u[c], v[c], &r, &g, &b);
      oy1[x] = yuv::Clamp255(yuv::ExchangeLuma(r, g, b));
    }
  }
  for (int32_t k = 0; k < w / 2; ++k) {
    int32_t sr = 0, sg = 0, sb = 0;
    const uint8_t* rows[2] = {y0, y1};
    for (const uint8_t* row : rows) {
      for (int32_t i = 0; i < 2; ++i) {
        int32_t r, g, b;
        yuv::Decode(row[2 * k + i], u[k], v[k], &r, &g, &b);
        sr += r;
        sg += g;
        sb += b;
      }
    }
    const int32_t ar = yuv::Clamp255(sr >> 2), ag = yuv::Clamp255(sg >> 2), ab = yuv::Clamp255(sb >> 2);
    if (planar) {
      ou[k] = yuv::Clamp255(((112 * ar - 74 * ag - 37 * ab) >> 8) + 128);
      ov[k] = yuv::Clamp255(((112 * ab - 94 * ag - 18 * ar) >> 8) + 128);
    } else {
      ou[k] = yuv::Clamp255(((28 * ar - 18 * ag - 9 * ab) >> 6) + 128);
      ov[k] = yuv::Clamp255(((28 * ab - 23 * ag - 4 * ar) >> 6) + 128);
    }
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
    destination[4 * x + 3] = 0;
  }
}

void HalveRowScalar(const uint8_t* row0, const uint8_t* row1, uint8_t* destination, int32_t dw) {
  for (int32_t x = 0; x < dw; ++x)
    for (int32_t c = 0; c < 4; ++c)
      destination[4 * x + c] =
          static_cast<uint8_t>((row0[8 * x + c] + row0[8 * x + 4 + c] + row1[8 * x + c] + row1[8 * x + 4 + c]) >> 2);
}

void BlendRowsScalar(const uint8_t* row0, const uint8_t* row1, int32_t w0, int32_t w1, uint16_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(row0[i] * w0 + row1[i] * w1);
}

void EnlargeRowScalar(const uint16_t* blended, const int32_t* left, const int32_t* frac, int32_t rightOffset,
                      uint8_t* out, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    const uint16_t* l = blended + left[x];
    const uint16_t* r = l + rightOffset;
    const uint32_t g = static_cast<uint32_t>(frac[x]);
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = (((256 - g) * l[c]) >> 16) + ((g * r[c]) >> 16);
      out[4 * x + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

const RowOps kScalarRows = {EncodeRowPairScalar,
                            DecodeRowScalar,
                            DecodeYuy2RowScalar,
                            ExchangeRowPairScalar,
                            Rgb32ToRgb24RowScalar,
                            Rgb24ToRgb32RowScalar,
                            HalveRowScalar,
                            BlendRowsScalar,
                            EnlargeRowScalar,
                            SubtractBytes,
                            AddBytes};

namespace {

bool CanRun(int32_t level) {
  switch (level) {
    case kLevelScalar: return true;
    case kLevelSse2: return __builtin_cpu_supports("sse2");
    case kLevelAvx2: return __builtin_cpu_supports("avx2");
    default: return false;
  }
}

const RowOps* TableOf(int32_t level) {
  switch (level) {
    case kLevelScalar: return &kScalarRows;
    case kLevelSse2: return &kSse2Rows;
    case kLevelAvx2: return &kAvx2Rows;
    default: return nullptr;
  }
}

const RowOps* Best() {
  for (int32_t level = kLevelAvx2; level > kLevelScalar; --level)
    if (CanRun(level)) return TableOf(level);
  return &kScalarRows;
}

std::atomic<const RowOps*> g_rows{nullptr};

}  // namespace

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
  if (!ops) return false;
  g_rows.store(ops, std::memory_order_release);
  return true;
}

}  // namespace pixelrows
