// The main menu's table against the command tables it is made from: every
// command of those tables is in it once, every item has its message string
// (a description and a tool tip), no two items name the same key and no
// popup gives one mnemonic to two items.
#include "picture/ui/main_menu.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qx::picture {
namespace {

// The commands of the menu's tables, table by table: files and edit,
// slide show and creation; views, zoom, bars and stepping; options; marks,
// selection and the other dialogs; the editing tools.
const std::vector<std::vector<int>> kTableCommands = {
    {33261, 32785, 32977, 33238, 33034, 33028, 33032, 33016, 33353, 33018, 33017, 32906, 32787, 33029, 32978, 32980,
     33036, 33067, 33054, 33055, 33142, 33045, 33173, 33222, 33010, 33012, 33140, 32887, 32886, 33050, 33049, 33051,
     33109, 33116, 33124, 33110, 33111, 33022, 33023, 33024, 33025, 33344, 33346, 33337, 33026, 33030},
    {33134, 33135, 33007, 33006, 33008, 33009, 32859, 32967, 32798, 32799, 32800, 32801, 32802, 32803,
     32804, 32878, 32880, 32856, 32857, 32854, 32855, 32871, 32936, 33170, 33335, 32870, 32882},
    {33037, 33038, 33040, 33059, 33258, 33267, 33319, 33329, 33331, 33325},
    {33234, 33235, 33256, 33281, 33283, 33287, 33288, 33289, 33290, 33294, 33317},
    {32898, 32895, 33070, 32901, 32903, 33351, 33176, 32914, 33096, 32915, 33094, 33098, 33342, 33057, 33061, 33349,
     32960, 32934, 33315, 32932, 32950, 32957, 32963, 32945, 32955, 32956, 33264, 33327, 32943, 32941, 32938},
};

// The mnemonic of a menu text: the character after '&' (UTF-8 safe for the
// ASCII letters and digits used), 0 without one.
char Mnemonic(const std::string& text) {
  const size_t amp = text.find('&');
  return amp == std::string::npos || amp + 1 >= text.size() ? 0 : text[amp + 1];
}

TEST(PictureMainMenuTable, EveryTableCommandOnceWithItsMessageAndDistinctKeys) {
  size_t count = 0;
  const qxui::MenuEntry* entries = MainMenuEntries(&count);
  ASSERT_GT(count, 0u);
  std::map<int, int> seen;
  std::map<std::string, int> keys;
  // Mnemonics per open popup (a stack of the popups being read).
  std::vector<std::map<char, std::string>> mnemonics(1);
  int depth = 0;
  for (size_t i = 0; i < count; ++i) {
    const qxui::MenuEntry& e = entries[i];
    if (e.id == qxui::kMenuEnd) {
      ASSERT_GT(depth, 0) << "a popup closed twice at line " << i;
      --depth;
      mnemonics.pop_back();
      continue;
    }
    if (e.id == qxui::kMenuSeparator) continue;
    const std::string text = e.text;
    const char m = Mnemonic(text);
    if (m) {
      EXPECT_EQ(mnemonics.back().count(m), 0u) << text << " and " << mnemonics.back()[m] << " share a mnemonic";
      mnemonics.back()[m] = text;
    }
    if (e.id == qxui::kMenuPopup) {
      ++depth;
      mnemonics.emplace_back();
      continue;
    }
    ++seen[e.id];
    const char* message = CommandMessage(e.id);
    ASSERT_NE(message, nullptr) << text;
    const std::string msg = message;
    const size_t nl = msg.find('\n');
    ASSERT_NE(nl, std::string::npos) << text;
    EXPECT_GT(nl, 0u) << text << ": no description";
    EXPECT_LT(nl + 1, msg.size()) << text << ": no tool tip";
    EXPECT_EQ(msg.find('\n', nl + 1), std::string::npos) << text;
    const size_t tab = text.find('\t');
    if (tab != std::string::npos) {
      const std::string key = text.substr(tab + 1);
      EXPECT_EQ(keys.count(key), 0u) << key << " named twice";
      keys[key] = e.id;
    }
  }
  EXPECT_EQ(depth, 0) << "a popup left open";
  size_t tableCount = 0;
  for (const auto& table : kTableCommands) {
    for (int id : table) {
      EXPECT_EQ(seen[id], 1) << id;
      ++tableCount;
    }
  }
  EXPECT_EQ(seen.size(), tableCount) << "the menu holds a command of no table";
  EXPECT_EQ(CommandMessage(1), nullptr);
}

}  // namespace
}  // namespace qx::picture
