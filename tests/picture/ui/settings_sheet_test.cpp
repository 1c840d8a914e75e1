// The settings sheet "環境設定" (command 33173) with its four general pages,
// driven in the running program: what each page stores (checked in
// QXConfig.bin after the program ended), the validation that keeps the sheet
// open, Cancel putting the settings back, the page the sheet opens on, and
// what OK applies (the extended bar's keys, the thumbnail page laid out
// again).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "picture/core/view/command_states.h"
#include "picture/ui/env_pages.h"
#include "picture/ui/main_menu.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/ui_test.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

// Each test starts a Program, changes its ConfigBlock in place, and queues the sheet's steps and
// the prompt answers before sending command 33173, which plays them. Lambdas in the script note
// what the controls show while the sheet is open, and the expectations run after the command has
// returned. The block is then checked through the same reference, or in the first test through raw
// byte offsets in the written file, so that the file's layout is tested along with its values.
constexpr const char* kSheet = "環境設定";
constexpr const char* kShots = "picture/settings";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes as they are, without skipping white space as formatted
  // reading would. A file that cannot be opened gives an empty string, which the caller's size
  // check catches.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes, so the offset needs no alignment. An offset too near the end gives 0, which
// would equal some expected values; the caller therefore asserts the file's size first.
int32_t IntAt(const std::string& bytes, size_t offset) {
  int32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Keeps message boxes alone, in the order shown, so that answered path and colour choosers do not
// count as messages.
std::vector<std::string> BoxTexts(qxuitest::ProgramHarness& h) {
  std::vector<std::string> texts;
  for (const qxui::PromptRecord& r : h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) texts.push_back(r.text);
  return texts;
}

// The result is a position in the list, as Select takes it for the command box, not a command id;
// -1 when the id is not listed.
int CommandIndex(const std::vector<MenuCommandEntry>& list, int id) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return static_cast<int>(i);
  return -1;
}

