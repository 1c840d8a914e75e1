/*
 * Edits a decoded frame in place for the cutter. FrameComposer::ComposeFrame leads the way: it
 * converts a planar frame to 32-bit pixels when a zoom, adjustment or overlay needs them, applies
 * these in that order, converts back, and runs the noise filter last on the frame's own format.
 * Its settings arrive as a ComposeSettings copy from SnapshotComposeSettings. The noise weights
 * are cached in the composer under its mutex and handed out as shared pointers, while the filter
 * itself splits the rows among worker threads.
 */
#include "cutter/core/compose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/blit.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/scale.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace qx::cutter {

void MovieFileDeleter::operator()(CMovieFile* m) const {
  // Deleting needs the complete class so that its destructor runs, hence the definition beside the
  // movie header's include.
  delete m;
}

ComposeSettings SnapshotComposeSettings(const CutterSettings& s) {
  ComposeSettings c;
  for (int i = 0; i < kAdjustmentCount; ++i) {
    c.adjustOn[i] = s.config.adjustOn[i];
    c.adjustValue[i] = s.config.adjustValue[i];
  }
  c.noiseOn = s.config2.noiseOn;
  c.noiseRange = s.config2.noiseRange;
  c.noiseStrength = s.config2.noiseStrength;
  c.noiseSensitivity = s.config2.noiseSensitivity;
  c.threadLimit = s.config2.threadLimit;
  return c;
}

namespace {

inline uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A table applied to B, G and R of every pixel; alpha as the caller says.
void ApplyChannelTable(uint32_t* pixels, size_t n, const std::array<uint8_t, 256>& t, bool opaque) {
  uint8_t* p = reinterpret_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < n; ++i, p += 4) {
    p[0] = t[p[0]];
    p[1] = t[p[1]];
    p[2] = t[p[2]];
    if (opaque) p[3] = 255;
  }
}

double Lerp(double from, double to, double u) {
  return (to - from) * u + from;
}

// A double to int, truncated toward zero and kept inside int's range.
int ToInt(double v) {
  // NaN is the one value unequal to itself. std::clamp would let it through, and casting it to int
  // is undefined.
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

}  // namespace

// ---- adjustments -------------------------------------------------------------

void AdjustBrightness(uint32_t* pixels, int w, int h, int value) {
  // A percentage becomes a shift of the channel: 50 gives 127, so a channel of 200 ends at 255;
  // -100 gives -255 and turns every colour black.
  const int d = std::clamp(value * 255 / 100, -255, 255);
  std::array<uint8_t, 256> t;
  for (int c = 0; c < 256; ++c) t[c] = Clamp255(c + d);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The count is in pixels, rounded down to a multiple of four. The up to three pixels left over
  // go through the table, which also sets their alpha to 255.
  const size_t groups = n / 4 * 4;
#if defined(__SSE2__)
  // Whole groups of four pixels: B, G and R moved by d with saturation
  // (what the table holds), alpha left as it is; the job overlay darkens a
  // whole picture ten times a second with it.
  const auto step = static_cast<char>(std::abs(d));
  // The zero in each fourth byte is what keeps alpha unchanged.
  const __m128i by = _mm_setr_epi8(step, step, step, 0, step, step, step, 0, step, step, step, 0, step, step, step, 0);
  auto* v = reinterpret_cast<__m128i*>(pixels);
  for (size_t i = 0; i < groups / 4; ++i) {
    const __m128i x = _mm_loadu_si128(v + i);
    // Unsigned saturation has no negative step, so darkening subtracts the absolute value instead.
    _mm_storeu_si128(v + i, d < 0 ? _mm_subs_epu8(x, by) : _mm_adds_epu8(x, by));
  }
#else
  ApplyChannelTable(pixels, groups, t, false);
#endif
  ApplyChannelTable(pixels + groups, n - groups, t, true);
}

