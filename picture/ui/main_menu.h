// The picture program's main menu (menu 128) as a table, and the message
// string of each of its commands: "description\ntool tip", the description
// shown in the status bar while the item or its tool-bar button is
// highlighted, the tool tip on the button. The frame makes its menu bar and
// its accelerators (from the key text after each item's tab) from the table.
#pragma once

#include <cstddef>

#include "ui/command.h"

namespace qx::picture {

// The menu's lines: popups, their items and separators, kMenuEnd closing
// each popup (qxui::Menu takes them as they are).
const qxui::MenuEntry* MainMenuEntries(size_t* count);

// The text of the command's item ("サムネイル表示(&T)\tF1"), null when the
// menu has none.
const char* MainMenuText(int id);

// The command's message string, null when it has none.
const char* CommandMessage(int id);

}  // namespace qx::picture