// The four pages in one opening, OK, and the file written at the end.
TEST(PictureSettingsSheet, PagesStoreTheirSettingsAndTheFileKeepsThem) {
  Program p;
  ASSERT_TRUE(p.Start());
  // A reference into the running program's block: what is set here is what the pages load, and
  // what they store can be read back through it.
  ConfigBlock& c = p.Config();
  c.extBarButtonCount = 8;
  // All slots are filled, also those past the count of 8, so that lowering the count to 3 shows
  // which fields are cleared and which stay.
  for (int i = 0; i < kExtBarSlots; ++i) {
    c.extBarSeparators[i] = 1;
    c.extBarCommands[i] = static_cast<uint16_t>(cmd::kNextFile);
  }
  c.extBarCommands[1] = 1;  // a command the menu does not have
  // The test later enters 50 per page and a cache of 10. A cache smaller than one page is raised
  // to the page count, so both end as 50.
  c.thumbPerPage = 20;
  c.thumbCacheMax = 100;
  c.settingsLastPage = 0;
  // One answer for each click on the browse button, used in this order. "/" must stay as it is,
  // while "/tmp/Work" gains a closing slash.
  p.h.Prompts().AnswerPath("/");
  p.h.Prompts().AnswerPath("/tmp/Work");

  // Filled twice, before and after the button count is edited: 8 targets, then 3.
  std::vector<int> targets;
  int unknownShown = -1;
  std::string firstCommand, hint, description, assignment;
  std::vector<std::string> folders;
  auto folderText = [&](qxui::Dialog& d) { folders.push_back(d.Item(kIdcSysWorkFolder).Text()); };
  // The thumbnail page is visited last on purpose: its slot, 2, is what settingsLastPage must hold
  // in the file.
  p.h.Dialogs()
      .OnSheet(kSheet)
      .Page(0)
      .Set(kIdcSysJpeg, "55")
      .Click(kIdcSysBrowse)
      .Run(folderText)
      .Click(kIdcSysBrowse)
      .Run(folderText)
      .Screenshot(qxuitest::ArtifactPath(kShots, "page_195_system.png"))
      .Page(1)
      .Run([&](qxui::Dialog& d) { targets.push_back(d.Item(kIdcExtTarget).Count()); })
      .Select(kIdcExtTarget, 1)
      .Run([&](qxui::Dialog& d) {
        // Target 1 holds command 1, which the list lacks. The box then shows item 0, and merely
        // showing it must not write that item's command into the slot.
        unknownShown = d.Item(kIdcExtCommand).CurSel();
        firstCommand = d.Item(kIdcExtCommand).ItemText(0);
      })
      .Select(kIdcExtTarget, 0)
      .Run([&](qxui::Dialog& d) {
        hint = d.Item(kIdcExtHint).Text();
        description = d.Item(kIdcExtDescription).Text();
      })
      .Select(kIdcExtAccelMode, 2)
      .Run([&](qxui::Dialog& d) { assignment = d.Item(kIdcExtAssignText).Text(); })
      .Set(kIdcExtCount, "3")
      .Run([&](qxui::Dialog& d) { targets.push_back(d.Item(kIdcExtTarget).Count()); })
      .Screenshot(qxuitest::ArtifactPath(kShots, "page_193_ext_bar.png"))
      .Page(3)
      .Set(kIdcSpreadGap, "12")
      .Check(kIdcSpreadCenterY, 1)
      .Screenshot(qxuitest::ArtifactPath(kShots, "page_107_spread.png"))
      .Page(2)
      .Set(kIdcThumbPerPage, "50")
      .Set(kIdcThumbCache, "10")
      .Screenshot(qxuitest::ArtifactPath(kShots, "page_194_thumbnails.png"))
      .Ok();
  // No script may be left pending afterwards: that would mean the sheet never opened and the
  // values below were never collected.
  EXPECT_TRUE(p.h.Command(33173));
  EXPECT_EQ(p.h.Dialogs().Pending(), 0u);
  EXPECT_TRUE(BoxTexts(p.h).empty());

  EXPECT_EQ(folders, (std::vector<std::string>{"/", "/tmp/Work/"}));
  EXPECT_EQ(targets, (std::vector<int>{8, 3}));
  // The command list starts with the menu's first command, cut at "(".
  EXPECT_EQ(firstCommand, "新規キャンバス");
  EXPECT_EQ(unknownShown, 0);
  EXPECT_EQ(description, "次のファイルを表示します");
  EXPECT_EQ(hint, "次のファイルへ");
  EXPECT_EQ(assignment, "[A-J] CTRL + 1-0 / [K-T]+SHIFT / [U-Z]+SHIFT+ALT");
  EXPECT_EQ(c.extBarCommands[1], 1) << "shown, not picked: unchanged";

  // The file has to be read after Close. Its size is checked first because the offsets below mean
  // nothing in a file of another length.
  ASSERT_EQ(p.h.Close(), 0);
  const std::string bytes = ReadFile(p.h.HomeFile("Documents/Dreampaintbox/QXConfig.bin"));
  ASSERT_EQ(bytes.size(), sizeof(ConfigBlock));
  // Offsets are in bytes from the start of the file. Separators are four bytes each from 10192,
  // with button A at index 0: C is 10192 + 8, D is 10192 + 12 and Z is 10192 + 100.
  const struct {
    size_t offset;
    int32_t value;
    const char* what;
  } expected[] = {
      {10020, 2, "settingsLastPage: the thumbnail page's slot"},
      {10024, 50, "thumbCacheMax raised to the page count"},
      {10028, 50, "thumbPerPage"},
      {10576, 55, "jpegQuality"},
      {10136, 3, "extBarButtonCount"},
      {10132, 2, "extBarAccelMode"},
      {10192 + 4 * 2, 1, "separator of button C kept"},
      {10192 + 4 * 3, 0, "separator of button D cleared"},
      {10192 + 4 * 25, 0, "separator of button Z cleared"},
      {10092, 12, "spreadGap"},
      {10120, 1, "spreadCenterY"},
  };
  for (const auto& e : expected) EXPECT_EQ(IntAt(bytes, e.offset), e.value) << e.what;
  // The commands of the buttons past the count stay.
  uint16_t commands[26];
  // 26 commands of two bytes take 52 bytes from 10140 and so end at 10192, where the separators
  // start.
  std::memcpy(commands, bytes.data() + 10140, sizeof commands);
  EXPECT_EQ(commands[1], 1);
  for (int i : {0, 2, 3, 7, 25}) EXPECT_EQ(commands[i], cmd::kNextFile) << i;
  // Built from a char pointer, the string ends at the first zero byte, so the rest of the field
  // does not matter.
  EXPECT_EQ(std::string(bytes.data() + 10596), "/tmp/Work/");
}

