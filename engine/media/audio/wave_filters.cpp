// The sample-by-sample processors: FIR filter, delay effect, pseudo-stereo
// and gain.
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/media/audio/pcm_sample.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"

namespace {

using qx::pcm::Clamp;
using qx::pcm::Read;
using qx::pcm::Saturate;
using qx::pcm::Write;

// Sum of a[i] x b[i]: four independent partial sums keep the adders busy.
double Dot(const double* a, const double* b, int n) {
  // The 41 taps of a typical filter take five rounds of eight and one product in the tail loop.
  // The SSE2 and plain builds add in a different order, so their last bits may differ.
  int i = 0;
#if defined(__SSE2__)
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
  for (; i + 8 <= n; i += 8) {
    // Unaligned loads are needed because the FIR window starts at whatever history slot comes
    // after the current position.
    s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(a + i + 2), _mm_loadu_pd(b + i + 2)));
    s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(a + i + 4), _mm_loadu_pd(b + i + 4)));
    s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(a + i + 6), _mm_loadu_pd(b + i + 6)));
  }
  const __m128d s = _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3));
  double sum = _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
#else
  double sum = 0.0;
#endif
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Frames in a block of bytes, 0 for unusable arguments.
int FramesOf(int bytes, int channels, int bits) {
  // Zero makes the frame loops do nothing, while most of the Apply methods still return the byte
  // count they were given.
  if (bytes <= 0 || (channels != 1 && channels != 2) || !qx::pcm::ValidBits(bits)) return 0;
  // The division drops a trailing partial frame: 10 bytes of 16-bit stereo give 10 / 4 = 2 frames,
  // and the last 2 bytes are neither read nor written.
  return bytes / (channels * bits / 8);
}

}  // namespace

// Both numbers count samples over the channels, not bytes. The loops report before they process a
// frame, so done stops one frame short of total.
void CWave::ReportProgress(int total, int done) const {
  if (progress) progress(total, done);
}

// ---------------------------------------------------------------- FIR filter

void FreeFirFilter(FirFilter* f) {
  // Also takes a half-built filter: CreateFirFilter zeroes the record first, and delete[] accepts
  // the pointers that are still null.
  if (!f) return;
  delete[] f->coefficients;
  delete[] f->secondCoefficients;
  delete[] f->history[0];
  delete[] f->history[1];
  delete f;
}

// The two cutoffs in Hz choose the response. With high <= 0 it is a low-pass at low, and with low
// <= 0 a high-pass at high. If low >= high it passes the band from high to low, otherwise it stops
// the band from low to high. Returns null on unusable arguments or failed allocation; the caller
// frees the result with FreeFirFilter.
FirFilter* CWave::CreateFirFilter(int channels, int rate, int bits, double low, double high, int halfLength) {
  if ((channels != 1 && channels != 2) || rate <= 0 || !qx::pcm::ValidBits(bits) || halfLength < 0 ||
      halfLength > 16384 || !std::isfinite(low) || !std::isfinite(high) || (low <= 0 && high <= 0))
    return nullptr;
  const int m = halfLength;
  const int taps = 2 * m + 1;
  // Hamming window: 1 at the centre tap, falling to 0.08 at k = -m and k = m. A single tap (m = 0)
  // skips the division by zero.
  auto window = [&](int k) { return m ? 0.54 + 0.46 * std::cos(pi * k / m) : 1.0; };
  // Ideal low-pass response for a cutoff of omega radians per sample. At k = 0 the quotient would
  // be 0 / 0, so its limit omega / pi is used.
  auto sinc = [&](int k, double omega) { return k ? std::sin(omega * k) / (pi * k) : omega / pi; };
  auto lowPass = [&](int k, double hz) { return sinc(k, 2 * pi * hz / rate) * window(k); };
  // A high-pass is a low-pass of width pi - omega moved up to half the sample rate by flipping the
  // sign of odd taps. For negative odd k the remainder is -1, which still counts as true.
  auto highPass = [&](int k, double hz) { return sinc(k, pi - 2 * pi * hz / rate) * window(k) * (k % 2 ? -1 : 1); };

  auto* f = new (std::nothrow) FirFilter{};
  if (!f) return nullptr;
  f->taps = taps;
  f->rate = rate;
  f->channels = channels;
  f->bits = bits;
  f->coefficients = new (std::nothrow) double[taps];
  const bool bandStop = low > 0 && low < high;
  if (bandStop) f->secondCoefficients = new (std::nothrow) double[taps];
  // The history holds every sample twice (at p and p + taps) so that the
  // newest taps samples always lie contiguous at p + 1 .. p + taps.
  for (int c = 0; c < channels; ++c) f->history[c] = new (std::nothrow) double[2 * taps]();
  if (!f->coefficients || (bandStop && !f->secondCoefficients) || !f->history[0] || (channels == 2 && !f->history[1])) {
    FreeFirFilter(f);
    return nullptr;
  }
  // The taps are symmetric around index m, so FirFrames can run the history oldest to newest
  // without reversing it, and the output lags the input by m samples.
  for (int k = -m; k <= m; ++k) {
    double& c = f->coefficients[k + m];
    if (high <= 0) {
      c = lowPass(k, low);
    } else if (low <= 0) {
      c = highPass(k, high);
    } else if (low >= high) {
      // A low-pass of half the band width, shifted to the band centre by the cosine. With low =
      // 3000 and high = 300 that is 1350 Hz either side of 1650 Hz.
      c = 2 * std::cos(k * pi * (low + high) / rate) * sinc(k, pi * (low - high) / rate) * window(k);
    } else {
      // Band-stop keeps two separate filters, one for below the band and one for above it;
      // FirFrames adds their outputs.
      c = lowPass(k, low);
      f->secondCoefficients[k + m] = highPass(k, high);
    }
  }
  return f;
}

