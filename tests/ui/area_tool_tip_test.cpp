// The window-area tool tip: shown once the pointer has rested for the
// initial delay, moved pointers restart it, and it goes with its object.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolTip>

#include "tests/support/hang_bound.h"
#include "tests/ui/support/ui_test.h"
#include "ui/area_tool_tip.h"
#include "ui/window.h"

namespace {

bool ProcessUntil(const std::function<bool()>& done) {
  return qxtest::WaitUntil([&] {
    QApplication::processEvents();
    return done();
  });
}

TEST(AreaToolTip, ShowsAfterTheRestAndGoesWithItsObject) {
  qxui::Window w;
  ASSERT_TRUE(w.CreateTopLevel("tips", qxui::Rect{10, 10, 310, 210}));
  w.Show(qxui::kSwShow);
  {
    qxui::AreaToolTip tip(w, "動画ファイル.mp4", 100, 10000, 1920);
    EXPECT_FALSE(tip.Shown()) << "not before the pointer rests";
    tip.MouseMoved(qxui::Point{50, 60});
    ASSERT_TRUE(ProcessUntil([&] { return tip.Shown(); }));
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("動画ファイル.mp4"));
  }
  EXPECT_TRUE(ProcessUntil([] { return !QToolTip::isVisible(); }));
  // Wider than the maximum: wrapped, the text itself kept.
  const std::string wide(400, 'w');
  qxui::AreaToolTip tip(w, wide, 1, 10000, 200);
  tip.MouseMoved(qxui::Point{5, 5});
  ASSERT_TRUE(ProcessUntil([&] { return tip.Shown(); }));
  EXPECT_TRUE(QToolTip::text().contains("width:200px"));
  EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(wide)));
  EXPECT_EQ(tip.Text(), wide);
}

}  // namespace
