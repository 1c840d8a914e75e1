/*
 * Shows one text as a QToolTip over a widget: a reported movement stores the point and starts a
 * single-shot timer, whose timeout puts the tip on the screen. The state sits in Impl, which the
 * timeout reaches by raw pointer, so the timer has to stay a member of it.
 */
#include "ui/area_tool_tip.h"

#include <QFontMetrics>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include "ui/window.h"
#include "ui/window_impl.h"

namespace qxui {

struct AreaToolTip::Impl {
  // Turns null when the widget is destroyed first, which the timeout checks before it maps the
  // point.
  QPointer<QWidget> widget;
  std::string text;
  QString shown;
  QTimer delay;
  int popMs = 10000;
  QPoint at;
  bool visible = false;
};

AreaToolTip::AreaToolTip(Window& owner, const std::string& text, int initialMs, int popMs, int maxWidth)
    : impl_(std::make_unique<Impl>()) {
  impl_->widget = owner.impl() ? owner.impl()->widget.data() : nullptr;
  impl_->text = text;
  impl_->popMs = popMs;
  // Wrapped at the maximum width (a long name breaks where it must).
  const QString plain = QString::fromStdString(text);
  if (impl_->widget && QFontMetrics(QToolTip::font()).horizontalAdvance(plain) > maxWidth)
    impl_->shown =
        "<p style='white-space:pre-wrap; width:" + QString::number(maxWidth) + "px'>" + plain.toHtmlEscaped() + "</p>";
  else
    impl_->shown = plain;
  impl_->delay.setSingleShot(true);
  impl_->delay.setInterval(initialMs);
  Impl* d = impl_.get();
  QObject::connect(&impl_->delay, &QTimer::timeout, [d] {
    if (!d->widget || d->text.empty()) return;
    // Placed 20 pixels lower than the pointer: client point (50, 30) puts it at (50, 50).
    QToolTip::showText(d->widget->mapToGlobal(d->at + QPoint(0, 20)), d->shown, d->widget, d->widget->rect(), d->popMs);
    d->visible = true;
  });
}

AreaToolTip::~AreaToolTip() {
  impl_->delay.stop();
  if (impl_->visible) QToolTip::hideText();
}

void AreaToolTip::MouseMoved(Point at) {
  impl_->at = QPoint(at.x, at.y);
  if (!impl_->visible) impl_->delay.start();
}

const std::string& AreaToolTip::Text() const {
  return impl_->text;
}

bool AreaToolTip::Shown() const {
  // QToolTip is shared by the whole application, so the text comparison rules out another widget's
  // tip.
  return impl_->visible && QToolTip::isVisible() && QToolTip::text() == impl_->shown;
}

}  // namespace qxui
