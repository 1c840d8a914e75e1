/*
 * Draws white text on black at triple size, shrinks it to a third and reads the resulting
 * brightness as coverage. That coverage first casts an offset shadow into the output, then the
 * coloured text is merged over it. When the size is below 3 pixels or the canvas cannot be
 * created, the result stays empty with width and height 0.
 */
#include "cutter/ui/text_bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/pixel/scale.h"
#include "platform/text.h"
#include "ui/canvas.h"

namespace qx::cutter {

TextBitmap RenderTextBitmap(const std::string& text, const qxui::FontSpec& font, qxui::Color colour) {
  TextBitmap out;
  // The absolute values allow for a negative font height. A height of -40 gives s = 8 and, after
  // truncation, a shadow offset of 5 by 5.
  const int s = std::abs(font.height / 5);
  const int dy = std::abs(static_cast<int>(s * 0.7071072502792263));
  const int dx = std::abs(static_cast<int>(s * 0.7071063120935576));
  qxui::FontSpec big = font;
  big.height = font.height * 3;
  big.weight = std::min(font.weight * 3, 900);

  qxui::Canvas measure(1, 1);
  measure.SetFont(big);
  const qxui::Size extent = measure.TextExtent(text);
  // Six offsets at triple size leave two after shrinking: one before the text, one behind it for
  // the shadow.
  int w = extent.cx + 6 * dx;
  const int h = extent.cy + 6 * dy;
  const size_t chars = qx::Utf16Length(text);
  // Italic glyphs lean past the measured extent, so a third of an average character is added: 300
  // pixels for 10 characters grow by 10.
  if (font.italic && chars > 0) w += static_cast<int>(w / chars / 3);
  qxui::Canvas c;
  if (w < 3 || h < 3 || !c.Create(w, h)) return out;
  c.FillRect(0, 0, w, h, qxui::Rgb(0, 0, 0));
  c.SetFont(big);
  c.SetTextColor(qxui::Rgb(255, 255, 255));
  c.DrawText(3 * dx, 3 * dy, text);

  std::vector<uint32_t> large(static_cast<size_t>(w) * static_cast<size_t>(h));
  // Copied row by row because the canvas stride need not equal w * 4.
  for (int y = 0; y < h; ++y)
    std::memcpy(&large[static_cast<size_t>(y) * w], c.Bits() + y * c.Stride(), static_cast<size_t>(w) * 4);
  const int sw = w / 3, sh = h / 3;
  std::vector<uint32_t> small(static_cast<size_t>(sw) * static_cast<size_t>(sh));
  ResizeRgb32(reinterpret_cast<const uint8_t*>(large.data()), w, h, reinterpret_cast<uint8_t*>(small.data()), sw, sh);

  std::vector<uint32_t> top(small.size(), 0);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      const int tx = x + dx, ty = y + dy;
      if (tx >= sw || ty >= sh) continue;
      const uint32_t l = small[static_cast<size_t>(y) * sw + x] & 0xFF;
      // Full brightness gives 255 * 10 / 51 = 50, the shadow's strongest alpha.
      top[static_cast<size_t>(ty) * sw + tx] = (l * 10 / 51) << 24;
    }
  const uint32_t r = qxui::RedOf(colour), g = qxui::GreenOf(colour), b = qxui::BlueOf(colour);
  for (size_t i = 0; i < small.size(); ++i) {
    const uint32_t l = small[i] & 0xFF;
    const uint32_t a = std::max(l, top[i] >> 24);
    uint32_t rgb;
    if (l > 31)
      rgb = r << 16 | g << 8 | b;
    else
      rgb = (r * l / 256) << 16 | (g * l / 256) << 8 | (b * l / 256);
    // Where the shadow alone lies the pixel stays black under the shadow's alpha.
    top[i] = a << 24 | (l > 0 ? rgb : 0);
  }
  out.width = sw;
  out.height = sh;
  out.pixels.resize(top.size());
  // Reverses the row order to give the bottom-up layout.
  for (int y = 0; y < sh; ++y)
    std::memcpy(&out.pixels[static_cast<size_t>(y) * sw], &top[static_cast<size_t>(sh - 1 - y) * sw],
                static_cast<size_t>(sw) * 4);
  return out;
}

}  // namespace qx::cutter
