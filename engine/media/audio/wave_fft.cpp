// The radix-2 FFT with cached twiddle tables, the bin-moving pitch shifter
// and the overlap-add equaliser.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/media/audio/pcm_sample.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/audio/wave_fft.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {
constexpr int kMaxFftOrder = 20;
}

// ----------------------------------------------------------------------- FFT

bool CWave::PrepareFftTables(int order) {
  if (order < 1 || order > kMaxFftOrder) return false;
  if (order == fftOrder_) return true;
  const size_t n = size_t{1} << order;
  auto* sn = new (std::nothrow) double[n - 1];
  auto* cs = new (std::nothrow) double[n - 1];
  // Bit-reversal pairs: fewer than n / 2.
  auto* swaps = new (std::nothrow) uint32_t[n];
  if (!sn || !cs || !swaps) {
    delete[] sn;
    delete[] cs;
    delete[] swaps;
    return false;
  }
  size_t at = 0;
  for (int s = 0; s < order; ++s) {
    const size_t entries = n >> (s + 1);
    for (size_t k = 0; k < entries; ++k, ++at) {
      const double angle = static_cast<double>(k << s) * 2.0 * pi / static_cast<double>(n);
      sn[at] = std::sin(angle);
      cs[at] = std::cos(angle);
    }
  }
  int32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < order; ++b) r |= ((i >> b) & 1u) << (order - 1 - b);
    if (i < r) {
      swaps[2 * count] = i;
      swaps[2 * count + 1] = r;
      ++count;
    }
  }
  delete[] fftSin_;
  delete[] fftCos_;
  delete[] fftSwaps_;
  fftSin_ = sn;
  fftCos_ = cs;
  fftSwaps_ = swaps;
  fftSwapCount_ = count;
  fftOrder_ = order;
  return true;
}

void CWave::Fft(double* re, double* im, int order, int direction) {
  if (PrepareFftTables(order)) FftPrepared(re, im, order, direction);
}

namespace {

// Vectors of two and four doubles (SSE2 and AVX2 registers on x86-64).
typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));

