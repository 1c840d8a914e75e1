// The settings sheet's rules without windows: the page it opens on among the
// slots present, the extended tool bar page's command list from a nested
// menu table, the message split, and the work folder's trailing "/".
#include "picture/core/view/settings_rules.h"

#include <gtest/gtest.h>

namespace qx::picture {
namespace {

TEST(SettingsSheetRules, OpensOnTheLastSlotWhenItHasAPage) {
  // The page is the position in this list, not the slot number: slot 7 is fifth, so a last slot of
  // 7 opens page 4, while slot 4, which is not listed, falls back to page 0.
  const std::vector<int> present = {0, 1, 2, 3, 7};  // 195, 193, 194, 107 and one output page
  const struct {
    int32_t last;
    int page;
  } cases[] = {{0, 0}, {2, 2}, {3, 3}, {7, 4}, {4, 0}, {9, 0}, {-1, 0}, {123456, 0}};
  for (const auto& k : cases) EXPECT_EQ(SettingsStartPage(k.last, present), k.page) << k.last;
  EXPECT_EQ(SettingsStartPage(2, {}), 0);
  EXPECT_EQ(SettingsSlotOfTemplate(194), 2);
  EXPECT_EQ(SettingsSlotOfTemplate(213), 9);
  EXPECT_EQ(SettingsSlotOfTemplate(192), -1);
}

TEST(SettingsSheetRules, CommandListWalksTheMenuDepthFirst) {
  // These marks share the id column with real commands, so no command in the table may use -2, -1
  // or 0.
  constexpr int kPopup = -1, kEnd = -2, kSeparator = 0;
  const std::vector<MenuTableLine> menu = {
      {kPopup, "ファイル(&F)"}, {10, "新規(&N)...\tCtrl+N"},   {kPopup, "開く(&O)"}, {11, "ファイル(&O)..."},
      {kSeparator, nullptr},    {12, "一時ファイルに展開(P)"}, {kEnd, nullptr},      {13, "保存"},
      {kEnd, nullptr},          {kPopup, "編集(&E)"},          {14, "(括弧)から"},   {kEnd, nullptr},
  };
  // Of the twelve lines, three open a popup, three close one and one is a separator, which leaves
  // five commands. Command 13 follows the nested popup's end, so it proves that the walk returns
  // to the outer menu.
  const std::vector<MenuCommandEntry> list = MenuCommandList(menu, kPopup, kEnd, kSeparator);
  ASSERT_EQ(list.size(), 5u);
  // A name stops at its first "(", which drops the access key, the dots and the shortcut after the
  // tab. A title that begins with "(" therefore ends up empty.
  const std::pair<int, std::string> expected[] = {
      {10, "新規"}, {11, "ファイル"}, {12, "一時ファイルに展開"}, {13, "保存"}, {14, ""}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, expected[i].first);
    EXPECT_EQ(list[i].name, expected[i].second);
  }
  EXPECT_EQ(MenuCommandIndex(list, 13), 3);
  EXPECT_EQ(MenuCommandIndex(list, 99), 0) << "an unknown command shows the first";

  std::string description, hint;
  // Only the first line break splits, so later ones stay in the hint.
  SplitCommandMessage("説明です\nヒント\n続き", &description, &hint);
  EXPECT_EQ(description, "説明です");
  EXPECT_EQ(hint, "ヒント\n続き");
  // The hint still holds text from the call before, so this also checks that it is cleared.
  SplitCommandMessage("説明だけ", &description, &hint);
  EXPECT_EQ(description, "説明だけ");
  EXPECT_EQ(hint, "");
  SplitCommandMessage(nullptr, &description, &hint);
  EXPECT_EQ(description + hint, "");
}

TEST(SettingsSheetRules, FoldersSeparatorsAndTheCacheFloor) {
  EXPECT_EQ(WorkFolderWithSlash("/tmp/Work"), "/tmp/Work/");
  EXPECT_EQ(WorkFolderWithSlash("/tmp/Work/"), "/tmp/Work/");
  EXPECT_EQ(WorkFolderWithSlash("/"), "/");
  EXPECT_EQ(WorkFolderWithSlash("/home/作業"), "/home/作業/");

  int32_t separators[26];
  // Starting from all ones makes both halves visible: 0 to 2 must stay set, and 3 to 25 must be
  // cleared.
  for (int32_t& s : separators) s = 1;
  ClearSeparatorsFrom(separators, 26, 3);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(separators[i], i < 3 ? 1 : 0) << i;

  EXPECT_EQ(ThumbCacheOnOk(10, 50), 50);
  EXPECT_EQ(ThumbCacheOnOk(100, 50), 100);
  EXPECT_EQ(ExtBarTargetName(0), "ボタンA");
  EXPECT_EQ(ExtBarTargetName(25), "ボタンZ");
  EXPECT_STREQ(ExtBarAccelAssignment(3), "[A-Z] CTRL + SHIFT + A-Z");
  EXPECT_STREQ(ExtBarAccelAssignment(4), "");
}

}  // namespace
}  // namespace qx::picture
