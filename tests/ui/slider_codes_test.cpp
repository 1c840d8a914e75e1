// A slider's notifications carry the platform's codes: a drag with the
// mouse, a click on the groove, keys and a wheel turn through real Qt
// events, and the same through the control calls that tests and scripts use.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>

#include <utility>
#include <vector>

#include "tests/ui/support/inject.h"
#include "ui/dialog.h"
#include "ui/qt_bridge.h"

namespace {

using qxui::Ctl;
using Seen = std::vector<std::pair<int, int>>;  // position, code

const qxui::DialogTemplate kSliders{150,
                                    "スライダー",
                                    "MS UI Gothic",
                                    9,
                                    200,
                                    50,
                                    0,
                                    {
                                        {Ctl::Slider, 1022, "", 7, 7, 186, 14},
                                        {Ctl::Edit, 1005, "", 7, 28, 40, 12, qxui::kCsNumber},
                                        {Ctl::Spin, 1006, "", 47, 28, 10, 12, qxui::kCsBuddySpin},
                                    }};

class SliderDlg : public qxui::Dialog {
 public:
  SliderDlg() : Dialog(kSliders) {
    OnNotify(1022, qxui::kNotifyScroll, [this] { seen.push_back({Item(1022).Pos(), LastScrollCode()}); });
    OnNotify(1006, qxui::kNotifyScroll, [this] { spin.push_back({Item(1006).Pos(), LastScrollCode()}); });
  }
  Seen seen, spin;