void AdjustContrast(uint32_t* pixels, int w, int h, int value) {
  // k is in 1/256 and stretches the distance from 128, which itself stays put. For value 50, k is
  // 128 and a channel of 200 becomes 200 + 36 = 236; for -100 every channel becomes 128.
  const int k = value * 256 / 100;
  std::array<uint8_t, 256> t;
  for (int c = 0; c < 256; ++c) t[c] = Clamp255(c + ((k * (c - 128)) >> 8));
  ApplyChannelTable(pixels, static_cast<size_t>(w) * static_cast<size_t>(h), t, true);
}

void AdjustSaturation(uint32_t* pixels, int w, int h, int value) {
  // 256 leaves a colour as it is. Value -100 gives k = 0, so all three channels fall to their
  // mean; value 100 doubles the distance, turning 100, 130, 160 (mean 130) into 70, 130, 190.
  const int k = value * 256 / 100 + 256;
  uint8_t* p = reinterpret_cast<uint8_t*>(pixels);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < n; ++i, p += 4) {
    const int b = p[0], g = p[1], r = p[2];
    const int m = (r + g + b) / 3;
    p[0] = Clamp255(m + ((k * (b - m)) >> 8));
    p[1] = Clamp255(m + ((k * (g - m)) >> 8));
    p[2] = Clamp255(m + ((k * (r - m)) >> 8));
    p[3] = 255;
  }
}

void AdjustTemperature(uint32_t* pixels, int w, int h, int value) {
  // Factors in 1/65536: each step of value adds 0.2 % to red and takes 0.4 % from blue, and green
  // is not touched. At 100 a channel of 200 becomes 239 in red and 119 in blue, the fractions
  // being cut.
  const int gr = static_cast<int>(value * 131.072 + 65536);
  const int gb = static_cast<int>(65536 - value * 262.144);
  std::array<uint8_t, 256> tr, tb;
  for (int c = 0; c < 256; ++c) {
    tr[c] = Clamp255((c * gr) >> 16);
    tb[c] = Clamp255((c * gb) >> 16);
  }
  uint8_t* p = reinterpret_cast<uint8_t*>(pixels);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < n; ++i, p += 4) {
    p[0] = tb[p[0]];
    p[2] = tr[p[2]];
    p[3] = 255;
  }
}

void AdjustHue(uint32_t* pixels, int w, int h, int value) {
  uint8_t* p = reinterpret_cast<uint8_t*>(pixels);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < n; ++i, p += 4) ShiftHue(value, p);
}

// ---- zoom regions --------------------------------------------------------------

