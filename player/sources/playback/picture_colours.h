// The user's colour adjustments of a shown picture: brightness, contrast,
// saturation and colour temperature, each -100..100 and each applied only
// when switched on, in that order, on 32-bit pixels (bytes B, G, R; byte 3
// untouched) in place. Every step clamps through the clamp table.
#pragma once

#include <cstdint>

namespace qx::player {

void AdjustPictureColours(uint8_t* pixels, int32_t width, int32_t height, int32_t brightnessOn, int32_t brightness,
                          int32_t contrastOn, int32_t contrast, int32_t saturationOn, int32_t saturation,
                          int32_t colourTempOn, int32_t colourTemp);

}  // namespace qx::player
