/*
 * Keeps the scroll position of a view and makes two Qt scroll bars follow it. Bar actions pass
 * through OnScroll to ScrollBy, and the wheel goes there directly; ScrollBy clamps the position,
 * shifts the last picture, sets the bars and asks for a paint. Changes of size take another path:
 * UpdateBars works out which bars are needed, and LayoutBars reserves their room, clamps the
 * position again and places them.
 */
#include "ui/scroll_view.h"

#include <QPointer>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "ui/canvas.h"
#include "ui/qt_bridge.h"
#include "ui/window_impl.h"

namespace qxui {

struct ScrollView::ScrollImpl {
  Size total, page, line;
  Point pos;
  // The bars are children of the view's widget and Qt deletes them with it; the pointers then turn
  // null, so they are tested before use.
  QPointer<QScrollBar> bars[2];
  bool shown[2] = {false, false};
  // Set while LayoutBars runs, so that an OnSize arriving in the middle of it does not start a
  // second layout.
  bool inUpdate = false;
};

namespace {

int BarExtent(const QWidget* w) {
  return w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
}

// With a total of 1000 and a client of 300 the range is 0 to 700. The inner max keeps the upper
// bound at 0 when the area is smaller than the client, as std::clamp needs ordered bounds.
int Clamp(int v, int total, int client) {
  return std::clamp(v, 0, std::max(0, total - client));
}

}  // namespace

ScrollView::ScrollView() : s_(std::make_unique<ScrollImpl>()) {}
ScrollView::~ScrollView() = default;

void ScrollView::SetScrollSizes(Size total, Size page, Size line) {
  s_->total = Size{std::max(0, total.cx), std::max(0, total.cy)};
  s_->page = Size{page.cx > 0 ? page.cx : std::max(1, s_->total.cx / 10),
                  page.cy > 0 ? page.cy : std::max(1, s_->total.cy / 10)};
  s_->line = Size{line.cx > 0 ? line.cx : std::max(1, s_->page.cx / 10),
                  line.cy > 0 ? line.cy : std::max(1, s_->page.cy / 10)};
  UpdateBars();
}

Size ScrollView::TotalSize() const {
  return s_->total;
}
Size ScrollView::PageSize() const {
  return s_->page;
}
Size ScrollView::LineSize() const {
  return s_->line;
}
Point ScrollView::ScrollPosition() const {
  return s_->pos;
}

// Goes through the virtual ScrollBy, so a view that overrides it also sees jumps to a position.
void ScrollView::ScrollToPosition(Point p) {
  ScrollBy(p.x - s_->pos.x, p.y - s_->pos.y);
}

bool ScrollView::ScrollBy(int dx, int dy) {
  const Size client = ClientSize();
  const Point old = s_->pos;
  const Point now{Clamp(old.x + dx, s_->total.cx, client.cx), Clamp(old.y + dy, s_->total.cy, client.cy)};
  if (now == old) return false;
  s_->pos = now;
  // What was shown moves with the area, as the platform scrolls the
  // window's pixels; the paint then draws over it.
  Canvas& back = impl()->paintCanvas;
  if (!impl()->erase && !back.IsNull()) {
    // Going down from 100 to 130 draws the old picture 30 higher; the 30 rows uncovered at the
    // bottom show the background until the paint.
    Canvas moved(back.Width(), back.Height());
    moved.FillRect(0, 0, moved.Width(), moved.Height(), impl()->Background());
    moved.DrawCanvas(back, old.x - now.x, old.y - now.y);
    back = std::move(moved);
  }
  for (int b = 0; b < 2; ++b)
    if (QScrollBar* bar = s_->bars[b]) {
      const QSignalBlocker block(bar);
      bar->setValue(b == kSbHorz ? now.x : now.y);
    }
  Invalidate();
  return true;
}

bool ScrollView::OnScroll(int bar, int code, int trackPos) {
  if (bar != kSbHorz && bar != kSbVert) return false;
  const bool h = bar == kSbHorz;
  const int cur = h ? s_->pos.x : s_->pos.y;
  const int line = h ? s_->line.cx : s_->line.cy;
  const int page = h ? s_->page.cx : s_->page.cy;
  const int total = h ? s_->total.cx : s_->total.cy;
  int to = cur;
  switch (code) {
    case kSbLineUp: to = cur - line; break;
    case kSbLineDown: to = cur + line; break;
    case kSbPageUp: to = cur - page; break;
    case kSbPageDown: to = cur + page; break;
    case kSbThumbPosition:
    case kSbThumbTrack: to = trackPos; break;
    case kSbTop: to = 0; break;
    // Aims past the end and leaves the clamping to ScrollBy: with a total of 1000 and a client of
    // 300 it stops at 700.
    case kSbBottom: to = total; break;
    default: return false;
  }
  return h ? ScrollBy(to - cur, 0) : ScrollBy(0, to - cur);
}

void ScrollView::ShowScrollBar(int bar, bool show) {
  bool h = s_->shown[kSbHorz], v = s_->shown[kSbVert];
  if (bar == kSbHorz || bar == kSbBoth) h = show;
  if (bar == kSbVert || bar == kSbBoth) v = show;
  LayoutBars(h, v);
}

bool ScrollView::HasScrollBar(int bar) const {
  // kSbBoth is 3 and must not be used as an index into shown, which holds two entries.
  if (bar == kSbBoth) return s_->shown[kSbHorz] && s_->shown[kSbVert];
  return (bar == kSbHorz || bar == kSbVert) && s_->shown[bar];
}

void ScrollView::UpdateBars() {
  QWidget* w = WidgetOf(*this);
  // Without a widget the sizes are just stored; a later OnSize or SetScrollSizes does the layout.
  if (!w || s_->inUpdate) return;
  const int width = w->width(), height = w->height(), e = BarExtent(w);
  bool h = s_->total.cx > width, v = s_->total.cy > height;
  // A bar takes room from the other direction. In a widget of 800 x 600 with bars of 16, an area
  // of 900 x 590 needs the horizontal bar, which leaves 584 rows, so the vertical one is needed
  // too.
  if (h && !v) v = s_->total.cy > height - e;
  if (v && !h) h = s_->total.cx > width - e;
  LayoutBars(h, v);
}

void ScrollView::LayoutBars(bool h, bool v) {
  QWidget* w = WidgetOf(*this);
  if (!w || s_->inUpdate) return;
  s_->inUpdate = true;
  const int e = BarExtent(w);
  const int width = w->width(), height = w->height();
  s_->shown[kSbHorz] = h;
  s_->shown[kSbVert] = v;
  impl()->reserveRight = v ? e : 0;
  impl()->reserveBottom = h ? e : 0;
  const Size client{std::max(0, width - impl()->reserveRight), std::max(0, height - impl()->reserveBottom)};
  // A client that grew can leave the position beyond its new limit. This correction does not pass
  // through ScrollBy.
  s_->pos = Point{Clamp(s_->pos.x, s_->total.cx, client.cx), Clamp(s_->pos.y, s_->total.cy, client.cy)};
  for (int b = 0; b < 2; ++b) {
    const bool on = b == kSbHorz ? h : v;
    QScrollBar* bar = s_->bars[b];
    if (!bar && on) {
      bar = new QScrollBar(b == kSbHorz ? Qt::Horizontal : Qt::Vertical, w);
      QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [this, b](int action) { BarAction(b, action); });
      // Ends a drag, for which BarAction sends no kSbEndScroll. The bar is looked up again after
      // the calls because a handler may have destroyed it.
      QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [this, b] {
        QScrollBar* sb = s_->bars[b];
        OnScroll(b, kSbThumbPosition, sb ? sb->sliderPosition() : 0);
        OnScroll(b, kSbEndScroll, 0);
        if ((sb = s_->bars[b])) {
          const QSignalBlocker block(sb);
          sb->setValue(b == kSbHorz ? s_->pos.x : s_->pos.y);
        }
      });
      s_->bars[b] = bar;
    }
    if (!bar) continue;
    if (!on) {
      bar->hide();
      continue;
    }
    // setRange may change the bar's value by itself; signals stay blocked until the view's own
    // position is set.
    const QSignalBlocker block(bar);
    const int total = b == kSbHorz ? s_->total.cx : s_->total.cy;
    // The client's extent, not s_->page, so that the bar's range ends where Clamp does.
    const int page = b == kSbHorz ? client.cx : client.cy;
    bar->setRange(0, std::max(0, total - page));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(b == kSbHorz ? s_->line.cx : s_->line.cy);
    bar->setValue(b == kSbHorz ? s_->pos.x : s_->pos.y);
    if (b == kSbHorz)
      bar->setGeometry(0, height - e, client.cx, e);
    else
      bar->setGeometry(width - e, 0, e, client.cy);
    bar->show();
  }
  impl()->SizeChanged();
  Invalidate();
  s_->inUpdate = false;
}

