// The view's thumbnail render thread (thumbnail_render.h): the pass draws
// the visible top's cells first, with throttled repaint requests.
#include <algorithm>
#include <cstring>

#include "picture/core/util/resize.h"
#include "picture/core/view/thumbnail_pass.h"
#include "picture/ui/thumbnail_render.h"

#include "picture/ui/document.h"
#include "picture/ui/view.h"
#include "platform/time.h"
#include "ui/ui_thread.h"

namespace qx::picture {

namespace {

// A lock taken in waits of 100 ms, given up when the stop flag is set.
bool LockUnlessStopped(qx::Mutex& m, const std::atomic<bool>& stop) {
  // The flag is tested before each wait, so a stop is noticed within about 100 ms even while
  // another thread holds the lock. On true the caller owns the lock and must unlock it.
  while (!stop.load()) {
    if (m.Lock(100)) return true;
  }
  return false;
}

}  // namespace

void ThumbnailRenderer::Start(int32_t first, int32_t count) {
  // The old pass must have ended first, because the render thread reads layout_ without a lock.
  Stop();
  CDreampaintboxDoc* doc = view_.Doc();
  if (!doc) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  const ThumbPageSettings st = ThumbPageSettingsOf(c);
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    layout_ = LayoutThumbPage(st, qxui::DisplayScale(), view_.ClientWidth(), doc->Core().itemCount,
                              doc->Core().Thumbnails().thumbPage, std::max(0, view_.ThumbnailLevel()));
    // The page as the document laid it out.
    layout_.first = first;
    layout_.cells = std::max(0, count);
    layout_.columns = std::max(1, doc->Core().Thumbnails().thumbColumns);
    layout_.rows = std::max(1, doc->Core().Thumbnails().thumbRows);
  }
  // Records the scroll position before the thread starts, so that its first cell is chosen from
  // where the view stands now.
  if (qxui::IsUiThread()) OnRecordScroll(0);
  {
    qx::MutexLock lock(renderedMutex_);
    renderedCells_.clear();
  }
  stop_ = false;
  // Set before the thread starts: set afterwards, it could overwrite the false of a pass that had
  // already ended, and Stop would wait forever.
  running_ = true;
  if (!thread_.Start(&ThumbnailRenderer::ThreadMain, this)) {
    running_ = false;
    view_.Invalidate();
  }
}

void ThumbnailRenderer::Stop() {
  if (!thread_.Started()) return;
  // Events handled during the wait may start a new pass (a relayout): it is
  // stopped too, so no pass runs once this returns.
  while (running_.load()) {
    // Set again on each round, because a Start handled during the wait clears it.
    stop_ = true;
    qxui::WaitWhileProcessing([this] { return !running_.load(); }, qx::kInfinite);
  }
  // running_ turns false shortly before ThreadMain returns, so the thread itself still has to be
  // waited for.
  thread_.Wait(qx::kInfinite);
}

std::vector<int32_t> ThumbnailRenderer::RenderedCells() const {
  qx::MutexLock lock(renderedMutex_);
  return renderedCells_;
}

// Zero records the scroll position and client height for the render thread, which reads these
// copies instead of asking the view. Any other value repaints and scrolls back to the recorded
// position.
void ThumbnailRenderer::OnRecordScroll(intptr_t wParam) {
  if (wParam == 0) {
    const qxui::Point p = view_.ScrollPosition();
    recordedScrollX_ = p.x;
    recordedScrollY_ = p.y;
    recordedClientHeight_ = view_.ClientSize().cy;
    return;
  }
  view_.Invalidate();
  view_.ScrollToPosition(qxui::Point{recordedScrollX_.load(), recordedScrollY_.load()});
}

uint32_t ThumbnailRenderer::ThreadMain(void* renderer) {
  auto* self = static_cast<ThumbnailRenderer*>(renderer);
  self->RenderPass();
  self->running_ = false;
  return 0;
}

