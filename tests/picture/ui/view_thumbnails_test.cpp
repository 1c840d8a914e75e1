// The view's thumbnail render thread on a list of small pictures: every
// cell of the page gets its item's thumbnail, centred across the cell and
// standing on its bottom row, the cells from the visible top first; a
// translucent thumbnail switches the blend on; stopping waits for the
// thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "picture/ui/document.h"
#include "picture/ui/view.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

constexpr int kItems = 20;

// Item k: 40 x 30 of one colour (B, G, R, A); item 7 half transparent.
uint32_t ItemColour(int k) {
  const uint32_t a = k == 7 ? 0x80u : 0xffu;
  return (a << 24) | (static_cast<uint32_t>(k * 12) << 16) | (static_cast<uint32_t>(200 - k * 9) << 8) | 0x40u;
}

class ThumbnailRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < kItems; ++k) {
      std::vector<uint32_t> px(40 * 30, ItemColour(k));
      char name[16];
      std::snprintf(name, sizeof name, "p%02d.png", k);
      ASSERT_EQ(SavePng(dir_.File(name), PixelsView{reinterpret_cast<const uint8_t*>(px.data()), 40, 30, false, 160},
                        k == 7 ? PngColor::kRgba : PngColor::kRgb),
                1);
    }
    ConfigBlock& c = env_.config;
    c.viewMode = 1;
    c.thumbWidth = c.thumbHeight = 32;
    c.thumbSpaceX = c.thumbSpaceXActive = c.thumbSpaceYActive = 8;
    c.thumbSpaceY = 16;
    c.thumbPerPage = 100;
    c.thumbAllowEnlarge = 0;
    c.thumbNoSmoothing = 1;
    c.thumbNoBackground = 1;
  }
  // Opens the folder in a 200 x 120 view and waits for the first pass.
  void Open() {
    ASSERT_TRUE(view_.CreateTopLevel("thumbnails", qxui::Rect{0, 0, 200, 120}));
    view_.Register(&doc_);
    view_.AsViewFrame().View().SetPathToOpen(dir_.path());
    view_.Show(qxui::kSwShow);
    view_.OnInitialUpdate();
    ASSERT_EQ(doc_.Core().itemCount, kItems);
    WaitForPass();
  }
  void WaitForPass() {
    ASSERT_TRUE(qxui::WaitWhileProcessing([this] { return !view_.Thumbnails().Running(); }, qxtest::kHangMs));
    qxui::PumpEvents();
  }
  // The page picture's pixel in the middle of cell k's thumbnail (40 x 30
  // drawn at 32 x 24 on the bottom of the 32 x 32 cell).
  uint32_t CellPixel(int k) {
    const int columns = doc_.Core().Thumbnails().thumbColumns;
    const int x = 8 + (k % columns) * 40 + 16;
    const int y = 8 + (k / columns) * 48 + 32 - 12;
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    return doc_.Core().edit.pixels()[static_cast<size_t>(y) * doc_.Core().edit.width + x];
  }
  // The number in item k's file name (the folder's order is the scan's).
  int FileNumber(int k) {
    const std::string& path = doc_.Core().items[k].path;
    return std::atoi(path.substr(path.size() - 6, 2).c_str());
  }
  qxtest::ScratchDir dir_{"picture_thumb_render"};
  TestEnvironment env_{dir_.path()};
  CDreampaintboxDoc doc_{&env_};
  CDreampaintboxView view_;
};

TEST_F(ThumbnailRenderTest, EveryCellGetsItsThumbnailVisibleTopFirst) {
  Open();
  ASSERT_EQ(doc_.Core().Thumbnails().thumbColumns, 4);  // (200 - 8) / 40
  std::vector<int32_t> cells = view_.Thumbnails().RenderedCells();
  ASSERT_EQ(cells.size(), static_cast<size_t>(kItems));
  for (int k = 0; k < kItems; ++k) {
    EXPECT_EQ(cells[static_cast<size_t>(k)], k);  // from the top, in order
    EXPECT_EQ(CellPixel(k), ItemColour(FileNumber(k))) << "cell " << k;
  }
  // Only the thumbnail's own rows: the cell's top eight rows stay background.
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    EXPECT_EQ(doc_.Core().edit.pixels()[static_cast<size_t>(8 + 2) * doc_.Core().edit.width + 8 + 16],
              doc_.Core().edit.pixels()[static_cast<size_t>(2) * doc_.Core().edit.width + 2]);
  }
  EXPECT_TRUE(view_.HasTransparencyFlag());  // item 7's alpha 0x80
  // The status text: the hovered item's path, else nothing selected.
  view_.input.hoverCell = 3;
  view_.UpdateStatusText();
  EXPECT_EQ(view_.StatusText(), doc_.Core().items[3].path);
  view_.input.hoverCell = -1;
  view_.UpdateStatusText();
  EXPECT_EQ(view_.StatusText(), "");
  qxui::Canvas shot;
  ASSERT_TRUE(view_.Grab(&shot));
  shot.SavePng(qxuitest::ArtifactPath("picture", "thumbnails.png"));

  // Scrolled down to the third row: the next pass starts at cell 8 (the
  // cell under the visible top), goes on to the end, then fills the rest.
  view_.ScrollToPosition(qxui::Point{0, 104});
  view_.AsViewFrame().View().StartThumbnailThread(0, kItems);
  WaitForPass();
  cells = view_.Thumbnails().RenderedCells();
  ASSERT_EQ(cells.size(), static_cast<size_t>(kItems));
  const int32_t top = 8;  // row (104 - 8) / 48 = 2, four columns
  EXPECT_EQ(cells[0], top);
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i], static_cast<int32_t>((top + i) % kItems)) << i;
}

TEST_F(ThumbnailRenderTest, StoppingWaitsForTheThread) {
  Open();
  for (int round = 0; round < 5; ++round) {
    view_.AsViewFrame().View().StartThumbnailThread(0, kItems);
    view_.AsViewFrame().View().StopThumbnailThread();
    EXPECT_FALSE(view_.Thumbnails().Running());
    EXPECT_LE(view_.Thumbnails().RenderedCells().size(), static_cast<size_t>(kItems));
  }
  // The list changes under a running pass: the document stops it first.
  view_.AsViewFrame().View().StartThumbnailThread(0, kItems);
  doc_.Core().ShowCurrentItem(0);
  WaitForPass();
  EXPECT_EQ(view_.Thumbnails().RenderedCells().size(), static_cast<size_t>(kItems));
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// A wider view lays the page out again with more columns and renders it
// again; a normal view with the automatic fit makes its frame as large as
// the picture needs.
TEST_F(ThumbnailRenderTest, AWiderViewLaysThePageOutAgain) {
  Open();
  ASSERT_EQ(doc_.Core().Thumbnails().thumbColumns, 4);
  view_.Move(qxui::Rect{0, 0, 330, 120});
  qxui::PumpEvents();
  WaitForPass();
  EXPECT_EQ(doc_.Core().Thumbnails().thumbColumns, (view_.ClientSize().cx - 8) / 40);
  EXPECT_GT(doc_.Core().Thumbnails().thumbColumns, 4);
  EXPECT_EQ(view_.Thumbnails().RenderedCells().size(), static_cast<size_t>(kItems));
  for (int k = 0; k < kItems; ++k) EXPECT_EQ(CellPixel(k), ItemColour(FileNumber(k))) << "cell " << k;
}

}  // namespace
}  // namespace qx::picture
