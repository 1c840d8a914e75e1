// The editing dialogs' preview messages as the main frame relays them to
// the document: which preview each message is and the values it passes on.
#pragma once

#include <cstdint>

namespace qx::picture {

enum class PreviewKind {
  BrightContrast,   // WM_APP+1: brightness, contrast
  TempSaturation,   // WM_APP+2: colour temperature, saturation
  Sharpen,          // WM_APP+3: strength
  Blur,             // WM_APP+4: strength
  Binarize,         // WM_APP+5: threshold
  HalfTransparent,  // WM_APP+7: strength
  Hue,              // WM_APP+8: phase in degrees
  Mosaic,           // WM_APP+25: block size
  NoiseFilter,      // WM_APP+26: range index (-1000 for 3 and more), strength, sensitivity
};

struct PreviewCall {
  PreviewKind kind = PreviewKind::BrightContrast;
  int32_t values[3] = {0, 0, 0};
};

// The application messages that are previews.
inline constexpr uint32_t kPreviewMessages[] = {0x8001, 0x8002, 0x8003, 0x8004, 0x8005, 0x8007, 0x8008, 0x8019, 0x801A};

// The preview call of a message; false for a message that is not a preview.
// The smoothing preview's wParam holds three bytes: bits 16..23 the range
// index (0, 1, 2; any other value is passed as -1000, which clears), bits
// 8..15 the strength and bits 0..7 the edge sensitivity.
bool DecodePreviewMessage(uint32_t message, intptr_t wParam, intptr_t lParam, PreviewCall* out);

}  // namespace qx::picture
