// The font chooser under a prompt script: a chosen font replaces the record,
// a cancel leaves it, and each question keeps its caption and starting face.
#include <gtest/gtest.h>

#include "tests/ui/support/ui_test.h"
#include "ui/prompt.h"

namespace {

TEST(FontChooser, ScriptedAnswersSetTheFontOrLeaveIt) {
  qxui::PromptScript script;
  qxui::LogFont bold;
  bold.face = "Noto Serif CJK JP";
  bold.height = -40;
  bold.weight = 700;
  bold.italic = 1;
  script.AnswerFont(bold);
  script.AnswerFont(std::nullopt);

  qxui::LogFont f;
  f.face = "ＭＳ Ｐゴシック";
  f.height = -27;
  f.charSet = 128;
  ASSERT_TRUE(qxui::ChooseFont(&f, "フォント"));
  EXPECT_EQ(f.face, "Noto Serif CJK JP");
  EXPECT_EQ(f.height, -40);
  EXPECT_EQ(f.weight, 700);
  EXPECT_EQ(f.italic, 1);
  const qxui::LogFont before = f;
  EXPECT_FALSE(qxui::ChooseFont(&f));  // cancelled
  EXPECT_FALSE(qxui::ChooseFont(&f));  // nothing queued: cancelled
  EXPECT_EQ(f.face, before.face);
  EXPECT_EQ(f.height, before.height);
  EXPECT_FALSE(qxui::ChooseFont(nullptr));

  const auto records = script.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, qxui::PromptKind::Font);
  EXPECT_EQ(records[0].text, "ＭＳ Ｐゴシック");  // the face it opened on
  EXPECT_EQ(records[0].caption, "フォント");
  EXPECT_EQ(records[1].text, "Noto Serif CJK JP");
  EXPECT_TRUE(records[0].onUiThread);
  EXPECT_EQ(script.Count(qxui::PromptKind::Font), 3u);
}

}  // namespace