void ScrollView::BarAction(int b, int action) {
  QScrollBar* bar = s_->bars[b];
  const int code = SliderCodeOfAction(action);
  if (!bar || code < 0) return;
  // Qt emits actionTriggered with the slider position already moved but the value not yet, so the
  // position set at the end of this method is the one the bar takes.
  OnScroll(b, code, bar->sliderPosition());
  if (code == kSbThumbTrack) return;  // the end of the drag reports the rest
  OnScroll(b, kSbEndScroll, 0);
  // The view decides where the bar stands, not the bar.
  if ((bar = s_->bars[b])) bar->setSliderPosition(b == kSbHorz ? s_->pos.x : s_->pos.y);
}

void ScrollView::OnSize(int sizeType, int cx, int cy) {
  View::OnSize(sizeType, cx, cy);
  UpdateBars();
}

void ScrollView::OnMouseWheel(int delta, int, int, uint32_t) {
  const int bar = s_->shown[kSbVert] ? kSbVert : s_->shown[kSbHorz] ? kSbHorz : -1;
  if (bar < 0 || delta == 0) return;
  const int line = bar == kSbVert ? s_->line.cy : s_->line.cx;
  const int page = bar == kSbVert ? s_->page.cy : s_->page.cx;
  // A delta of 120 with lines of 20 moves by -60, upwards. A delta of 30 rounds to 0 lines, so the
  // next step makes it one line. The 64-bit product cannot overflow.
  int move = static_cast<int>(-static_cast<int64_t>(delta) * 3 / 120) * line;
  if (move == 0) move = delta > 0 ? -line : line;
  move = std::clamp(move, -page, page);
  if (bar == kSbVert)
    ScrollBy(0, move);
  else
    ScrollBy(move, 0);
}

}  // namespace qxui
