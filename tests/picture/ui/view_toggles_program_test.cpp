// The thumbnail toggle on a long list in a small window, and the draw
// palette's cursors and hiding, in the running program.
#include <gtest/gtest.h>

#include <QCursor>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <string>

#include "picture/core/view/command_states.h"
#include "picture/ui/draw_cursors.h"
#include "picture/ui/frame_bars.h"
#include "tests/picture/ui/view_input_program.h"
#include "tests/ui/support/inject.h"
#include "ui/canvas.h"
#include "ui/qt_bridge.h"

namespace qx::picture {
namespace {

using input_test::InputProgram;
using input_test::Q;
using input_test::Shell;

// Thirty 64 x 48 pictures (a00 .. a29) in a frame too small for their grid.
bool StartLongList(InputProgram& p) {
  const std::string folder = p.h.HomeFile("pictures");
  std::filesystem::create_directories(folder);
  if (!Shell("convert-im6.q16 -size 64x48 gradient:red-blue " + Q(folder + "/a00.png"))) return false;
  for (int i = 1; i < 30; ++i) {
    const std::string name = (i < 10 ? "/a0" : "/a") + std::to_string(i) + ".png";
    std::filesystem::copy_file(folder + "/a00.png", folder + name);
  }
  if (!p.h.Start(std::make_unique<CDreampaintboxApp>(), {folder})) return false;
  p.frame = dynamic_cast<CMainFrame*>(p.h.App().MainFrame());
  p.view = p.frame ? dynamic_cast<CDreampaintboxView*>(p.frame->ActiveView()) : nullptr;
  p.doc = p.view ? p.view->Doc() : nullptr;
  return p.doc && p.doc->Core().itemCount == 30;
}

void MakeFrameSmall(InputProgram& p) {
  const qxui::Rect r = p.frame->WindowRect();
  p.frame->Move(qxui::Rect{r.left, r.top, r.left + 420, r.top + 300});
}

// The current item's cell lies wholly inside the view's client.
void ExpectCellVisible(InputProgram& p, int32_t index) {
  BandRect cell;
  ASSERT_TRUE(p.view->ThumbCellClientRect(index, &cell)) << index;
  const qxui::Size client = p.view->ClientSize();
  EXPECT_GE(cell.top, 0) << index;
  EXPECT_LE(cell.bottom, client.cy) << index;
  EXPECT_GE(cell.left, 0) << index;
  EXPECT_LE(cell.right, client.cx) << index;
}

TEST(PictureViewTogglesProgram, ThumbnailViewOpensOnTheCurrentItemsCell) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  InputProgram p;
  ASSERT_TRUE(StartLongList(p));
  CDreampaintboxDoc& doc = *p.doc;
  CDreampaintboxView& v = *p.view;
  p.Config().thumbPerPage = 100;
  doc.Core().GoToItem(27);
  MakeFrameSmall(p);

  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  ASSERT_EQ(p.Config().viewMode & 1, 1);
  EXPECT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 0);
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 0);
  EXPECT_EQ(v.input.hoverCell, 27);
  ASSERT_GT(v.Geometry().displayHeight, v.ClientSize().cy);  // the grid scrolls
  EXPECT_GT(p.Scroll().y, 0);
  ExpectCellVisible(p, 27);
  EXPECT_EQ(p.h.State(cmd::kThumbnailView).checked, 1);
  EXPECT_FALSE(p.h.Screenshot(*p.frame, "thumbnail-toggle-cursor").empty());

  // Back to the normal view: the item stays current.
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  EXPECT_EQ(p.Config().viewMode & 1, 0);
  EXPECT_EQ(doc.Core().currentItem, 27);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewTogglesProgram, EnteringAgainLeavesANestedLevel) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  InputProgram p;
  ASSERT_TRUE(StartLongList(p));
  CDreampaintboxDoc& doc = *p.doc;
  CDreampaintboxView& v = *p.view;
  p.Config().thumbPerPage = 4;  // 30 items: levels 0 .. 2
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  ASSERT_GE(p.frame->MaximumLevel(), 1);
  qxuitest::KeyClick(v, Qt::Key_Up, Qt::ShiftModifier);
  ASSERT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 1);
  qxuitest::MouseMove(v, {0, 0});                 // Shift let go
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));  // normal view, level 1 kept by the bar
  ASSERT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 1);
  doc.Core().GoToItem(13);
  MakeFrameSmall(p);

  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  EXPECT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 0);
  EXPECT_EQ(p.frame->Level(), 0);
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 13 / 4);
  EXPECT_EQ(v.input.hoverCell, 13);
  ExpectCellVisible(p, 13);
  // The page shown is the one of the current item: Ctrl+End goes on.
  EXPECT_TRUE(p.h.State(cmd::kNextFile).enabled);
  EXPECT_TRUE(p.h.State(cmd::kPreviousFile).enabled);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewTogglesProgram, BarTogglesShowAndHideTheBarsThemselves) {
  START_PROGRAM(p, 5, 64, 48);
  ConfigBlock& c = p.Config();
  qxui::ToolBar* ext = p.frame->GetToolBar(cmd::kExtToolBar);
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(p.frame->PageMoveBar(), nullptr);
  auto pageMoveShown = [&] { return p.frame->IsDialogBarShown(p.frame->PageMoveBar()); };
  // Five files: the page-move bar is shown; the extended tool bar may come
  // a little after the start.
  c.showPageBar = 1;
  p.doc->Core().GoToItem(1);
  ASSERT_TRUE(p.h.RunUntil(pageMoveShown));
  ASSERT_TRUE(p.h.RunUntil([&] { return c.showExtToolBar == 1 && ext->IsVisible(); }));
  EXPECT_TRUE(p.h.Command(cmd::kExtToolBar));
  EXPECT_EQ(c.showExtToolBar, 0);
  EXPECT_FALSE(ext->IsVisible());
  EXPECT_TRUE(p.h.Command(cmd::kPageBar));
  EXPECT_EQ(c.showPageBar, 0);
  EXPECT_EQ(p.h.State(cmd::kPageBar).checked, 0);
  EXPECT_FALSE(pageMoveShown());
  p.doc->Core().GoToItem(2);  // the list's next state leaves it hidden
  p.h.RunPosted();
  EXPECT_FALSE(pageMoveShown());
  EXPECT_TRUE(p.h.Command(cmd::kPageBar));
  EXPECT_TRUE(p.h.RunUntil(pageMoveShown));
  EXPECT_TRUE(p.h.Command(cmd::kExtToolBar));
  EXPECT_TRUE(ext->IsVisible());
  EXPECT_EQ(p.h.Close(), 0);
}