// Refused values keep the sheet open with their messages; Cancel puts back
// what was stored at once.
TEST(PictureSettingsSheet, ValidationKeepsTheSheetOpenAndCancelRestores) {
  Program p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  const ConfigBlock before = c;
  const qxui::Color chosen = qxui::Rgb(10, 200, 30);
  // If the colour were already the chosen one, the check that it is stored at once would pass with
  // nothing written.
  ASSERT_NE(c.thumbBackColor, chosen);
  p.h.Prompts().AnswerColor(chosen);
  uint32_t atOnce = 0;
  std::vector<int> shownPages;
  auto shown = [&](qxui::Dialog& d) { shownPages.push_back(d.Id()); };
  // Three refusals with one message each: OK on "abc", which is no integer; leaving the page with
  // 5000, above 1000; and OK on 260 bytes of file types. The valid 40 in between is what lets the
  // sheet move on to page 0.
  p.h.Dialogs()
      .OnSheet(kSheet)
      .Page(2)
      .Click(1185)
      .Run([&](qxui::Dialog&) { atOnce = c.thumbBackColor; })
      .Set(kIdcThumbPerPage, "abc")
      .Ok()
      .Run(shown)
      .Set(kIdcThumbPerPage, "5000")
      .Page(0)  // refused: the page stays
      .Run(shown)
      .Set(kIdcThumbPerPage, "40")
      .Page(0)
      .Set(kIdcSysTypes, std::string(260, 'j'))
      .Ok()
      .Run(shown)
      .Set(kIdcSysJpeg, "10")
      .Cancel();
  EXPECT_TRUE(p.h.Command(33173));
  EXPECT_EQ(atOnce, chosen);
  // Page ids noted after each refusal: twice the thumbnail page, 194, then the system page, 195.
  EXPECT_EQ(shownPages, (std::vector<int>{194, 194, 195}));
  const std::vector<std::string> boxes = BoxTexts(p.h);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "整数を入力してください。");
  EXPECT_EQ(boxes[1], "2 から 1000 までの整数を入力してください。");
  EXPECT_NE(boxes[2].find("対象拡張子"), std::string::npos) << boxes[2];
  const auto records = p.h.Dialogs().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().result, qxui::kIdCancel);
  EXPECT_FALSE(records.back().cancelledByScript);
  // Comparing all bytes covers the colour written while the sheet was open and the accepted 40
  // alike.
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << "Cancel puts the whole block back";
  EXPECT_EQ(p.h.Close(), 0);
}

// The sheet opens on the slot shown last; a slot without a page opens the
// first page.
TEST(PictureSettingsSheet, OpensOnTheSlotShownLast) {
  Program p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  std::vector<int> opened;
  auto record = [&](qxui::Dialog& d) { opened.push_back(d.Id()); };
  // Slot numbers do not follow the page ids: slot 3 is page 107 and slot 1 is page 193. -1 and
  // 1000 have no page and fall back to 195.
  const struct {
    int32_t lastSlot;
    int page;
  } cases[] = {{3, 107}, {1, 193}, {4, 217}, {9, 213}, {-1, 195}, {1000, 195}};
  for (const auto& k : cases) {
    c.settingsLastPage = k.lastSlot;
    // The script names no page, so the lambda sees the one the sheet chose by itself.
    p.h.Dialogs().OnSheet(kSheet).Run(record).Ok();
    ASSERT_TRUE(p.h.Command(33173));
    // The pointer difference is the case's index, so this counts the openings so far. Without it,
    // a lambda that did not run would leave the previous page in back().
    ASSERT_EQ(opened.size(), static_cast<size_t>(&k - cases + 1));
    EXPECT_EQ(opened.back(), k.page) << "slot " << k.lastSlot;
  }
  // Showing the thumbnail page stores its slot; the next opening lands there.
  p.h.Dialogs().OnSheet(kSheet).Page(2).Ok();
  ASSERT_TRUE(p.h.Command(33173));
  EXPECT_EQ(c.settingsLastPage, 2);
  p.h.Dialogs().OnSheet(kSheet).Run(record).Cancel();
  ASSERT_TRUE(p.h.Command(33173));
  EXPECT_EQ(opened.back(), 194);
  EXPECT_EQ(p.h.Close(), 0);
}

