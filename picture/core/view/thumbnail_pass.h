// The window-free rules of the view's thumbnail render pass: the size a
// stored thumbnail is drawn at in its cell, the order the cells are filled
// in (from the cell at the visible top onward, so that what the user looks
// at comes first, and again from there whenever the user scrolls), and the
// throttled repaint requests while the pass runs.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::picture {

// The size a stored thumbnail of w x h is drawn at in a cell of cellWidth x
// cellHeight: with enlarging allowed, or a side above 254, the cell's size
// times w / 256 and h / 256; else one that does not fit is shrunk to the
// cell on its longer side, keeping its ratio; else its own size. Never
// below 1 x 1.
void ThumbnailTargetSize(int32_t w, int32_t h, int32_t cellWidth, int32_t cellHeight, int32_t allowEnlarge,
                         int32_t* targetWidth, int32_t* targetHeight);

// The cells of one pass, each taken once.
class ThumbCellOrder {
 public:
  explicit ThumbCellOrder(int32_t count);
  // The first cell not yet taken from `from` onward, else the first from 0;
  // it is marked taken. -1 once every cell is taken.
  int32_t Take(int32_t from);
  bool AllTaken() const { return left_ == 0; }

 private:
  std::vector<uint8_t> taken_;
  int32_t left_ = 0;
};

// Repaint requests while a pass writes cells: the first after 50 ms, then
// every 50 ms more up to 200 ms, and only when a row written since the last
// request lies in the visible rows. Writing the cell at the visible top
// brings the interval back to 50 ms.
class RepaintThrottle {
 public:
  explicit RepaintThrottle(uint64_t nowMs) : last_(nowMs) {}
  void ResetInterval() { interval_ = kFirstInterval; }
  // Page rows top .. bottom (inclusive) were written.
  void Written(int32_t top, int32_t bottom);
  // True when the view is to be repainted now (the visible rows are
  // visibleTop .. visibleBottom, exclusive at the bottom).
  bool Due(uint64_t nowMs, int32_t visibleTop, int32_t visibleBottom);
  // Something was written since the last repaint.
  bool Pending() const { return lowest_ <= highest_; }
  uint64_t Interval() const { return interval_; }

  static constexpr uint64_t kFirstInterval = 50;
  static constexpr uint64_t kStep = 50;
  static constexpr uint64_t kLongestInterval = 200;

 private:
  uint64_t last_;
  uint64_t interval_ = kFirstInterval;
  int32_t lowest_ = INT32_MAX;
  int32_t highest_ = INT32_MIN;
};

}  // namespace qx::picture
