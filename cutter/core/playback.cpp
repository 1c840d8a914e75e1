/*
 * Produces the stereo sound of a playback and answers the questions its timer and window ask.
 * Start prepares the equaliser and delay line, Fill then serves one buffer after another from the
 * ring, and Stop frees what Start made. Within Fill the order is fixed: source to stereo,
 * equaliser, automatic gain, meters, master volume. The remaining functions keep no state: they
 * work out the timer's next action, a frame's rectangle and the caption from their arguments
 * alone.
 */
#include "cutter/core/playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/media/audio/auto_gain.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/audio/wave_fft.h"
#include "engine/queue/que.h"
#include "platform/time.h"

namespace qx::cutter {

// With justCreated set, the gain and curve are taken as CreateEqualizer left them. On later calls
// they must be reset first, or the bands would be added on top of the previous curve.
int BuildEqualizerCurve(CWave& wave, FftEqualizer* eq, int justCreated, const CutterConfig1& c) {
  if (!eq) return 0;
  const int n = eq->n;
  if (!justCreated) {
    eq->masterGain = std::pow(10.0, c.equalizerBooster * 0.05);
    std::fill(eq->curveDb, eq->curveDb + n, 0.0);
  }
  for (int i = 0; i < kEqualizerBands; ++i) wave.AddEqualizerBand(eq, c.equalizerGain[i], kEqualizerBandHz[i]);
  for (int i = 0; i < n / 2; ++i) eq->linear[i] = std::pow(10.0, eq->curveDb[i] * 0.05) / n;
  // Gives the upper half the same gains as the lower, as the spectrum of a real signal needs. With
  // n = 8, bins 1 to 3 go to 7 to 5; bin 0 has no partner and bin 4 is set to 0.
  for (int i = 1; i < n / 2; ++i) eq->linear[n - i] = eq->linear[i];
  eq->linear[n / 2] = 0;
  return n / 2;
}

// ---- sound output ---------------------------------------------------------------

PlaybackSound::PlaybackSound() : wave_(std::make_unique<CWave>()) {}

PlaybackSound::~PlaybackSound() {
  Stop();
}

// Any earlier playback is ended first, even when the new format is then refused. The settings are
// kept by pointer, so they must outlive the playback, and changes reach the next buffer. ring_ is
// set last because Started goes by it.
bool PlaybackSound::Start(CRingBuffer* ring, int rate, int channels, int bits, const CutterSettings* settings) {
  Stop();
  if (!ring || !settings || rate <= 0 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return false;
  rate_ = rate;
  channels_ = channels;
  bits_ = bits;
  settings_ = settings;
  pseudo_ = CreatePseudoStereo(rate, 1, bits);
  equalizer_ = wave_->CreateEqualizer(2, rate, bits, settings->config1.equalizerBooster);
  BuildEqualizerCurve(*wave_, equalizer_, 1, settings->config1);
  stop = 0;
  levelLeft = levelRight = 0;
  ring_ = ring;
  return true;
}

// Frees objects that Fill uses, so no fill may be running. The pointers are cleared, which makes a
// second call harmless.
void PlaybackSound::Stop() {
  ring_ = nullptr;
  if (pseudo_) FreePseudoStereo(pseudo_);
  pseudo_ = nullptr;
  if (equalizer_) FreeEqualizer(equalizer_);
  equalizer_ = nullptr;
}

// Takes the loudest sample of each side as a percentage of full scale: a 16-bit sample of -16384
// gives 50. The buffer is already stereo here; for a mono source both sides share one peak.
void PlaybackSound::UpdateBlockLevels(const uint8_t* buffer, int bytes) {
  int peak[2] = {0, 0};
  const int step = bits_ / 8;
  const int samples = bytes / step;
  for (int i = 0; i < samples; ++i) {
    int level;
    if (bits_ == 8) {
      level = std::abs(buffer[i] - 128) * 100 / 128;
    } else {
      int16_t s;
      std::memcpy(&s, buffer + 2 * i, 2);
      level = std::abs(static_cast<int>(s)) * 100 / 32768;
    }
    int& p = peak[channels_ == 1 ? 0 : (i & 1)];
    p = std::max(p, level);
  }
  levelLeft = peak[0];
  levelRight = channels_ == 1 ? peak[0] : peak[1];
}

int PlaybackSound::Fill(uint8_t* buffer, int* length) {
  CRingBuffer* ring = ring_;
  const int b = *length;
  if (!ring || b < 4) {
    *length = 4;
    std::memset(buffer, bits_ == 8 ? 0x80 : 0, 4);
    return 0;
  }
  std::memset(buffer, bits_ == 8 ? 0x80 : 0, static_cast<size_t>(b));
  // The output is stereo, so a mono source needs only half as many bytes. The stop flag is looked
  // at only while sound is short; the buffer was silenced above, so the 4 bytes returned are
  // silence.
  const int need = channels_ == 1 ? b / 2 : b;
  while (ring->GetUsed() < need) {
    if (stop.load()) {
      *length = 4;
      return 0;
    }
    qx::SleepMs(1);
  }
  *length = b;
  const CutterConfig& c = settings_->config;
  if (c.pseudoStereo) {
    mono_.assign(static_cast<size_t>(b / 2), '\0');
    uint8_t* mono = reinterpret_cast<uint8_t*>(mono_.data());
    if (channels_ == 1) {
      ring->Read(mono, b / 2, 100);
    } else {
      ring->Read(buffer, b, 100);
      if (bits_ == 8) {
        for (int i = 0; i < b / 2; ++i) {
          // Averages around the 8-bit midpoint 128: 200 and 100 give 22, stored as 150. The lowest
          // value is raised by one step to keep the range symmetric, as in the 16-bit branch.
          const int m = (buffer[2 * i] + buffer[2 * i + 1] - 256) / 2;
          mono[i] = m == -128 ? 1 : static_cast<uint8_t>(m + 128);
        }
      } else {
        for (int i = 0; i < b / 4; ++i) {
          int16_t l, r;
          std::memcpy(&l, buffer + 4 * i, 2);
          std::memcpy(&r, buffer + 4 * i + 2, 2);
          int m = (l + r) / 2;
          if (m == -32768) m = -32767;
          const int16_t out = static_cast<int16_t>(m);
          std::memcpy(mono + 2 * i, &out, 2);
        }
      }
    }
    wave_->ApplyPseudoStereo(pseudo_, mono, buffer, b / 2);
  } else if (channels_ == 1) {
    mono_.assign(static_cast<size_t>(b / 2), '\0');
    uint8_t* mono = reinterpret_cast<uint8_t*>(mono_.data());
    ring->Read(mono, b / 2, 100);
    const int step = bits_ / 8;
    for (int i = 0; i < b / 2 / step; ++i) {
      std::memcpy(buffer + 2 * step * i, mono + step * i, static_cast<size_t>(step));
      std::memcpy(buffer + 2 * step * i + step, mono + step * i, static_cast<size_t>(step));
    }
  } else {
    ring->Read(buffer, b, 100);
  }
  if (settings_->config1.equalizerOn && equalizer_) {
    // Rebuilt for each buffer so that changed gains are heard during playback.
    BuildEqualizerCurve(*wave_, equalizer_, 0, settings_->config1);
    wave_->ApplyEqualizer(equalizer_, buffer, buffer, b);
  }
  if (c.autoVolume) ApplyAutoGain(&autoGain, buffer, b, bits_);
  // Measured before the master volume, so turning the volume down does not lower the meters.
  if (c.volumeOverlay) UpdateBlockLevels(buffer, b);
  const double v = masterVolume.load();
  if (v != 1.0) {
    if (bits_ == 16) {
      for (int i = 0; i + 1 < b; i += 2) {
        int16_t s;
        std::memcpy(&s, buffer + i, 2);
        const int16_t out = static_cast<int16_t>(std::clamp(static_cast<int>(s * v), -32768, 32767));
        std::memcpy(buffer + i, &out, 2);
      }
    } else {
      for (int i = 0; i < b; ++i) buffer[i] = static_cast<uint8_t>(static_cast<int>((buffer[i] - 128) * v) + 128);
    }
  }
  return 0;
}

// ---- timer, placement, caption -------------------------------------------------------

TimerDecision DecidePlaybackTimer(const CutList& list, double c, bool loop, double endMark, int ringBytes,
                                  int bufferBytes, bool noWait) {
  // The end mark counts only in loop mode and is tested before the item's end; a negative mark
  // means none. An item ends 0.01 s early, so one of length 5 is over at 4.99, provided less than
  // one buffer is left in the ring or noWait is set.
  TimerDecision d;
  const int i = list.current;
  if (i < 0 || i >= list.Count()) return d;
  const CutItem& item = list.At(i);
  d.position = item.listStart + c;
  if (loop && endMark >= 0 && endMark <= item.listStart + c) {
    d.action = TimerDecision::kLoopBack;
    return d;
  }
  if (c >= item.ListLength() - 0.01 && (ringBytes < bufferBytes || noWait)) {
    if (i + 1 < list.Count()) {
      d.action = TimerDecision::kNextItem;
      d.position = list.At(i + 1).listStart;
    } else {
      d.action = loop ? TimerDecision::kLoopBack : TimerDecision::kEnd;
    }
  }
  return d;
}

FramePlacement PlaceFrame(int w, int h, int cw, int ch, bool aspectOn, double ratioW, double ratioH,
                          bool neverEnlarge) {
  FramePlacement p;
  if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return p;
  double r = static_cast<double>(w) / h;
  if (aspectOn && ratioW > 0 && ratioH > 0 && std::isfinite(ratioW / ratioH)) r = ratioW / ratioH;
  // The width the frame would have at its own height under the wanted ratio: 720 x 480 at 16:9
  // gives 853. The clamp keeps extreme ratios within int.
  const int wide = static_cast<int>(std::clamp(h * r, 1.0, 1e8));
  double ys = std::min(static_cast<double>(cw) / wide, static_cast<double>(ch) / h);
  double xs = ys * wide / w;
  if (neverEnlarge) {
    // With aspect adjustment the height stays at its source size and the width still follows the
    // ratio, so it may exceed w.
    if (aspectOn) {
      if (ys >= 1) {
        xs /= ys;
        ys = 1;
      }
    } else if (xs >= 1 || ys >= 1) {
      xs = ys = 1;
    }
  }
  p.width = std::max(static_cast<int>(w * xs), 1);
  p.height = std::max(static_cast<int>(h * ys), 1);
  p.x = (cw - p.width) / 2;
  p.y = (ch - p.height) / 2;
  return p;
}

// An index outside the list leaves out the title but keeps the tags.
std::string BuildCaption(const CutList& list, int current, const CutterSettings& s, const std::string& audioTrackPath) {
  if (list.Empty()) return std::string();
  std::string text = current >= 0 && current < list.Count() ? FileTitle(list.At(current).path) : std::string();
  const CutterConfig& c = s.config;
  if (!audioTrackPath.empty()) text += " [音声:" + FileTitle(audioTrackPath) + "]";
  if (c.trimmingOn) text += " [トリミング]";
  if (c.aspectOn) text += " [アスペクト比調整]";
  bool adjust = false;
  for (int i = 0; i < kAdjustmentCount; ++i) adjust = adjust || c.adjustOn[i] != 0;
  if (adjust) text += " [映像調整]";
  if (s.config2.noiseOn) text += " [ノイズフィルタ]";
  if (s.config1.equalizerOn) text += " [イコライザ]";
  if (s.config2.audioOffsetOn) text += " [音声オフセット]";
  return text;
}

}  // namespace qx::cutter