void ApplyZoomRegion(uint32_t* pixels, int w, int h, const ZoomRegion& z, double t) {
  if (w <= 0 || h <= 0) return;
  // A region runs in three phases: zooming in from the whole picture, moving from the start view
  // to the end view, and zooming back out. For a region of 10 to 20 s with zoomIn 2 and zoomOut 3
  // the middle lasts 5 s; t = 14 gives x = 4, then 2 after the zoom-in, so u = 0.4.
  double x = t - z.start;
  const double ti = z.zoomIn, to = z.zoomOut;
  const double m = z.end - z.start - ti - to;
  double u = 0, scale = 1, cx = 0.5, cy = 0.5;
  // Reaching this branch with x at or above 0 means ti is positive, so the division has no zero
  // divisor. The same holds for m below.
  if (ti > x) {
    u = std::clamp(x / ti, 0.0, 1.0);
    scale = Lerp(1.0, z.startScale, u);
    cx = Lerp(0.5, z.startX * 0.01, u);
    cy = Lerp(0.5, z.startY * 0.01, u);
  } else {
    x -= ti;
    if (m > x) {
      u = std::clamp(x / m, 0.0, 1.0);
      scale = Lerp(z.startScale, z.endScale, u);
      cx = Lerp(z.startX * 0.01, z.endX * 0.01, u);
      cy = Lerp(z.startY * 0.01, z.endY * 0.01, u);
    } else {
      // Without a zoom-out u is 1 at once, which gives scale 1 and centre 0.5, the whole picture.
      u = to > 0 ? std::clamp((x - m) / to, 0.0, 1.0) : 1.0;
      scale = Lerp(z.endScale, 1.0, u);
      cx = Lerp(z.endX * 0.01, 0.5, u);
      cy = Lerp(z.endY * 0.01, 0.5, u);
    }
  }
  // A scale of zero or less, or NaN, leaves the picture as it was.
  if (!(scale > 0) || !std::isfinite(cx) || !std::isfinite(cy)) return;
  // The window cut from the picture shrinks as the scale grows: scale 2 on 640 x 360 takes 320 x
  // 180. The upper bound limits the buffer when the scale is tiny.
  const int zw = std::clamp(ToInt(w / scale), 1, w * 100);
  const int zh = std::clamp(ToInt(h / scale), 1, h * 100);
  // cy is measured from the top while the rows are stored bottom-up, hence 1 - cy. For h = 360, cy
  // = 0.25 and zh = 180, the window covers rows 180 to 359, the upper half.
  const int r0 = ToInt((1 - cy) * h - zh / 2);
  const int c0 = ToInt(cx * w) - zw / 2;
  // The window is copied out first because the resize writes over the picture it was taken from.
  std::vector<uint32_t> part(static_cast<size_t>(zw) * static_cast<size_t>(zh));
  for (int j = 0; j < zh; ++j) {
    const int64_t row = int64_t{r0} + j;
    uint32_t* out = part.data() + static_cast<size_t>(j) * static_cast<size_t>(zw);
    for (int i = 0; i < zw; ++i) {
      const int64_t col = int64_t{c0} + i;
      // Parts of the window outside the picture become opaque black, as happens with a scale below
      // 1 or a centre near an edge.
      out[i] = row >= 0 && row < h && col >= 0 && col < w ? pixels[row * w + col] : 0xFF000000u;
    }
  }
  ResizeRgb32(reinterpret_cast<const uint8_t*>(part.data()), zw, zh, reinterpret_cast<uint8_t*>(pixels), w, h);
}

// ---- noise filter ----------------------------------------------------------------

std::shared_ptr<const NoiseTables> BuildNoiseTables(int range, int strength, int sensitivity) {
  auto t = std::make_shared<NoiseTables>();
  t->range = range;
  t->strength = strength;
  t->sensitivity = sensitivity;
  // The window is 3, 5 or 7 pixels wide for radius 1, 2 or 3.
  t->radius = std::clamp(range, 0, 2) + 1;
  // Higher sensitivity narrows the curve, so fewer differing neighbours are mixed in. At 100, c is
  // 4 and a difference of 12 weighs about 0.011; at 0, c is 404 and even large differences count.
  const float c = static_cast<float>(404 - 4 * sensitivity);
  // The index is a difference summed over three channels, at most 3 * 255 = 765, so 768 entries
  // cover it.
  for (int i = 0; i < 768; ++i) t->rangeWeights[i] = std::exp(-static_cast<float>(i * i) / (2 * c * c));
  const int r = t->radius;
  // The added 0.01 keeps the divisor above zero at strength 0, where the neighbours' weights
  // vanish and each pixel keeps its value.
  const float s = strength * 0.02f + 0.01f;
  // Stored row by row from the top left of the window, the order in which the row filters index
  // it.
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      t->spatial.push_back(std::exp(-static_cast<float>(dx * dx + dy * dy) / (2 * s * s)));
  return t;
}

int NoiseWorkers(int threadLimit) {
  const int cpus = static_cast<int>(std::max<uint32_t>(qx::ProcessorCount(), 1));
  // A thread limit of zero or less still yields one worker.
  return std::clamp(std::min(cpus, threadLimit), 1, 8);
}

