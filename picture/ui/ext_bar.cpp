/*
 * Turns the slot settings into tool bar buttons and an accelerator table. Both walk the same
 * clamped slot count, so button and key of a slot carry the same command.
 * RebuildExtBarAndAccelerators applies both, and without a frame it still fills the accelerator
 * table.
 */
#include "picture/ui/ext_bar.h"

#include <algorithm>
#include <iterator>

#include "picture/core/view/command_states.h"
#include "picture/ui/main_menu.h"
#include "ui/keys.h"

namespace qx::picture {

std::vector<int> ExtBarButtons(const ConfigBlock& c) {
  std::vector<int> ids;
  const int n = std::clamp(c.extBarButtonCount, 0, kExtBarSlots);
  for (int i = 0; i < n; ++i) {
    ids.push_back(c.extBarCommands[i]);
    if (c.extBarSeparators[i]) ids.push_back(0);
  }
  return ids;
}

std::vector<qxui::Accel> ExtBarAccelerators(const ConfigBlock& c) {
  std::vector<qxui::Accel> table;
  const int mode = c.extBarAccelMode;
  if (mode < 1 || mode > 3) return table;
  const int n = std::clamp(c.extBarButtonCount, 0, kExtBarSlots);
  for (int i = 0; i < n; ++i) {
    int key = 0;
    uint8_t modifiers = qxui::kFControl;
    if (mode == 1) {
      if (i < 12) {
        key = qxui::kVkF1 + i;
      } else if (i < 24) {
        key = qxui::kVkF1 + i - 12;
        modifiers |= qxui::kFShift;
      } else {
        // Slot 25 gives F1 + 1, so Ctrl+Alt+F2.
        key = qxui::kVkF1 + i - 24;
        modifiers |= qxui::kFAlt;
      }
    } else if (mode == 2) {
      // '1' .. '9' then '0' within each row of ten.
      const int k = i < 20 ? i % 10 : i - 20;
      // Slot 19 gives k = 9, so Ctrl+Shift+0; slot 21 gives k = 1, so Ctrl+Alt+2.
      key = k == 9 ? '0' : '1' + k;
      if (i >= 20) {
        modifiers |= qxui::kFAlt;
      } else if (i >= 10) {
        modifiers |= qxui::kFShift;
      }
    } else {
      // Virtual-key codes of letters equal their ASCII capitals, so slot 2 is Ctrl+Shift+C.
      key = 'A' + i;
      modifiers |= qxui::kFShift;
    }
    table.push_back(
        {static_cast<uint8_t>(qxui::kFVirtKey | modifiers), static_cast<uint16_t>(key), c.extBarCommands[i]});
  }
  return table;
}

std::string CommandShortName(int id) {
  // The main menu's text cut at the first '(' (the mnemonic and the key go
  // with it).
  const char* text = MainMenuText(id);
  if (!text) return std::string();
  const std::string t = text;
  // Without a '(' find returns npos and substr keeps the whole text.
  return t.substr(0, t.find('('));
}

void RebuildExtBarAndAccelerators(const ConfigBlock& c, std::vector<qxui::Accel>* accelerators,
                                  qxui::FrameWindow* frame) {
  if (frame) {
    if (qxui::ToolBar* bar = frame->GetToolBar(cmd::kExtToolBar)) {
      bar->SetButtons(ExtBarButtons(c));
      bar->Show(c.showExtToolBar != 0);
    }
  }
  *accelerators = ExtBarAccelerators(c);
}

}  // namespace qx::picture
