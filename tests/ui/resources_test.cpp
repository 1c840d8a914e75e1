// Resource pictures (tests/ui/res, made by its make_art.py), the program's icon and cursors.
#include "ui/resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QWidget>

#include "tests/ui/support/program_icon_check.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace {

// Loads one known picture and compares single bytes of it, then checks that a failed load leaves
// the caller's canvas alone.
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
  // Rows are Stride() bytes apart and a pixel takes four bytes, so column 15 starts 60 bytes into
  // its row and its alpha byte is three further on.
  EXPECT_EQ(c.Bits()[15 * c.Stride() + 15 * 4 + 3], 0);   // transparent corner
  EXPECT_EQ(c.Bits()[0 * c.Stride() + 12 * 4 + 3], 128);  // the half-transparent edge

  // Starts at 2 x 2, unlike the 16 x 16 picture loaded above, so a failed load that still resized
  // its output would show in the width.
  qxui::Canvas untouched(2, 2);
  // The first entry spells out its type because the element type of the list is deduced from it;
  // the bare braces after it could not supply one.
  for (const auto& [type, id] :
       {std::pair<const char*, int>{"PNG", 2}, {"BITMAP", 1}, {"../PNG", 1}, {"", 1}, {"PNG", -1}}) {
    SCOPED_TRACE(testing::Message() << type << "/" << id);
    EXPECT_FALSE(qxui::LoadResourcePicture(type, id, &untouched));
    EXPECT_EQ(untouched.Width(), 2);
  }
  // The picture exists, as the first load proved, so this call can fail only because there is no
  // canvas to fill.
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
  // The two coordinates differ, so a swap of x and y on the way to Qt would be caught below.
  const qxui::Cursor pointer(pic, qxui::Point{3, 4});
  EXPECT_TRUE(pointer.IsPicture());
  EXPECT_EQ(pointer.HotSpot(), (qxui::Point{3, 4}));
  w.SetCursor(pointer);
  const QCursor shown = qxui::WidgetOf(w)->cursor();
  EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
  EXPECT_EQ(shown.hotSpot(), QPoint(3, 4));
  EXPECT_EQ(shown.pixmap().size(), QSize(16, 16));

  // A cursor made from an empty canvas has no picture, and the window then shows the arrow instead
  // of keeping the picture cursor set before.
  const qxui::Cursor empty(qxui::Canvas(), qxui::Point{1, 1});
  EXPECT_FALSE(empty.IsPicture());
  w.SetCursor(empty);
  EXPECT_EQ(qxui::WidgetOf(w)->cursor().shape(), Qt::ArrowCursor);
}

// The pixel (x, y) of a picture as 0xAARRGGBB.
QRgb PixelOf(const QPixmap& p, int x, int y) {
  // The conversion gives straight alpha, so the colours compared below are not multiplied by it,
  // whatever format the pixmap returns.
  return p.toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

TEST(Resources, TheApplicationIconIsEveryWindowsIconAndTheIconControlsPicture) {
  // The icon belongs to the whole process. A destructor clears it even when an ASSERT leaves the
  // test early, so later tests start without one.
  struct Restore {
    ~Restore() { QApplication::setWindowIcon(QIcon()); }
  } restore;
  // This window exists before the icon is set, so the loop below covers a window that must be
  // updated as well as one created later.
  qxui::Window before;
  ASSERT_TRUE(before.CreateTopLevel("before", qxui::Rect{0, 0, 100, 100}));
  EXPECT_FALSE(qxui::SetApplicationIcon(129));  // no such icon: nothing changes
  EXPECT_TRUE(QApplication::windowIcon().isNull());

  ASSERT_TRUE(qxui::SetApplicationIcon(128));
  qxui::Window after;
  ASSERT_TRUE(after.CreateTopLevel("after", qxui::Rect{0, 0, 100, 100}));
  for (const qxui::Window* w : {&before, &after}) {
    EXPECT_TRUE(qxuitest::ShowsProgramIcon(*w, 128));
    // Both drawings are in: the small sizes come from the 16-pixel (blue) one.
    const QIcon icon = qxui::WidgetOf(*w)->windowIcon();
    // The comparison of lists includes their order, so the 64-pixel drawing has to come first.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(64, 64), QSize(16, 16)}));
    EXPECT_EQ(PixelOf(icon.pixmap(16), 5, 5), qRgba(30, 30, 200, 255));
    EXPECT_EQ(PixelOf(icon.pixmap(64), 5, 5), qRgba(200, 30, 30, 255));
    EXPECT_EQ(qAlpha(PixelOf(icon.pixmap(64), 0, 0)), 0);
  }
  // A failed call keeps the icon.
  EXPECT_FALSE(qxui::SetApplicationIcon(-1));
  EXPECT_TRUE(qxuitest::ShowsProgramIcon(after, 128));

  using qxui::Ctl;
  const qxui::DialogTemplate about{196,
                                   "アイコン",
                                   "MS UI Gothic",
                                   9,
                                   120,
                                   60,
                                   0,
                                   {
                                       {Ctl::Icon, 1037, "", 14, 14, 21, 20},
                                       {Ctl::Static, 1038, "テスト", 42, 14, 60, 8},
                                       {Ctl::DefPushButton, qxui::kIdOk, "OK", 63, 40, 50, 14},
                                   }};
  // The template names no picture for control 1037, so what it shows has to come from the
  // application icon set above.
  qxui::Dialog d(about);
  ASSERT_TRUE(d.Create());
  EXPECT_TRUE(qxuitest::IconControlShowsProgramIcon(d, 1037, 128));
  EXPECT_TRUE(qxuitest::ShowsProgramIcon(d, 128));
  // The check sees a picture that is not the icon.
  qxui::Canvas grey(d.Item(1037).Image().Width(), d.Item(1037).Image().Height());
  // The grey picture has the size of the one it replaces, so the check has to notice the pixels
  // and not a different size.
  grey.FillRect(0, 0, grey.Width(), grey.Height(), qxui::Rgb(128, 128, 128));
  d.Item(1037).SetImage(grey);
  EXPECT_FALSE(qxuitest::IconControlShowsProgramIcon(d, 1037, 128));
  // Text controls show no picture.
  EXPECT_TRUE(d.Item(1038).Image().IsNull());
}

}  // namespace