namespace {

template <int Bits>
void FirFrames(const CWave& wave, FirFilter* f, const uint8_t* src, uint8_t* dst, int frames,
               void (CWave::*report)(int, int) const) {
  const int ch = f->channels;
  const int taps = f->taps;
  const int total = frames * ch;
  for (int i = 0; i < frames; ++i) {
    if (wave.progress) (wave.*report)(total, i * ch);
    const int p = f->position;
    for (int c = 0; c < ch; ++c) {
      const size_t at = (static_cast<size_t>(i) * ch + c) * (Bits / 8);
      double* h = f->history[c];
      // The sample is read before its place in dst is written, so src and dst may be the same
      // buffer. With 3 taps and p = 2 the sample goes to slots 2 and 5, and the window is slots 3
      // to 5 with the newest last.
      h[p] = h[p + taps] = Read<Bits>(src + at);
      const double* window = h + p + 1;
      int64_t y = Clamp<Bits>(Dot(f->coefficients, window, taps));
      // The sum is taken in 64 bits, so two full-scale 32-bit results cannot overflow before they
      // are saturated.
      if (f->secondCoefficients) y = Saturate<Bits>(y + Clamp<Bits>(Dot(f->secondCoefficients, window, taps)));
      Write<Bits>(dst + at, y);
    }
    // Moves on after the channel loop because the channels share one position.
    f->position = p + 1 == taps ? 0 : p + 1;
  }
}

}  // namespace

// History and position stay in the filter between calls, so a stream can be passed in consecutive
// blocks without a seam. One filter must therefore serve one stream.
int CWave::ApplyFirFilter(FirFilter* f, const void* src, void* dst, int bytes) {
  if (!f || !src || !dst || bytes <= 0) return 0;
  const int frames = FramesOf(bytes, f->channels, f->bits);
  qx::pcm::ForBits(f->bits, [&]<int Bits>() {
    FirFrames<Bits>(*this, f, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), frames,
                    &CWave::ReportProgress);
  });
  return bytes;
}

// -------------------------------------------------------------- delay effect

void ReleaseDelayEffect(DelayEffect* e) {
  // Frees the buffers but not the record. Cleared pointers allow a second call, and length 0 makes
  // ApplyDelayEffect refuse until the next setup. The pointers must be null or owned on entry.
  if (!e) return;
  for (int i = 0; i < 2; ++i) {
    delete[] e->line[i];
    delete[] e->lfoTable[i];
    e->line[i] = nullptr;
    e->lfoTable[i] = nullptr;
  }
  e->length = 0;
}

