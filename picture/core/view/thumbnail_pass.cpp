/*
 * Decides how large a thumbnail is drawn, which cell comes next and when a repaint is due during a
 * pass. ThumbCellOrder hands out indexes until none are left, while RepaintThrottle gathers the
 * written rows and tests them against the visible ones when its interval has run out.
 */
#include "picture/core/view/thumbnail_pass.h"

#include <algorithm>

namespace qx::picture {

void ThumbnailTargetSize(int32_t w, int32_t h, int32_t cellWidth, int32_t cellHeight, int32_t allowEnlarge,
                         int32_t* targetWidth, int32_t* targetHeight) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  int64_t tw = w, th = h;
  if (allowEnlarge || w > 254 || h > 254) {
    // The product is formed in 64 bits so that it cannot overflow. A 256 x 192 thumbnail in a 128
    // x 128 cell becomes 128 x 96.
    tw = static_cast<int64_t>(cellWidth) * w / 256;
    th = static_cast<int64_t>(cellHeight) * h / 256;
  } else if (w > cellWidth || h > cellHeight) {
    if (h < w) {
      tw = cellWidth;
      th = static_cast<int64_t>(static_cast<double>(h) / w * cellHeight);
    } else {
      th = cellHeight;
      tw = static_cast<int64_t>(static_cast<double>(w) / h * cellWidth);
    }
  }
  *targetWidth = static_cast<int32_t>(std::clamp<int64_t>(tw, 1, INT32_MAX));
  *targetHeight = static_cast<int32_t>(std::clamp<int64_t>(th, 1, INT32_MAX));
}

ThumbCellOrder::ThumbCellOrder(int32_t count) : taken_(static_cast<size_t>(std::max(count, 0)), 0) {
  left_ = static_cast<int32_t>(taken_.size());
}

int32_t ThumbCellOrder::Take(int32_t from) {
  if (left_ == 0) return -1;
  const int32_t n = static_cast<int32_t>(taken_.size());
  // A start equal to n is allowed: the first pass is then empty and the second searches from 0.
  from = std::clamp(from, 0, n);
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t k = pass == 0 ? from : 0; k < (pass == 0 ? n : from); ++k) {
      if (!taken_[static_cast<size_t>(k)]) {
        taken_[static_cast<size_t>(k)] = 1;
        --left_;
        return k;
      }
    }
  }
  return -1;
}

void RepaintThrottle::Written(int32_t top, int32_t bottom) {
  lowest_ = std::min(lowest_, top);
  highest_ = std::max(highest_, bottom);
}

bool RepaintThrottle::Due(uint64_t nowMs, int32_t visibleTop, int32_t visibleBottom) {
  // Exactly the interval is still too early. Rows written so far stay gathered for the next call;
  // nowMs must not run behind last_, as the difference is unsigned.
  if (nowMs - last_ <= interval_) return false;
  // The rows written overlap the visible ones (a cell taller than the
  // client that covers it entirely counts too).
  const bool visible = Pending() && lowest_ < visibleBottom && highest_ >= visibleTop;
  // The wait restarts and the rows are dropped even when none was visible, so writes out of sight
  // also lengthen the interval.
  last_ = nowMs;
  interval_ = std::min(interval_ + kStep, kLongestInterval);
  // The crossed extremes mean nothing written, which Pending reads as lowest_ above highest_.
  lowest_ = INT32_MAX;
  highest_ = INT32_MIN;
  return visible;
}

}  // namespace qx::picture
