// Dialog 267's pages: kept with the document across openings, added and
// deleted, the font chooser, and .qxta files saved and loaded through the
// dialog (values out of range load and are refused when stored; a file that
// does not read resets).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "picture/core/create/text_anime_file.h"
#include "picture/create/text_anime_dialog.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace text_anime_pages_test {

using namespace qxtest::movie;

// Each script is only queued here and runs inside the Command call that opens the dialog, so the
// answers to its prompts must be queued before that call as well.
TEST(TextAnimeDialogTest, PagesSurviveReopeningAndSettingsFilesRoundTrip) {
  PictureProgram p;
  ASSERT_TRUE(p.Start({}));
  const std::string saved = p.File("設定.qxta");
  const std::string again = p.File("again.qxta");
  p.h.Dialogs()
      .On(kIddTextAnime)
      .Set(kIdcAnimeText, "一行目\n二行目")
      .Click(kIdcAnimeAdd)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAnimePage).Count(), 2);
        EXPECT_EQ(d.Item(kIdcAnimePage).CurSel(), 1);
        EXPECT_EQ(d.Item(kIdcAnimeText).Text(), "");
        EXPECT_TRUE(d.Item(kIdcAnimeDelete).IsEnabled());
      })
      .Set(kIdcAnimeText, "page two")
      .Set(kIdcAnimeWidth, "320")
      .Click(kIdcAnimeSave)
      .Cancel();
  p.h.Prompts().AnswerPath(saved);
  ASSERT_TRUE(p.h.Command(33346));
  const std::string bytes = FileBytes(saved);
  EXPECT_NE(bytes.find("320\r\n200\r\n30.000000\r\n2\r\n"), std::string::npos);
  // The "\n" inside the page's text is expected as \r\r\n, while the lines of the file itself end
  // in \r\n; evening the two out fails here.
  EXPECT_NE(bytes.find("-- Text Start --\r\n一行目\r\r\n二行目\r\n-- Text End --\r\n"), std::string::npos);
  // Page two is still being edited when Save is clicked, so Save has to take in what the controls
  // show before it writes.
  EXPECT_NE(bytes.find("-- Text Start --\r\npage two\r\n-- Text End --\r\n"), std::string::npos);

  // Reopened: the pages as stored, page 1 shown; loading and saving again
  // gives the same bytes.
  p.h.Dialogs()
      .On(kIddTextAnime)
      .Run([](qxui::Dialog& d) {
        // The first opening ended with Cancel and both pages are still here: Cancel closes the
        // dialog without taking back the pages already made.
        EXPECT_EQ(d.Item(kIdcAnimePage).Count(), 2);
        EXPECT_EQ(d.Item(kIdcAnimeText).Text(), "一行目\n二行目");
        EXPECT_EQ(d.Item(kIdcAnimeWidth).Text(), "320");
      })
      .Click(kIdcAnimeReset)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcAnimePage).Count(), 1); })
      .Click(kIdcAnimeLoad)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAnimePage).Count(), 2);
        EXPECT_EQ(d.Item(kIdcAnimeText).Text(), "一行目\n二行目");
      })
      .Click(kIdcAnimeSave)
      .Select(kIdcAnimePage, 1)
      .Click(kIdcAnimeDelete)
      .Run([](qxui::Dialog& d) {
        // With the second page gone the first is shown again, and Delete goes off because one page
        // has to remain.
        EXPECT_EQ(d.Item(kIdcAnimePage).Count(), 1);
        EXPECT_EQ(d.Item(kIdcAnimeText).Text(), "一行目\n二行目");
        EXPECT_FALSE(d.Item(kIdcAnimeDelete).IsEnabled());
      })
      .Cancel();
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  // Paths are handed out in the order they are asked for: Load gets the file of the first opening,
  // Save the new name.
  p.h.Prompts().AnswerPath(saved);
  p.h.Prompts().AnswerPath(again);
  ASSERT_TRUE(p.h.Command(33346));
  // This Save ran before the Delete, so both files hold two pages; equal bytes also show that the
  // line break inside page 1 survives loading.
  EXPECT_EQ(FileBytes(again), bytes);
  EXPECT_EQ(p.Messages(), std::vector<std::string>{kAnimeResetQuestion});
}

