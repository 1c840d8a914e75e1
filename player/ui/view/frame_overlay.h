// What the player's presenter draws into a frame before showing it, and
// where the frame goes: the display rectangle of the zoom and aspect
// settings, the level meter, and the five overlay buttons with the hover
// state the video window shares with the presenter. No windows here.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace qx::player {

// The rectangle of a shown frame in the video window's client pixels.
struct DisplayedRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The frame's rectangle for a client area: the source width follows
// AspectMode (1: height x 4/3, 2: height x 16/9, else the frame's width),
// the scales client / source (single precision) follow ZoomMode (0 fit,
// 1 stretch, 2 crop, 3 100 %), the picture is centred (x and y negative
// when it is larger than the client area). False, and nothing to draw, for
// an empty frame or client area.
bool DisplayRect(int32_t frameWidth, int32_t frameHeight, int32_t clientWidth, int32_t clientHeight, int32_t zoomMode,
                 int32_t aspectMode, DisplayedRect* out);

// The overlay state of the play screen: written by the video window (mouse)
// and the presenter (hovered button, shown flag), read by both without a
// lock. Ticks are program-clock milliseconds (qx::ClockMs).
struct OverlayState {
  std::atomic<int32_t> hovered{-1};      // overlay button under the mouse, -1 none
  std::atomic<int64_t> lastMoveTick{0};  // last mouse movement over the video window
  std::atomic<int32_t> mouseX{0}, mouseY{0};
  std::atomic<int32_t> shown{0};     // the buttons were drawn into the last frame
  std::atomic<int32_t> leftDown{0};  // left button down in the video window
};
OverlayState& PlayScreenOverlay();

// How long after the last movement the buttons stay (none hovered).
inline constexpr int64_t kOverlayHideMs = 2000;

// The level meter of a w x h frame (rows top-down): a (w / 20) x (h / 4)
// meter blended into the bottom-left corner with a 2-pixel margin, bars
// growing upward. A frame under 120 x 12 gets none.
void BlendLevelMeter(uint32_t* frame, int32_t w, int32_t h, int32_t leftPercent, int32_t rightPercent);

// Overlay button colours (0xRRGGBB) and their alpha.
inline constexpr uint32_t kOverlayButtonColour = 0x404040;
inline constexpr uint32_t kOverlayHoverColour = 0x808080;
inline constexpr uint32_t kOverlayPressedColour = 0xA0A000;
inline constexpr uint32_t kOverlayAlpha = 0xD0;

// The overlay buttons' place in a w-pixel-wide, h-high frame: OverlayButtons
// 0 puts a strip of w x 0.2 at the top right, 1 one of w x 0.5 in the
// middle. Returns false for other modes or an empty strip.
bool OverlayPlacement(int32_t w, int32_t h, int32_t mode, DisplayedRect* out);
// The button under a mouse position of the video window's client area,
// mapped into the frame through the displayed rectangle: 0..4, or -1.
int32_t OverlayHitTest(int32_t w, int32_t h, int32_t mode, int32_t mouseX, int32_t mouseY,
                       const DisplayedRect& displayed);

// The overlay buttons: the 1536 x 256 sprite of six round buttons (to
// start, back, play, pause, forward, to end), a 1408 x 256 work picture of
// the five shown, and the scaled copy. One drawer per presenter.
class OverlayButtons {
 public:
  static constexpr int32_t kSpriteWidth = 1536, kSpriteHeight = 256;
  static constexpr int32_t kWorkWidth = 1408;

  // Takes the sprite (32-bit B, G, R, A, rows top-down); false when the size
  // is not 1536 x 256.
  bool SetSprite(const uint8_t* pixels, int32_t width, int32_t height);
  bool HasSprite() const { return !sprite_.empty(); }

  // Composes the work picture: pause in place of play while playing; opaque
  // sprite pixels keep their colour where blue is 255 (the symbols) and take
  // the button's colour elsewhere, alpha 0xD0; the rest is transparent.
  void Compose(bool playing, int32_t hovered, bool leftDown);
  const std::vector<uint32_t>& Work() const { return work_; }

  // Hover, compose, scale and blend onto a w x h frame (rows top-down).
  // Returns the hovered button (also stored in the overlay state).
  int32_t Draw(uint32_t* frame, int32_t w, int32_t h, int32_t mode, bool playing, const DisplayedRect& displayed);

 private:
  std::vector<uint32_t> sprite_, work_, scaled_;
};

}  // namespace qx::player