// Replaces each pixel by a mean of its window, weighted by distance and by likeness of colour, so
// edges survive. It reads r rows beyond the band on both sides, so rowBegin must be at least r and
// rowEnd at most the height less r. src and dst must be separate, or later pixels would read
// filtered neighbours. The outer r columns are not written.
void NoiseRowsRgb32(const uint8_t* src, uint8_t* dst, int w, int rowBegin, int rowEnd, const NoiseTables& t) {
  const int r = t.radius, side = 2 * r + 1;
  const float* T = t.rangeWeights;
  const float* S = t.spatial.data();
  for (int y = rowBegin; y < rowEnd; ++y) {
    for (int x = r; x < w - r; ++x) {
      const uint8_t* p = src + (static_cast<size_t>(y) * w + x) * 4;
      float sw = 0, sb = 0, sg = 0, sr = 0;
      for (int dy = -r; dy <= r; ++dy) {
        const uint8_t* q = src + (static_cast<size_t>(y + dy) * w + (x - r)) * 4;
        const float* srow = S + (dy + r) * side;
        for (int dx = 0; dx < side; ++dx, q += 4) {
          const int d = std::abs(q[0] - p[0]) + std::abs(q[1] - p[1]) + std::abs(q[2] - p[2]);
          const float wt = T[d] * srow[dx];
          sw += wt;
          sb += wt * q[0];
          sg += wt * q[1];
          sr += wt * q[2];
        }
      }
      uint8_t* o = dst + (static_cast<size_t>(y) * w + x) * 4;
      // The centre pixel has weight 1 in both tables, so sw is at least 1 and the division is
      // always defined.
      o[0] = static_cast<uint8_t>(sb / sw);
      o[1] = static_cast<uint8_t>(sg / sw);
      o[2] = static_cast<uint8_t>(sr / sw);
      o[3] = p[3];
    }
  }
}

void NoiseRowsPlanar(const uint8_t* src, uint8_t* dst, int w, int rowBegin, int rowEnd, const NoiseTables& t) {
  const int r = t.radius, side = 2 * r + 1;
  const float* T = t.rangeWeights;
  const float* S = t.spatial.data();
  for (int y = rowBegin; y < rowEnd; ++y) {
    for (int x = r; x < w - r; ++x) {
      const int p = src[static_cast<size_t>(y) * w + x];
      float sw = 0, sy = 0;
      for (int dy = -r; dy <= r; ++dy) {
        const uint8_t* q = src + static_cast<size_t>(y + dy) * w + (x - r);
        const float* srow = S + (dy + r) * side;
        for (int dx = 0; dx < side; ++dx) {
          // The table expects a sum over three channels, and a grey step of d changes that sum by
          // 3 * d; the factor gives luma the same response.
          const float wt = T[3 * std::abs(q[dx] - p)] * srow[dx];
          sw += wt;
          sy += wt * q[dx];
        }
      }
      dst[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sy / sw);
    }
  }
}

