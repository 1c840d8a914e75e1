// Qt's own texts in Japanese: the file chooser every program opens shows its
// buttons and labels in the programs' language.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>

#include <filesystem>

#include "tests/ui/support/ui_test.h"
#include "ui/app.h"

namespace {

TEST(QtTranslations, TheFileChoosersOwnTextsAreJapanese) {
  const std::string qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_ja.qm";
  if (!std::filesystem::exists(qm)) GTEST_SKIP() << "no " << qm << " (qt6-translations-l10n)";
  // Installing again (every program's start does it once) adds nothing.
  qxui::InstallQtTranslations();
  QFileDialog dlg(nullptr, QString(), QString(), QStringLiteral("PNG (*.png)"));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  auto* box = dlg.findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  const QString save = box->button(QDialogButtonBox::Save)->text();
  const QString cancel = box->button(QDialogButtonBox::Cancel)->text();
  EXPECT_TRUE(save.contains(QString::fromUtf8("保存"))) << save.toStdString();
  EXPECT_TRUE(cancel.contains(QString::fromUtf8("キャンセル"))) << cancel.toStdString();
  // The labels of the chooser too ("Look in:", "File name:", ...).
  int japanese = 0, labels = 0;
  for (QLabel* l : dlg.findChildren<QLabel*>()) {
    if (l->text().isEmpty()) continue;
    ++labels;
    for (QChar c : l->text()) {
      if (c.unicode() >= 0x3000) {
        ++japanese;
        break;
      }
    }
  }
  EXPECT_GT(labels, 0);
  EXPECT_EQ(japanese, labels);
  dlg.resize(640, 420);
  dlg.show();
  dlg.grab().save(QString::fromStdString(qxuitest::ArtifactPath("ui", "save-chooser-japanese.png")));
  dlg.hide();
}

}  // namespace
