/*
 * Translates between virtual-key codes and Qt key values, and tells whether a modifier or mouse
 * button is held. Both directions compute contiguous runs (digits, letters, function keys) by
 * offset and look the rest up in two shared tables, where the first matching row wins. The state
 * query consults the override of ui/global_keys.h first and asks Qt only when that gives no
 * answer.
 */
#include "ui/keys.h"

#include "ui/global_keys.h"

#include <QGuiApplication>

namespace qxui {

namespace {

struct KeyPair {
  int vk;
  int qt;
};

// No code appears twice on either side, so these rows read the same in both directions.
constexpr KeyPair kKeys[] = {
    {kVkBack, Qt::Key_Backspace}, {kVkTab, Qt::Key_Tab},         {kVkReturn, Qt::Key_Return},
    {kVkShift, Qt::Key_Shift},    {kVkControl, Qt::Key_Control}, {kVkMenu, Qt::Key_Alt},
    {kVkPause, Qt::Key_Pause},    {kVkEscape, Qt::Key_Escape},   {kVkSpace, Qt::Key_Space},
    {kVkPrior, Qt::Key_PageUp},   {kVkNext, Qt::Key_PageDown},   {kVkEnd, Qt::Key_End},
    {kVkHome, Qt::Key_Home},      {kVkLeft, Qt::Key_Left},       {kVkUp, Qt::Key_Up},
    {kVkRight, Qt::Key_Right},    {kVkDown, Qt::Key_Down},       {kVkSnapshot, Qt::Key_Print},
    {kVkInsert, Qt::Key_Insert},  {kVkDelete, Qt::Key_Delete},   {kVkOemPlus, Qt::Key_Plus},
    {kVkOemComma, Qt::Key_Comma}, {kVkOemMinus, Qt::Key_Minus},  {kVkOemPeriod, Qt::Key_Period},
};

// The context-menu key and the media keys. Play and pause alone come as the
// toggle: the platform's keyboards have only that one key.
constexpr KeyPair kAppKeys[] = {
    {kVkApps, Qt::Key_Menu},
    {kVkMediaNextTrack, Qt::Key_MediaNext},
    {kVkMediaPrevTrack, Qt::Key_MediaPrevious},
    {kVkMediaStop, Qt::Key_MediaStop},
    {kVkMediaPlayPause, Qt::Key_MediaTogglePlayPause},
    {kVkMediaPlayPause, Qt::Key_MediaPlay},
    {kVkMediaPlayPause, Qt::Key_MediaPause},
};

}  // namespace

int VirtualKeyFromQt(int qtKey, bool keypad) {
  // Has to come before the tables: the pad's plus is kVkAdd, while kKeys would make it kVkOemPlus.
  // Pad keys not listed here, such as the arrows, fall through to the common mapping.
  if (keypad) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return kVkNumpad0 + (qtKey - Qt::Key_0);
    switch (qtKey) {
      case Qt::Key_Asterisk: return kVkMultiply;
      case Qt::Key_Plus: return kVkAdd;
      case Qt::Key_Minus: return kVkSubtract;
      case Qt::Key_Period: return kVkDecimal;
      case Qt::Key_Slash: return kVkDivide;
      case Qt::Key_Enter: return kVkReturn;
      default: break;
    }
  }
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return kVk0 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return kVkA + (qtKey - Qt::Key_A);
  // Offsets carry over because both runs are contiguous: F5 gives 0x70 + 4 = 0x74.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return kVkF1 + (qtKey - Qt::Key_F1);
  if (qtKey == Qt::Key_Enter) return kVkReturn;
  // Qt reports Shift+Tab as a key of its own.
  if (qtKey == Qt::Key_Backtab) return kVkTab;
  // A virtual key names the key, not its character: Shift+comma and
  // Shift+period (US and Japanese layouts) are still those keys.
  if (qtKey == Qt::Key_Less) return kVkOemComma;
  if (qtKey == Qt::Key_Greater) return kVkOemPeriod;
  for (const KeyPair& k : kKeys)
    if (k.qt == qtKey) return k.vk;
  for (const KeyPair& k : kAppKeys)
    if (k.qt == qtKey) return k.vk;
  return 0;
}

int QtKeyFromVirtualKey(int vk) {
  if (vk >= kVk0 && vk <= kVk0 + 9) return Qt::Key_0 + (vk - kVk0);
  if (vk >= kVkA && vk <= kVkA + 25) return Qt::Key_A + (vk - kVkA);
  // The pad is not kept in the result: 0x65 and 0x35 both give Qt::Key_5, so a caller going back
  // must supply keypad itself.
  if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) return Qt::Key_0 + (vk - kVkNumpad0);
  if (vk >= kVkF1 && vk <= kVkF1 + 23) return Qt::Key_F1 + (vk - kVkF1);
  switch (vk) {
    case kVkMultiply: return Qt::Key_Asterisk;
    case kVkAdd: return Qt::Key_Plus;
    case kVkSubtract: return Qt::Key_Minus;
    case kVkDecimal: return Qt::Key_Period;
    case kVkDivide: return Qt::Key_Slash;
    default: break;
  }
  for (const KeyPair& k : kKeys)
    if (k.vk == vk) return k.qt;
  // Row order matters here: kVkMediaPlayPause has three rows, and the toggle is returned because
  // it stands first.
  for (const KeyPair& k : kAppKeys)
    if (k.vk == vk) return k.qt;
  return 0;
}

bool IsKeyDown(int vk) {
  // Zero is a real answer (held up by the override), so only -1 falls through to Qt.
  if (const int overridden = OverriddenKeyState(vk); overridden >= 0) return overridden != 0;
  // Without a GUI application there is no input state to ask for.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const Qt::MouseButtons b = QGuiApplication::mouseButtons();
  const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  switch (vk) {
    case kVkLButton: return b & Qt::LeftButton;
    case kVkRButton: return b & Qt::RightButton;
    case kVkMButton: return b & Qt::MiddleButton;
    case kVkXButton1: return b & Qt::BackButton;
    case kVkXButton2: return b & Qt::ForwardButton;
    case kVkShift: return m & Qt::ShiftModifier;
    case kVkControl: return m & Qt::ControlModifier;
    case kVkMenu: return m & Qt::AltModifier;
    default: return false;
  }
}

}  // namespace qxui
