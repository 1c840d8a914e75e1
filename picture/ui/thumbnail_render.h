// The view's thumbnail render thread: one pass over the cells of the
// current thumbnail page, drawing each item's stored thumbnail into the
// document's page picture. A part the view holds (Thumbnails()): the page's
// layout and first item are taken at the pass's start; the scroll position
// reaches the thread through kWmRecordScroll; the page picture and the
// view's transparency flag are written under the view mutex (and the
// document's).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "picture/core/list/page_layout.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::picture {

class CDreampaintboxView;

class ThumbnailRenderer {
 public:
  explicit ThumbnailRenderer(CDreampaintboxView& view) : view_(view) {}
  ThumbnailRenderer(const ThumbnailRenderer&) = delete;
  ThumbnailRenderer& operator=(const ThumbnailRenderer&) = delete;

  // Fills the cells first .. first + count - 1 of the thumbnail page from
  // the items' stored thumbnails, the cells at the visible top first (a
  // pass that runs is stopped first).
  void Start(int32_t first, int32_t count);
  // Asks the thread to stop and waits for it (the interface thread keeps
  // handling events meanwhile).
  void Stop();
  bool Running() const { return running_.load(); }
  // The cells of the last pass in the order they were written (tests).
  std::vector<int32_t> RenderedCells() const;
  // kWmRecordScroll: wParam 0 records the scroll position for the thread;
  // non-zero repaints and scrolls back to the recorded position.
  void OnRecordScroll(intptr_t wParam);

 private:
  static uint32_t ThreadMain(void* renderer);
  void RenderPass();

  CDreampaintboxView& view_;
  qx::Thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  ThumbPageLayout layout_;
  std::atomic<int32_t> recordedScrollX_{0};
  std::atomic<int32_t> recordedScrollY_{0};
  std::atomic<int32_t> recordedClientHeight_{0};
  mutable qx::Mutex renderedMutex_;
  std::vector<int32_t> renderedCells_;
};

}  // namespace qx::picture
