// The program's colour chooser: its caption, starting colour and answers,
// through the prompt script and through the real chooser offscreen.
#include "picture/ui/color_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QTimer>

#include "tests/ui/support/ui_test.h"
#include "ui/prompt.h"
#include "ui/window.h"

namespace qx::picture {
namespace {

TEST(PictureColorDialog, CaptionStartAndAnswersThroughTheScript) {
  qxui::PromptScript script;
  script.AnswerColor(qxui::Rgb(10, 200, 30));
  script.AnswerColor(std::nullopt);

  CMyColorDialog dlg(qxui::Rgb(1, 2, 3));
  dlg.caption = "背景色の選択";
  EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_EQ(dlg.GetColor(), qxui::Rgb(10, 200, 30));
  // Cancelled: the colour stays the one it had.
  dlg.caption = "透過色の選択";
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(dlg.GetColor(), qxui::Rgb(10, 200, 30));

  const std::vector<qxui::PromptRecord> r = script.Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, qxui::PromptKind::Color);
  EXPECT_EQ(r[0].caption, "背景色の選択");
  EXPECT_EQ(r[0].flags, qxui::Rgb(1, 2, 3));
  EXPECT_EQ(r[1].caption, "透過色の選択");
  EXPECT_EQ(r[1].flags, qxui::Rgb(10, 200, 30));  // opened on the colour chosen before
}

TEST(PictureColorDialog, RealChooserShowsTheCaptionAndReturnsThePick) {
  // No script: the chooser itself opens; a timer looks at it, saves a
  // picture of it and picks a colour.
  QString title;
  QColor shownStart;
  bool saved = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* chooser = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    if (!chooser || !chooser->isVisible()) return;
    poll.stop();
    title = chooser->windowTitle();
    shownStart = chooser->currentColor();
    saved = chooser->grab().save(QString::fromStdString(qxuitest::ArtifactPath("picture", "color_dialog.png")));
    chooser->setCurrentColor(QColor(12, 34, 56));
    chooser->accept();
  });
  poll.start(10);
  CMyColorDialog dlg(qxui::Rgb(255, 128, 0));
  dlg.caption = "文字色の選択";
  EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
  poll.stop();
  EXPECT_EQ(title.toStdString(), "文字色の選択");
  EXPECT_EQ(shownStart, QColor(255, 128, 0));
  EXPECT_TRUE(saved);
  EXPECT_EQ(dlg.GetColor(), qxui::Rgb(12, 34, 56));
}

}  // namespace
}  // namespace qx::picture
