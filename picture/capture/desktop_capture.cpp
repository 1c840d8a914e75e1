/*
 * Decides when a desktop capture takes a frame and computes what goes with it: the visible region,
 * the blended cursor, the estimate texts and the tones. TickDesktopCapture is the one function
 * here that works on the shared run state; the others use just their arguments. A due tick sets
 * framePending, which must be cleared once that frame is copied, or later due frames are dropped.
 * PlaceCursor gives the rectangle, possibly partly outside the frame, into which DrawCursorOver
 * scales and clips the cursor.
 */
#include "picture/capture/desktop_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "picture/capture/capture_texts.h"

namespace qx::picture {

DesktopEstimate EstimateDesktopCapture(int32_t width, int32_t height, double rate, int32_t count, double scale) {
  DesktopEstimate e;
  // Both sides are truncated before multiplying, unlike in CaptureEstimateTexts, and the product
  // is taken in double because large captures exceed 32 bits.
  const double bytes =
      static_cast<double>(ScaledSide(height, scale)) * static_cast<double>(ScaledSide(width, scale)) * 3.0 * count;
  e.sizeText = DataSizeText(bytes);
  if (count == 1) {
    e.timeText = "時間: ----";
  } else {
    char text[64];
    std::snprintf(text, sizeof(text), "時間: %.2lf秒", count / rate);
    e.timeText = text;
  }
  return e;
}

int32_t DesktopHotKeyCode(int32_t index) {
  // An index out of range lands on the nearest key: -1 gives 112 and 20 gives 123.
  return 112 + std::clamp(index, 0, kDesktopHotKeyCount - 1);
}

bool IsDesktopHotKey(const HotKeyOptions& options, intptr_t wParam, intptr_t lParam, bool ctrlDown, bool shiftDown) {
  // Bits 28 to 31 alone tell the event kind; lower bits of lParam are ignored.
  if ((lParam & static_cast<intptr_t>(0xF0000000)) != kDesktopKeyDown) return false;
  if (wParam != options.key) return false;
  // The match is exact both ways: with ctrl off in the options, holding Ctrl rejects the key.
  return ctrlDown == options.ctrl && shiftDown == options.shift;
}

DesktopTick TickDesktopCapture(DesktopRunState& state) {
  // Checked before the clock advances, so the run ends on the next tick after a stop request or
  // the last counted frame, without waiting out an interval.
  if (state.stopRequest.load() != 0 || state.capturedCount.load() >= state.frameCount) return DesktopTick::kEnd;
  state.accumulator += 1;
  if (state.accumulator < state.interval) return DesktopTick::kNothing;
  // Subtracting instead of zeroing keeps the remainder. With an interval of 33.3 the first frame
  // is due at tick 34 and leaves 0.7, so the next is due after 33 ticks.
  state.accumulator -= state.interval;
  // A frame due while the one before is still asked for or being copied is
  // dropped: the schedule does not drift behind. The request counts as
  // pending from here, so that requests never pile up behind a busy
  // interface thread and overshoot the count.
  int32_t idle = 0;
  return state.framePending.compare_exchange_strong(idle, 1) ? DesktopTick::kFrame : DesktopTick::kNothing;
}

int32_t DesktopShownItem(int32_t startIndex, int32_t savedCount, bool addAtEnd) {
  if (!addAtEnd) return startIndex + savedCount;
  return startIndex == -1 ? 0 : startIndex;
}

DesktopRegion ClipRegionToScreen(const DesktopRegion& region, int32_t screenWidth, int32_t screenHeight) {
  // 64-bit sums keep x + width from overflowing, and a negative width counts as 0. A region at x =
  // -50 with width 200 becomes x = 0 with width 150.
  const int64_t left = std::max<int64_t>(region.x, 0);
  const int64_t top = std::max<int64_t>(region.y, 0);
  const int64_t right = std::min<int64_t>(int64_t(region.x) + std::max(region.width, 0), screenWidth);
  const int64_t bottom = std::min<int64_t>(int64_t(region.y) + std::max(region.height, 0), screenHeight);
  DesktopRegion out;
  if (right <= left || bottom <= top) return out;
  out.x = static_cast<int32_t>(left);
  out.y = static_cast<int32_t>(top);
  out.width = static_cast<int32_t>(right - left);
  out.height = static_cast<int32_t>(bottom - top);
  return out;
}

CursorPlacement PlaceCursor(const CursorShot& cursor, double k, int32_t regionX, int32_t regionY) {
  CursorPlacement p;
  // The hot spot offset is truncated but the size is rounded. With k = 1.5, hotX = 5, the pointer
  // at 100 and the region at 20, left is 100 - 7 - 20 = 73.
  p.left = cursor.pointerX - static_cast<int32_t>(cursor.hotX * k) - regionX;
  p.top = cursor.pointerY - static_cast<int32_t>(cursor.hotY * k) - regionY;
  p.width = static_cast<int32_t>(cursor.width * k + 0.5);
  p.height = static_cast<int32_t>(cursor.height * k + 0.5);
  return p;
}

void DrawCursorOver(uint32_t* frame, int32_t width, int32_t height, const CursorShot& cursor,
                    const CursorPlacement& at) {
  if (!frame || cursor.width <= 0 || cursor.height <= 0 || at.width <= 0 || at.height <= 0) return;
  if (cursor.pixels.size() < static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height)) return;
  const int32_t x0 = std::max(at.left, 0), y0 = std::max(at.top, 0);
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(at.left) + at.width, width));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(at.top) + at.height, height));
  for (int32_t y = y0; y < y1; ++y) {
    // Maps a drawn row to its source row: for a 32-row cursor drawn 48 high, row 47 reads 47 x 32
    // / 48 = 31, so the index stays inside the picture.
    const int64_t sy = (int64_t(y) - at.top) * cursor.height / at.height;
    const uint32_t* src = cursor.pixels.data() + sy * cursor.width;
    uint32_t* dst = frame + static_cast<size_t>(y) * width;
    for (int32_t x = x0; x < x1; ++x) {
      const uint32_t s = src[(int64_t(x) - at.left) * cursor.width / at.width];
      const uint32_t a = s >> 24;
      if (a == 0) continue;
      const uint32_t d = dst[x];
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        // The source colour already includes its alpha, so only the background is weighted; 127
        // rounds the division. With sc = 100, a = 128 and dc = 200 the result is 100 + 100 = 200.
        // The cap stops a colour larger than its alpha from spilling into the next channel.
        const uint32_t v = std::min<uint32_t>(255, sc + (dc * (255 - a) + 127) / 255);
        out |= v << shift;
      }
      dst[x] = out;
    }
  }
}

void FillTone(int16_t* frames, int32_t frameCount, double step, double* phase) {
  for (int32_t i = 0; i < frameCount; ++i) {
    // Half amplitude keeps samples within -16383 to 16383; frames needs room for 2 x frameCount
    // samples.
    const auto sample = static_cast<int16_t>(std::sin(*phase) * 32767 * 0.5);
    frames[2 * i] = sample;
    frames[2 * i + 1] = sample;
    *phase += step;
  }
}

}  // namespace qx::picture