TEST(TextAnimeDialogTest, FontChooserSetsThePagesFont) {
  PictureProgram p;
  ASSERT_TRUE(p.Start({}));
  qxui::LogFont chosen;
  // A negative height is the height of the characters without the extra leading; in pixels at 96
  // dpi, 40 * 72 / 96 = 30, the "30Pt" of the size label.
  chosen.height = -40;
  chosen.weight = 700;
  chosen.italic = 1;
  chosen.face = "Noto Serif CJK JP";
  p.h.Prompts().AnswerFont(chosen);
  p.h.Prompts().AnswerFont(std::nullopt);
  p.h.Dialogs()
      .On(kIddTextAnime)
      .Click(kIdcAnimeFont)
      .Click(kIdcAnimeFont)  // cancelled: nothing changes
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAnimeFaceLabel).Text(), "Noto Serif CJK JP");
        EXPECT_EQ(d.Item(kIdcAnimeStyleLabel).Text(), "太字 斜体");
        EXPECT_EQ(d.Item(kIdcAnimeSizeLabel).Text(), "30Pt");
      })
      .Click(kIdcAnimeAdd)
      .Cancel();
  ASSERT_TRUE(p.h.Command(33346));
  const TextAnimeState* state = p.doc->Extensions().Find<TextAnimeState>();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->settings.pages.size(), 2u);
  const TextAnimeFont& f = state->settings.pages[0].font;
  EXPECT_EQ(f.face, "Noto Serif CJK JP");
  EXPECT_EQ(f.height, -40);
  EXPECT_EQ(f.weight, 700);
  EXPECT_EQ(f.italic, 1);
  // The page added after the choice starts from the default font and does not inherit that of page
  // 1.
  EXPECT_EQ(state->settings.pages[1].font, TextAnimeFont{});
  size_t fonts = 0;
  // Each comparison adds 0 or 1. A total of 2 proves the cancelled chooser really opened, so the
  // unchanged labels mean something.
  for (const qxui::PromptRecord& r : p.h.Prompts().Records()) fonts += r.kind == qxui::PromptKind::Font;
  EXPECT_EQ(fonts, 2u);
}

TEST(TextAnimeDialogTest, OutOfRangeValuesLoadButAreRefusedWhenStored) {
  PictureProgram p;
  ASSERT_TRUE(p.Start({}));
  // Written directly with SaveTextAnimeFile, because the dialog would refuse to store these
  // values; width 5 and thickness 50 are both out of range.
  TextAnimeSettings s;
  s.width = 5;
  s.pages[0].thickness = 50;
  s.pages[0].text = "x";
  const std::string odd = p.File("odd.qxta");
  ASSERT_TRUE(SaveTextAnimeFile(odd, s));
  const std::string broken = p.File("broken.qxta");
  std::ofstream(broken, std::ios::binary) << "- Dreampaintbox テキストアニメーション設定 Ver1.00 -\r\n640\r\n";
  p.h.Dialogs()
      .On(kIddTextAnime)
      .Click(kIdcAnimeLoad)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAnimeWidth).Text(), "5");
        EXPECT_EQ(d.Item(kIdcAnimeThickness).Text(), "50");
      })
      .Click(kIdcAnimeAdd)  // refused: the page stays alone
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcAnimePage).Count(), 1); })
      .Click(kIdcAnimeLoad)  // broken: the message and the defaults
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAnimeWidth).Text(), "640");
        // This is the telling check for the reset: 640 also stands in the broken file, but the
        // thickness can only leave 50 by going back to its default.
        EXPECT_EQ(d.Item(kIdcAnimeThickness).Text(), "1");
      })
      .Cancel();
  p.h.Prompts().AnswerPath(odd);
  p.h.Prompts().AnswerPath(broken);
  ASSERT_TRUE(p.h.Command(33346));
  const std::vector<std::string> messages = p.Messages();
  // One message comes from the refused Add and one from the broken file, in that order.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], kAnimeReadFailedText);
  TextAnimeState* state = p.doc->Extensions().Find<TextAnimeState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->settings.pages.size(), 1u);
  EXPECT_EQ(state->settings.pages[0].thickness, 1);
}

}  // namespace text_anime_pages_test
}  // namespace qx::picture
