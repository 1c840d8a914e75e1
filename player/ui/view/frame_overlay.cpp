/*
 * Works out where a frame lies in the window and draws the level meter and the overlay buttons
 * into its pixels. The rectangle from DisplayRect is also what OverlayHitTest needs to turn a
 * mouse position in the window into frame pixels, where OverlayPlacement puts the button strip.
 * OverlayButtons::Draw does the hit test first, because the result picks the colours Compose uses,
 * then scales the composed strip and blends it. Nothing is drawn until SetSprite has accepted a
 * picture.
 */
#include "player/ui/view/frame_overlay.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/pixel/blit.h"
#include "engine/pixel/level_meter.h"
#include "engine/pixel/scale.h"

namespace qx::player {

// A frame 1080 high with aspect mode 2 counts as 1920 wide. In a 1280 x 800 client area, fit takes
// the smaller scale, 0.667, and gives 1280 x 720 at y = 40; crop takes 0.741 and gives a width of
// 1422 at x = -71.
bool DisplayRect(int32_t frameWidth, int32_t frameHeight, int32_t clientWidth, int32_t clientHeight, int32_t zoomMode,
                 int32_t aspectMode, DisplayedRect* out) {
  *out = DisplayedRect{};
  if (frameWidth <= 0 || frameHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) return false;
  // 64 bits wide, so that the height times 16 cannot overflow.
  int64_t sw = frameWidth;
  if (aspectMode == 1)
    sw = int64_t(frameHeight) * 4 / 3;
  else if (aspectMode == 2)
    sw = int64_t(frameHeight) * 16 / 9;
  const int64_t sh = frameHeight;
  if (sw <= 0) return false;
  const float v = static_cast<float>(static_cast<double>(clientHeight) / static_cast<double>(sh));
  const float u = static_cast<float>(static_cast<double>(clientWidth) / static_cast<double>(sw));
  float hs = 1.0f, vs = 1.0f;
  switch (zoomMode) {
    case 0: hs = vs = std::min(u, v); break;
    case 1:
      hs = u;
      vs = v;
      break;
    case 2: hs = vs = std::max(u, v); break;
    default: break;
  }
  out->width = static_cast<int32_t>(static_cast<float>(sw) * hs);
  out->height = static_cast<int32_t>(static_cast<float>(sh) * vs);
  out->x = (clientWidth - out->width) / 2;
  out->y = (clientHeight - out->height) / 2;
  // Sizes are cut to whole pixels, so an extreme shape can shrink to nothing even with valid
  // input.
  return out->width > 0 && out->height > 0;
}

OverlayState& PlayScreenOverlay() {
  static OverlayState state;
  return state;
}

void BlendLevelMeter(uint32_t* frame, int32_t w, int32_t h, int32_t leftPercent, int32_t rightPercent) {
  if (!frame || w < 120 || h < 12) return;
  // The minimum frame size keeps the meter at 6 x 3 pixels or more. A 1280 x 720 frame gets 64 x
  // 180.
  const int32_t mw = w / 20, mh = h / 4;
  const std::vector<uint32_t> meter = DrawLevelMeterBitmap(mw, mh, leftPercent, rightPercent);
  // Upside down: the meter's first row lands on frame row h - 3.
  AlphaBlendRgb32(reinterpret_cast<const uint8_t*>(meter.data()), mw, mh, 2, 2, reinterpret_cast<uint8_t*>(frame), w,
                  -h);
}

// The strip keeps the 1408 : 256 shape of the work picture. In mode 0 a frame 1920 wide gets 384 x
// 69 at x = 1920 - 19 - 384 = 1517, y = 17.
bool OverlayPlacement(int32_t w, int32_t h, int32_t mode, DisplayedRect* out) {
  *out = DisplayedRect{};
  if (w <= 0 || h <= 0) return false;
  if (mode == 0) {
    const double span = w * 0.2;
    out->width = static_cast<int32_t>(span);
    out->height = static_cast<int32_t>(span * 256 / 1408);
    out->x = w - out->width / 20 - out->width;
    out->y = out->height / 4;
  } else if (mode == 1) {
    const double span = w * 0.5;
    out->width = static_cast<int32_t>(span);
    out->height = static_cast<int32_t>(span * 256 / 1408);
    out->x = (w - out->width) / 2;
    out->y = (h - out->height) / 2;
  } else {
    return false;
  }
  return out->width > 0 && out->height > 0;
}

int32_t OverlayHitTest(int32_t w, int32_t h, int32_t mode, int32_t mouseX, int32_t mouseY,
                       const DisplayedRect& displayed) {
  DisplayedRect o;
  if (!OverlayPlacement(w, h, mode, &o) || displayed.width <= 0 || displayed.height <= 0) return -1;
  // The mouse is in client pixels, the strip in frame pixels. A 1920 x 1080 frame shown as 960 x
  // 540 at the origin maps mouse (800, 12) to (1600, 24); with the strip at 1517 and a step of 76
  // that is button 1.
  const int32_t fx = static_cast<int32_t>(static_cast<double>(w) / displayed.width * (mouseX - displayed.x));
  const int32_t fy = static_cast<int32_t>(static_cast<double>(h) / displayed.height * (mouseY - displayed.y));
  if (fx < o.x || fx > o.x + o.width || fy < o.y || fy > o.y + o.height) return -1;
  const int32_t step = o.width / 5;
  if (step == 0) return -1;
  const int32_t button = (fx - o.x) / step;
  // The step is rounded down, so the last few columns can give 5: a strip of 384 leaves offsets
  // 380 to 384 outside every button.
  return button >= 0 && button < 5 ? button : -1;
}

// Copies the pixels, so the caller may free its own; rows must follow each other without padding.
// A refused picture leaves an earlier sprite in place.
bool OverlayButtons::SetSprite(const uint8_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width != kSpriteWidth || height != kSpriteHeight) return false;
  sprite_.assign(static_cast<size_t>(width) * height, 0);
  std::memcpy(sprite_.data(), pixels, sprite_.size() * 4);
  work_.assign(static_cast<size_t>(kWorkWidth) * kSpriteHeight, 0);
  return true;
}

