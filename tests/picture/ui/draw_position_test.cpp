// The status text while the draw palette takes the view's input: the
// picture point the palette was last given; once the palette lets go, the
// zoom text again. (The palette itself comes with the editing tools: the
// test connects its two hooks.)
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/picture/ui/view_input_program.h"
#include "tests/ui/support/inject.h"

namespace qx::picture {
namespace {

using input_test::InputProgram;

TEST(PictureDrawPosition, StatusTextFollowsThePaletteStrokes) {
  START_PROGRAM(p, 1, 1600, 1200);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  p.Config().dragZoom = 0;
  bool paletteOn = true;
  std::vector<int32_t> last;
  doc.Core().tools.canUseDrawPalette = [&paletteOn] { return paletteOn; };
  doc.Core().tools.drawPaletteMouse = [&last](int32_t phase, int32_t button, int32_t x, int32_t y) {
    last = {phase, button, x, y};
  };
  qxuitest::MousePress(v, {10, 20});
  EXPECT_EQ(p.frame->PaneText(0), "[描画位置] .. (10,20)");
  qxuitest::MouseMove(v, {40, 33}, Qt::LeftButton);
  EXPECT_EQ(p.frame->PaneText(0), "[描画位置] .. (40,33)");
  qxuitest::MouseRelease(v, {40, 33});
  // At 200 %, scrolled: picture points.
  ASSERT_TRUE(p.h.Command(32802));
  v.ScrollToPosition({100, 60});
  qxuitest::MouseMove(v, {20, 40});
  EXPECT_EQ(last, (std::vector<int32_t>{1, 0, 60, 50}));
  EXPECT_EQ(p.frame->PaneText(0), "[描画位置] .. (60,50)");
  // The palette let go: the zoom text.
  paletteOn = false;
  qxuitest::MouseMove(v, {25, 45});
  EXPECT_EQ(p.frame->PaneText(0).rfind("倍率: 200.0%", 0), 0u) << p.frame->PaneText(0);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
