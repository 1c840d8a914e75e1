// Dialog bars (dialogs as child panels of a frame), owner-drawn areas, list
// boxes and the file choosers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "platform/thread.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/frame.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace {

using qxui::Ctl;

// Drives a dialog shown as a bar inside a frame, then the file choosers called from a worker. User
// actions on the bar's controls run handlers registered on the frame, which store what they saw in
// its fields for the test to compare. Painting goes to the dialog's own override instead, and is
// checked by counting calls and reading back a pixel. The chooser test queues its answers before
// the worker starts and reads the results after it has ended.
const qxui::DialogTemplate kPageBar{149,
                                    "",
                                    "MS UI Gothic",
                                    9,
                                    300,
                                    20,
                                    0,
                                    {
                                        {Ctl::Slider, 1035, "", 4, 4, 150, 12},
                                        {Ctl::Edit, 1015, "", 160, 4, 30, 12},
                                        {Ctl::DefPushButton, 1042, "IN", 0, 0, 10, 10, qxui::kCsHidden},
                                        {Ctl::OwnerDraw, 1050, "", 200, 2, 40, 16},
                                        {Ctl::ListBox, 1060, "", 245, 2, 50, 16, qxui::kCsMultiSelect},
                                    }};

class PageBar : public qxui::Dialog {
 public:
  PageBar() : Dialog(kPageBar) {}
  int paints = 0;

 protected:
  // The canvas covers just the item, so its origin is the item's corner and not the bar's. The
  // test later looks for this same grey at the item's place in a grab of the whole bar.
  void OnDrawItem(int id, qxui::Canvas& c) override {
    if (id != 1050) return;
    ++paints;
    c.FillRect(0, 0, c.Width(), c.Height(), qxui::Rgb(96, 96, 96));
  }
};

class BarFrame : public qxui::FrameWindow {
 public:
  // The handlers capture this and read the controls when they run, so they pick up the text or
  // position of that moment.
  BarFrame() {
    OnCommand(1042, [this] { entered = bar.Item(1015).Text(); });
    OnNotify(1035, qxui::kNotifyScroll, [this] { slid = bar.Item(1035).Pos(); });
    OnNotify(1050, qxui::kNotifyClick, [this] { ++clicks; });
  }
  PageBar bar;
  std::string entered;
  // Lies outside the slider's range of 0 to 99, so a missing notification can be told from a move
  // to position 0.
  int slid = -1;
  int clicks = 0;
};

TEST(DialogBar, ItsControlsReportToTheFrame) {
  BarFrame frame;
  ASSERT_TRUE(frame.CreateFrame("bars", qxui::Rect{0, 0, 640, 200}));
  frame.Show(qxui::kSwShow);
  ASSERT_TRUE(frame.AddDialogBar(&frame.bar, true));
  EXPECT_TRUE(frame.IsDialogBarShown(&frame.bar));
  qxui::Dialog& bar = frame.bar;
  bar.Item(1035).SetRange(0, 99);
  bar.Item(1035).SetPos(10);
  EXPECT_EQ(frame.slid, -1) << "setting the position is not a user move";
  bar.Item(1035).Slide(42);
  EXPECT_EQ(frame.slid, 42);

  bar.Item(1015).SetText("17");
  // The key event below is sent to whichever widget has the focus, so the edit must take it first.
  bar.Item(1015).SetFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(QApplication::focusWidget(), &enter);
  EXPECT_EQ(frame.entered, "17") << "Enter presses the hidden default button, routed to the frame";

  qxuitest::RunUntil([&] { return frame.bar.paints > 0; });
  // The result of the wait above is not looked at, so this line is what fails when no paint came.
  EXPECT_GT(frame.bar.paints, 0);
  qxui::Canvas shot;
  ASSERT_TRUE(bar.Grab(&shot));
  const qxui::Rect area = bar.Item(1050).Bounds();
  // Three pixels in from the item's corner, at four bytes a pixel with blue first, hence the
  // reversed indexes in the comparison.
  const uint8_t* p = shot.Bits() + (area.top + 3) * shot.Stride() + (area.left + 3) * 4;
  EXPECT_EQ(qxui::Rgb(p[2], p[1], p[0]), qxui::Rgb(96, 96, 96));
  QWidget* od = qxui::WidgetOf(bar)->childAt(area.left + 3, area.top + 3);
  ASSERT_NE(od, nullptr);
  // The press alone must count as the click; no release is sent.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), od->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(od, &press);
  EXPECT_EQ(frame.clicks, 1);

  qxui::Control list = bar.Item(1060);
  for (const char* s : {"a.jpg", "b.png", "c.gif"}) list.AddString(s);
  list.SetItemData(2, 77);
  list.SetSelected(0, true);
  list.SetSelected(2, true);
  EXPECT_EQ(list.SelectedIndices(), (std::vector<int>{0, 2}));
  EXPECT_EQ(list.ItemData(2), 77);
  // The match covers the whole text but ignores case, so "B.PNG" finds "b.png" at index 1.
  EXPECT_EQ(list.FindStringExact("B.PNG"), 1);
  // An index past the three entries gives an empty text.
  EXPECT_EQ(list.ItemText(5), "");
  frame.SaveScreenshot(qxuitest::ArtifactPath("ui", "dialog_bar_149.png"));
  frame.ShowDialogBar(&frame.bar, false);
  EXPECT_FALSE(frame.IsDialogBarShown(&frame.bar));
}

TEST(Prompts, FileChoosersAreScriptableFromAWorker) {
  qxui::PromptScript script;
  script.AnswerPath("/tmp/a.qxl");
  script.AnswerPaths({"/tmp/1.jpg", "/tmp/2.jpg"});
  // The worker fills this without a lock; that holds because the test reads it after the wait for
  // the thread.
  struct Result {
    std::string one;
    std::vector<std::string> many;
    std::string none;
  } r;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(
      [](void* a) -> uint32_t {
        auto* res = static_cast<Result*>(a);
        res->one = qxui::ChooseOpenFile("ファイルを開く", "リスト|*.qxl|すべて|*.*");
        res->many = qxui::ChooseOpenFiles("画像", "画像|*.jpg;*.png");
        res->none = qxui::ChooseFolder("作業用フォルダを指定して下さい");
        return 0;
      },
      &r));
  // The choosers run on the interface thread while the worker waits for their answers, so this
  // wait has to let them run.
  EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  EXPECT_EQ(r.one, "/tmp/a.qxl");
  EXPECT_EQ(r.many, (std::vector<std::string>{"/tmp/1.jpg", "/tmp/2.jpg"}));
  EXPECT_EQ(r.none, "") << "no answer: cancelled";
  const auto rec = script.Records();
  // An unanswered chooser is recorded too, which makes three; the checks below index up to 2, so a
  // shorter list must stop the test.
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[2].kind, qxui::PromptKind::Folder);
  EXPECT_EQ(rec[2].text, "作業用フォルダを指定して下さい");
  EXPECT_TRUE(rec[0].onUiThread);
}

}  // namespace