// The caller sets rate, channels and bits in the record first. Delays and depths are in
// milliseconds, feedback and wet in percent. Bad parameters or a failed allocation return 0 but
// leave a working pass-through: one-slot lines, no delay, dry 1 and wet 0. Only null arguments
// leave the record untouched.
int CWave::SetupDelayEffect(DelayEffect* e, DelayEffectParams* p) {
  if (!e || !p) return 0;
  ReleaseDelayEffect(e);
  // Feedback must stay above -100 because DelayFrames divides by feedback + 1, which would reach
  // zero there.
  bool ok = std::isfinite(p->delay) && std::isfinite(p->extraDelay) && std::isfinite(p->feedback) &&
            std::isfinite(p->wet) && p->delay >= 0 && p->extraDelay >= 0 && p->feedback > -100 && p->wet >= 0 &&
            p->wet <= 100 && e->rate > 0 && e->rate <= 768000;
  for (int i = 0; i < 2; ++i)
    ok = ok && std::isfinite(p->lfoDepth[i]) && std::isfinite(p->lfoFrequency[i]) && p->lfoDepth[i] >= 0 &&
         p->lfoFrequency[i] >= 0;
  ok = ok && p->delay + p->extraDelay + (p->lfoDepth[0] + p->lfoDepth[1]) * 0.5 <= 10000.0;
  // Twice the longest reach, where an LFO adds at most half its depth. At 44100 Hz with 20 ms
  // delay, 5 ms extra and one depth of 4 ms, 2 x 27 x 44.1 gives 2381 slots.
  const double length = 2 * (p->delay + p->extraDelay + (p->lfoDepth[0] + p->lfoDepth[1]) * 0.5) * e->rate * 0.001;
  e->length = ok && length >= 1 ? static_cast<int32_t>(length) : 1;
  for (int c = 0; c < 2; ++c) e->line[c] = new (std::nothrow) double[e->length]();
  if (!e->line[0] || !e->line[1]) {
    ReleaseDelayEffect(e);
    ok = false;
    e->length = 1;
    for (int c = 0; c < 2; ++c) e->line[c] = new double[1]();
  }
  const double rate = ok ? e->rate : 0.0;
  // Milliseconds become whole samples, rounded down: 44100 x 20 / 1000 = 882.
  e->baseDelay = ok ? static_cast<double>(static_cast<int64_t>(rate * p->delay) / 1000) : 0;
  e->secondExtra = ok ? static_cast<double>(static_cast<int64_t>(rate * p->extraDelay) / 1000) : 0;
  for (int i = 0; i < 2; ++i) {
    e->lfoShape[i] = p->lfoShape[i];
    e->lfoDepth[i] = ok ? static_cast<double>(static_cast<int64_t>(rate * p->lfoDepth[i]) / 1000) : 0;
    // Prevents a division by zero, and changes the caller's parameters too.
    if (p->lfoFrequency[i] == 0) p->lfoFrequency[i] = 0.0001;
    // At least one sample per cycle, so the table index stays defined.
    const double period = ok ? std::fmin(rate / p->lfoFrequency[i], 2147483647.0) : 1;
    e->lfoPeriod[i] = period >= 1 ? static_cast<double>(static_cast<int32_t>(period)) : 1;
    e->lfoPhase[i] = 0;
  }
  e->feedback = ok ? p->feedback * 0.01 : 0;
  e->wet = ok ? p->wet * 0.01 : 0;
  e->dry = ok ? (100 - p->wet) * 0.01 : 1;
  e->writePosition = 0;

  for (int i = 0; i < 2; ++i) {
    // One LFO cycle in 4096 steps, as an offset in samples between -depth / 2 and depth / 2.
    double* t = e->lfoTable[i] = new double[4096]();  // unknown shapes read zeros
    const double d = e->lfoDepth[i];
    switch (e->lfoShape[i]) {
      case 0:
        for (int k = 0; k < 4096; ++k) t[k] = d * 0.5 * std::cos(pi * k / 2048);
        break;
      case 1:
        // Triangle built in quarters: up from 0, back to 0, down and back. A depth of 100 gives 25
        // at step 512, 50 at 1024 and -50 at 3072.
        for (int k = 0; k < 1024; ++k) {
          t[k] = static_cast<int64_t>(d * k / 2048);
          t[k + 1024] = static_cast<int64_t>(d * (1024 - k) / 2048);
          t[k + 2048] = static_cast<int64_t>(-d * k / 2048);
          t[k + 3072] = static_cast<int64_t>(-d * (1024 - k) / 2048);
        }
        break;
      case 2:
        // Rising ramp from -d / 2 to just below d / 2; shape 3 is its mirror.
        for (int k = 0; k < 4096; ++k) t[k] = static_cast<int64_t>((k / 4096.0 - 0.5) * d);
        break;
      case 3:
        for (int k = 0; k < 4096; ++k) t[k] = static_cast<int64_t>((0.5 - k / 4096.0) * d);
        break;
      default: break;
    }
  }
  return ok ? 1 : 0;
}