// Loads and stores through references: vectors of four doubles are never
// passed by value outside the AVX2 functions.
template <typename V>
__attribute__((always_inline)) inline void LoadV(V& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <typename V>
__attribute__((always_inline)) inline void StoreV(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// One decimation-in-frequency butterfly on a pair: x + y, and (x - y) times
// the twiddle (c - i s); on neighbouring pairs at once for vector types.
// Plain multiplies and adds, no fused multiply-add, so every path gives the
// same bits.
template <typename T>
__attribute__((always_inline)) inline void Butterfly(T& xr, T& xi, T& yr, T& yi, const T& c, const T& s) {
  const T ar = xr, ai = xi, br = yr, bi = yi;
  xr = ar + br;
  xi = ai + bi;
  const T dr = ar - br, di = ai - bi;
  yr = dr * c + di * s;
  yi = di * c - dr * s;
}

// One stage of span `span` over len elements (half = span / 2 at least the
// vector width).
template <typename V>
__attribute__((always_inline)) inline void OneStageOn(double* re, double* im, size_t len, size_t span, const double* sn,
                                                      const double* cs, double dir) {
  constexpr size_t w = sizeof(V) / sizeof(double);
  const size_t half = span / 2;
  V d;
  for (size_t j = 0; j < w; ++j) d[j] = dir;
  for (size_t g = 0; g < len; g += span) {
    double *r = re + g, *i = im + g;
    for (size_t k = 0; k < half; k += w) {
      V r0, i0, r1, i1, c, sv;
      LoadV(r0, r + k), LoadV(i0, i + k), LoadV(r1, r + k + half), LoadV(i1, i + k + half);
      LoadV(c, cs + k), LoadV(sv, sn + k);
      sv *= d;
      Butterfly(r0, i0, r1, i1, c, sv);
      StoreV(r + k, r0);
      StoreV(i + k, i0);
      StoreV(r + k + half, r1);
      StoreV(i + k + half, i1);
    }
  }
}

// Stages of spans span and span / 2 in one pass over len elements (span / 4
// at least the vector width); s1/c1 and s2/c2 are their twiddles.
template <typename V>
__attribute__((always_inline)) inline void TwoStagesOn(double* re, double* im, size_t len, size_t span,
                                                       const double* s1, const double* c1, const double* s2,
                                                       const double* c2, double dir) {
  constexpr size_t w = sizeof(V) / sizeof(double);
  const size_t half = span / 2, q = span / 4;
  V d{};
  for (size_t j = 0; j < w; ++j) d[j] = dir;
  for (size_t g = 0; g < len; g += span) {
    double *r = re + g, *i = im + g;
    for (size_t k = 0; k < q; k += w) {
      V r0, i0, r1, i1, r2, i2, r3, i3, ca, sa, cb, sb, c, sn;
      LoadV(r0, r + k), LoadV(i0, i + k), LoadV(r1, r + k + q), LoadV(i1, i + k + q);
      LoadV(r2, r + k + half), LoadV(i2, i + k + half), LoadV(r3, r + k + half + q), LoadV(i3, i + k + half + q);
      LoadV(ca, c1 + k), LoadV(sa, s1 + k), LoadV(cb, c1 + k + q), LoadV(sb, s1 + k + q);
      LoadV(c, c2 + k), LoadV(sn, s2 + k);
      sa *= d, sb *= d, sn *= d;
      Butterfly(r0, i0, r2, i2, ca, sa);
      Butterfly(r1, i1, r3, i3, cb, sb);
      Butterfly(r0, i0, r1, i1, c, sn);
      Butterfly(r2, i2, r3, i3, c, sn);
      StoreV(r + k, r0);
      StoreV(i + k, i0);
      StoreV(r + k + q, r1);
      StoreV(i + k + q, i1);
      StoreV(r + k + half, r2);
      StoreV(i + k + half, i2);
      StoreV(r + k + half + q, r3);
      StoreV(i + k + half + q, i3);
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The four-wide passes for processors with AVX2, chosen at run time.
__attribute__((target("avx2"))) void OneStageAvx2(double* re, double* im, size_t len, size_t span, const double* sn,
                                                  const double* cs, double dir) {
  OneStageOn<V4>(re, im, len, span, sn, cs, dir);
}
__attribute__((target("avx2"))) void TwoStagesAvx2(double* re, double* im, size_t len, size_t span, const double* s1,
                                                   const double* c1, const double* s2, const double* c2, double dir) {
  TwoStagesOn<V4>(re, im, len, span, s1, c1, s2, c2, dir);
}
bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#else
void OneStageAvx2(double*, double*, size_t, size_t, const double*, const double*, double) {}
void TwoStagesAvx2(double*, double*, size_t, size_t, const double*, const double*, const double*, const double*,
                   double) {}
bool HaveAvx2() {
  return false;
}
#endif

// One stage (span >= 4).
void OneStage(double* re, double* im, size_t len, size_t span, const double* sn, const double* cs, double dir) {
  if (span >= 8 && HaveAvx2()) {
    OneStageAvx2(re, im, len, span, sn, cs, dir);
  } else {
    OneStageOn<V2>(re, im, len, span, sn, cs, dir);
  }
}

// Two stages (span >= 8) in one pass over len elements.
void TwoStages(double* re, double* im, size_t len, size_t span, const double* s1, const double* c1, const double* s2,
               const double* c2, double dir) {
  if (span >= 16 && HaveAvx2()) {
    TwoStagesAvx2(re, im, len, span, s1, c1, s2, c2, dir);
  } else {
    TwoStagesOn<V2>(re, im, len, span, s1, c1, s2, c2, dir);
  }
}

// The stages from span `span` down to 2 over len elements (a multiple of
// span); off is the table offset of the first of them. Two stages run per
// pass over the data.
void RunStages(double* re, double* im, size_t len, size_t span, size_t off, const double* sinT, const double* cosT,
               double dir) {
  for (; span >= 8; span >>= 2) {
    const size_t half = span / 2, q = span / 4;
    TwoStages(re, im, len, span, sinT + off, cosT + off, sinT + off + half, cosT + off + half, dir);
    off += half + q;
  }
  if (span == 4) OneStage(re, im, len, 4, sinT + off, cosT + off, dir);
  // The last stage's twiddle is 1.
  for (size_t x = 0; x < len; x += 2) {
    const double ar = re[x], ai = im[x], br = re[x + 1], bi = im[x + 1];
    re[x] = ar + br;
    im[x] = ai + bi;
    re[x + 1] = ar - br;
    im[x + 1] = ai - bi;
  }
}

}  // namespace

namespace {

// True when the two arrays start at (nearly) the same offset within a page
// or half a page apart: then a butterfly's real and imaginary streams fall
// into the same sets of the first-level cache and evict each other (about
// twice the time of a transform at order 14).
bool StreamsCollide(const double* a, const double* b) {
  const uintptr_t d = (reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(a)) & 2047u;
  return d < 256 || d > 2048 - 256;
}

// The transform itself, on tables of sines, cosines and bit-reversal pairs.
void Transform(double* re, double* im, size_t n, int direction, const double* sinT, const double* cosT,
               const uint32_t* swaps, int32_t swapCount) {
  const double dir = direction < 0 ? -1.0 : 1.0;
  // Decimation in frequency: every stage turns pairs (x, x + half) into their
  // sum and their difference times the stage's twiddle (c - i s). After a
  // stage the two halves of each span are independent transforms, so once a
  // span fits the first-level cache (2048 values of each array) every block
  // runs its remaining stages on its own instead of streaming the whole
  // arrays through every stage.
  constexpr size_t kBlock = 2048;
  // The stages of larger spans stream the arrays two at a time.
  size_t span = n, off = 0;
  while (span > kBlock) {
    if (span / 2 > kBlock) {
      TwoStages(re, im, n, span, sinT + off, cosT + off, sinT + off + span / 2, cosT + off + span / 2, dir);
      off += span / 2 + span / 4;
      span >>= 2;
    } else {
      OneStage(re, im, n, span, sinT + off, cosT + off, dir);
      off += span / 2;
      span >>= 1;
    }
  }
  for (size_t b = 0; b < n; b += span) RunStages(re + b, im + b, span, span, off, sinT, cosT, dir);
  for (int32_t p = 0; p < swapCount; ++p) {
    const uint32_t i = swaps[2 * p], j = swaps[2 * p + 1];
    std::swap(re[i], re[j]);
    std::swap(im[i], im[j]);
  }
}

}  // namespace

void CWave::FftPrepared(double* re, double* im, int order, int direction) const {
  if (order != fftOrder_ || !re || !im) return;
  const size_t n = size_t{1} << order;
  if (n > 2048 && StreamsCollide(re, im)) {
    // Large arrays that collide so (page-aligned blocks from the allocator,
    // for one) are transformed with the imaginary part in a per-thread copy
    // that does not (320 bytes past half a page from the real part): two
    // copies cost far less than the evictions. Same arithmetic, same bits.
    thread_local std::vector<double> copy;
    copy.resize(n + 512);
    const uintptr_t base = reinterpret_cast<uintptr_t>(copy.data());
    const uintptr_t skip = (reinterpret_cast<uintptr_t>(re) + 2368 - base) & 4095u;
    double* moved = copy.data() + skip / sizeof(double);
    std::memcpy(moved, im, n * sizeof(double));
    Transform(re, moved, n, direction, fftSin_, fftCos_, fftSwaps_, fftSwapCount_);
    std::memcpy(im, moved, n * sizeof(double));
    return;
  }
  Transform(re, im, n, direction, fftSin_, fftCos_, fftSwaps_, fftSwapCount_);
}

// ------------------------------------------------------------ pitch shifter

namespace {

struct PitchShiftJob {
  const CWave* wave;  // whose tables the caller prepared
  double* re;
  double* im;
  int32_t direction;
  int32_t windowMode;  // 1 window before the transform, 2 after, 0 none
  // When set, the whole frame in one job (one wake-up instead of two): the
  // forward transform of re/im, its bins moved into shiftRe/shiftIm, and
  // their inverse transform with inverseWindowMode.
  double* shiftRe;
  double* shiftIm;
  double factor;
  int32_t inverseWindowMode;
};

}  // namespace

// The two-thread stage: per frame the calling thread queues the two
// transforms to the two workers and waits for both.
struct PitchShiftWorker {
  int32_t channels;
  int32_t workingRate;
  int32_t bits;
  double factor;
  int32_t n;
  int32_t order;
  std::vector<int32_t> history[2];  // 2N samples per channel
  std::vector<int32_t> hopInput;    // N/2
  std::vector<double> output[2];    // N/2 each
  // Quarter-hop mode, per channel: the previous hop's first-pass output,
  // which is this hop's second pass (its frames lie N/4 back).
  std::vector<double> previous[2];
  std::vector<double> spectra[8];  // A re, A im, B re, B im, A' re, A' im, B' re, B' im
  std::vector<double> window;      // sin(pi k / N)
  std::vector<double> halfWindow;  // sin(pi k / (N/2)), k < N/2: the quarter-hop output window
  CQue queues[2];
  qx::Event done[2]{qx::Event(qx::kAutoReset), qx::Event(qx::kAutoReset)};
  qx::Thread threads[2];
  PitchShiftJob jobs[2];
};

namespace {

struct PitchShiftStart {
  PitchShiftWorker* worker;
  int index;
};

// Moves bin j of (re, im) to floor(j x factor + 0.5) for j = 1..N/2-1,
// dropping targets at or past N/2; mirror also adds each at N - t.
void MoveBins(const double* re, const double* im, double* outRe, double* outIm, size_t n, double factor, bool mirror) {
  std::memset(outRe, 0, n * sizeof(double));
  std::memset(outIm, 0, n * sizeof(double));
  for (size_t j = 1; j < n / 2; ++j) {
    const double target = std::floor(static_cast<double>(j) * factor + 0.5);
    if (!(target < static_cast<double>(n / 2))) break;  // targets only grow with j
    const auto t = static_cast<size_t>(target);
    outRe[t] += re[j];
    outIm[t] += im[j];
    if (mirror && t) {
      outRe[n - t] += re[j];
      outIm[n - t] += im[j];
    }
  }
}

uint32_t PitchShiftThread(void* arg) {
  auto* start = static_cast<PitchShiftStart*>(arg);
  PitchShiftWorker* w = start->worker;
  const int i = start->index;
  delete start;
  for (;;) {
    auto* job = static_cast<PitchShiftJob*>(w->queues[i].Pop(qx::kInfinite));
    if (!job) return 0;
    const size_t n = static_cast<size_t>(w->n);
    auto transform = [&](double* re, double* im, int direction, int mode) {
      if (mode == 1)
        for (size_t k = 0; k < n; ++k) re[k] *= w->window[k];
      job->wave->FftPrepared(re, im, w->order, direction);
      if (mode == 2)
        for (size_t k = 0; k < n; ++k) re[k] *= w->window[k];
    };
    transform(job->re, job->im, job->direction, job->windowMode);
    if (job->shiftRe) {
      MoveBins(job->re, job->im, job->shiftRe, job->shiftIm, n, job->factor, true);
      transform(job->shiftRe, job->shiftIm, -job->direction, job->inverseWindowMode);
    }
    w->done[i].Set();
  }
}

// Sample j of channel c from a block of frames, as an int.
template <int Bits>
int32_t SampleAt(const uint8_t* block, int channels, size_t frame, int c) {
  return qx::pcm::Read<Bits>(block + (frame * channels + c) * (Bits / 8));
}

int32_t ReadSample(const uint8_t* block, int channels, int bits, size_t frame, int c) {
  int32_t v = 0;
  qx::pcm::ForBits(bits, [&]<int Bits>() { v = SampleAt<Bits>(block, channels, frame, c); });
  return v;
}

void WriteClamped(uint8_t* block, int channels, int bits, size_t frame, int c, double v) {
  qx::pcm::ForBits(bits, [&]<int Bits>() {
    qx::pcm::Write<Bits>(block + (frame * channels + c) * (Bits / 8), qx::pcm::Clamp<Bits>(v));
  });
}

}  // namespace

void FreePitchShifter(PitchShifter* p) {
  if (!p) return;
  FreeWaveConvertInfo(p->up);
  FreeWaveConvertInfo(p->down);
  FreeFirFilter(p->lowPass);
  if (PitchShiftWorker* w = p->worker) {
    // The workers end on a null job; only then may their queues, events and
    // arrays go.
    for (int i = 0; i < 2; ++i)
      if (w->threads[i].Started()) w->queues[i].Push(nullptr);
    for (int i = 0; i < 2; ++i)
      if (w->threads[i].Started()) w->threads[i].Wait(qx::kInfinite);
    delete w;
  }
  for (double* a : p->work) delete[] a;
  delete p;
}

PitchShifter* CWave::CreatePitchShifter(int channels, int rate, int bits, double factor, double speed) {
  if ((channels != 1 && channels != 2) || rate <= 0 || rate > 768000 || !qx::pcm::ValidBits(bits) || !(factor > 0) ||
      !std::isfinite(factor) || !std::isfinite(speed))
    return nullptr;
  auto* p = new PitchShifter{};
  p->oversampling = 2;
  p->channels = channels;
  p->workingRate = 2 * rate;
  p->bits = bits;
  p->factor = factor;
  p->up = CreateWaveConvertInfo(channels, rate, bits, channels, 2 * rate, bits);
  p->down = CreateWaveConvertInfo(channels, 2 * rate, bits, channels, rate, bits);
  p->lowPass = CreateFirFilter(channels, 2 * rate, bits, rate / 2, -1, 20);
  if (!p->up || !p->down || !p->lowPass) {
    FreePitchShifter(p);
    return nullptr;
  }
  if (speed <= 0.5) {
    p->order = FftOrderForRate(rate) + (speed <= 0.125 ? 3 : speed <= 0.25 ? 2 : 1);
    p->n = 1 << p->order;
    const size_t n = static_cast<size_t>(p->n);
    auto* w = new PitchShiftWorker{};
    w->channels = channels;
    w->workingRate = 2 * rate;
    w->bits = bits;
    w->factor = factor;
    w->n = p->n;
    w->order = p->order;
    for (auto& h : w->history) h.assign(2 * n, 0);
    w->hopInput.assign(n / 2, 0);
    for (auto& o : w->output) o.assign(n / 2, 0.0);
    for (auto& o : w->previous) o.assign(n / 2, 0.0);
    for (auto& s : w->spectra) s.assign(n, 0.0);
    w->window.resize(n);
    for (size_t k = 0; k < n; ++k) w->window[k] = std::sin(pi * static_cast<double>(k) / static_cast<double>(n));
    w->halfWindow.resize(n / 2);
    for (size_t k = 0; k < n / 2; ++k)
      w->halfWindow[k] = std::sin(pi * static_cast<double>(k) / static_cast<double>(n / 2));
    p->worker = w;
    for (int i = 0; i < 2; ++i) {
      auto* start = new PitchShiftStart{w, i};
      if (!w->threads[i].Start(PitchShiftThread, start, qx::ThreadPriority::Normal)) {
        delete start;
        FreePitchShifter(p);
        return nullptr;
      }
    }
  } else {
    p->order = FftOrderForRate(rate) - (speed >= 2 ? 1 : 0);
    p->n = 1 << p->order;
    for (double*& a : p->work) a = new double[static_cast<size_t>(p->n)]();
  }
  return p;
}

// Non-overlapping blocks of N frames, the last padded with zeros.
void CWave::PitchShiftSingle(PitchShifter* p, uint8_t* block, int frames) {
  const size_t n = static_cast<size_t>(p->n);
  double *re = p->work[0], *im = p->work[1], *outRe = p->work[2], *outIm = p->work[3];
  const int blocks = static_cast<int>((static_cast<size_t>(frames) + n - 1) / n);
  int report = 0;
  for (int b = 0; b < blocks; ++b) {
    const size_t first = static_cast<size_t>(b) * n;
    const size_t valid = std::min(n, static_cast<size_t>(frames) - first);
    for (int c = 0; c < p->channels; ++c) {
      ReportProgress(blocks * p->channels, report++);
      for (size_t k = 0; k < n; ++k) {
        re[k] = k < valid ? ReadSample(block, p->channels, p->bits, first + k, c) : 0.0;
        im[k] = 0.0;
      }
      Fft(re, im, p->order, -1);
      MoveBins(re, im, outRe, outIm, n, p->factor, false);
      Fft(outRe, outIm, p->order, 1);
      const double scale = 2.0 / static_cast<double>(n);
      for (size_t k = 0; k < valid; ++k) WriteClamped(block, p->channels, p->bits, first + k, c, outRe[k] * scale);
    }
  }
}

void CWave::PitchShiftFrame(PitchShifter* p, int channel, bool quarter, double* output) {
  PitchShiftWorker* w = p->worker;
  const size_t n = static_cast<size_t>(w->n);
  const size_t hop = quarter ? n / 4 : n / 2;
  size_t d = 0;
  if (quarter) d = p->factor > 3 ? n / 2 - static_cast<size_t>(static_cast<double>(n / 2) / p->factor) : n / 2;

  std::vector<int32_t>& h = w->history[channel];
  std::memmove(h.data(), h.data() + hop, (2 * n - hop) * sizeof(int32_t));
  std::memcpy(h.data() + 2 * n - hop, w->hopInput.data(), hop * sizeof(int32_t));
  PrepareFftTables(w->order);

  // One pass: frames B (ending `back` samples before the newest) and A (N/2
  // before B) into out[0..N/2).
  auto pass = [&](size_t back, double* out) {
    double *aRe = w->spectra[0].data(), *aIm = w->spectra[1].data();
    double *bRe = w->spectra[2].data(), *bIm = w->spectra[3].data();
    double *a2Re = w->spectra[4].data(), *a2Im = w->spectra[5].data();
    double *b2Re = w->spectra[6].data(), *b2Im = w->spectra[7].data();
    const int32_t* bStart = h.data() + n - back;
    const int32_t* aStart = bStart - n / 2;
    for (size_t k = 0; k < n; ++k) {
      aRe[k] = aStart[k];
      bRe[k] = bStart[k];
    }
    std::memset(aIm, 0, n * sizeof(double));
    std::memset(bIm, 0, n * sizeof(double));
    // Worker 0 takes frame A, worker 1 frame B: forward transform, bins
    // moved (added at t and N - t as they are, not conjugated), inverse.
    w->done[0].Reset();
    w->done[1].Reset();
    const int forwardWindow = quarter ? 1 : 0, inverseWindow = d == 0 ? 2 : 0;
    w->jobs[0] = PitchShiftJob{this, aRe, aIm, -1, forwardWindow, a2Re, a2Im, p->factor, inverseWindow};
    w->jobs[1] = PitchShiftJob{this, bRe, bIm, -1, forwardWindow, b2Re, b2Im, p->factor, inverseWindow};
    w->queues[0].Push(&w->jobs[0]);
    w->queues[1].Push(&w->jobs[1]);
    w->done[0].Wait(qx::kInfinite);
    w->done[1].Wait(qx::kInfinite);
    const double inv = 1.0 / static_cast<double>(n);
    for (size_t k = 0; k < n / 2; ++k) {
      double v = (b2Re[k] + a2Re[k + d]) * inv;
      if (quarter && d) v *= w->halfWindow[k];
      out[k] = v;
    }
  };
  pass(0, output);
  if (quarter) {
    // The frames N/4 earlier are the ones the previous hop transformed (the
    // history has moved on by exactly N/4 since): reuse its output instead
    // of transforming them again. The first hop's are silence.
    std::vector<double>& second = w->previous[channel];
    std::vector<double>& next = w->output[1];
    std::memcpy(next.data(), output, n / 2 * sizeof(double));
    for (size_t k = 0; k < n / 4; ++k) output[k] += second[k + n / 4];
    second.swap(next);
  }
}

void CWave::PitchShiftBlocks(PitchShifter* p, uint8_t* block, int frames) {
  PitchShiftWorker* w = p->worker;
  const size_t n = static_cast<size_t>(w->n);
  const bool quarter = p->factor >= 2;
  const size_t hop = quarter ? n / 4 : n / 2;
  const int hops = static_cast<int>((static_cast<size_t>(frames) + hop - 1) / hop);
  double* output = w->output[0].data();
  for (int b = 0; b < hops; ++b) {
    const size_t first = static_cast<size_t>(b) * hop;
    const size_t valid = std::min(hop, static_cast<size_t>(frames) - first);
    for (int c = 0; c < p->channels; ++c) {
      ReportProgress(hops * p->channels, b * p->channels + c);
      for (size_t k = 0; k < hop; ++k)
        w->hopInput[k] = k < valid ? ReadSample(block, p->channels, p->bits, first + k, c) : 0;
      PitchShiftFrame(p, c, quarter, output);
      for (size_t k = 0; k < valid; ++k) WriteClamped(block, p->channels, p->bits, first + k, c, output[k]);
    }
  }
}

int CWave::ApplyPitchShift(PitchShifter* p, const void* src, void* dst, int bytes) {
  if (!p || !src || !dst || bytes <= 0) return 0;
  const int frameBytes = p->channels * p->bits / 8;
  const int frames = bytes / frameBytes;
  if (frames == 0 || frames > (1 << 26)) return 0;
  // Up to twice the rate, shift, low-pass at the old Nyquist, back down.
  std::vector<uint8_t> up(static_cast<size_t>(frames) * 2 * frameBytes + 2 * frameBytes);
  const int upBytes = Convert(p->up, src, up.data(), frames * frameBytes);
  const int upFrames = upBytes / frameBytes;
  if (p->worker) {
    PitchShiftBlocks(p, up.data(), upFrames);
  } else {
    PitchShiftSingle(p, up.data(), upFrames);
  }
  std::vector<uint8_t> filtered(static_cast<size_t>(upBytes));
  ApplyFirFilter(p->lowPass, up.data(), filtered.data(), upBytes);
  // The down-converter gives back exactly the input's frames; keep to the
  // input's length even if a caller's converter state was disturbed.
  const int downBytes = Convert(p->down, filtered.data(), up.data(), upBytes);
  const int outBytes = std::min(downBytes, frames * frameBytes);
  std::memcpy(dst, up.data(), static_cast<size_t>(outBytes));
  if (outBytes < bytes)
    std::memset(static_cast<uint8_t*>(dst) + outBytes, p->bits == 8 ? 128 : 0, static_cast<size_t>(bytes - outBytes));
  return bytes;
}

// ---------------------------------------------------------------- equaliser

void FreeEqualizer(FftEqualizer* e) {
  if (!e) return;
  delete[] e->newest;
  for (int c = 0; c < 2; ++c) {
    delete[] e->older[c];
    delete[] e->old[c];
  }
  for (double* a : e->work) delete[] a;
  delete[] e->curveDb;
  delete[] e->linear;
  delete[] e->window;
  delete e;
}

FftEqualizer* CWave::CreateEqualizer(int channels, int rate, int bits, double boostDb) {
  if ((channels != 1 && channels != 2) || rate <= 0 || !qx::pcm::ValidBits(bits) || !std::isfinite(boostDb))
    return nullptr;
  auto* e = new FftEqualizer{};
  e->channels = channels;
  e->rate = rate;
  e->bits = bits;
  e->masterGain = std::pow(10.0, boostDb * 0.05);
  e->order = FftOrderForRate(rate) - 2 < 7 ? 7 : FftOrderForRate(rate) - 2;
  e->n = 1 << e->order;
  const size_t n = static_cast<size_t>(e->n);
  e->newest = new double[n / 2]();
  for (int c = 0; c < 2; ++c) {
    e->older[c] = new double[n / 2]();
    e->old[c] = new double[n / 2]();
  }
  for (double*& a : e->work) a = new double[n]();
  e->curveDb = new double[n]();
  e->linear = new double[n]();
  e->window = new double[n];
  for (size_t k = 0; k < n; ++k) e->window[k] = std::sin(pi * static_cast<double>(k) / static_cast<double>(n));
  return e;
}

void CWave::AddEqualizerBand(FftEqualizer* e, double gainDb, double centreHz) {
  if (!e || !(centreHz > 0) || !std::isfinite(gainDb)) return;
  const double logCentre = std::log10(centreHz);
  for (int k = 1; k < e->n / 2; ++k) {
    const double f = static_cast<double>(e->rate) / e->n * k;
    const double x = std::fabs(std::log10(f) - logCentre) * (pi / 2) * 3.3333333333333335;
    if (x < pi / 2) e->curveDb[k] += gainDb * std::cos(x);
  }
}

int CWave::ApplyEqualizer(FftEqualizer* e, const void* src, void* dst, int bytes) {
  if (!e || !src || !dst || bytes <= 0) return 0;
  if (!qx::pcm::ValidBits(e->bits) || (e->channels != 1 && e->channels != 2)) return bytes;
  const int ch = e->channels;
  const int frames = bytes / (ch * e->bits / 8);
  const size_t n = static_cast<size_t>(e->n), halfN = n / 2;
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  const double* win = e->window;
  const double* lin = e->linear;
  // Both frames are real and the owner's curve is symmetric (linear[N - k] =
  // linear[k]), so one complex transform filters both: frame 1 in the real
  // part, frame 2 in the imaginary part. An asymmetric curve takes two.
  bool symmetric = true;
  for (size_t k = 1; k < halfN && symmetric; ++k) symmetric = lin[k] == lin[n - k];
  double *re = e->work[0], *im = e->work[1], *re2 = e->work[2], *im2 = e->work[3];
  const int hops = static_cast<int>((static_cast<size_t>(frames) + halfN - 1) / halfN);
  for (int hIndex = 0; hIndex < hops; ++hIndex) {
    const size_t first = static_cast<size_t>(hIndex) * halfN;
    const size_t valid = std::min(halfN, static_cast<size_t>(frames) - first);
    for (int c = 0; c < ch; ++c) {
      for (size_t k = 0; k < halfN; ++k)
        e->newest[k] = k < valid ? ReadSample(in, ch, e->bits, first + k, c) * e->masterGain : 0.0;
      const double* older = e->older[c];
      const double* old = e->old[c];
      for (size_t k = 0; k < halfN; ++k) {
        re[k] = older[k] * win[k];
        re[k + halfN] = old[k] * win[k + halfN];
        re2[k] = old[k] * win[k];
        re2[k + halfN] = e->newest[k] * win[k + halfN];
      }
      if (symmetric) {
        std::memcpy(im, re2, n * sizeof(double));
        Fft(re, im, e->order, -1);
        for (size_t k = 0; k < n; ++k) {
          re[k] *= lin[k];
          im[k] *= lin[k];
        }
        re[0] = im[0] = 0.0;
        Fft(re, im, e->order, 1);
        std::memcpy(re2, im, n * sizeof(double));
      } else {
        std::memset(im, 0, n * sizeof(double));
        std::memset(im2, 0, n * sizeof(double));
        Fft(re, im, e->order, -1);
        Fft(re2, im2, e->order, -1);
        for (size_t k = 0; k < n; ++k) {
          re[k] *= lin[k];
          im[k] *= lin[k];
          re2[k] *= lin[k];
          im2[k] *= lin[k];
        }
        re[0] = im[0] = re2[0] = im2[0] = 0.0;
        Fft(re, im, e->order, 1);
        Fft(re2, im2, e->order, 1);
      }
      for (size_t k = 0; k < valid; ++k)
        WriteClamped(out, ch, e->bits, first + k, c, re[halfN + k] * win[halfN + k] + re2[k] * win[k]);
      std::swap(e->older[c], e->old[c]);
      std::memcpy(e->old[c], e->newest, halfN * sizeof(double));
    }
  }
  return bytes;
}
