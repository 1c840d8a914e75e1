/*
 * Adjusts brightness, contrast, saturation and colour temperature of a 32-bit picture in place.
 * What depends on one channel alone is worked out once in 256-entry tables; saturation needs all
 * three channels and is computed per pixel. The order is levels, saturation, temperature, and each
 * step clamps to 0..255, so detail clipped by one is lost to the next.
 */
#include "player/sources/playback/picture_colours.h"

#include <algorithm>
#include <cstddef>

namespace qx::player {

namespace {

uint8_t ClampByte(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

void AdjustPictureColours(uint8_t* pixels, int32_t width, int32_t height, int32_t brightnessOn, int32_t brightness,
                          int32_t contrastOn, int32_t contrast, int32_t saturationOn, int32_t saturation,
                          int32_t colourTempOn, int32_t colourTemp) {
  if (!pixels || width <= 0 || height <= 0) return;
  if (!brightnessOn && !contrastOn && !saturationOn && !colourTempOn) return;
  // Values from outside the settings' range are brought into it.
  brightness = std::clamp(brightness, -100, 100);
  contrast = std::clamp(contrast, -100, 100);
  saturation = std::clamp(saturation, -100, 100);
  colourTemp = std::clamp(colourTemp, -100, 100);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Brightness and contrast act on each channel alone: one table serves both.
  uint8_t level[256];
  const int32_t bv = brightness * 255 / 200;
  // Contrast scales the distance from 128: at 50 the factor is 128/256, so 150 becomes 161; at
  // -100 every level becomes 128.
  const int32_t cf = contrast * 256 / 100;
  for (int32_t c = 0; c < 256; ++c) {
    int32_t x = c;
    if (brightnessOn) x = ClampByte(x + bv);
    if (contrastOn) x = ClampByte(x + (((x - 128) * cf) >> 8));
    level[c] = static_cast<uint8_t>(x);
  }
  // So does the colour temperature on blue and red.
  uint8_t blue[256], red[256];
  // Factors with 65536 as 1: at 100, blue 200 falls to 119 and red 200 rises to 239.
  const auto fb = static_cast<uint32_t>(static_cast<int32_t>(65536 - colourTemp * 262.144));
  const auto fr = static_cast<uint32_t>(static_cast<int32_t>(colourTemp * 131.072 + 65536));
  for (uint32_t c = 0; c < 256; ++c) {
    blue[c] = ClampByte(static_cast<int32_t>((c * fb) >> 16));
    red[c] = ClampByte(static_cast<int32_t>((c * fr) >> 16));
  }
  // 256 leaves colours alone; -100 gives 0, plain grey, and 100 gives 512, twice the distance from
  // grey.
  const int32_t sf = saturation * 256 / 100 + 256;
  const bool levels = brightnessOn || contrastOn;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    int32_t b = p[0], g = p[1], r = p[2];
    if (levels) {
      b = level[b];
      g = level[g];
      r = level[r];
    }
    if (saturationOn) {
      const int32_t grey = (b + g + r) / 3;
      b = ClampByte(grey + (((b - grey) * sf) >> 8));
      g = ClampByte(grey + (((g - grey) * sf) >> 8));
      r = ClampByte(grey + (((r - grey) * sf) >> 8));
    }
    if (colourTempOn) {
      b = blue[b];
      r = red[r];
    }
    // The fourth byte of the pixel keeps its value.
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
  }
}

}  // namespace qx::player