namespace {

template <int Bits>
void DelayFrames(const CWave& wave, DelayEffect* e, const uint8_t* src, uint8_t* dst, int frames,
                 void (CWave::*report)(int, int) const) {
  const int ch = e->channels;
  const int len = e->length;
  const int total = frames * ch;
  constexpr double lim = static_cast<double>(qx::pcm::kLimit<Bits>);
  for (int i = 0; i < frames; ++i) {
    if (wave.progress) (wave.*report)(total, i * ch);
    const int w = e->writePosition;
    for (int c = 0; c < ch; ++c) {
      double d = e->baseDelay + (c == 1 ? e->secondExtra : 0.0);
      for (int l = 0; l < 2; ++l)
        if (e->lfoDepth[l] != 0)
          d += e->lfoTable[l][static_cast<int64_t>(e->lfoPhase[l] * 4096.0 / e->lfoPeriod[l]) & 4095];
      // Slot w does not hold the current sample yet but the oldest one, so a delay of zero or less
      // becomes one sample.
      if (d <= 0) d = 1;
      int64_t r = static_cast<int64_t>(w - d) % len;
      // The remainder of a negative number is negative: w = 2, d = 5 and len = 10 give -3, which
      // wraps to slot 7.
      if (r < 0) r += len;
      const size_t at = (static_cast<size_t>(i) * ch + c) * (Bits / 8);
      const double x = Read<Bits>(src + at);
      double* line = e->line[c];
      // Read before slot w is overwritten. Dividing by feedback + 1 keeps a steady input at its
      // own level: x = 100, delayed = 40 and feedback 0.5 store (100 + 20) / 1.5 = 80.
      const double delayed = line[r];
      // The line keeps the sample range so that strong negative feedback
      // cannot run away.
      line[w] = std::fmax(-lim, std::fmin(lim, (x + e->feedback * delayed) / (e->feedback + 1)));
      Write<Bits>(dst + at, Clamp<Bits>(x * e->dry + line[r] * e->wet));
    }
    e->writePosition = w + 1 == len ? 0 : w + 1;
    // Phases advance once per frame, so both channels see the same modulation.
    for (int l = 0; l < 2; ++l)
      if (e->lfoDepth[l] != 0 && ++e->lfoPhase[l] >= e->lfoPeriod[l]) e->lfoPhase[l] = 0;
  }
}

}  // namespace

int CWave::ApplyDelayEffect(DelayEffect* e, const void* src, void* dst, int bytes) {
  if (!e || !src || !dst || bytes <= 0) return 0;
  if (e->length <= 0 || !e->line[0] || !e->line[1] || !e->lfoTable[0] || !e->lfoTable[1]) return 0;
  const int frames = FramesOf(bytes, e->channels, e->bits);
  qx::pcm::ForBits(e->bits, [&]<int Bits>() {
    DelayFrames<Bits>(*this, e, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), frames,
                      &CWave::ReportProgress);
  });
  return bytes;
}

// ------------------------------------------------------------- pseudo-stereo

PseudoStereo* CreatePseudoStereo(int rate, int channels, int bits) {
  if (rate <= 0 || rate > 10000000) return nullptr;
  auto* p = new PseudoStereo{};
  // A line of 10 ms, 441 slots at 44100 Hz. Rates below 100 Hz would round to 0, so one slot is
  // the minimum.
  p->length = rate * 10 / 1000 > 0 ? rate * 10 / 1000 : 1;
  p->line = new int32_t[p->length]();
  p->rate = rate;
  p->channels = channels;
  p->bits = bits;
  return p;
}

void FreePseudoStereo(PseudoStereo* p) {
  if (!p) return;
  delete[] p->line;
  delete p;
}

