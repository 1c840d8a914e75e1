/*
 * Drives the about dialog through its real modal loop and checks its layout, the drawn link and
 * what a click on the link does. Each test posts a function that runs while DoModal blocks, sends
 * mouse events to the widget, looks at the link state and the grabbed pixels, and ends by clicking
 * OK. A PromptScript created before the dialog records the page requests and message boxes, and
 * these are checked after the loop has ended.
 */
#include "common/ui/about_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace {

using qxui::Rgb;

// Pixels of the link's colours inside the link box.
struct LinkPixels {
  int blue = 0, magenta = 0, red = 0;
};

// Counts exact colours only, so blended pixels at the edges of the letters are left out. The box
// includes its right and bottom edges and is clipped to the canvas, which keeps the reads inside
// the bitmap.
LinkPixels CountLink(const CAboutDlg& dlg) {
  qxui::Canvas c;
  EXPECT_TRUE(dlg.Grab(&c));
  const qxui::Rect b = dlg.LinkBox();
  LinkPixels n;
  for (int y = b.top; y <= b.bottom && y < c.Height(); ++y)
    for (int x = b.left; x <= b.right && x < c.Width(); ++x) {
      const uint8_t* p = c.Bits() + y * c.Stride() + x * 4;  // B, G, R, A
      if (p[0] == 255 && p[1] == 0 && p[2] == 0) ++n.blue;
      if (p[0] == 255 && p[1] == 0 && p[2] == 255) ++n.magenta;
      if (p[0] == 0 && p[1] == 0 && p[2] == 255) ++n.red;
    }
  return n;
}

