/*
 * Draws a job's progress into a preview frame in place. The simple form pastes just a bar, while
 * the full form darkens the frame and pastes a caption and a bar. Both pictures are cached between
 * calls, so a new percent, text or colour shows only after the next rebuild.
 */
#include "cutter/ui/job_overlay.h"

#include <algorithm>

#include "cutter/core/compose.h"
#include "engine/pixel/blit.h"

namespace qx::cutter {

namespace {

// 0x00BBGGRR to a pixel's 0x00RRGGBB.
uint32_t ColourToPixel(uint32_t c) {
  // Swaps the outer bytes and keeps green: 0x00FF8000 becomes 0x000080FF.
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void Paste(const std::vector<uint32_t>& bitmap, int bw, int bh, int x, int y, uint32_t* frame, int w, int h) {
  if (bitmap.empty() || bw <= 0 || bh <= 0) return;
  AlphaBlendRgb32(reinterpret_cast<const uint8_t*>(bitmap.data()), bw, bh, x, y, reinterpret_cast<uint8_t*>(frame), w,
                  h);
}

}  // namespace

std::vector<uint32_t> DrawProgressBar(int percent, int w, int h, uint32_t colour) {
  if (w <= 0 || h <= 0) return {};
  const uint32_t lit = ColourToPixel(colour);
  std::vector<uint32_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFFFFFFu);
  // The border takes two columns, so a bar 102 wide at 50 percent lights 50 of its 100 inner
  // pixels.
  const int filled = std::clamp(percent, 0, 100) * (w - 2) / 100;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) rgb[static_cast<size_t>(y) * w + x] = x - 1 < filled ? lit : 0;
  // The test is on the pixel's value, so the white border gets alpha 0xA0 too.
  for (uint32_t& p : rgb) p = p != 0 ? (p | 0xA0000000u) : 0x80000000u;
  return rgb;
}

void JobOverlay::Draw(uint32_t* frame, int w, int h, const JobOverlayState& s) {
  if (!s.on || s.counter == 9 || !frame || w <= 0 || h <= 0) return;
  const int percent = std::max(s.percent, 0);
  if (s.simple) {
    if (s.counter == 0 || bar_.empty()) {
      barWidth_ = w / 4;
      barHeight_ = w / 40;
      bar_ = DrawProgressBar(percent, barWidth_, barHeight_, s.colour);
    }
    // Rows run bottom-up, so this y places the bar two pixels below the top edge.
    Paste(bar_, barWidth_, barHeight_, 2, h - barHeight_ - 2, frame, w, h);
    return;
  }
  AdjustBrightness(frame, w, h, s.itemHasVideo ? -50 : -100);
  if (s.counter == 0 || bar_.empty() || caption_.pixels.empty()) {
    qxui::FontSpec font;
    font.face = "ＭＳ Ｐゴシック";
    font.height = h / -15;
    caption_ = RenderTextBitmap(s.text, font, qxui::Rgb(255, 255, 255));
    barWidth_ = w * 2 / 3;
    barHeight_ = caption_.height / 2;
    bar_ = DrawProgressBar(percent, barWidth_, barHeight_, s.colour);
  }
  // Centres a stack of bar, gap of one bar height and caption. With h 480 and a caption 32 high,
  // the bar is 16 high and f is 208: the bar starts at row 208 and the caption at 240, which is
  // higher on screen.
  const int f = (h - 2 * barHeight_ - caption_.height) / 2;
  Paste(caption_.pixels, caption_.width, caption_.height, (w - caption_.width) / 2, 2 * barHeight_ + f, frame, w, h);
  Paste(bar_, barWidth_, barHeight_, (w - barWidth_) / 2, f, frame, w, h);
}

}  // namespace qx::cutter