void OverlayButtons::Compose(bool playing, int32_t hovered, bool leftDown) {
  if (sprite_.empty()) return;
  // Left edges of the tiles in the sprite. 768 is missing here because that tile, pause, only
  // replaces the one at 512 while playing.
  static constexpr int32_t kTiles[5] = {0, 256, 512, 1024, 1280};
  // Gaps and skipped pixels are never written below, so they must start out transparent.
  std::fill(work_.begin(), work_.end(), 0u);
  for (int32_t b = 0; b < 5; ++b) {
    const int32_t tile = (b == 2 && playing) ? 768 : kTiles[b];
    const uint32_t button =
        b == hovered ? (leftDown ? kOverlayPressedColour : kOverlayHoverColour) : kOverlayButtonColour;
    for (int32_t y = 0; y < kSpriteHeight; ++y) {
      const uint32_t* src = sprite_.data() + static_cast<size_t>(y) * kSpriteWidth + tile;
      // A pitch of 288 leaves 32 columns between buttons; the last one ends at 4 * 288 + 256 =
      // 1408, the full width.
      uint32_t* dst = work_.data() + static_cast<size_t>(y) * kWorkWidth + b * 288;
      for (int32_t x = 0; x < 256; ++x) {
        const uint32_t p = src[x];
        if ((p >> 24) < 0x80) continue;
        const uint32_t colour = (p & 0xFF) == 0xFF ? (p & 0xFFFFFF) : button;
        // The sprite's own alpha only decides whether a pixel is drawn; a hovered button's face
        // becomes 0xD0808080.
        dst[x] = colour | (kOverlayAlpha << 24);
      }
    }
  }
}

int32_t OverlayButtons::Draw(uint32_t* frame, int32_t w, int32_t h, int32_t mode, bool playing,
                             const DisplayedRect& displayed) {
  OverlayState& st = PlayScreenOverlay();
  const int32_t hovered = OverlayHitTest(w, h, mode, st.mouseX.load(std::memory_order_relaxed),
                                         st.mouseY.load(std::memory_order_relaxed), displayed);
  // Stored before the early return, so the hover state stays current even when there is no sprite
  // or frame to draw.
  st.hovered.store(hovered, std::memory_order_relaxed);
  DisplayedRect o;
  if (sprite_.empty() || !frame || !OverlayPlacement(w, h, mode, &o)) return hovered;
  Compose(playing, hovered, st.leftDown.load(std::memory_order_relaxed) != 0);
  // Sized to the strip in this frame, which ResizeRgb32 then fills; the member is reused from
  // frame to frame.
  scaled_.resize(static_cast<size_t>(o.width) * static_cast<size_t>(o.height));
  ResizeRgb32(reinterpret_cast<const uint8_t*>(work_.data()), kWorkWidth, kSpriteHeight,
              reinterpret_cast<uint8_t*>(scaled_.data()), o.width, o.height);
  AlphaBlendRgb32(reinterpret_cast<const uint8_t*>(scaled_.data()), o.width, o.height, o.x, o.y,
                  reinterpret_cast<uint8_t*>(frame), w, h);
  return hovered;
}

}  // namespace qx::player
