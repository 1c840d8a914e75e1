/*
 * Turns a display scale and a client size into a grid of thumbnail cells, and maps between
 * entries, scroll offset and points. SetScale fills the metrics and the scaled pictures and then
 * lays out; Layout derives columns, rows and left edge, clamps the scroll and stores the bar flag
 * and knob. Drawing positions, scrolling and hit tests read those fields, so a change in the
 * entries needs a new layout before they agree with the model.
 */
#include "player/core/rules/list_grid.h"

#include <algorithm>

#include "player/core/rules/library_list.h"

namespace qx::player {

ListMetrics ComputeListMetrics(double s) {
  ListMetrics m;
  m.margin = int32_t(8 * s);
  m.headerHeight = int32_t(25 * s);
  m.scrollBarWidth = int32_t(16 * s);
  m.buttonHeight = int32_t(20 * s);
  m.bottomOffset = int32_t(30 * s);
  m.fontHeight = int32_t(12 * s);
  m.bigFontHeight = int32_t(20 * s);
  m.boxWidth = int32_t(128 * s);
  m.boxHeight = int32_t(128 * s);
  // The parts are truncated one by one: at s = 1.5 the box is 192, the cell 192 + 30 = 222 wide,
  // and the blank int(153.6) = 153.
  m.cellWidth = m.boxWidth + int32_t(20 * s);
  m.cellHeight = m.boxHeight + int32_t(30 * s);
  m.blankWidth = int32_t(0.8 * m.boxWidth);
  m.blankHeight = int32_t(0.6 * m.boxHeight);
  m.edgeScroll = int32_t(32 * s);
  return m;
}

void FitListPicture(int32_t pw, int32_t ph, int32_t bw, int32_t bh, int32_t* fw, int32_t* fh) {
  if (pw <= 0 || ph <= 0) {
    *fw = *fh = 0;
    return;
  }
  // A 1920 x 1080 picture in a 128 x 128 box has ratios 0.067 and 0.119, so the width fills the
  // box and the height becomes 1080 * 128 / 1920 = 72. A very flat or narrow picture can truncate
  // to a zero side.
  if (double(bw) / pw >= double(bh) / ph) {
    *fw = int32_t(double(pw) * bh / ph);
    *fh = bh;
  } else {
    *fw = bw;
    *fh = int32_t(double(ph) * bw / pw);
  }
}

void ListGrid::SetScale(double s) {
  qx::MutexLock lock(list_.listMutex);
  CLibFolder& model = *list_.model;
  metrics_ = ComputeListMetrics(s);
  defaultThumbnail = std::make_unique<CThumbImage>();
  defaultThumbnail->CreateBlank(metrics_.blankWidth, metrics_.blankHeight);
  model.thumbBoxWidth = metrics_.boxWidth;
  model.thumbBoxHeight = metrics_.boxHeight;
  // The folder and peer pictures take the largest size of their aspect in the box.
  CThumbImage* const sources[3] = {model.folderPicture.get(), model.onlinePeerPicture.get(),
                                   model.offlinePeerPicture.get()};
  std::unique_ptr<CThumbImage>* const work[3] = {&model.folderPictureWork, &model.onlinePeerPictureWork,
                                                 &model.offlinePeerPictureWork};
  for (int i = 0; i < 3; ++i) {
    if (!sources[i]) continue;
    int32_t w = 0, h = 0;
    FitListPicture(sources[i]->width, sources[i]->height, metrics_.boxWidth, metrics_.boxHeight, &w, &h);
    // A side truncated to zero can't be resized to; the previous work picture stays.
    if (w <= 0 || h <= 0) continue;
    auto copy = std::make_unique<CThumbImage>();
    // Each scale starts from the full-size source, so repeated changes don't add up resampling
    // loss.
    copy->CopyFrom(*sources[i]);
    copy->Resize(w, h);
    *work[i] = std::move(copy);
  }
  LayoutNow();
}

void ListGrid::Layout(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  qx::MutexLock lock(list_.listMutex);
  clientWidth = width;
  clientHeight = height;
  const ListMetrics& m = metrics_;
  // At scale 1 a width of 800 gives (800 - 16) / 148 = 5 columns; a window narrower than a cell
  // still gets one, which keeps the divisions by columns valid.
  columns = std::max(1, (width - 2 * m.margin) / m.cellWidth);
  const int32_t count = list_.model->Count();
  // Rounds up, so 12 entries in 5 columns take 3 rows.
  rows = (count + columns - 1) / columns;
  const bool needBar = rows > 0 && double(height - m.headerHeight) / (double(rows) * m.cellHeight) < 1;
  // With a height of 400 the three rows need the bar, and the left edge is (800 - 16 - 740 - 16) /
  // 2 = 14.
  gridLeft = (width - 2 * m.margin - columns * m.cellWidth - (needBar ? m.scrollBarWidth : 0)) / 2;
  const int32_t maximum = m.headerHeight + rows * m.cellHeight - height;
  int32_t s = std::max(0, scroll.load(std::memory_order_relaxed));
  // Pulls the offset back when the list got shorter or the window taller; a grid that fits goes to
  // 0.
  s = maximum <= 0 ? 0 : std::min(s, maximum);
  scroll.store(s, std::memory_order_relaxed);
  scrollBarShown.store(needBar ? 1 : 0, std::memory_order_relaxed);
  // Reads the scroll stored just above. When the grid fits, the old knob values stay, so
  // scrollBarShown decides whether they count.
  Knob(&knobTop, &knobHeight);
}

int32_t ListGrid::BoxLeft(int32_t column) const {
  return gridLeft + metrics_.margin + column * metrics_.cellWidth + (metrics_.cellWidth - metrics_.boxWidth) / 2;
}

int32_t ListGrid::BoxTop(int32_t row) const {
  return metrics_.headerHeight + row * metrics_.cellHeight - scroll.load(std::memory_order_relaxed);
}

bool ListGrid::Knob(int32_t* top, int32_t* height) const {
  const int32_t h = clientHeight - metrics_.headerHeight;
  if (rows <= 0) return false;
  // Visible share of the rows: 375 / 474 = 0.79 in the example of Layout. At the largest scroll,
  // 99, the knob starts at 103 and is 296 high, ending just above the client's bottom.
  const double ratio = double(h) / (double(metrics_.cellHeight) * rows);
  if (!(ratio < 1)) return false;
  *top = int32_t(scroll.load(std::memory_order_relaxed) * ratio + metrics_.headerHeight);
  *height = int32_t(h * ratio);
  return true;
}

int32_t ListGrid::MaxScroll() const {
  return std::max(0, metrics_.headerHeight + rows * metrics_.cellHeight - clientHeight);
}

bool ListGrid::ScrollBy(int32_t delta) {
  qx::MutexLock lock(list_.listMutex);
  if (!scrollBarShown.load(std::memory_order_relaxed)) return false;
  const int32_t before = scroll.load(std::memory_order_relaxed);
  const int32_t after = std::clamp(before + delta, 0, MaxScroll());
  scroll.store(after, std::memory_order_relaxed);
  return after != before;
}

bool ListGrid::Wheel(int32_t delta) {
  if (delta == 0) return false;
  // Only the sign of delta counts, not its size.
  return ScrollBy(delta < 0 ? 32 : -32);
}

int32_t ListGrid::HitTest(int32_t x, int32_t y) {
  if (list_.Overlay().busy.load(std::memory_order_relaxed)) return kListHitNothing;
  const ListMetrics& m = metrics_;
  if (y < m.headerHeight) return kListHitHeader;
  qx::MutexLock lock(list_.listMutex);
  // Tested before the cells, since the bar takes precedence over whatever lies under it.
  if (scrollBarShown.load(std::memory_order_relaxed) && x > clientWidth - m.scrollBarWidth) {
    int32_t top = 0, height = 0;
    Knob(&top, &height);
    if (y < top) return kListHitTrackUp;
    if (y <= top + height) return kListHitKnob;
    return kListHitTrackDown;
  }
  // Division truncates toward zero, so a point slightly left of the first box also gives column 0;
  // the picture test at the end rejects it.
  const int32_t column = (x - gridLeft - m.margin - (m.cellWidth - m.boxWidth) / 2) / m.cellWidth;
  const int32_t row = (y + scroll.load(std::memory_order_relaxed) - m.headerHeight) / m.cellHeight;
  if (column < 0 || column >= columns || row < 0) return kListHitNothing;
  const int32_t index = row * columns + column;
  // The last row may be only partly filled.
  if (index >= list_.model->Count()) return kListHitNothing;
  const CThumbImage* picture = list_.model->GetEntryThumbnail(index);
  if (!picture) picture = defaultThumbnail.get();
  int32_t fw = 0, fh = 0;
  FitListPicture(picture->width, picture->height, m.boxWidth, m.boxHeight, &fw, &fh);
  // The picture is centred in its box, and the free space around it counts as no hit.
  const int32_t left = BoxLeft(column) + (m.boxWidth - fw) / 2;
  const int32_t top = BoxTop(row) + (m.boxHeight - fh) / 2;
  if (x >= left && x < left + fw && y >= top && y < top + fh) return index;
  return kListHitNothing;
}

}  // namespace qx::player
