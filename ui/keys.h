// Virtual-key codes the programs name, and their mapping to and from Qt keys.
#pragma once

#include <cstdint>

namespace qxui {

enum VirtualKey : int {
  kVkLButton = 0x01,
  kVkRButton = 0x02,
  kVkMButton = 0x04,
  kVkXButton1 = 0x05,  // the extra mouse buttons (back, forward)
  kVkXButton2 = 0x06,
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,
  kVkPause = 0x13,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkSnapshot = 0x2C,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVk0 = 0x30,  // '0' .. '9' are 0x30 .. 0x39, 'A' .. 'Z' are 0x41 .. 0x5A
  kVkA = 0x41,
  kVkApps = 0x5D,  // the context-menu key
  kVkNumpad0 = 0x60,
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF1 = 0x70,  // F1 .. F24 are 0x70 .. 0x87
  kVkMediaNextTrack = 0xB0,
  kVkMediaPrevTrack = 0xB1,
  kVkMediaStop = 0xB2,
  kVkMediaPlayPause = 0xB3,
  kVkOemPlus = 0xBB,
  kVkOemComma = 0xBC,
  kVkOemMinus = 0xBD,
  kVkOemPeriod = 0xBE,
};

// Modifier and button flags handed to mouse and key handlers (the platform's
// MK_ values for the mouse).
enum KeyFlags : uint32_t {
  kMkLButton = 0x0001,
  kMkRButton = 0x0002,
  kMkShift = 0x0004,
  kMkControl = 0x0008,
  kMkMButton = 0x0010,
  kMkXButton1 = 0x0020,
  kMkXButton2 = 0x0040,
  kMkAlt = 0x1000,  // not a platform MK_ value: Alt held
};

// The virtual key of a Qt key (Qt::Key value); keypad selects the numeric
// pad's keys. 0 when the key has none.
int VirtualKeyFromQt(int qtKey, bool keypad);
// The Qt key of a virtual key; 0 when none.
int QtKeyFromVirtualKey(int vk);

// The extra mouse buttons as the X-button handlers name them.
enum XButton : int { kXButton1 = 1, kXButton2 = 2 };

// True while the virtual key (including kVkLButton etc.) is held, as the
// interface thread last saw it.
bool IsKeyDown(int vk);

}  // namespace qxui
