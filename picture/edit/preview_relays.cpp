/*
 * Translates a message number and its two parameters into a preview kind with up to three values.
 * The noise filter unpacks its values from the bytes of wParam; the other kinds take the
 * parameters as they come, cut to 32 bits.
 */
#include "picture/edit/preview_relays.h"

namespace qx::picture {

bool DecodePreviewMessage(uint32_t message, intptr_t wParam, intptr_t lParam, PreviewCall* out) {
  const int32_t w = static_cast<int32_t>(wParam), l = static_cast<int32_t>(lParam);
  PreviewCall c;
  c.values[0] = w;
  switch (message) {
    case 0x8001:
      c.kind = PreviewKind::BrightContrast;
      c.values[1] = l;
      break;
    case 0x8002:
      c.kind = PreviewKind::TempSaturation;
      c.values[1] = l;
      break;
    case 0x8003: c.kind = PreviewKind::Sharpen; break;
    case 0x8004: c.kind = PreviewKind::Blur; break;
    case 0x8005: c.kind = PreviewKind::Binarize; break;
    case 0x8007: c.kind = PreviewKind::HalfTransparent; break;
    case 0x8008: c.kind = PreviewKind::Hue; break;
    case 0x8019: c.kind = PreviewKind::Mosaic; break;
    case 0x801A: {
      c.kind = PreviewKind::NoiseFilter;
      const uint32_t bits = static_cast<uint32_t>(wParam);
      const int32_t range = static_cast<int32_t>((bits >> 16) & 0xFF);
      // 0x00020A14 gives range 2, strength 10 and sensitivity 20; 0x00030A14 gives -1000 with the
      // same strength and sensitivity.
      c.values[0] = range < 3 ? range : -1000;
      c.values[1] = static_cast<int32_t>((bits >> 8) & 0xFF);
      c.values[2] = static_cast<int32_t>(bits & 0xFF);
      break;
    }
    // Leaves before the copy below, so *out keeps its old contents.
    default: return false;
  }
  *out = c;
  return true;
}

}  // namespace qx::picture
