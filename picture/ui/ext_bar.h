// The extended tool bar's slots: the buttons they give the bar, the
// shortcuts of the three key modes (the application's own accelerator
// table, looked at before the frame's), the short names the slot dialog
// shows, and the rebuild after a slot changes.
#pragma once

#include <string>
#include <vector>

#include "picture/core/settings.h"
#include "ui/command.h"
#include "ui/frame.h"

namespace qx::picture {

// For each slot below extBarButtonCount its command, then 0 (a separator)
// when the slot's separator flag is set.
std::vector<int> ExtBarButtons(const ConfigBlock& c);
// One accelerator per slot in the mode of extBarAccelMode: 1 Ctrl+F1..F12,
// Ctrl+Shift+F1..F12, Ctrl+Alt+F1..F2; 2 Ctrl+1..9,0, Ctrl+Shift+1..9,0,
// Ctrl+Alt+1..6; 3 Ctrl+Shift+A..Z. Mode 0 (or another): none.
std::vector<qxui::Accel> ExtBarAccelerators(const ConfigBlock& c);
// The command's name as the slot dialog shows it: its main-menu text before
// the mnemonic or the key; empty for a command not in the main menu.
std::string CommandShortName(int id);
// The table from the settings into accelerators; the frame's extended tool
// bar (when it has one) gets the buttons and is shown by showExtToolBar.
void RebuildExtBarAndAccelerators(const ConfigBlock& c, std::vector<qxui::Accel>* accelerators,
                                  qxui::FrameWindow* frame);

}  // namespace qx::picture