// OK applies: a key bound on the extended bar's page runs its command at
// once; a thumbnail setting lays the thumbnail page out again.
TEST(PictureSettingsSheet, OkAppliesTheKeysAndTheThumbnailPage) {
  Program p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  // Starts from values the script changes or needs: mode 0 makes the choice of mode 1 a real
  // change, and four buttons make target 2 available.
  c.extBarAccelMode = 0;
  c.extBarButtonCount = 4;
  size_t count = 0;
  // The command box does not list the menu table line by line, so the position to select is worked
  // out with MenuCommandList from the same menu entries.
  const qxui::MenuEntry* entries = MainMenuEntries(&count);
  std::vector<MenuTableLine> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back({entries[i].id, entries[i].text});
  const int lastFile =
      CommandIndex(MenuCommandList(lines, qxui::kMenuPopup, qxui::kMenuEnd, qxui::kMenuSeparator), cmd::kLastFile);
  ASSERT_GE(lastFile, 0);
  p.h.Dialogs()
      .OnSheet(kSheet)
      .Page(1)
      .Select(kIdcExtAccelMode, 1)
      .Select(kIdcExtTarget, 2)
      .Select(kIdcExtCommand, lastFile)
      .Ok();
  ASSERT_TRUE(p.h.Command(33173));
  EXPECT_EQ(c.extBarCommands[2], cmd::kLastFile);
  // The key must have somewhere to go: from item 0 the last-file command moves to item 4. Ctrl+F3
  // is the key of the third button, target 2, in mode 1.
  ASSERT_EQ(p.doc->Core().currentItem, 0);
  qxuitest::KeyClick(*p.view, Qt::Key_F3, Qt::ControlModifier);
  EXPECT_EQ(p.doc->Core().currentItem, 4);

  // Thumbnail view, then wider spaces.
  c.thumbSpaceX = c.thumbSpaceXActive = c.thumbSpaceYActive = 4;
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  // The layout is read once the thumbnail work has stopped, and kept as a copy, because OK lays
  // the page out again.
  ASSERT_TRUE(p.h.RunUntil([&] { return !p.view->Thumbnails().Running(); }));
  const ThumbPageLayout before = p.doc->Core().Thumbnails().ThumbnailLayout();
  p.h.Screenshot(*p.frame, "settings/thumbnails_before");
  p.h.Dialogs().OnSheet(kSheet).Page(2).Set(kIdcThumbSpaceX, "40").Ok();
  ASSERT_TRUE(p.h.Command(33173));
  // Entering the horizontal space alone gives 40 in the stored value and in both active ones, the
  // vertical one included.
  EXPECT_EQ(c.thumbSpaceX, 40);
  EXPECT_EQ(c.thumbSpaceXActive, 40);
  EXPECT_EQ(c.thumbSpaceYActive, 40);
  ASSERT_TRUE(p.h.RunUntil([&] { return !p.view->Thumbnails().Running(); }));
  const ThumbPageLayout after = p.doc->Core().Thumbnails().ThumbnailLayout();
  EXPECT_GT(after.cellWidth, before.cellWidth);
  p.h.Screenshot(*p.frame, "settings/thumbnails_after");
  // The thumbnails are made again.
  ASSERT_TRUE(p.h.RunUntil([&] {
    // The lock covers one look at the items and is released between polls, so that work needing
    // the mutex can go on while the test waits.
    qx::MutexLock lock(p.doc->Core().DocumentMutex());
    for (int32_t i = 0; i < p.doc->Core().itemCount; ++i)
      if (!p.doc->Core().items[i].thumbnail) return false;
    return true;
  }));
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