namespace {

template <int Bits>
void PseudoStereoFrames(PseudoStereo* p, const uint8_t* src, uint8_t* dst, int frames) {
  constexpr int b = Bits / 8;
  for (int i = 0; i < frames; ++i) {
    // The slot still holds the value stored length frames ago; it must be read before this frame
    // replaces it.
    const int64_t d = p->line[p->index];
    int64_t left, right;
    if (p->channels == 1) {
      const int64_t x = Read<Bits>(src + static_cast<size_t>(i) * b);
      if constexpr (Bits == 32) {
        left = Clamp<32>(x * 0.5 + d * 0.5);
        right = Clamp<32>(x * 0.5 - d * 0.5);
      } else {
        // The delayed sample is added on the left and subtracted on the right, so both sides add
        // up to about x again: x = 100 and d = 40 give 70 and 30.
        left = Saturate<Bits>((x + d) / 2);
        right = Saturate<Bits>((x - d) / 2);
      }
      p->line[p->index] = static_cast<int32_t>(x);
    } else {
      const int64_t l = Read<Bits>(src + static_cast<size_t>(i) * 2 * b);
      const int64_t r = Read<Bits>(src + static_cast<size_t>(i) * 2 * b + b);
      // For stereo the line holds older left-minus-right differences, and both outputs come out
      // inverted: l = 100, r = 60 and d = 20 give -40 and -40.
      left = Saturate<Bits>((d - l) / 2);
      right = Saturate<Bits>(-(d + r) / 2);
      // The difference of two 32-bit samples needs 33 bits: keep it saturated.
      const int64_t diff = l - r;
      p->line[p->index] = static_cast<int32_t>(diff > INT32_MAX ? INT32_MAX : diff < INT32_MIN ? INT32_MIN : diff);
    }
    Write<Bits>(dst + static_cast<size_t>(i) * 2 * b, left);
    Write<Bits>(dst + static_cast<size_t>(i) * 2 * b + b, right);
    p->index = p->index + 1 >= p->length ? 0 : p->index + 1;
  }
}

}  // namespace

// Mono input comes out as stereo, so dst needs twice the bytes and must not overlap src, or unread
// samples would be overwritten. Returns the bytes of output.
int CWave::ApplyPseudoStereo(PseudoStereo* p, const void* src, void* dst, int bytes) {
  if (!p || !src || !dst || bytes <= 0 || !p->line || p->length <= 0) return 0;
  if (p->index < 0 || p->index >= p->length) p->index = 0;
  const int frames = FramesOf(bytes, p->channels, p->bits);
  const int result = p->channels == 1 ? 2 * bytes : bytes;
  if (p->channels == 1 && bytes > 0x3FFFFFFF) return 0;
  qx::pcm::ForBits(p->bits, [&]<int Bits>() {
    PseudoStereoFrames<Bits>(p, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), frames);
  });
  return result;
}

// ---------------------------------------------------------------------- gain

namespace {

// Gains are fixed point with 256 as unity: x = 1000 with gain 128 gives 500. Mono uses leftGain.
template <int Bits>
void GainSamples(const GainSettings* g, const uint8_t* src, uint8_t* dst, int frames) {
  constexpr int b = Bits / 8;
  const int ch = g->channels;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < ch; ++c) {
      const size_t at = (static_cast<size_t>(i) * ch + c) * b;
      const int64_t gain = c == 0 ? g->leftGain : g->rightGain;
      const int64_t x = Read<Bits>(src + at);
      if constexpr (Bits == 32) {
        Write<32>(dst + at, Clamp<32>(static_cast<double>(x) * static_cast<double>(gain) / 256.0));
      } else {
        // The shift rounds towards minus infinity, so -3 at gain 128 becomes -2.
        Write<Bits>(dst + at, Saturate<Bits>((x * gain) >> 8));
      }
    }
  }
}

}  // namespace

int CWave::ApplyGain(GainSettings* g, const void* src, void* dst, int bytes) {
  if (!g || !src || !dst || bytes <= 0) return 0;
  const int frames = FramesOf(bytes, g->channels, g->bits);
  qx::pcm::ForBits(g->bits, [&]<int Bits>() {
    GainSamples<Bits>(g, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), frames);
  });
  return bytes;
}
