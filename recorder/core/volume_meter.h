// The volume window's arithmetic without a window: the recording gain's
// factor items and slider, the gain text, the two-channel peak meter with
// its automatic gain display, and the bar geometry at any window size.
#pragma once

#include <cstdint>
#include <string>

namespace qx::recorder {

// One second and one tenth of a second of the meter's sound (44100 Hz,
// stereo, 16 bits).
inline constexpr int32_t kMeterRingBytes = 176400;
inline constexpr int32_t kMeterBlockBytes = 17640;
inline constexpr int32_t kMeterRate = 44100, kMeterChannels = 2, kMeterBits = 16;
inline constexpr int32_t kVolumeSliderMax = 1000;
// The automatic gain's ceiling, and the item the factor list shows alone
// while the automatic gain runs.
inline constexpr double kMaxAutoGain = 10.0;
inline constexpr const char* kAutoGainItem = "10倍";
inline constexpr int32_t kFactorItemCount = 5;
// "1倍", "2倍", "4倍", "8倍", "16倍".
const char* FactorItemText(int32_t index);

// Item 1 -> 2, 2 -> 4, 3 -> 8, 4 -> 16, anything else 1.
double FactorOfItem(int32_t index);
// 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3, anything else 4 ("16倍").
int32_t ItemOfFactor(double factor);
// volume = 1 - position / 1000 (the top of the slider is full volume), and
// back. Positions are whole thousandths, so the way back rounds.
double VolumeOfSlider(int32_t position);
int32_t SliderOfVolume(double volume);
// The slider while the automatic gain runs: 1000 - gain / 10 x 1000.
int32_t SliderOfAutoGain(double gain);
// The stored level of Config.bin (volume x 1000 + 1) and the volume it
// gives back (0 means full volume).
int32_t StoredLevelOfVolume(double volume);
double VolumeOfStoredLevel(int32_t stored);
// "%d%%" of gain x 100 ("200%").
std::string GainPercentText(double gain);

// The meter: the factor and volume of the recording gain, the automatic
// gain shown while it runs, and the two peak levels (1.0 is full scale).
struct VolumeMeter {
  double factor = 1;
  double volume = 1;
  bool autoGainOn = false;
  double autoGain = kMaxAutoGain;
  double left = 0, right = 0;

  // The gain the window shows: the automatic gain, or factor x volume.
  double ShownGain() const { return autoGainOn ? autoGain : factor * volume; }
  // One block of interleaved 16-bit stereo: the peak of each channel, the
  // automatic gain's step (falls at once to 32767 / peak, rises at most
  // 10 % a block up to 10, holds in silence), then the levels.
  void OnBlock(const int16_t* samples, int32_t frames);
  void ClearLevels() { left = right = 0; }
};

// Where the bars go in a client area of width x height: sx = width / 119,
// sy = height / 239; each bar int(20 sx) x int(145 sy), the left one at
// (15 sx, 55 sy), the right one at (35 sx, 55 sy).
struct MeterGeometry {
  double sx = 1, sy = 1;
  int32_t barWidth = 0, barHeight = 0;
  int32_t leftX = 0, rightX = 0, top = 0;

  static MeterGeometry For(int32_t clientWidth, int32_t clientHeight);
  // The filled part of a bar inside its own picture: from x 2, width
  // barWidth - 4, ending 2 pixels above the bottom, (barHeight - 4) x level
  // high with a level above 1 held to 1.
  struct Fill {
    int32_t x, y, width, height;
  };
  Fill BarFill(double level) const;
  // The meter's area (both bars), where the input's name shows as a tip.
  bool InMeter(int32_t x, int32_t y) const;
};

}  // namespace qx::recorder
