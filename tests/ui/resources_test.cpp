// Resource pictures (tests/ui/res, made by its make_art.py) and cursors.
#include "ui/resources.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QWidget>

#include "ui/canvas.h"
#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace {

TEST(Resources, PicturesLoadWithTheirAlphaAndUnknownOnesFail) {
  qxui::Canvas c;
  ASSERT_TRUE(qxui::LoadResourcePicture("PNG", 1, &c));
  ASSERT_EQ(c.Width(), 16);
  ASSERT_EQ(c.Height(), 16);
  const uint8_t* p = c.Bits();
  EXPECT_EQ(p[0], 20);  // B, G, R, A of the top-left pixel
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 220);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(c.Bits()[15 * c.Stride() + 15 * 4 + 3], 0);   // transparent corner
  EXPECT_EQ(c.Bits()[0 * c.Stride() + 12 * 4 + 3], 128);  // the half-transparent edge

  qxui::Canvas untouched(2, 2);
  for (const auto& [type, id] :
       {std::pair<const char*, int>{"PNG", 2}, {"BITMAP", 1}, {"../PNG", 1}, {"", 1}, {"PNG", -1}}) {
    SCOPED_TRACE(testing::Message() << type << "/" << id);
    EXPECT_FALSE(qxui::LoadResourcePicture(type, id, &untouched));
    EXPECT_EQ(untouched.Width(), 2);
  }
  EXPECT_FALSE(qxui::LoadResourcePicture("PNG", 1, nullptr));
}

TEST(Resources, CursorsComeFromShapesOrPicturesWithAHotSpot) {
  qxui::Window w;
  ASSERT_TRUE(w.CreateTopLevel("cursor", qxui::Rect{0, 0, 100, 100}));
  w.SetCursor(qxui::CursorShape::None);
  EXPECT_EQ(qxui::WidgetOf(w)->cursor().shape(), Qt::BlankCursor);
  w.SetCursor(qxui::CursorShape::Hand);
  EXPECT_EQ(qxui::WidgetOf(w)->cursor().shape(), Qt::PointingHandCursor);

  qxui::Canvas pic;
  ASSERT_TRUE(qxui::LoadResourcePicture("PNG", 1, &pic));
  const qxui::Cursor pointer(pic, qxui::Point{3, 4});
  EXPECT_TRUE(pointer.IsPicture());
  EXPECT_EQ(pointer.HotSpot(), (qxui::Point{3, 4}));
  w.SetCursor(pointer);
  const QCursor shown = qxui::WidgetOf(w)->cursor();
  EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
  EXPECT_EQ(shown.hotSpot(), QPoint(3, 4));
  EXPECT_EQ(shown.pixmap().size(), QSize(16, 16));

  const qxui::Cursor empty(qxui::Canvas(), qxui::Point{1, 1});
  EXPECT_FALSE(empty.IsPicture());
  w.SetCursor(empty);
  EXPECT_EQ(qxui::WidgetOf(w)->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
