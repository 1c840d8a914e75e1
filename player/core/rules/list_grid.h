// ListGrid: the library list's grid. It holds the metrics for a display
// scale, the client size and the grid laid out in it (columns, rows, the
// grid's left edge), the scroll offset with its bar and knob, and the
// default thumbnail, and answers where an entry's box lies and what a point
// hits. The list (LibraryList) holds it as Grid().
//
// Threads: the layout fields are read and written under the list's mutex;
// scroll and scrollBarShown are relaxed atomics the list's threads share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "player/sources/library/thumb_image.h"

namespace qx::player {

class LibraryList;

// Results of ListGrid::HitTest besides an entry index.
inline constexpr int32_t kListHitHeader = -1;
inline constexpr int32_t kListHitTrackUp = -4;
inline constexpr int32_t kListHitKnob = -5;
inline constexpr int32_t kListHitTrackDown = -6;
inline constexpr int32_t kListHitNothing = -1000;

// The pixel sizes of the list for a display scale s, each int() of the product.
struct ListMetrics {
  int32_t margin = 8, headerHeight = 25, scrollBarWidth = 16;
  int32_t buttonHeight = 20, bottomOffset = 30;
  int32_t fontHeight = 12, bigFontHeight = 20;
  int32_t boxWidth = 128, boxHeight = 128;  // the scaled thumbnail box
  int32_t cellWidth = 148, cellHeight = 158;
  int32_t blankWidth = 102, blankHeight = 76;  // the default thumbnail
  int32_t edgeScroll = 32;                     // the drag's edge band and step
};
ListMetrics ComputeListMetrics(double s);

// A picture of pw x ph fitted into bw x bh with its aspect kept: the
// height fills the box when bw / pw >= bh / ph, else the width.
void FitListPicture(int32_t pw, int32_t ph, int32_t bw, int32_t bh, int32_t* fw, int32_t* fh);

class ListGrid {
 public:
  explicit ListGrid(LibraryList& list) : list_(list) {}
  ListGrid(const ListGrid&) = delete;
  ListGrid& operator=(const ListGrid&) = delete;

  // The metrics, the default thumbnail and the folder model's picture sizes
  // for a display scale; then a layout for the client size.
  void SetScale(double s);
  const ListMetrics& Metrics() const { return metrics_; }
  // A new client size; nothing for a zero side.
  void Layout(int32_t width, int32_t height);
  // A layout for the client size it has (after the entries changed).
  void LayoutNow() { Layout(clientWidth, clientHeight); }
  // The grid's place of an entry's thumbnail box.
  int32_t BoxLeft(int32_t column) const;
  int32_t BoxTop(int32_t row) const;
  // The knob from the last layout: top and height; false when the grid fits.
  bool Knob(int32_t* top, int32_t* height) const;
  int32_t MaxScroll() const;
  // Moves the scroll by delta, clamped, only with the scroll bar shown; true
  // when it moved.
  bool ScrollBy(int32_t delta);
  // The wheel: 32 pixels a notch, down for a negative delta.
  bool Wheel(int32_t delta);
  // An entry index when the point lies on its picture, else a kListHit code
  // (kListHitNothing for every point while busy).
  int32_t HitTest(int32_t x, int32_t y);

  std::unique_ptr<CThumbImage> defaultThumbnail;
  int32_t clientWidth = 1, clientHeight = 1;
  int32_t columns = 1, rows = 0, gridLeft = 0;
  int32_t knobTop = 0, knobHeight = 0;
  std::atomic<int32_t> scroll{0};
  std::atomic<int32_t> scrollBarShown{0};

 private:
  LibraryList& list_;
  ListMetrics metrics_;
};

}  // namespace qx::player
