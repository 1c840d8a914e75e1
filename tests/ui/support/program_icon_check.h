// Checks of a program's icon (qxui::SetApplicationIcon) as the windows show
// it, for the programs' in-process tests.
#pragma once

#include <gtest/gtest.h>

namespace qxui {
class Dialog;
class Window;
}  // namespace qxui

namespace qxuitest {

// The window icon of window's top-level widget is resource ICON/<iconId>:
// at the size of the largest drawing it gives that drawing pixel for pixel.
testing::AssertionResult ShowsProgramIcon(const qxui::Window& window, int iconId);

// The icon control <control> of dialog shows ICON/<iconId>: a square picture
// as large as the control's smaller side, within a few levels of the largest
// drawing scaled to that size (a smaller drawing of the icon may serve).
testing::AssertionResult IconControlShowsProgramIcon(qxui::Dialog& dialog, int control, int iconId);

}  // namespace qxuitest
