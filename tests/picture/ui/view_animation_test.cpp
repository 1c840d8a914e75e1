// Animation playback in the picture view, offscreen: a 3-frame GIF made by
// ImageMagick with -delay 0 and -loop 2 plays twice and ends on its last
// frame; the play button again stops an endless one. The frames are paced
// by the view's 1 ms timer thread and composed on the interface thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/ui/document.h"
#include "picture/ui/view.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"

namespace qx::picture {
namespace {

uint32_t GrabbedPixel(const CDreampaintboxView& view, int x, int y) {
  qxui::Canvas canvas;
  EXPECT_TRUE(view.Grab(&canvas));
  uint32_t px = 0;
  canvas.ReadPixels(x, y, 1, 1, reinterpret_cast<uint8_t*>(&px), false);
  return px | 0xff000000u;
}

class PictureViewAnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  }
  void Open(const std::string& path) {
    env_.config.zoomMode = 3;
    ASSERT_TRUE(view_.CreateTopLevel("view", qxui::Rect{0, 0, 120, 90}));
    view_.Register(&doc_);
    view_.AsViewFrame().View().SetPathToOpen(path);
    view_.OnInitialUpdate();
    view_.Show(qxui::kSwShow);
    view_.UpdateWindow();
  }
  qxtest::ScratchDir dir_{"picture_view_animation"};
  TestEnvironment env_{dir_.path()};
  CDreampaintboxDoc doc_{&env_};
  CDreampaintboxView view_;
};

TEST_F(PictureViewAnimationTest, GifPlaysTwiceAndStopsOnItsLastFrame) {
  const std::string gif = dir_.File("three.gif");
  ASSERT_TRUE(
      Shell(std::string(kConvert) + " -size 16x12 -delay 0 -loop 2 xc:'#ff0000' xc:'#00ff00' xc:'#0000ff' " + Q(gif)));
  env_.config.animMinFrameMs = 20;  // delay 0 is raised to it
  Open(gif);
  ASSERT_EQ(doc_.Core().itemCount, 1);
  ASSERT_EQ(doc_.Core().items[0].pageCount, 3);
  ASSERT_TRUE(view_.Animation().Start());
  EXPECT_TRUE(view_.Animation().Playing());
  ASSERT_TRUE(qxuitest::RunUntil([&] { return !view_.Animation().Playing(); }));
  // Six frames came due (two plays); at most one paint request was
  // outstanding, so some may have been composed together.
  EXPECT_GE(view_.Animation().FramesComposed(), 1);
  EXPECT_LE(view_.Animation().FramesComposed(), 6);
  EXPECT_EQ(doc_.Core().items[0].currentPage, 2);
  view_.UpdateWindow();
  const ViewGeometry& g = view_.Geometry();
  EXPECT_EQ(GrabbedPixel(view_, g.clientWidth / 2, g.clientHeight / 2), 0xff0000ffu);
}

TEST_F(PictureViewAnimationTest, PlayButtonAgainStopsAnEndlessGif) {
  const std::string gif = dir_.File("endless.gif");
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 16x12 -delay 2 -loop 0 xc:'#ff0000' xc:'#00ff00' " + Q(gif)));
  Open(gif);
  ASSERT_TRUE(view_.Animation().Start());
  ASSERT_TRUE(qxuitest::RunUntil([&] { return view_.Animation().FramesComposed() >= 3; }));
  EXPECT_TRUE(view_.Animation().Playing());
  ASSERT_TRUE(view_.Animation().Start());  // the play button again: stop
  ASSERT_TRUE(qxuitest::RunUntil([&] { return !view_.Animation().Playing(); }));
  const int32_t page = doc_.Core().items[0].currentPage;
  EXPECT_TRUE(page == 0 || page == 1);
}

}  // namespace
}  // namespace qx::picture
