/*
 * Pushes a wait cursor onto Qt's application-wide stack of override cursors and pops it only if
 * this object pushed one, so nested objects stay balanced and a process without a QGuiApplication
 * is left alone.
 */
#include "ui/wait_cursor.h"

#include <QCursor>
#include <QGuiApplication>

#include "ui/ui_thread.h"

namespace qxui {

WaitCursor::WaitCursor() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !IsUiThread()) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  shown_ = true;
}

WaitCursor::~WaitCursor() {
  if (shown_) QGuiApplication::restoreOverrideCursor();
}

bool WaitCursorShown() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !IsUiThread()) return false;
  const QCursor* c = QGuiApplication::overrideCursor();
  return c && c->shape() == Qt::WaitCursor;
}

}  // namespace qxui
