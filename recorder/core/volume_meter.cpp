/*
 * Converts the recording gain between its forms (factor item, slider position, stored level,
 * percent text) and measures stereo peaks for a meter whose bars scale with the window. The
 * conversions keep no state and clamp or replace input outside their range instead of reporting
 * it. VolumeMeter carries the automatic gain from one block to the next, so blocks have to arrive
 * in order; its levels are on the scale that BarFill takes.
 */
#include "recorder/core/volume_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/media/audio/auto_gain.h"
#include "engine/pixel/level_meter.h"

namespace qx::recorder {

namespace {

constexpr const char* kFactorItems[kFactorItemCount] = {"1倍", "2倍", "4倍", "8倍", "16倍"};

}  // namespace

const char* FactorItemText(int32_t index) {
  return index >= 0 && index < kFactorItemCount ? kFactorItems[index] : "";
}

double FactorOfItem(int32_t index) {
  switch (index) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    case 4: return 16;
    default: return 1;
  }
}

int32_t ItemOfFactor(double factor) {
  if (factor == 1) return 0;
  if (factor == 2) return 1;
  if (factor == 4) return 2;
  if (factor == 8) return 3;
  return 4;
}

double VolumeOfSlider(int32_t position) {
  return 1.0 - std::clamp(position, 0, kVolumeSliderMax) / 1000.0;
}

int32_t SliderOfVolume(double volume) {
  // NaN and infinity can't go through lround; they fall back to 0, the full-volume end of the
  // slider.
  if (!std::isfinite(volume)) return 0;
  return static_cast<int32_t>(std::lround(1000.0 - std::clamp(volume, 0.0, 1.0) * 1000.0));
}

int32_t SliderOfAutoGain(double gain) {
  if (!std::isfinite(gain)) return 0;
  return static_cast<int32_t>(std::lround(1000.0 - std::clamp(gain, 0.0, kMaxAutoGain) / kMaxAutoGain * 1000.0));
}

int32_t StoredLevelOfVolume(double volume) {
  if (!std::isfinite(volume)) return kVolumeSliderMax + 1;
  return static_cast<int32_t>(std::lround(std::clamp(volume, 0.0, 1.0) * 1000.0)) + 1;
}

double VolumeOfStoredLevel(int32_t stored) {
  // Levels are shifted by one so that 0 can mean "nothing stored": volume 0.5 is stored as 501 and
  // comes back as 500 / 1000, while a stored 1 is silence.
  const int32_t level = stored == 0 ? kVolumeSliderMax : std::clamp(stored - 1, 0, kVolumeSliderMax);
  return level / 1000.0;
}

std::string GainPercentText(double gain) {
  // Factor x volume is a product of thousandths: a hair below a whole
  // percent is that percent.
  const double percent = std::isfinite(gain) ? std::clamp(gain * 100.0 + 1e-6, -1e9, 1e9) : 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%d%%", static_cast<int>(percent));
  return text;
}

void VolumeMeter::OnBlock(const int16_t* samples, int32_t frames) {
  if (!samples || frames <= 0) return;
  int32_t peakL = 0, peakR = 0;
  for (int32_t i = 0; i < frames; ++i) {
    // Widened before abs because -32768 has no positive 16-bit counterpart; such a sample gives a
    // level just above 1.
    peakL = std::max(peakL, std::abs(int32_t{samples[2 * i]}));
    peakR = std::max(peakR, std::abs(int32_t{samples[2 * i + 1]}));
  }
  if (autoGainOn) {
    // The louder channel sets one gain for both, and the new gain already applies to this same
    // block.
    autoGain = NextAutoGain(autoGain, std::max(peakL, peakR));
    left = peakL * autoGain / 32767.0;
    right = peakR * autoGain / 32767.0;
  } else {
    left = peakL * factor * volume / 32767.0;
    right = peakR * factor * volume / 32767.0;
  }
}

MeterGeometry MeterGeometry::For(int32_t clientWidth, int32_t clientHeight) {
  MeterGeometry g;
  g.sx = std::max(clientWidth, 0) / 119.0;
  g.sy = std::max(clientHeight, 0) / 239.0;
  g.barWidth = static_cast<int32_t>(20 * g.sx);
  g.barHeight = static_cast<int32_t>(145 * g.sy);
  g.leftX = static_cast<int32_t>(15 * g.sx);
  g.rightX = static_cast<int32_t>(35 * g.sx);
  g.top = static_cast<int32_t>(55 * g.sy);
  return g;
}

MeterGeometry::Fill MeterGeometry::BarFill(double level) const {
  const MeterBarRect r = MeterBarFill(barWidth, barHeight, level);
  return Fill{r.x, r.y, r.width, r.height};
}

bool MeterGeometry::InMeter(int32_t x, int32_t y) const {
  // The two bars touch, so one rectangle two bars wide covers both.
  return x >= 15 * sx && x < 15 * sx + 2 * barWidth && y >= 55 * sy && y < 55 * sy + barHeight;
}

}  // namespace qx::recorder
