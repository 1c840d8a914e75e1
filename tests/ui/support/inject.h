// Input for whole-program tests, sent as real Qt events (the same objects
// the platform delivers, through QApplication::notify), so the layer's own
// translation into handlers is what runs. The mouse is the layer's own
// injection (ui/inject.h), which the script hook uses too. Mouse, wheel and drops enter at
// the window's top-level window, which hands them to the widget under the
// point (a right click also makes the context-menu event); keys and
// touchpad gestures go to the window itself; touch points go through Qt's
// touch-device path. Positions are client pixels of the window.
#pragma once

#include <QPoint>
#include <QString>
#include <Qt>

#include <string>
#include <vector>

#include "ui/inject.h"

namespace qxui {
class Window;
}

namespace qxuitest {

using qxui::MouseClick;
using qxui::MouseDoubleClick;
using qxui::MouseMove;
using qxui::MousePress;
using qxui::MouseRelease;

// A wheel turn: angle deltas in eighths of a degree (120 a notch); dy > 0
// away from the user, dx > 0 to the right (the platform's sense: Qt's own
// angle delta across has the opposite sign).
void Wheel(qxui::Window& w, QPoint at, int dx, int dy, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A key by its Qt key code (Qt::Key_MediaPlay, Qt::Key_Menu, ...), with the
// text it types.
void KeyPress(qxui::Window& w, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = QString());
void KeyRelease(qxui::Window& w, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString& text = QString());
void KeyClick(qxui::Window& w, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = QString());

// Shift, Ctrl and Alt let go, as a keyboard reports it after a click with
// them: Qt keeps the modifiers of the last key event as the application's
// state (what qxui::IsKeyDown reads), and no window sees this release.
void LetGoModifiers();

// Shift, Ctrl and Alt held (or none) as the window system reports them: what
// qxui::IsKeyDown then says, for handlers that ask while a command runs.
void HoldModifiers(qxui::Window& w, Qt::KeyboardModifiers modifiers);

// Drags items over the window and drops them: local paths become file URLs,
// anything with a scheme ("https://...") stays a URL. True when the window
// accepted the drop (it gets no drag events while it does not accept drops).
bool Drop(qxui::Window& w, const std::vector<std::string>& items, QPoint at);

// Touch: two fingers from a and b. A pinch moves them symmetrically about
// their midpoint through the given distances (begin, updates, end); a tap
// puts both down and lifts them.
void TouchPinch(qxui::Window& w, QPoint centre, int startDistance, const std::vector<int>& distances);
void TwoFingerTap(qxui::Window& w, QPoint a, QPoint b);
// A touchpad pinch: begin, one zoom event per delta (scale change, 0.1 =
// 10 % larger), end.
void TouchpadPinch(qxui::Window& w, QPoint centre, const std::vector<double>& deltas);

// Moves the window's top-level window to screen index (QGuiApplication's
// order) and into its area, as a user dragging it there: Qt then sends its
// screen and DPI change events. False when there is no such screen.
bool MoveToScreen(qxui::Window& w, int screenIndex);

}  // namespace qxuitest