namespace {

using RowsFn = void (*)(const uint8_t*, uint8_t*, int, int, int, const NoiseTables&);

// One band of rows for one worker. It holds pointers into the caller's buffers and tables, so
// these must outlive the thread that runs Main.
struct NoiseBand {
  RowsFn rows;
  const uint8_t* src;
  uint8_t* dst;
  int w, begin, end;
  const NoiseTables* tables;
  static uint32_t Main(void* p) {
    auto* b = static_cast<NoiseBand*>(p);
    b->rows(b->src, b->dst, b->w, b->begin, b->end, *b->tables);
    return 0;
  }
};

// Filters rows r .. h - r - 1 of a picture of `bytes` bytes a pixel into a
// copy, in bands on worker threads, and copies the filtered part back.
void ReduceNoise(uint8_t* pixels, int w, int h, int bytes, const NoiseTables& t, int workers, RowsFn rows,
                 qx::ThreadPriority priority) {
  const int r = t.radius;
  // A picture smaller than the window has no pixel with a full neighbourhood and stays as it is.
  if (!pixels || w < 2 * r + 1 || h < 2 * r + 1) return;
  const size_t rowBytes = static_cast<size_t>(w) * bytes;
  std::vector<uint8_t> out(pixels, pixels + rowBytes * h);
  const int inner = h - 2 * r;
  // There are never more bands than inner rows, so each band has at least one.
  const int n = std::clamp(workers, 1, std::min(8, inner));
  // Sized before any thread starts, since the workers hold pointers to its elements and a
  // reallocation would move them.
  std::vector<NoiseBand> bands(static_cast<size_t>(n));
  const int per = inner / n;
  for (int i = 0; i < n; ++i) {
    const int begin = r + i * per;
    // The last band takes the remainder. For h = 1080, r = 2 and 8 workers, 1076 inner rows give
    // bands of 134, and the last covers rows 940 to 1077, 138 in all.
    const int end = i == n - 1 ? h - r : begin + per;
    bands[static_cast<size_t>(i)] = NoiseBand{rows, pixels, out.data(), w, begin, end, &t};
  }
  std::vector<qx::Thread> threads(static_cast<size_t>(n - 1));
  std::vector<bool> started(threads.size(), false);
  for (size_t i = 1; i < bands.size(); ++i)
    started[i - 1] = threads[i - 1].Start(&NoiseBand::Main, &bands[i], priority);
  // The calling thread filters band 0 itself, so n bands need n - 1 threads.
  NoiseBand::Main(&bands[0]);
  for (size_t i = 1; i < bands.size(); ++i) {
    if (started[i - 1])
      threads[i - 1].Wait(qx::kInfinite);
    else
      NoiseBand::Main(&bands[i]);  // no thread: the caller does the band itself
  }
  // Only after all bands are done may the source be overwritten, because neighbouring bands read
  // across each other's borders. The border of r pixels keeps its original values.
  for (int y = r; y < h - r; ++y)
    std::memcpy(pixels + y * rowBytes + static_cast<size_t>(r) * bytes,
                out.data() + y * rowBytes + static_cast<size_t>(r) * bytes, static_cast<size_t>(w - 2 * r) * bytes);
}

}  // namespace

void ReduceNoiseRgb32(uint8_t* pixels, int w, int h, const NoiseTables& t, int workers) {
  ReduceNoise(pixels, w, h, 4, t, workers, &NoiseRowsRgb32, qx::ThreadPriority::BelowNormal);
}

void ReduceNoisePlanar(uint8_t* luma, int w, int h, const NoiseTables& t, int workers) {
  ReduceNoise(luma, w, h, 1, t, workers, &NoiseRowsPlanar, qx::ThreadPriority::Normal);
}

// ---- overlay bitmaps ---------------------------------------------------------------