// The position is in widget coordinates. As Qt has it, held names the buttons down after the event
// and button the one that caused it, so a release passes NoButton and LeftButton. Pending events
// are then processed, so queued work such as a repaint is done before the caller looks.
void Mouse(CAboutDlg& dlg, QEvent::Type type, int x, int y, Qt::MouseButtons held,
           Qt::MouseButton button = Qt::NoButton) {
  QWidget* w = qxui::WidgetOf(dlg);
  QMouseEvent e(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
  QApplication::processEvents();
}

// Runs the dialog with fn posted into its modal loop; fn must close it.
int RunWith(CAboutDlg& dlg, const std::function<void()>& fn) {
  // Posting comes first because DoModal does not return until the dialog is closed.
  qxui::PostToUi(fn);
  return dlg.DoModal();
}

TEST(CAboutDlg, ControlsSitAtTheirDialogUnits) {
  CAboutDlg dlg;
  dlg.SetTitleLine("QX-ムービーカッター Ver1.4.2");
  struct Expect {
    int id, x, y;
  };
  const Expect controls[] = {{kIdcAboutIcon, 14, 14},
                             {kIdcAboutTitle, 42, 14},
                             {kIdcAboutSecondLine, 42, 26},
                             {kIdcAboutSupportLabel, 14, 53},
                             {qxui::kIdOk, 183, 63}};
  RunWith(dlg, [&] {
    // The template keeps its proportions: one base unit across is half of
    // one down (ui/dialog.h).
    const int bx = dlg.BaseUnits().cx, by = dlg.BaseUnits().cy;
    EXPECT_EQ(by, 2 * bx);
    for (const Expect& c : controls) {
      const qxui::Rect r = dlg.Item(c.id).Bounds();
      // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of
      // the base height, rounded to the nearest pixel. With a base of 8 by 16, x = 42 gives (336 +
      // 2) / 4 = 84 and y = 14 gives (224 + 4) / 8 = 28.
      EXPECT_EQ(r.left, (c.x * bx + 2) / 4) << c.id;
      EXPECT_EQ(r.top, (c.y * by + 4) / 8) << c.id;
    }
    EXPECT_EQ(dlg.ClientSize().cx, (239 * bx + 2) / 4);
    EXPECT_EQ(dlg.ClientSize().cy, (83 * by + 4) / 8);
    EXPECT_EQ(dlg.Text(), "バージョン情報");
    EXPECT_EQ(dlg.Item(kIdcAboutTitle).Text(), "QX-ムービーカッター Ver1.4.2");
    dlg.SaveScreenshot(qxuitest::ArtifactPath("common", "about_100.png"));
    // The link, drawn at the dialog's scale, ends left of the OK button.
    qxui::Canvas c(1, 1);
    qxui::FontSpec link;
    link.height = static_cast<int>(dlg.scale * 12);
    link.underline = true;
    c.SetFont(link);
    EXPECT_LT(dlg.LinkBox().left + c.TextExtent(CAboutDlg::HomePage()).cx, dlg.Item(qxui::kIdOk).Bounds().left);
    dlg.Item(qxui::kIdOk).Click();
  });
}

// linkState is 0 away from the link, 1 while hovering and 2 while pressed, and each state draws in
// one colour only. The pixel counts have a lower bound instead of an exact value, as they depend
// on the font.
TEST(CAboutDlg, LinkColourFollowsHoverAndPressAndAClickOpensThePage) {
  qxui::PromptScript script;
  CAboutDlg dlg;
  RunWith(dlg, [&] {
    const qxui::Rect b = dlg.LinkBox();
    const int x = b.left + 5, y = (b.top + b.bottom) / 2;
    LinkPixels n = CountLink(dlg);
    EXPECT_GT(n.blue, 30) << "normal: blue";
    EXPECT_EQ(n.magenta + n.red, 0);

    Mouse(dlg, QEvent::MouseMove, x, y, Qt::NoButton);
    EXPECT_EQ(dlg.linkState, 1);
    n = CountLink(dlg);
    EXPECT_GT(n.magenta, 30) << "hover: magenta";
    EXPECT_EQ(n.blue + n.red, 0);
    dlg.SaveScreenshot(qxuitest::ArtifactPath("common", "about_100_hover.png"));

    Mouse(dlg, QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(dlg.linkState, 2);
    n = CountLink(dlg);
    EXPECT_GT(n.red, 30) << "pressed: red";
    EXPECT_EQ(n.blue + n.magenta, 0);

    Mouse(dlg, QEvent::MouseButtonRelease, x, y, Qt::NoButton, Qt::LeftButton);
    // The release happens over the link, so it falls back to hover, not to normal.
    EXPECT_EQ(dlg.linkState, 1);
    Mouse(dlg, QEvent::MouseMove, 2, 2, Qt::NoButton);
    EXPECT_EQ(dlg.linkState, 0);
    dlg.Item(qxui::kIdOk).Click();
  });
  ASSERT_EQ(script.Count(qxui::PromptKind::Url), 1u);
  EXPECT_EQ(script.Records()[0].text, CAboutDlg::HomePage());
  EXPECT_EQ(script.Count(qxui::PromptKind::MessageBox), 0u);
}

// Only the place of the release decides: the pointer leaves, returns and leaves again with the
// button held.
TEST(CAboutDlg, PressInsideReleaseOutsideOpensNothing) {
  qxui::PromptScript script;
  CAboutDlg dlg;
  RunWith(dlg, [&] {
    const qxui::Rect b = dlg.LinkBox();
    const int y = (b.top + b.bottom) / 2;
    Mouse(dlg, QEvent::MouseButtonPress, b.left + 3, y, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(dlg.linkState, 2);
    Mouse(dlg, QEvent::MouseMove, b.left + 3, b.bottom + 4, Qt::LeftButton);
    EXPECT_EQ(dlg.linkState, 0);
    Mouse(dlg, QEvent::MouseMove, b.left + 3, y, Qt::LeftButton);
    EXPECT_EQ(dlg.linkState, 2) << "back inside with the button held";
    Mouse(dlg, QEvent::MouseMove, b.left + 3, b.bottom + 4, Qt::LeftButton);
    Mouse(dlg, QEvent::MouseButtonRelease, b.left + 3, b.bottom + 4, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dlg.linkState, 0);
    // The link must also be drawn in its normal colour again, not just report state 0.
    EXPECT_GT(CountLink(dlg).blue, 30);
    dlg.Item(qxui::kIdOk).Click();
  });
  EXPECT_EQ(script.Count(qxui::PromptKind::Url), 0u);
}

TEST(CAboutDlg, ABrowserThatCannotStartIsReported) {
  qxui::PromptScript script;
  script.AnswerUrl(false);
  CAboutDlg dlg;
  RunWith(dlg, [&] {
    const qxui::Rect b = dlg.LinkBox();
    Mouse(dlg, QEvent::MouseButtonPress, b.left + 3, b.top + 3, Qt::LeftButton, Qt::LeftButton);
    Mouse(dlg, QEvent::MouseButtonRelease, b.left + 3, b.top + 3, Qt::NoButton, Qt::LeftButton);
    dlg.Item(qxui::kIdOk).Click();
  });
  ASSERT_EQ(script.Count(qxui::PromptKind::MessageBox), 1u);
  // Record 0 is the request to open the page, so the message box that follows its failure is
  // record 1.
  const qxui::PromptRecord r = script.Records()[1];
  EXPECT_EQ(r.text, "Webブラウザの起動に失敗しました");
  // The mask picks the icon out of the flags, leaving the button bits aside.
  EXPECT_EQ(r.flags & 0xF0, qxui::kMbIconWarning);
}

TEST(CAboutDlg, TheLinkGrowsWithTheDialogsHeight) {
  CAboutDlg dlg;
  RunWith(dlg, [&] {
    const int h = dlg.ClientSize().cy;
    const qxui::Rect before = dlg.LinkBox();
    // The link box is laid out for a client height of 125 and scales with the actual height.
    EXPECT_EQ(before.left, static_cast<int>(h / 125.0 * 28));
    EXPECT_EQ(before.bottom, static_cast<int>(h / 125.0 * 113));
    QWidget* w = qxui::WidgetOf(dlg);
    w->setFixedSize(w->width() * 2, 250);  // as a dialog made for a larger font
    QApplication::processEvents();
    dlg.UpdateWindow();
    EXPECT_DOUBLE_EQ(dlg.scale, 2.0);
    const qxui::Rect after = dlg.LinkBox();
    // A height of 250 doubles the layout: the left edge is 28 * 2 = 56 and the bottom 113 * 2 =
    // 226.
    EXPECT_EQ(after, (qxui::Rect{56, 200, 556, 226}));
    EXPECT_GT(CountLink(dlg).blue, 60) << "the text grew with it";
    dlg.Item(qxui::kIdOk).Click();
  });
}

}  // namespace