 protected:
  bool OnInitDialog() override {
    Item(1022).SetRange(-100, 100);
    Item(1022).SetPageSize(10);
    Item(1006).SetRange(0, 50);
    return Dialog::OnInitDialog();
  }
};

// The slider's handle centre in the dialog's client pixels.
QPoint HandleCentre(qxui::Dialog& d) {
  auto* s = qxui::WidgetOf(d)->findChild<QSlider*>();
  QStyleOptionSlider opt;
  opt.initFrom(s);
  opt.orientation = s->orientation();
  opt.minimum = s->minimum();
  opt.maximum = s->maximum();
  opt.sliderPosition = s->sliderPosition();
  opt.sliderValue = s->value();
  opt.singleStep = s->singleStep();
  opt.pageStep = s->pageStep();
  opt.subControls = QStyle::SC_SliderHandle;
  const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
  return s->mapTo(qxui::WidgetOf(d), handle.center());
}

// A key pressed and let go on the focused slider.
void Key(QWidget* slider, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(slider, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(slider, &release);
}

TEST(SliderCodes, MouseKeysAndWheelGiveThePlatformsCodes) {
  SliderDlg d;
  ASSERT_TRUE(d.Create());
  const QPoint start = HandleCentre(d);

  // A drag: a track step per move, then the position and the end at the release.
  qxuitest::MousePress(d, start);
  qxuitest::MouseMove(d, start + QPoint(30, 0), Qt::LeftButton);
  qxuitest::MouseMove(d, start + QPoint(60, 0), Qt::LeftButton);
  ASSERT_EQ(d.seen.size(), 2u);
  EXPECT_EQ(d.seen[0].second, qxui::kTbThumbTrack);
  EXPECT_EQ(d.seen[1].second, qxui::kTbThumbTrack);
  EXPECT_LT(0, d.seen[0].first);
  EXPECT_LT(d.seen[0].first, d.seen[1].first);
  qxuitest::MouseRelease(d, start + QPoint(60, 0));
  const int dropped = d.seen[1].first;
  EXPECT_EQ(d.seen, (Seen{d.seen[0], d.seen[1], {dropped, qxui::kTbThumbPosition}, {dropped, qxui::kTbEndTrack}}));

  // A click on the groove beyond the handle pages towards it, then ends.
  d.seen.clear();
  qxuitest::MouseClick(d, start + QPoint(5, 0));
  EXPECT_EQ(d.seen, (Seen{{dropped - 10, qxui::kTbPageUp}, {dropped - 10, qxui::kTbEndTrack}}));

  // Keys and the wheel: their own code, then the end.
  auto* slider = qxui::WidgetOf(d)->findChild<QSlider*>();
  struct Case {
    const char* what;
    std::function<void()> act;
    int code, delta;
  } const cases[] = {
      {"right", [&] { Key(slider, Qt::Key_Right); }, qxui::kTbLineDown, 1},
      {"left", [&] { Key(slider, Qt::Key_Left); }, qxui::kTbLineUp, -1},
      // Qt's page keys: Page Up raises the value; the code says which way it went.
      {"page up", [&] { Key(slider, Qt::Key_PageUp); }, qxui::kTbPageDown, 10},
      {"page down", [&] { Key(slider, Qt::Key_PageDown); }, qxui::kTbPageUp, -10},
      {"wheel towards the user", [&] { qxuitest::Wheel(d, HandleCentre(d), 0, -120); }, qxui::kTbLineUp, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int was = d.Item(1022).Pos();
    d.seen.clear();
    c.act();
    EXPECT_EQ(d.seen, (Seen{{was + c.delta, c.code}, {was + c.delta, qxui::kTbEndTrack}}));
  }
  d.seen.clear();
  Key(slider, Qt::Key_End);
  Key(slider, Qt::Key_End);  // at the end already: still notified
  Key(slider, Qt::Key_Home);
  EXPECT_EQ(d.seen, (Seen{{100, qxui::kTbBottom},
                          {100, qxui::kTbEndTrack},
                          {100, qxui::kTbBottom},
                          {100, qxui::kTbEndTrack},
                          {-100, qxui::kTbTop},
                          {-100, qxui::kTbEndTrack}}));
  d.DestroyWindow();
}

TEST(SliderCodes, ControlCallsActAsTheUserDoes) {
  SliderDlg d;
  ASSERT_TRUE(d.Create());
  qxui::Control slider = d.Item(1022);
  // Slide is a drag let go at once; beyond the range it is clamped.
  EXPECT_TRUE(slider.Slide(40));
  EXPECT_TRUE(slider.Slide(40));
  EXPECT_TRUE(slider.Slide(300));
  EXPECT_EQ(d.seen, (Seen{{40, qxui::kTbThumbPosition},
                          {40, qxui::kTbEndTrack},
                          {40, qxui::kTbThumbPosition},
                          {40, qxui::kTbEndTrack},
                          {100, qxui::kTbThumbPosition},
                          {100, qxui::kTbEndTrack}}));
  d.seen.clear();
  slider.SliderDrag({20, 25, 25, -500});
  EXPECT_EQ(d.seen, (Seen{{20, qxui::kTbThumbTrack},
                          {25, qxui::kTbThumbTrack},
                          {-100, qxui::kTbThumbTrack},
                          {-100, qxui::kTbThumbPosition},
                          {-100, qxui::kTbEndTrack}}));
  d.seen.clear();
  slider.SliderKey(qxui::kTbPageDown);
  slider.SliderKey(qxui::kTbLineDown);
  slider.SliderKey(qxui::kTbBottom);
  slider.SliderKey(qxui::kTbThumbTrack);  // not a key: nothing
  EXPECT_EQ(d.seen, (Seen{{-90, qxui::kTbPageDown},
                          {-90, qxui::kTbEndTrack},
                          {-89, qxui::kTbLineDown},
                          {-89, qxui::kTbEndTrack},
                          {100, qxui::kTbBottom},
                          {100, qxui::kTbEndTrack}}));
  // The layer's own changes notify nothing.
  d.seen.clear();
  slider.SetPos(3);
  slider.SetRange(0, 2);
  EXPECT_TRUE(d.seen.empty());
  EXPECT_EQ(slider.Pos(), 2);

  // A spin: its arrows and Slide report the position as let go; its buddy follows.
  d.Item(1006).SpinBy(1);
  EXPECT_TRUE(d.Item(1006).Slide(30));
  EXPECT_EQ(d.spin, (Seen{{1, qxui::kTbThumbPosition}, {30, qxui::kTbThumbPosition}}));
  EXPECT_EQ(d.Item(1005).Int(), 30);
  EXPECT_FALSE(d.Item(1005).Slide(3)) << "an edit is neither a slider nor a spin";
  d.DestroyWindow();
}

}  // namespace