namespace {

void Blend(uint32_t* frame, int w, int h, const uint32_t* bitmap, int x, int y, int bw, int bh, bool perPixel,
           double factor, bool bottomUp) {
  if (!frame || !bitmap || w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return;
  // The constant weight for bitmaps without alpha of their own: a factor of 0.5 gives 127 of 255.
  const int fixed = static_cast<int>(factor * 255);
  for (int j = 0; j < bh; ++j) {
    const int64_t fy = int64_t{y} + j;
    if (fy < 0 || fy >= h) continue;
    // fy counts from the top edge of the picture; a bottom-up frame stores that row at h - 1 - fy.
    const int64_t row = bottomUp ? h - 1 - fy : fy;
    uint8_t* d = reinterpret_cast<uint8_t*>(frame + row * w);
    const uint32_t* s = bitmap + static_cast<size_t>(j) * static_cast<size_t>(bw);
    for (int i = 0; i < bw; ++i) {
      const int64_t fx = int64_t{x} + i;
      if (fx < 0 || fx >= w) continue;
      const uint32_t px = s[i];
      const int f = perPixel ? (static_cast<int>((px >> 24) * factor) & 0xFF) : fixed;
      uint8_t* o = d + fx * 4;
      for (int c = 0; c < 3; ++c) {
        const int src = static_cast<int>((px >> (8 * c)) & 0xFF);
        // The bitmap's colour is multiplied by f here, so it must not come premultiplied. With f =
        // 127, 100 under 200 gives 50 + 99 = 149, each term being cut on its own.
        o[c] = static_cast<uint8_t>((255 - f) * o[c] / 255 + src * f / 255);
      }
      o[3] = 0xFF;
    }
  }
}

}  // namespace

void BlendBitmapTopDown(uint32_t* frame, int w, int h, const uint32_t* bitmap, int x, int y, int bw, int bh,
                        bool perPixel, double factor) {
  Blend(frame, w, h, bitmap, x, y, bw, bh, perPixel, factor, false);
}

void BlendBitmapBottomUp(uint32_t* frame, int w, int h, const uint32_t* bitmap, int x, int y, int bw, int bh,
                         bool perPixel, double factor) {
  Blend(frame, w, h, bitmap, x, y, bw, bh, perPixel, factor, true);
}

// ---- composition ---------------------------------------------------------------------

std::shared_ptr<const NoiseTables> FrameComposer::RgbTables(int range, int strength, int sensitivity) {
  // The lock covers the build too, so a second caller waits for the tables instead of building
  // them again. A frame still using the previous set keeps it alive through its own pointer.
  qx::MutexLock lock(mutex_);
  if (!rgb_ || rgb_->range != range || rgb_->strength != strength || rgb_->sensitivity != sensitivity)
    rgb_ = BuildNoiseTables(range, strength, sensitivity);
  return rgb_;
}

std::shared_ptr<const NoiseTables> FrameComposer::PlanarTables(int range, int strength, int sensitivity) {
  qx::MutexLock lock(mutex_);
  if (!planar_ || planar_->range != range || planar_->strength != strength || planar_->sensitivity != sensitivity)
    planar_ = BuildNoiseTables(range, strength, sensitivity);
  return planar_;
}

void FrameComposer::ComposeFrame(void* pixels, int w, int h, int format, double t, const ComposeSettings& s,
                                 const ComposeInputs& in) {
  if (!pixels || w <= 0 || h <= 0) return;
  const std::vector<ZoomRegion> noZooms;
  const std::vector<ZoomRegion>& zooms = in.zooms ? *in.zooms : noZooms;
  bool zoom = false;
  for (const ZoomRegion& z : zooms) {
    // The end is exclusive, so of two adjoining regions just the later one applies at the shared
    // time.
    if (z.start <= t && t < z.end) {
      zoom = true;
      break;
    }
  }
  bool adjust = false;
  for (int i = 0; i < kAdjustmentCount; ++i) adjust = adjust || s.adjustOn[i] != 0;
  const bool overlays = in.overlays && !in.overlays->empty();
  const bool work = adjust || overlays;
  if (!zoom && !work && !s.noiseOn) return;

  uint8_t* frame = static_cast<uint8_t*>(pixels);
  const size_t lumaBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The planes lie one after another, luma at full size and two chroma planes at a quarter each:
  // for 640 x 360, 230400 bytes and then twice 57600.
  const size_t chromaBytes = static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
  uint8_t* plane2 = frame + lumaBytes;
  uint8_t* plane3 = plane2 + chromaBytes;
  // Planar frames of odd size have no whole 2 x 2 chroma grid: only the
  // noise filter (on the luma plane) touches them.
  const bool planar = format != 0;
  const bool convert = planar && (work || zoom) && w % 2 == 0 && h % 2 == 0;
  std::vector<uint32_t> rgb;
  uint32_t* buf = reinterpret_cast<uint32_t*>(pixels);
  if (convert) {
    rgb.resize(lumaBytes);
    buf = rgb.data();
    if (format == 1)
      ConvertPlanar420ToRgb32Banded(frame, plane2, plane3, reinterpret_cast<uint8_t*>(buf), w, h, w, h, 1);
    else
      Planar420ToRgb32(frame, plane3, plane2, reinterpret_cast<uint8_t*>(buf), w, h, w, h, 1);
  }
  if (!planar || convert) {
    if (zoom) {
      for (size_t i = 0; i < zooms.size(); ++i) {
        // The loop ends at the highlighted region, so neither it nor any region after it in the
        // list is applied. Overlapping regions before it compound, each working on the result of
        // the last.
        if (in.highlightOn && static_cast<int>(i) == in.highlightZoomIndex) break;
        if (zooms[i].start <= t && t < zooms[i].end) ApplyZoomRegion(buf, w, h, zooms[i], t);
      }
    }
    // The order affects the result: each step clamps to 0..255, and the next one works on what is
    // left.
    if (s.adjustOn[kBrightness]) AdjustBrightness(buf, w, h, s.adjustValue[kBrightness]);
    if (s.adjustOn[kContrast]) AdjustContrast(buf, w, h, s.adjustValue[kContrast]);
    if (s.adjustOn[kSaturation]) AdjustSaturation(buf, w, h, s.adjustValue[kSaturation]);
    if (s.adjustOn[kTemperature]) AdjustTemperature(buf, w, h, s.adjustValue[kTemperature]);
    if (s.adjustOn[kHue]) AdjustHue(buf, w, h, s.adjustValue[kHue]);
    if (overlays) {
      std::unique_ptr<qx::MutexLock> lock;
      // Held for the whole overlay loop, as movie entries have their pixels resized and their
      // engine moved to a new time; released before the conversion back.
      if (in.frameLock) lock = std::make_unique<qx::MutexLock>(*in.frameLock);
      for (TelopPicEntry& e : *in.overlays) {
        if (!(e.start <= t && t <= e.end) || e.width <= 0 || e.height <= 0) continue;
        const size_t need = static_cast<size_t>(e.width) * static_cast<size_t>(e.height);
        // With a fade-in of 2 s, the opacity 0.5 s after the start is 0.25. An entry shorter than
        // its two fades gets the product of both. Each division is reached only with a fade length
        // above zero.
        double a = e.fadeIn > t - e.start ? (t - e.start) / e.fadeIn : 1.0;
        if (e.fadeOut > e.end - t) a *= (e.end - t) / e.fadeOut;
        if (e.kind != 0) {
          if (!e.engine) continue;
          e.pixels.resize(need);
          // A failed seek or read skips this entry for the current frame, and the other overlays
          // are still drawn.
          if (!e.engine->Seek(t - e.start) || !e.engine->GetFrame(e.pixels.data())) continue;
          // The movie's rows come bottom-up: its last row lands on the
          // frame row under the entry's top edge.
          BlendBitmapTopDown(buf, w, h, e.pixels.data(), e.x, h - e.y - e.height, e.width, e.height,
                             e.engine->CodecType() == 8, a);
        } else if (e.pixels.size() >= need) {
          // Still entries bring their own pixels; one whose buffer is smaller than its stated size
          // is skipped rather than read past the end.
          BlendBitmapBottomUp(buf, w, h, e.pixels.data(), e.x, e.y, e.width, e.height, true, a);
        }
      }
    }
  }
  // Has to happen before the noise filter, which works on the luma plane of the original frame and
  // not on the temporary pixels.
  if (convert) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(buf);
    if (format == 1)
      ConvertRgb32ToPlanar420Banded(src, w, h, w, h, frame, plane2, plane3, 1);
    else
      Rgb32ToPlanar420(src, w, h, frame, plane2, plane3, 1);
  }
  if (s.noiseOn) {
    // The shared pointer returned in the calls below lives until the end of the full expression,
    // so the tables stay valid while the workers run, even if another call replaces the cached
    // set.
    const int workers = NoiseWorkers(s.threadLimit);
    if (planar)
      ReduceNoisePlanar(frame, w, h, *PlanarTables(s.noiseRange, s.noiseStrength, s.noiseSensitivity), workers);
    else
      ReduceNoiseRgb32(frame, w, h, *RgbTables(s.noiseRange, s.noiseStrength, s.noiseSensitivity), workers);
  }
}

}  // namespace qx::cutter