// The four cursors side by side on grey, to look at.
void SaveCursorSheet(InputProgram& p) {
  const int32_t ids[] = {252, 253, 254, 255};
  qxui::Canvas sheet;
  ASSERT_TRUE(sheet.Create(4 * 40, 40));
  sheet.FillRect(0, 0, sheet.Width(), sheet.Height(), qxui::Rgb(150, 150, 150));
  for (int k = 0; k < 4; ++k) {
    qxui::Canvas art;
    qxui::Point hot;
    ASSERT_TRUE(DrawCursorPicture(ids[k], &art, &hot));
    for (int y = 0; y < art.Height(); ++y) {
      for (int x = 0; x < art.Width(); ++x) {
        const uint8_t* src = art.Bits() + y * art.Stride() + x * 4;
        if (src[3] == 0) continue;
        std::copy(src, src + 4, sheet.Bits() + (y + 4) * sheet.Stride() + (k * 40 + 4 + x) * 4);
      }
    }
  }
  EXPECT_TRUE(sheet.SavePng(p.h.Artifact("draw_cursors.png")));
}

TEST(PictureViewTogglesProgram, DrawCursorFollowsThePaletteToolUntilItIsHidden) {
  START_PROGRAM(p, 2, 64, 48);
  CDreampaintboxDoc& doc = *p.doc;
  CDreampaintboxView& v = *p.view;
  // The palette's side as the drawing tools connect it: its tool and its
  // strokes (counted here).
  int32_t tool = 0, strokes = 0;
  doc.Core().tools.drawPaletteTool = [&] { return tool; };
  doc.Core().tools.canUseDrawPalette = [&] { return doc.Core().DrawPalette().CanUseDrawPalette() != 0; };
  doc.Core().tools.drawPaletteMouse = [&](int32_t, int32_t, int32_t, int32_t) { ++strokes; };
  QWidget* widget = qxui::WidgetOf(v);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(doc.Core().DrawPalette().CanUseDrawPalette(), 0);  // not open
  qxuitest::MouseMove(v, {10, 10});
  EXPECT_EQ(strokes, 0);
  EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);

  v.AsViewFrame().Input().SetDrawPaletteOpen(true);
  ASSERT_EQ(doc.Core().DrawPalette().CanUseDrawPalette(), 1);
  struct Case {
    int32_t tool, cursor;
    QPoint hotSpot;
  };
  const Case cases[] = {
      {0, 252, {0, 31}}, {5, 253, {27, 29}}, {6, 255, {0, 31}}, {3, 254, {15, 15}}, {1, 254, {15, 15}}};
  int x = 12;
  for (const Case& c : cases) {
    tool = c.tool;
    qxuitest::MouseMove(v, {x++, 12});
    EXPECT_EQ(v.DrawCursorShown(), c.cursor) << c.tool;
    const QCursor shown = widget->cursor();
    EXPECT_EQ(shown.shape(), Qt::BitmapCursor) << c.tool;
    EXPECT_EQ(shown.hotSpot(), c.hotSpot) << c.tool;
    EXPECT_EQ(shown.pixmap().size(), QSize(32, 32)) << c.tool;
  }
  EXPECT_EQ(strokes, 5);
  SaveCursorSheet(p);

  // The palette closes: it posts its message to the view, the document hides
  // it, input and cursor go back to the view.
  ASSERT_TRUE(v.PostMessage(kWmHideDrawPalette, 0, 0));
  ASSERT_TRUE(p.h.RunUntil([&] { return !v.AsViewFrame().Input().DrawPaletteOpen(); }));
  EXPECT_EQ(doc.Core().DrawPalette().CanUseDrawPalette(), 0);
  EXPECT_EQ(v.DrawCursorShown(), 0);
  EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
  qxuitest::MouseMove(v, {30, 20});
  EXPECT_EQ(strokes, 5);

  // Open again, then the thumbnail view takes the input: the arrow returns
  // at the next move; an armed region keeps its cross.
  v.AsViewFrame().Input().SetDrawPaletteOpen(true);
  tool = 0;
  qxuitest::MouseMove(v, {31, 20});
  ASSERT_EQ(v.DrawCursorShown(), 252);
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  qxuitest::MouseMove(v, {32, 20});
  qxuitest::MouseMove(v, {33, 20});
  EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  qxuitest::MouseMove(v, {34, 20});
  ASSERT_EQ(v.DrawCursorShown(), 252);
  v.ArmRegionDrag();
  qxuitest::MouseMove(v, {35, 20});
  EXPECT_EQ(v.DrawCursorShown(), 0);
  EXPECT_EQ(widget->cursor().shape(), Qt::CrossCursor);
  v.ClearRegion();
  doc.Core().tools = {};
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
