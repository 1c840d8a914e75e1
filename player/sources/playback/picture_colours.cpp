#include "player/sources/playback/picture_colours.h"

#include <algorithm>
#include <cstddef>

#include "player/sources/playback/media_hub.h"

namespace qx::player {

void AdjustPictureColours(uint8_t* pixels, int32_t width, int32_t height, int32_t brightnessOn, int32_t brightness,
                          int32_t contrastOn, int32_t contrast, int32_t saturationOn, int32_t saturation,
                          int32_t colourTempOn, int32_t colourTemp) {
  if (!pixels || width <= 0 || height <= 0) return;
  if (!brightnessOn && !contrastOn && !saturationOn && !colourTempOn) return;
  const uint8_t* clamp = ClampTable();
  // Values from outside the settings' range would leave the table's reach.
  brightness = std::clamp(brightness, -100, 100);
  contrast = std::clamp(contrast, -100, 100);
  saturation = std::clamp(saturation, -100, 100);
  colourTemp = std::clamp(colourTemp, -100, 100);
  const int32_t bv = brightness * 255 / 200;
  const int32_t cf = contrast * 256 / 100;
  const int32_t sf = saturation * 256 / 100 + 256;
  const uint32_t fb = static_cast<uint32_t>(static_cast<int32_t>(65536 - colourTemp * 262.144));
  const uint32_t fr = static_cast<uint32_t>(static_cast<int32_t>(colourTemp * 131.072 + 65536));
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    int32_t b = p[0], g = p[1], r = p[2];
    if (brightnessOn) {
      b = clamp[(b + bv) & 0x3FF];
      g = clamp[(g + bv) & 0x3FF];
      r = clamp[(r + bv) & 0x3FF];
    }
    if (contrastOn) {
      b = clamp[(b + (((b - 128) * cf) >> 8)) & 0x3FF];
      g = clamp[(g + (((g - 128) * cf) >> 8)) & 0x3FF];
      r = clamp[(r + (((r - 128) * cf) >> 8)) & 0x3FF];
    }
    if (saturationOn) {
      const int32_t grey = (b + g + r) / 3;
      b = clamp[(grey + (((b - grey) * sf) >> 8)) & 0x3FF];
      g = clamp[(grey + (((g - grey) * sf) >> 8)) & 0x3FF];
      r = clamp[(grey + (((r - grey) * sf) >> 8)) & 0x3FF];
    }
    if (colourTempOn) {
      b = clamp[static_cast<int32_t>((static_cast<uint32_t>(b) * fb) >> 16) & 0x3FF];
      r = clamp[static_cast<int32_t>((static_cast<uint32_t>(r) * fr) >> 16) & 0x3FF];
    }
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
  }
}

}  // namespace qx::player
