// The thumbnail cache under the document's lock: a worker that makes
// thumbnails the way the view's render thread will, while the interface
// thread moves through the list, adds and removes items. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/picture_io/picture_io.h"
#include "picture/core/document.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

TEST(ThumbnailThread, MakingThumbnailsWhileTheListChanges) {
  qxtest::ScratchDir dir("thumb_thread");
  std::vector<uint32_t> px(40 * 30, 0xFF204060);
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(SavePng(dir.File("p" + std::to_string(i) + ".png"),
                      PixelsView{reinterpret_cast<const uint8_t*>(px.data()), 40, 30, false, 160}, PngColor::kRgb),
              1);
  TestEnvironment env(dir.path());
  env.config.thumbCacheMax = 3;  // the ring comes round often
  TestDocument doc(&env);
  for (int i = 0; i < 6; ++i) doc.List().AddFile(dir.File("p" + std::to_string(i) + ".png"), 0);
  ASSERT_EQ(doc.itemCount, 6);

  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread render([&] {
    for (int k = 0; !stop.load(); ++k) {
      qx::MutexLock lock(doc.DocumentMutex());
      const int32_t n = doc.itemCount;
      if (n > 0) made += doc.Thumbnails().MakeThumbnail(k % n);
    }
  });
  for (int round = 0; round < 40; ++round) {
    doc.GoToItem(round % doc.itemCount);
    doc.List().RemoveItem(0);
    doc.List().AddFile(dir.File("p" + std::to_string(round % 6) + ".png"), 0);
    doc.Thumbnails().MakeNextThumbnail();
  }
  // The worker may not have had a turn yet on a busy machine.
  EXPECT_TRUE(qxtest::WaitUntil([&] { return made.load() > 0; }));
  stop = true;
  render.join();
  EXPECT_GT(made.load(), 0);
  // Every thumbnail an item points at is one of the first thumbCacheMax slots.
  qx::MutexLock lock(doc.DocumentMutex());
  for (int32_t i = 0; i < doc.itemCount; ++i) {
    const ThumbSlot* t = doc.items[i].thumbnail;
    if (t) {
      EXPECT_GE(t, &doc.Thumbnails().thumbCache[0]);
      EXPECT_LT(t, &doc.Thumbnails().thumbCache[3]);
    }
  }
}

}  // namespace
}  // namespace qx::picture
