/*
 * Turns plain numbers, such as a scale, rectangles and a list of monitors, into answers about the
 * frame, without calling a window function. Most functions here depend on their arguments alone.
 * PendingThumbnailSize and StatusBlink carry state between calls, the first under a mutex, the
 * second without one. A thumbnail size goes in through Offer, is read through Pending and is
 * handed back to Applied once used.
 */
#include "picture/core/view/frame_logic.h"

#include <cstdlib>

namespace qx::picture {

ToolBarSet ToolBarSetForScale(double scale) {
  if (scale < 1.2) return {128, 188, 16, 15, 224, 241};
  if (scale < 1.4) return {189, 193, 20, 19, 237, 242};
  if (scale < 1.7) return {190, 194, 24, 22, 238, 243};
  if (scale < 1.9) return {191, 195, 28, 26, 239, 244};
  return {192, 196, 32, 30, 240, 245};
}

// Strict comparisons settle the ties: a square bar counts as horizontal, and equal distances give
// left or bottom.
int32_t DockSideOf(const BandRect& bar, const BandRect& frame) {
  const int32_t width = bar.right - bar.left;
  const int32_t height = bar.bottom - bar.top;
  if (width < height) {
    return std::abs(frame.right - bar.right) < std::abs(bar.left - frame.left) ? kDockRight : kDockLeft;
  }
  return std::abs(bar.top - frame.top) < std::abs(frame.bottom - bar.bottom) ? kDockTop : kDockBottom;
}

BandRect RelativeToFrame(const BandRect& bar, const BandRect& frame) {
  return {bar.left - frame.left, bar.top - frame.top, bar.right - frame.right, bar.bottom - frame.bottom};
}

void PendingThumbnailSize::Offer(int32_t size) {
  qx::MutexLock lock(mutex_);
  if (size == last_) return;
  last_ = size;
  pending_ = size;
}

int32_t PendingThumbnailSize::Pending() const {
  qx::MutexLock lock(mutex_);
  return pending_;
}

void PendingThumbnailSize::Applied(int32_t size) {
  qx::MutexLock lock(mutex_);
  // If 64 was being applied while Offer brought 80, pending_ is 80 here and survives for the next
  // round. last_ stays, so offering the same size again does not make it pending anew.
  if (pending_ == size) pending_ = -1;
}

bool StatusBlink::Kick() {
  const bool start = counter_ == 0;
  counter_ = 1;
  return start;
}

int32_t StatusBlink::Tick() {
  // After Kick the count is 1, so eight ticks return 0, 1, 0, 1 and so on; the ninth sees 9,
  // resets to 0 and makes Running false. A Kick in between sets the count back to 1.
  const int32_t before = counter_++;
  if (before < 9) return before % 2 == 1 ? 0 : 1;
  counter_ = 0;
  return -1;
}

RestoredPlacement RestoreWindowPlacement(int32_t x, int32_t y, int32_t width, int32_t height,
                                         const std::vector<BandRect>& monitors) {
  RestoredPlacement r;
  r.rect = {x, y, x + width, y + height};
  if (monitors.empty()) return r;
  const BandRect* primary = &monitors.front();
  for (const BandRect& m : monitors) {
    if (m.left == 0 && m.top == 0) {
      primary = &m;
      break;
    }
  }
  const int64_t cx = static_cast<int64_t>(x) + width / 2;
  const int64_t cy = static_cast<int64_t>(y) + height / 2;
  r.offScreen = cx >= primary->left && cx < primary->right && cy >= primary->top && cy < primary->bottom ? 0 : 1;
  const int64_t right = static_cast<int64_t>(x) + width;
  for (const BandRect& m : monitors) {
    const bool top = y >= m.top && y < m.bottom;
    // One end inside is enough: on a monitor 0 to 1920 wide, x 1900 with width 800 is kept,
    // although its centre at 2300 sets offScreen.
    const bool side = (x >= m.left && x < m.right) || (right >= m.left && right < m.right);
    if (top && side) return r;
  }
  r.rect = {0, 0, width, height};
  return r;
}

MinTrackSize MinimumTrackSize(bool menuBarShown, int32_t frameHeight, int32_t viewClientHeight) {
  // Frame height less client height is what surrounds the view: 700 - 600 + 48 gives 148.
  return {menuBarShown ? 630 : 64, frameHeight - viewClientHeight + 48};
}

}  // namespace qx::picture
