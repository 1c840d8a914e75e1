// Mouse input sent as real Qt events (the same objects the platform
// delivers, through QApplication::notify), so the layer's own translation
// into handlers is what runs: they enter at the window's top-level window,
// which hands them to the widget under the point (a right click also makes
// the context-menu event). Positions are client pixels of the window. The
// script hook's mouse steps and the whole-program tests use them
// (tests/ui/support/inject.h adds keys, wheels, drops and touch).
#pragma once

#include <QPoint>
#include <Qt>

namespace qxui {

class Window;

// Mouse buttons include Qt::MiddleButton and Qt::XButton1 / Qt::XButton2.
void MousePress(Window& w, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void MouseRelease(Window& w, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void MouseClick(Window& w, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Press, release, press, double click, release: Qt's order for a double click.
void MouseDoubleClick(Window& w, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void MouseMove(Window& w, QPoint at, Qt::MouseButtons held = Qt::NoButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace qxui