void ThumbnailRenderer::RenderPass() {
  CDreampaintboxDoc* doc = view_.Doc();
  const ThumbPageLayout& L = layout_;
  if (!doc || L.cells <= 0) {
    view_.Invalidate();
    return;
  }
  const ConfigBlock& c = doc->Core().Environment().Config();
  const int32_t allowEnlarge = c.thumbAllowEnlarge;
  const int32_t nearest = c.thumbNoSmoothing;
  const int32_t columns = std::max(1, L.columns);
  ThumbCellOrder order(L.cells);
  RepaintThrottle throttle(qx::ClockMs());
  std::vector<uint32_t> work;
  while (!stop_.load() && !order.AllTaken()) {
    // The view mutex is taken before the document mutex and released after it. Code that takes
    // both in the opposite order can deadlock with this loop. If the second wait is given up, the
    // first lock has to be released here.
    if (!LockUnlessStopped(view_.viewMutex_, stop_)) break;
    if (!LockUnlessStopped(doc->Core().DocumentMutex(), stop_)) {
      view_.viewMutex_.Unlock();
      break;
    }
    // The message is handled later on the interface thread, so the values read below may come from
    // an earlier round.
    view_.PostMessage(kWmRecordScroll, 0);
    // The cell at the visible top-left.
    const int32_t scrollY = recordedScrollY_.load();
    const int32_t hit =
        ThumbHitTest(L, columns, L.rows, doc->Core().itemCount, recordedScrollX_.load() + L.marginX + 1, scrollY);
    // Turns an item index into a cell number: with first 100 and group 4, item 109 gives 9 / 4 =
    // cell 2. A hit before the page's first item starts at cell 0.
    const int32_t from = hit >= L.first ? (hit - L.first) / std::max(1, L.group) : 0;
    const int32_t cell = order.Take(from);
    if (cell == from) throttle.ResetInterval();
    // The reverse step, giving the first item of the cell's group: cell 2 gives 2 * 4 + 100 = 108.
    // It is computed in 64 bits so that a large product cannot wrap before the range test.
    const int64_t index64 = static_cast<int64_t>(cell) * L.group + L.first;
    if (cell >= 0 && index64 < doc->Core().itemCount) {
      const auto index = static_cast<int32_t>(index64);
      doc->Core().Thumbnails().RequestThumbnail(index);
      const ThumbSlot* slot = doc->Core().items[index].thumbnail;
      int32_t tw = 0, th = 0;
      if (slot && slot->pixels && slot->width > 0 && slot->height > 0) {
        ThumbnailTargetSize(slot->width, slot->height, L.thumbWidth, L.thumbHeight, allowEnlarge, &tw, &th);
        work.resize(static_cast<size_t>(tw) * th);
        // A failed resize zeroes the size, which skips the copy below.
        if (!ResizePixels(slot->pixels.get(), slot->width, slot->height, work.data(), tw, th, nearest)) tw = th = 0;
      }
      PictureRecord& page = doc->Core().edit;
      const CellRect r = ThumbCellRect(L, cell);
      if (tw > 0 && page.bytes && page.width > 0 && page.height > 0) {
        // Centred across the cell, standing on its bottom row; clipped to
        // the page picture.
        const int32_t x = r.left + (L.thumbWidth - tw) / 2;
        // With left 10, a cell 120 wide and a thumbnail of 80 by 60, x is 10 + 20 = 30. A bottom
        // of 150 gives y 90, so the rows fill 90 to 149.
        const int32_t y = r.bottom - th;
        bool alpha = false;
        // With y at -5 the copy starts at row 5, which lands on page row 0. With x at -3, x0 is 0
        // and the source skips 3 pixels.
        for (int32_t row = std::max(0, -y); row < th && y + row < page.height; ++row) {
          const int32_t x0 = std::max(0, x), x1 = std::min(page.width, x + tw);
          if (x0 >= x1) break;
          const uint32_t* src = work.data() + static_cast<size_t>(row) * tw + (x0 - x);
          uint32_t* dst = page.pixels() + static_cast<size_t>(y + row) * page.width + x0;
          std::memcpy(dst, src, static_cast<size_t>(x1 - x0) * 4);
          alpha = alpha || HasTransparency(src, x1 - x0);
        }
        // Only raised here, never cleared, and judged from the pixels that were copied.
        if (alpha) view_.hasTransparency_ = true;
        throttle.Written(y, y + th - 1);
      }
      qx::MutexLock lock(renderedMutex_);
      // The cell is listed even when it had no thumbnail to draw, so an entry means handled rather
      // than painted.
      renderedCells_.push_back(cell);
    }
    doc->Core().DocumentMutex().Unlock();
    view_.viewMutex_.Unlock();
    const int32_t clientHeight = recordedClientHeight_.load();
    // Both locks are free by now, so the repaint request does not hold up other users of the view
    // or document.
    if (throttle.Due(qx::ClockMs(), scrollY, scrollY + clientHeight)) view_.Invalidate();
  }
  // Requests the repaint for rows the throttle was still holding back when the loop ended, also
  // after a stop.
  if (throttle.Pending()) view_.Invalidate();
}

}  // namespace qx::picture
