/*
 * Builds Qt dialogs from templates in dialog units and lets other code drive their controls by id.
 * DialogAccess::Realize makes the widgets and their records; the widgets' signals reach the dialog
 * through a shared cell and become RouteCommand and RouteNotify calls, which a panel passes to its
 * parent when it does not handle them. Control methods check the live flag, move to the interface
 * thread and look the record up there. The suppress counter holds notifications back while data is
 * exchanged or lists are filled. PropertySheet shows dialogs as panels in tabs, each realized on
 * its first visit.
 */
#include "ui/dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/text.h"
#include "ui/app.h"
#include "ui/canvas.h"
#include "ui/dialog_script.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window_impl.h"

namespace qxui {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero; the product is 64 bits wide so
// it cannot overflow. c must be positive. 7 * 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11; with a =
// -7 it gives -11.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

// Templates may leave a text null; it then counts as empty.
QString LabelText(const char* text) {
  return QString::fromUtf8(text ? text : "");
}

// "ボタン数(&N)" without its mnemonic mark ("&&" stays one "&").
QString StripMnemonic(QString s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    // A mark at the very end of the text has nothing to underline and is kept as it stands. "A&&B"
    // gives "A&B", and "(&N)" gives "(N)".
    if (s[i] == '&' && i + 1 < s.size()) {
      if (s[i + 1] == '&') out += '&';
      ++i;
      if (s[i] != '&') out += s[i];
      continue;
    }
    out += s[i];
  }
  return out;
}

// Makes a window the active one at once (the platform would do it when the
// window manager answers), so that focus moves land immediately.
void ActivateNow(QWidget* window) {
  if (!window || window->isActiveWindow() || !window->isVisible()) return;
  window->activateWindow();
  QApplication::setActiveWindow(window);
}

// Raised by ModalScope for each modal loop in progress and read through ModalDepth.
int g_modalDepth = 0;           // interface thread only
bool g_nextFromWorker = false;  // the next DoModal was called on a worker

// A modal loop asked for on a worker runs on the interface thread, marked
// as coming from a worker (g_nextFromWorker). True when it was handed over;
// *result then holds its result.
bool HandOverModal(const std::function<int()>& again, int* result) {
  // On the interface thread the caller simply goes on. That also ends the recursion: again() calls
  // DoModal a second time, now on this thread, and is answered false here.
  if (IsUiThread()) return false;
  *result = CallOnUiResult<int>(
      [&] {
        // Set on the interface thread right before the nested DoModal, which takes the mark and
        // clears it.
        g_nextFromWorker = true;
        return again();
      },
      kIdCancel);
  return true;
}

// Counts one modal loop for as long as it lives, on every way out of DoModal. It cannot be copied,
// since a copy would lower the depth twice.
struct ModalScope {
  ModalScope() { ++g_modalDepth; }
  ~ModalScope() { --g_modalDepth; }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
};

// The kinds that a label in front of them serves: Realize makes such a control the label's buddy,
// so that the label's mnemonic moves the focus there.
bool IsBuddyTarget(Ctl k) {
  return k == Ctl::Edit || k == Ctl::ComboBox || k == Ctl::ComboEdit || k == Ctl::ListBox || k == Ctl::Slider;
}

// The dialog font of a template and its base units (see DialogUnitsOf).
struct DialogUnits {
  QFont font;
  int x = 6, y = 12;
};

// Works out the font and the pixel size of the base units from the template alone, without a
// window; PropertySheet relies on this to size itself for pages not yet created. A missing face
// becomes "MS UI Gothic", and a point size of 0 or less becomes 9.
DialogUnits UnitsOf(const DialogTemplate& t) {
  FontSpec fs;
  fs.face = t.font ? t.font : "MS UI Gothic";
  fs.height = -PointsToPixels(t.pointSize > 0 ? t.pointSize : 9);
  DialogUnits u;
  u.font = ToQFont(fs);
  const QFontMetrics fm(u.font);
  if (MapFontFace(fs.face) != fs.face) {
    // A face of the platform drawn with a stand-in: its line height, and
    // half of it across, as the original faces' cell of 1 : 2.
    u.x = (fm.height() + 1) / 2;
    // A line height of 15 gives x = 8 and y = 16.
    u.y = 2 * u.x;
  } else {
    // The average width of the 52 letters, rounded to a whole pixel: an advance of 364 gives 364 /
    // 26 = 14, then (14 + 1) / 2 = 7.
    u.x = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    u.y = fm.height();
  }
  return u;
}

}  // namespace

// One control of a realized dialog. The records stand in the template's order, so an index counts
// for both lists. The pointer w turns null by itself when Qt deletes the widget, and Find then
// passes the record over. The range and position are kept here because the spin arrows hold no
// value of their own.
struct ControlRec {
  Ctl kind;
  int id;
  uint32_t style;
  QPointer<QWidget> w;
  // -1 means none. An index stays right because records are appended while the window is built and
  // not reordered afterwards.
  int buddy = -1;  // index of the spin's buddy
  // lo may be greater than hi: a spin then counts down when its up arrow is pressed. Code that
  // needs ordered limits takes the minimum and maximum of the two.
  int lo = 0, hi = 100, pos = 0;
};

// The state behind a Dialog. It outlives the window: Realize resets the parts that belong to one
// showing, so the same dialog can be shown again, and result can still be read after the window is
// gone.
struct Dialog::DlgImpl {
  // A copy of the template, but its texts are plain pointers, so the characters must outlive the
  // dialog.
  DialogTemplate res;
  Window* parent = nullptr;
  std::vector<ControlRec> controls;
  QFont font;
  int baseX = 6, baseY = 12;
  // True from just before OnInitDialog until exec returns. EndDialog uses it to choose between
  // ending the loop and destroying the window itself.
  bool modalRunning = false;
  bool modal = false;                        // shown by DoModal (not modeless)
  std::shared_ptr<ScriptedShowing> showing;  // a modeless showing being recorded
  // Set by EndDialog. It keeps DoModal from showing a dialog that ended during OnInitDialog, and
  // makes OnClose ignore further close requests.
  bool ending = false;
  int result = kIdCancel;
  // A panel is a child inside another window: it has no OK and Cancel handling of its own and
  // hands unhandled commands to its parent.
  bool panel = false;
  // Written before the notification goes out, so that the handler can ask for it; the same holds
  // for lastScrollCode.
  int lastSpinDelta = 0;
  int lastScrollCode = kTbEndTrack;
  std::atomic<bool> live{false};  // controls exist; read by other threads
  int suppress = 0;               // > 0 while the layer itself changes a control
  // The groups are made without a Qt parent, so they belong to this list; Realize and the
  // destructor delete them.
  std::vector<QButtonGroup*> groups;
  // Points at the dialog while its window exists; the controls' handlers
  // reach the dialog only through it.
  std::shared_ptr<Dialog*> cell;

  // The first control with this id whose widget still exists. Where ids repeat in a template, the
  // later controls cannot be reached by id.
  ControlRec* Find(int id) {
    for (ControlRec& c : controls)
      if (c.id == id && c.w) return &c;
    return nullptr;
  }
  // Unlike Find, this also gives the place of a control whose widget is gone.
  int IndexOf(int id) const {
    for (size_t i = 0; i < controls.size(); ++i)
      if (controls[i].id == id) return static_cast<int>(i);
    return -1;
  }
};

// Reaches the protected handlers from the widget classes below.
struct DialogAccess {
  // d is null once the dialog's window is gone (its widgets may still see
  // a last event while they are being taken down).
  static void DrawItem(Dialog* d, int id, Canvas& c) {
    // The handlers are called on the interface thread from a paint event, with a canvas already
    // filled with the background.
    if (d) d->OnDrawItem(id, c);
  }
  static void DrawButton(Dialog* d, int id, Canvas& c, uint32_t state) {
    if (d) d->OnDrawButton(id, c, state);
  }
  static void Notify(Dialog* d, int id, int code) {
    // Dropped while suppress is raised, so values the program sets during an exchange do not come
    // back as if the user had changed them.
    if (d && d->d_->suppress == 0) d->RouteNotify(id, code);
  }
  static void Command(Dialog* d, int id) {
    if (d && d->d_->suppress == 0) d->RouteCommand(id);
  }
  // A kNotifyScroll with its slider code.
  static void Scroll(Dialog* d, int id, int code) {
    if (!d || d->d_->suppress) return;
    // Stored before routing: the notification carries just the id and kNotifyScroll, and the
    // handler gets the slider code from LastScrollCode.
    d->d_->lastScrollCode = code;
    d->RouteNotify(id, kNotifyScroll);
  }
  // A slider's action (a key, a page click, a wheel turn or a move of the
  // dragged thumb), before Qt takes the new position as its value.
  static void SliderAction(const std::shared_ptr<Dialog*>& cell, int id, int action, int pos, bool dragging);
  // The dragged thumb was let go.
  static void SliderReleased(const std::shared_ptr<Dialog*>& cell, int id, int pos);
  static void SpinClicked(Dialog* d, ControlRec* rec, int delta);
  static bool Realize(Dialog* d, QWidget* parentWidget, Window* logicalParent, bool panel, int x, int y);
};

namespace {

// An area the dialog paints (owner-drawn control).
class OwnerDrawArea : public QWidget {
 public:
  OwnerDrawArea(std::shared_ptr<Dialog*> d, int id, QWidget* parent) : QWidget(parent), d_(std::move(d)), id_(id) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // The canvas is kept between paints and made again when the size differs. The lower bound of 1
    // keeps a control of zero width or height from asking for an empty picture.
    if (canvas_.Width() != width() || canvas_.Height() != height())
      canvas_.Create(std::max(1, width()), std::max(1, height()));
    const QColor bg = palette().color(QPalette::Window);
    // Each paint starts from the plain window colour, so nothing of the previous drawing shows
    // through where the handler draws nothing.
    canvas_.FillRect(
        0, 0, width(), height(),
        Rgb(static_cast<uint8_t>(bg.red()), static_cast<uint8_t>(bg.green()), static_cast<uint8_t>(bg.blue())));
    DialogAccess::DrawItem(*d_, id_, canvas_);
    // Drawing can leave alpha 0 behind, as AlphaBlendToDc does, and the painter would then treat
    // those pixels as transparent.
    canvas_.MakeOpaque();
    QPainter p(this);
    p.drawImage(0, 0, ImageOf(canvas_));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) DialogAccess::Notify(*d_, id_, kNotifyClick);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) DialogAccess::Notify(*d_, id_, kNotifyDblClk);
  }

 private:
  std::shared_ptr<Dialog*> d_;
  int id_;
  Canvas canvas_;
};

// A push button the dialog paints (kCsOwnerDrawButton).
class OwnerDrawButton : public QPushButton {
 public:
  OwnerDrawButton(const QString& text, std::shared_ptr<Dialog*> d, int id, QWidget* parent)
      : QPushButton(text, parent), d_(std::move(d)), id_(id) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (canvas_.Width() != width() || canvas_.Height() != height())
      canvas_.Create(std::max(1, width()), std::max(1, height()));
    const QColor bg = palette().color(QPalette::Window);
    canvas_.FillRect(
        0, 0, width(), height(),
        Rgb(static_cast<uint8_t>(bg.red()), static_cast<uint8_t>(bg.green()), static_cast<uint8_t>(bg.blue())));
    // The bits add up: a button can be held down and have the focus at the same time.
    uint32_t state = 0;
    if (isDown()) state |= kOdsSelected;
    if (!isEnabled()) state |= kOdsDisabled;
    if (hasFocus()) state |= kOdsFocus;
    // Only the look is handed to the dialog. Pressing, focus and the clicked signal stay those of
    // QPushButton, so Realize connects it like a plain button.
    DialogAccess::DrawButton(*d_, id_, canvas_, state);
    canvas_.MakeOpaque();
    QPainter p(this);
    p.drawImage(0, 0, ImageOf(canvas_));
  }

 private:
  std::shared_ptr<Dialog*> d_;
  int id_;
  Canvas canvas_;
};

// The up-down arrows of a spin control.
class SpinArrows : public QWidget {
 public:
  // Keeps the control's id rather than the record's address; each click looks the record up again
  // and does nothing once it or the dialog is gone.
  SpinArrows(std::shared_ptr<Dialog*> d, ControlRec* rec, QWidget* parent)
      : QWidget(parent), d_(std::move(d)), id_(rec->id) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
      // Holding an arrow down repeats clicked, and so repeats the whole step in SpinClicked.
      b->setAutoRepeat(true);
      // The focus stays in the buddy edit while an arrow is pressed, so a click on it does not set
      // off the edit's kill-focus notification.
      b->setFocusPolicy(Qt::NoFocus);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      layout->addWidget(b);
    }
    QObject::connect(up_, &QToolButton::clicked, this, [this] { Clicked(+1); });
    QObject::connect(down_, &QToolButton::clicked, this, [this] { Clicked(-1); });
  }

 private:
  void Clicked(int delta) {
    if (Dialog* d = *d_)
      if (ControlRec* rec = d->dlg()->Find(id_)) DialogAccess::SpinClicked(d, rec, delta);
  }
  std::shared_ptr<Dialog*> d_;
  int id_;
  QToolButton* up_;
  QToolButton* down_;
};

// Sends the kill-focus notification of edits.
class FocusWatcher : public QObject {
 public:
  // The parent is the watched edit, so the watcher is deleted together with it.
  FocusWatcher(std::shared_ptr<Dialog*> d, int id, QObject* parent) : QObject(parent), d_(std::move(d)), id_(id) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    // The notification goes out before the edit itself handles the event; the event is then passed
    // on, not swallowed.
    if (e->type() == QEvent::FocusOut) DialogAccess::Notify(*d_, id_, kNotifyKillFocus);
    return QObject::eventFilter(o, e);
  }

 private:
  std::shared_ptr<Dialog*> d_;
  int id_;
};

// The room a control gives its text and the room the text needs, both in
// the control's own font; empty for controls without text.
struct TextRoom {
  bool applies = false;  // the control shows a text (or a line of one)
  QSize need, room;
  // Both directions must fit. Controls whose text can scroll set a needed width of 0, so that for
  // them the height alone decides.
  bool Fits() const { return need.width() <= room.width() && need.height() <= room.height(); }
};

// Controls without a text (or with an empty one) leave applies false.
TextRoom MeasureText(const ControlRec& c) {
  TextRoom r;
  QWidget* w = c.w;
  // An icon is a QLabel too, but shows a picture.
  if (!w || c.kind == Ctl::Icon) return r;
  const QFontMetrics fm(w->font());
  QStyle* st = w->style();
  if (auto* l = qobject_cast<QLabel*>(w)) {
    // Labels with a buddy still carry their mnemonic mark, which takes no room on the screen;
    // other labels had it removed when they were built.
    const QString text = l->buddy() ? StripMnemonic(l->text()) : l->text();
    if (text.isEmpty()) return r;
    r.room = l->contentsRect().size();
    // Wrapped text is laid out at the label's width in a rectangle of practically unlimited
    // height, so the result tells how tall the text becomes.
    r.need = l->wordWrap() ? fm.boundingRect(QRect(0, 0, r.room.width(), 1 << 20),
                                             static_cast<int>(Qt::TextWordWrap | l->alignment()), text)
                                 .size()
                           : fm.size(0, text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    const QString text = StripMnemonic(b->text());
    if (text.isEmpty()) return r;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = text;
    // The style knows how much of the button its frame, check mark or radio circle takes; what
    // remains is the room for the text.
    const QStyle::SubElement room = qobject_cast<QPushButton*>(b) ? QStyle::SE_PushButtonContents
                                    : qobject_cast<QCheckBox*>(b) ? QStyle::SE_CheckBoxContents
                                                                  : QStyle::SE_RadioButtonContents;
    r.room = st->subElementRect(room, &opt, b).size();
    r.need = QSize(fm.horizontalAdvance(text), fm.height());
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    const QString text = g->title();
    if (text.isEmpty()) return r;
    // The title sits on the frame with a little indent on either side.
    r.room = QSize(g->width() - 2 * fm.averageCharWidth(), g->height());
    r.need = QSize(fm.horizontalAdvance(text), fm.height());
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->hasFrame() ? st->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    r.room = st->subElementRect(QStyle::SE_LineEditContents, &opt, e).size();
    // The needed width is 0 because the content of an edit may be longer than the edit and scroll.
    r.need = QSize(0, fm.height() + 2);  // the edit's own margin of one pixel above and below
  } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(cb);
    opt.editable = cb->isEditable();
    r.room = st->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cb).size();
    r.need = QSize(0, fm.height());
  } else if (auto* list = qobject_cast<QListWidget*>(w)) {
    r.room = list->viewport()->size();
    r.need = QSize(0, fm.height());
  } else if (auto* report = qobject_cast<QTreeWidget*>(w)) {
    r.room = report->viewport()->size();
    r.need = QSize(0, fm.height());
  }
  r.applies = !r.room.isNull() || !r.need.isNull();
  return r;
}

// Draws a control's text at the dialog's size, or at the largest smaller
// size (down to 70 %) at which it fits.
void FitText(ControlRec& c, const QFont& dialogFont) {
  // Starts from the dialog's font each time, not from the control's present one, so a text
  // replaced by a shorter one grows back to full size.
  if (!c.w || !MeasureText(c).applies) return;
  QFont f = dialogFont;
  c.w->setFont(f);
  const int nominal = f.pixelSize();
  // With a nominal 12 pixels the limit is 12 * 7 / 10 = 8, with 8 pixels it is 6. The loop then
  // tries 11, 10, 9 and 8 in turn; a text that fits at none of them stays at the limit.
  const int floor = std::max(6, nominal * 7 / 10);
  for (int px = nominal - 1; px >= floor && !MeasureText(c).Fits(); --px) {
    f.setPixelSize(px);
    c.w->setFont(f);
  }
}

// Carries the record's range and position over to a slider or progress bar. Spins need nothing
// here, as their record is the only place that holds the value. Callers raise suppress first,
// since setting a slider's value fires valueChanged.
void ApplyRange(ControlRec* c) {
  if (auto* s = qobject_cast<QSlider*>(c->w)) {
    s->setRange(std::min(c->lo, c->hi), std::max(c->lo, c->hi));
    s->setValue(c->pos);
  } else if (auto* p = qobject_cast<QProgressBar*>(c->w)) {
    // A bar with an empty range shows empty (Qt would show a busy bar).
    const int lo = c->lo, hi = std::max(c->hi, c->lo + 1);
    // An empty range of 5 to 5 is set as 5 to 6 with the value 5, which draws an empty bar.
    p->setRange(lo, hi);
    p->setValue(c->hi > c->lo ? std::clamp(c->pos, lo, hi) : lo);
  }
}

// Orders the limits first, because std::clamp requires the lower one in front and a control's lo
// may be the greater.
int ClampToRange(const ControlRec* c, int v) {
  return std::clamp(v, std::min(c->lo, c->hi), std::max(c->lo, c->hi));
}

}  // namespace

// One press of an arrow, delta being +1 or -1: take over the buddy's number, announce the step,
// move the position within the range, write it back to the buddy and report it as a scroll. A
// range with lo above hi turns the direction round.
void DialogAccess::SpinClicked(Dialog* d, ControlRec* rec, int delta) {
  Dialog::DlgImpl* di = d->d_.get();
  // With a buddy holding a number, that number is the position.
  if (rec->buddy >= 0 && (rec->style & kCsSetBuddyInt)) {
    // The user may have typed into the buddy since the last step, so its number comes first. A
    // text that is not a number leaves the position as it was.
    bool ok = false;
    const int v = d->Item(di->controls[rec->buddy].id).Int(&ok);
    if (ok) rec->pos = ClampToRange(rec, v);
  }
  di->lastSpinDelta = delta;
  // Sent before the position moves, and also at the end of the range where it will not move at
  // all.
  Notify(d, rec->id, kNotifyDeltaPos);
  // The up arrow moves towards hi: with lo = 10, hi = 0 and position 5 it leads to 4.
  const int step = rec->hi >= rec->lo ? delta : -delta;
  const int next = ClampToRange(rec, rec->pos + step);
  if (next == rec->pos) return;
  rec->pos = next;
  // Outside a suppressed section this write makes the edit send its own kNotifyChange, ahead of
  // the scroll notification.
  if (rec->buddy >= 0 && (rec->style & kCsSetBuddyInt)) d->Item(di->controls[rec->buddy].id).SetInt(next);
  Scroll(d, rec->id, kTbThumbPosition);
}

// Translates Qt's slider actions into the platform's scroll codes. Adding to the value counts as
// "down". An action without a code gives -1, which SliderAction ignores. Control::SliderKey holds
// the opposite table and has to match this one.
int SliderCodeOfAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return kTbLineDown;
    case QAbstractSlider::SliderSingleStepSub: return kTbLineUp;
    case QAbstractSlider::SliderPageStepAdd: return kTbPageDown;
    case QAbstractSlider::SliderPageStepSub: return kTbPageUp;
    case QAbstractSlider::SliderToMinimum: return kTbTop;
    case QAbstractSlider::SliderToMaximum: return kTbBottom;
    case QAbstractSlider::SliderMove: return kTbThumbTrack;
    default: return -1;
  }
}

void DialogAccess::SliderAction(const std::shared_ptr<Dialog*>& cell, int id, int action, int pos, bool dragging) {
  Dialog* d = *cell;
  // Null for a closed dialog, a suppressed change or an unknown id; each of them ends the call
  // below.
  ControlRec* c = d && !d->d_->suppress ? d->d_->Find(id) : nullptr;
  int code = SliderCodeOfAction(action);
  if (!c || code < 0) return;
  // The old position is needed below to tell which way a wheel turn went.
  const int old = c->pos;
  // Stored before the handlers run, so that a Pos() call inside them already gives the new
  // position although Qt has not taken it as the value yet.
  c->pos = pos;
  // A move of the thumb while nobody holds it is a wheel turn: a line.
  if (code == kTbThumbTrack && !dragging) code = pos < old ? kTbLineUp : kTbLineDown;
  Scroll(d, id, code);
  // Keys, page clicks and wheel turns are finished at once and get their end code here; a drag
  // gets it from SliderReleased. The cell is read again because the first handler may have closed
  // the dialog, which sets it to null.
  if (code != kTbThumbTrack) Scroll(*cell, id, kTbEndTrack);
}

void DialogAccess::SliderReleased(const std::shared_ptr<Dialog*>& cell, int id, int pos) {
  Dialog* d = *cell;
  ControlRec* c = d && !d->d_->suppress ? d->d_->Find(id) : nullptr;
  if (!c) return;
  // The final position of a drag: handlers that skip the track codes act on kTbThumbPosition, and
  // the end code follows it.
  c->pos = pos;
  Scroll(d, id, kTbThumbPosition);
  Scroll(*cell, id, kTbEndTrack);
}

// Builds the window and its controls from the template, as a dialog window or, with panel set, as
// a child at (x, y). The order matters: state of an earlier showing goes first, then the base
// units, then the controls, then labels and text sizes, and last the live flag and OnCreate. False
// when the window already exists. The caller runs OnInitDialog and shows the window.
bool DialogAccess::Realize(Dialog* d, QWidget* parentWidget, Window* logicalParent, bool panel, int x, int y) {
  Dialog::DlgImpl* di = d->d_.get();
  if (d->IsCreated()) return false;
  di->panel = panel;
  di->parent = logicalParent;
  di->ending = false;
  di->modal = false;
  di->controls.clear();
  for (QButtonGroup* g : di->groups) delete g;
  di->groups.clear();
  d->impl()->parent = logicalParent;
  // Chosen before MakeWidget, which makes the widget: DoModal casts the result to QDialog and
  // EndDialog tells a panel by its not being one.
  SetHostKind(*d, panel ? HostKind::Plain : HostKind::Dialog);
  Qt::WindowFlags flags = Qt::Widget;
  if (!panel) {
    flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (!(di->res.style & kDsNoCloseBox)) flags |= Qt::WindowCloseButtonHint;
    if (di->res.style & kDsMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  }
  QWidget* w = d->impl()->MakeWidget(parentWidget, flags);
  w->setAttribute(Qt::WA_OpaquePaintEvent, false);
  if (!panel) w->setWindowTitle(LabelText(di->res.caption));

  // The base units must be in place before the first DluToPixels, which multiplies by them.
  const DialogUnits units = UnitsOf(di->res);
  di->font = units.font;
  di->baseX = units.x;
  di->baseY = units.y;
  w->setFont(di->font);

  const Rect client = d->DluToPixels(0, 0, di->res.cx, di->res.cy);
  if (panel) {
    w->setGeometry(x, y, client.Width(), client.Height());
  } else if (di->res.style & kDsResizable) {
    w->resize(client.Width(), client.Height());
  } else {
    // Without the resizable style the size is fixed, so the user cannot drag the border.
    w->setFixedSize(client.Width(), client.Height());
  }
  d->impl()->cx = w->width();
  d->impl()->cy = w->height();

  // A new cell for each showing. Handlers left over from an earlier window keep the old one, which
  // OnDestroy has set to null, and cannot reach the new window by mistake.
  di->cell = std::make_shared<Dialog*>(d);
  const std::shared_ptr<Dialog*> cell = di->cell;
  di->controls.reserve(di->res.controls.size());
  QButtonGroup* group = nullptr;
  for (const ControlTemplate& t : di->res.controls) {
    // The widget is filled in at the end of the pass; until then Find does not see this control.
    di->controls.push_back(ControlRec{t.kind, t.id, t.style, nullptr});
    ControlRec* rec = &di->controls.back();
    const Rect r = d->DluToPixels(t.x, t.y, t.cx, t.cy);
    QWidget* cw = nullptr;
    const int id = t.id;
    switch (t.kind) {
      case Ctl::Static: {
        auto* l = new QLabel(LabelText(t.text), w);
        Qt::Alignment a = Qt::AlignTop;
        a |= (t.style & kCsRight) ? Qt::AlignRight : (t.style & kCsCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
        l->setAlignment(a);
        // A label higher than 12 dialog units is taken as one with room for several lines; a lower
        // one stays on a single line.
        l->setWordWrap(t.cy > 12);
        if (t.style & kCsBorder) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setAutoFillBackground(false);
        cw = l;
        break;
      }
      case Ctl::Icon: {
        // The program's icon (SetApplicationIcon) at the control's size.
        auto* l = new QLabel(w);
        const QIcon icon = QApplication::windowIcon();
        const int side = std::min(r.Width(), r.Height());
        // A control without a usable size gets the icon at 32 pixels.
        if (!icon.isNull()) l->setPixmap(icon.pixmap(side > 0 ? side : 32));
        cw = l;
        break;
      }
      case Ctl::Edit: {
        if (t.style & kCsMultiline) {
          auto* e = new QPlainTextEdit(w);
          e->setReadOnly(t.style & kCsReadOnly);
          QObject::connect(e, &QPlainTextEdit::textChanged, w,
                           [cell, id] { DialogAccess::Notify(*cell, id, kNotifyChange); });
          // The edit is the watcher's parent, so nothing else has to keep or delete it.
          e->installEventFilter(new FocusWatcher(cell, id, e));
          cw = e;
        } else {
          auto* e = new QLineEdit(w);
          e->setReadOnly(t.style & kCsReadOnly);
          // Holds back what the user types: digits or nothing. Text set by the program through
          // SetText does not pass through this check.
          if (t.style & kCsNumber) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
          if (t.style & kCsPassword) e->setEchoMode(QLineEdit::Password);
          if (t.style & kCsRight) e->setAlignment(Qt::AlignRight);
          if (t.style & kCsCenter) e->setAlignment(Qt::AlignHCenter);
          QObject::connect(e, &QLineEdit::textChanged, w,
                           [cell, id] { DialogAccess::Notify(*cell, id, kNotifyChange); });
          e->installEventFilter(new FocusWatcher(cell, id, e));
          cw = e;
        }
        break;
      }
      case Ctl::PushButton:
      case Ctl::DefPushButton: {
        auto* b = (t.style & kCsOwnerDrawButton) ? new OwnerDrawButton(LabelText(t.text), cell, id, w)
                                                 : new QPushButton(LabelText(t.text), w);
        // Otherwise Qt would make the focused button the default one by itself. Which button
        // Return presses is decided in OnKeyDown.
        b->setAutoDefault(false);
        b->setDefault(t.kind == Ctl::DefPushButton);
        QObject::connect(b, &QPushButton::clicked, w, [cell, id] { DialogAccess::Command(*cell, id); });
        cw = b;
        break;
      }
      case Ctl::CheckBox: {
        auto* b = new QCheckBox(LabelText(t.text), w);
        // clicked comes from the user or from Control::Click, not from setChecked, so SetCheck
        // sends no command.
        QObject::connect(b, &QCheckBox::clicked, w, [cell, id] { DialogAccess::Command(*cell, id); });
        cw = b;
        break;
      }
      case Ctl::Radio: {
        auto* b = new QRadioButton(LabelText(t.text), w);
        // Left on, Qt would treat all radio buttons of this window as a single exclusive set,
        // whatever their groups.
        b->setAutoExclusive(false);
        // A radio with kCsGroup opens a new group, and the radios after it join until the next
        // such mark. Radios A, B, C, D with the mark on A and C form the pairs A, B and C, D. The
        // first radio opens a group even without it.
        if (!group || (t.style & kCsGroup)) {
          group = new QButtonGroup();
          group->setExclusive(true);
          di->groups.push_back(group);
        }
        group->addButton(b);
        QObject::connect(b, &QRadioButton::clicked, w, [cell, id] { DialogAccess::Command(*cell, id); });
        cw = b;
        break;
      }
      case Ctl::GroupBox: {
        // The title has no control to send the focus to, so its mnemonic mark is dropped.
        auto* g = new QGroupBox(StripMnemonic(LabelText(t.text)), w);
        // As on the platform, a group box is only a frame: the pointer
        // reaches the dialog (or the control) under it.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        cw = g;
        break;
      }
      case Ctl::ComboBox:
      case Ctl::ComboEdit: {
        auto* c = new QComboBox(w);
        c->setEditable(t.kind == Ctl::ComboEdit);
        // activated fires when the user picks an item, not when the program sets the index.
        QObject::connect(c, QOverload<int>::of(&QComboBox::activated), w,
                         [cell, id] { DialogAccess::Notify(*cell, id, kNotifySelChange); });
        // In an editable box typing counts as a change as well, beside the choice from the list.
        if (c->isEditable())
          QObject::connect(c, &QComboBox::editTextChanged, w,
                           [cell, id] { DialogAccess::Notify(*cell, id, kNotifyChange); });
        cw = c;
        break;
      }
      case Ctl::ListBox: {
        auto* l = new QListWidget(w);
        l->setSelectionMode((t.style & kCsMultiSelect) ? QAbstractItemView::ExtendedSelection
                                                       : QAbstractItemView::SingleSelection);
        QObject::connect(l, &QListWidget::itemSelectionChanged, w,
                         [cell, id] { DialogAccess::Notify(*cell, id, kNotifySelChange); });
        QObject::connect(l, &QListWidget::itemDoubleClicked, w,
                         [cell, id] { DialogAccess::Notify(*cell, id, kNotifyDblClk); });
        cw = l;
        break;
      }
      case Ctl::ListView: {
        auto* l = new QTreeWidget(w);
        l->setRootIsDecorated(false);
        l->setItemsExpandable(false);
        l->setUniformRowHeights(true);
        // A report starts without columns; InsertColumn adds them.
        l->setColumnCount(0);
        l->setSelectionBehavior(QAbstractItemView::SelectRows);
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        l->header()->setStretchLastSection(false);
        QObject::connect(l, &QTreeWidget::itemSelectionChanged, w,
                         [cell, id] { DialogAccess::Notify(*cell, id, kNotifySelChange); });
        QObject::connect(l, &QTreeWidget::itemDoubleClicked, w,
                         [cell, id] { DialogAccess::Notify(*cell, id, kNotifyDblClk); });
        cw = l;
        break;
      }
      case Ctl::Slider: {
        auto* s = new QSlider((t.style & kCsVertical) ? Qt::Vertical : Qt::Horizontal, w);
        // Puts the minimum at the top; a vertical slider in Qt has it at the bottom.
        if (t.style & kCsVertical) s->setInvertedAppearance(true);
        s->setRange(0, 100);
        // The notifications come from the user's actions with their codes;
        // the value only follows.
        QObject::connect(s, &QSlider::valueChanged, w, [cell, id](int v) {
          Dialog* d = *cell;
          if (!d || d->dlg()->suppress) return;
          // Keeps the record in step without notifying anyone. Under suppress the caller has
          // already written pos itself.
          if (ControlRec* c = d->dlg()->Find(id)) c->pos = v;
        });
        QObject::connect(s, &QAbstractSlider::actionTriggered, w, [cell, id, s](int action) {
          // At this moment the slider's position is already the new one while its value is still
          // the old, hence sliderPosition.
          DialogAccess::SliderAction(cell, id, action, s->sliderPosition(), s->isSliderDown());
        });
        QObject::connect(s, &QAbstractSlider::sliderReleased, w,
                         [cell, id, s] { DialogAccess::SliderReleased(cell, id, s->sliderPosition()); });
        rec->hi = 100;
        cw = s;
        break;
      }
      case Ctl::Spin: {
        rec->lo = 0;
        rec->hi = 100;
        cw = new SpinArrows(cell, rec, w);
        if (t.style & kCsAutoBuddy) {
          // The buddy is the nearest control before the spin in the template; the spin itself is
          // the last record, so the search starts one before it.
          for (int i = static_cast<int>(di->controls.size()) - 2; i >= 0; --i) {
            if (di->controls[i].w) {
              rec->buddy = i;
              break;
            }
          }
        }
        break;
      }
      case Ctl::Progress: {
        auto* p = new QProgressBar(w);
        p->setTextVisible(false);
        rec->hi = 100;
        cw = p;
        break;
      }
      case Ctl::OwnerDraw: cw = new OwnerDrawArea(cell, id, w); break;
    }
    // From here on Find gives out this control, and a spin that follows can take it as its buddy.
    rec->w = cw;
    cw->setFont(di->font);
    if (t.kind == Ctl::ComboBox || t.kind == Ctl::ComboEdit) {
      // The template's height includes the drop-down list.
      cw->setGeometry(r.left, r.top, r.Width(), std::min(r.Height(), cw->sizeHint().height()));
    } else {
      cw->setGeometry(r.left, r.top, r.Width(), r.Height());
    }
    if (t.kind == Ctl::Spin && (t.style & kCsAlignRight) && rec->buddy >= 0) {
      // Sits inside the buddy's right edge; the buddy gives up that width.
      QWidget* bw = di->controls[rec->buddy].w;
      const QRect g = bw->geometry();
      // A buddy at x = 100 that is 80 wide, with a spin 16 wide, shrinks to 64, and the spin goes
      // to x = 164. The spin also takes over the buddy's top and height, whatever the template
      // says.
      bw->setGeometry(g.x(), g.y(), std::max(1, g.width() - r.Width()), g.height());
      cw->setGeometry(g.x() + g.width() - r.Width(), g.y(), r.Width(), g.height());
    }
    // A group box may come after the controls it surrounds; put at the bottom, it does not cover
    // them.
    if (t.kind == Ctl::GroupBox) cw->lower();
    if (t.style & kCsDisabled) cw->setEnabled(false);
    if (t.style & kCsHidden) cw->hide();
  }
  // Labels lose their mnemonic marks below; the texts are fitted after.
  // A label's mnemonic moves the focus to the control after it.
  for (size_t i = 0; i + 1 < di->controls.size(); ++i) {
    // Qt shows the mark as an underline only on a label with a buddy; on others the "&" itself
    // would appear, so it is removed.
    auto* label = qobject_cast<QLabel*>(di->controls[i].w);
    if (label && di->controls[i].kind == Ctl::Static && IsBuddyTarget(di->controls[i + 1].kind))
      label->setBuddy(di->controls[i + 1].w);
    else if (label && di->controls[i].kind == Ctl::Static)
      label->setText(StripMnemonic(label->text()));
  }
  // The last control has no follower for the loop above to look at, so a label in that place is
  // handled here.
  if (!di->controls.empty() && di->controls.back().kind == Ctl::Static)
    if (auto* label = qobject_cast<QLabel*>(di->controls.back().w)) label->setText(StripMnemonic(label->text()));
  // After the marks are gone and the spins have taken their room, because both change what fits.
  for (ControlRec& c : di->controls) FitText(c, di->font);
  // Raised before OnCreate so that an override can already use the controls: while it is false,
  // Control methods return their fallback values.
  di->live = true;
  d->OnCreate();
  return true;
}

// ---- dialog ----------------------------------------------------------------------

Dialog::Dialog(const DialogTemplate& resource, Window* parent) : d_(std::make_unique<DlgImpl>()) {
  // Just stores the template and parent; widgets appear with DoModal, Create or CreatePanel.
  d_->res = resource;
  d_->parent = parent;
}

Dialog::~Dialog() {
  // The window is taken down first, while d_ still exists for whatever runs during that.
  Destroy();
  for (QButtonGroup* g : d_->groups) delete g;
}

int Dialog::Id() const {
  return d_->res.id;
}
const DialogTemplate& Dialog::Resource() const {
  return d_->res;
}

// Dialog units to pixels: across in quarters of the base width, down in eighths of the base
// height. With a base width of 6, a control at x = 7 that is 50 wide runs from 10.5, rounded to
// 11, to 85.5, rounded to 86; a neighbour starting at 57 begins at 86 as well.
Rect Dialog::DluToPixels(int x, int y, int cx, int cy) const {
  // Each edge is rounded on its own, so controls that meet in the template
  // meet on the screen too.
  return Rect{MulDiv(x, d_->baseX, 4), MulDiv(y, d_->baseY, 8), MulDiv(x + cx, d_->baseX, 4),
              MulDiv(y + cy, d_->baseY, 8)};
}

// The default of 6 x 12 until the dialog has been realized for the first time.
Size Dialog::BaseUnits() const {
  return Size{d_->baseX, d_->baseY};
}

// The direction of the latest arrow press, +1 or -1, meant to be read while kNotifyDeltaPos is
// handled.
int Dialog::LastSpinDelta() const {
  return d_->lastSpinDelta;
}

// The code that belongs to the kNotifyScroll being handled; the next scroll overwrites it.
int Dialog::LastScrollCode() const {
  return d_->lastScrollCode;
}

// Shows the dialog and returns when it has ended, with the value given to EndDialog, or kIdCancel
// if there was none. A call on a worker is carried out on the interface thread. The window is
// destroyed before the return, but d_ keeps the exchanged state, and the dialog can be run again.
int Dialog::DoModal() {
  int handedOver;
  if (HandOverModal([this] { return DoModal(); }, &handedOver)) return handedOver;
  // Taken and cleared in one step, so that a dialog opened from this one's handlers is not marked
  // as coming from a worker.
  const bool fromWorker = std::exchange(g_nextFromWorker, false);
  QWidget* pw = d_->parent ? WidgetOf(*d_->parent) : DefaultOwner();
  // A dialog that is already open cannot be run a second time and counts as cancelled.
  if (!DialogAccess::Realize(this, pw, d_->parent, false, 0, 0)) return kIdCancel;
  auto* qd = static_cast<QDialog*>(WidgetOf(*this));
  qd->setModal(true);
  // Reset before OnInitDialog, because an override may already call EndDialog and set the result.
  d_->result = kIdCancel;
  d_->modal = true;
  d_->modalRunning = true;
  ModalScope scope;
  OnInitDialog();
  std::shared_ptr<ScriptedShowing> showing;
  // Skipped when OnInitDialog has ended the dialog: the window then never appears and the result
  // stands.
  if (!d_->ending && WidgetOf(*this)) {
    qd->show();
    ActivateNow(qd);
    // Announced once the window is visible and before exec, which does not return until the dialog
    // ends.
    showing = BeginShowing(*this, true, fromWorker);
    qd->exec();
  }
  d_->modalRunning = false;
  Destroy();
  EndShowing(showing, d_->result);
  // What EndDialog stored, not what exec returned.
  return d_->result;
}

bool Dialog::Create(Window* owner, bool visible) {
  if (!IsUiThread()) return CallOnUiResult<bool>([&] { return Create(owner, visible); }, false);
  // An owner given here replaces the one from the constructor; null keeps that one.
  if (owner) d_->parent = owner;
  QWidget* pw = d_->parent ? WidgetOf(*d_->parent) : nullptr;
  if (!DialogAccess::Realize(this, pw, d_->parent, false, 0, 0)) return false;
  OnInitDialog();
  if (!visible) return true;
  // Looked up again: OnInitDialog may have ended the dialog, and for a modeless one that destroys
  // the window at once. The answer is still true, since it was created.
  if (QWidget* w = WidgetOf(*this)) {
    w->show();
    // Kept until OnDestroy, as this function returns while the dialog stays open.
    d_->showing = BeginShowing(*this, false, false);
  }
  return true;
}

bool Dialog::CreatePanel(Window* parent, int x, int y, bool visible) {
  // The parent needs a window for the panel to be a child of. Unlike DoModal and Create, this does
  // not move itself to the interface thread, so it has to be called there.
  if (!parent || !parent->IsCreated()) return false;
  QWidget* pw = WidgetOf(*parent);
  if (auto* mw = qobject_cast<QMainWindow*>(pw))
    if (mw->centralWidget()) pw = mw->centralWidget();
  if (!DialogAccess::Realize(this, pw, parent, true, x, y)) return false;
  OnInitDialog();
  if (visible) WidgetOf(*this)->show();
  return true;
}

// Ends the dialog with a result, from whichever thread. For a modal one it stops the loop and
// DoModal does the rest; a modeless one is destroyed right here; a panel just remembers the result
// and that it is ending.
void Dialog::EndDialog(int result) {
  auto end = [this, result] {
    // Stored before the window is touched, because OnDestroy and DoModal read both fields
    // afterwards.
    d_->result = result;
    d_->ending = true;
    if (auto* qd = qobject_cast<QDialog*>(WidgetOf(*this))) {
      if (d_->modalRunning)
        qd->done(result);
      else
        Destroy();
    }
  };
  if (IsUiThread())
    end();
  else
    PostToUi([h = Handle(), result] {
      // The dialog may be gone by the time the posted call runs, so it is found again by its
      // handle instead of keeping a pointer to it.
      if (auto* dlg = dynamic_cast<Dialog*>(FindWindow(h))) dlg->EndDialog(result);
    });
}

bool Dialog::IsModalRunning() const {
  return d_->modalRunning;
}

bool Dialog::IsEnding() const {
  return d_->ending;
}

int ModalDepth() {
  return g_modalDepth;
}

// A close request is wanted until EndDialog has run; after that the window is on its way out
// already.
bool Dialog::WantsCloseMessage() const {
  return !d_->ending;
}

void Dialog::OnDestroy() {
  // First of all, so that a worker's next Control call returns its fallback without waiting for
  // this thread.
  d_->live = false;
  // Reports the end of a modeless showing. Without an EndDialog the window was closed from
  // outside, which counts as kIdCancel. The pointer is cleared before the call, so the end is
  // reported once.
  if (d_->showing) EndShowing(std::exchange(d_->showing, nullptr), d_->ending ? d_->result : kIdCancel);
  // The widgets' handlers still hold the cell and from now on find null in it.
  if (d_->cell) *d_->cell = nullptr;
  // A modeless main window that goes away ends the program's loop.
  Application* app = Application::Instance();
  if (app && app->MainWindow() == this && !d_->modal && !d_->panel) app->Quit(0);
}

// Runs DoDataExchange in one direction: with save the controls are read into the variables,
// without it the variables are written to the controls. False when a field was refused. Called
// from a worker, it runs on the interface thread.
bool Dialog::UpdateData(bool save) {
  if (!IsUiThread()) return CallOnUiResult<bool>([&] { return UpdateData(save); }, false);
  DataExchange dx(*this, save);
  // Filling edits and lists sets off their change signals, which must not reach the handlers as
  // input.
  ++d_->suppress;
  DoDataExchange(dx);
  --d_->suppress;
  return !dx.failed;
}

// Puts the variables into the controls before the window is shown. An override that does not call
// this has to fill the controls itself.
bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  // A refused field keeps the dialog open; Fail has already shown the message and moved the focus.
  if (UpdateData(true)) EndDialog(kIdOk);
}

void Dialog::OnCancel() {
  // The controls are not read, so the variables keep what they had.
  EndDialog(kIdCancel);
}
void Dialog::DoDataExchange(DataExchange&) {}
void Dialog::OnDrawItem(int, Canvas&) {}
void Dialog::OnDrawButton(int, Canvas&, uint32_t) {}

bool Dialog::OnKeyDown(int vk, uint32_t flags) {
  // Goes through RouteCommand like a press of Cancel, so a panel hands it on to its parent.
  if (vk == kVkEscape) {
    RouteCommand(kIdCancel);
    return true;
  }
  if (vk == kVkReturn && !(flags & (kMkControl | kMkAlt))) {
    QWidget* focus = QApplication::focusWidget();
    // 0 stands for "no button found", so a button with the id 0 cannot be pressed this way.
    int id = 0;
    for (const ControlRec& c : d_->controls) {
      if (!c.w) continue;
      if (c.w == focus && (c.kind == Ctl::PushButton || c.kind == Ctl::DefPushButton)) {
        id = c.id;
        break;
      }
    }
    // Return presses the focused push button if there is one, else the first enabled default
    // button, else OK. A panel skips the last step and leaves the key unhandled.
    if (id == 0)
      for (const ControlRec& c : d_->controls)
        if (c.kind == Ctl::DefPushButton && c.w && c.w->isEnabled()) {
          id = c.id;
          break;
        }
    if (id == 0 && !d_->panel) id = kIdOk;
    if (id == 0) return false;
    RouteCommand(id);
    return true;
  }
  return false;
}

void Dialog::OnClose() {
  // EndDialog has already been called, and a second cancel would overwrite its result.
  if (d_->ending) return;
  RouteCommand(kIdCancel);
}

// Offers a command to the dialog's own handlers first. A dialog window then treats OK and Cancel
// itself, while a panel passes whatever is left to its parent, and so on upwards. True once
// someone has handled it.
bool Dialog::RouteCommand(int id) {
  if (HandleCommand(id)) return true;
  if (!d_->panel) {
    if (id == kIdOk) {
      OnOK();
      return true;
    }
    if (id == kIdCancel) {
      OnCancel();
      return true;
    }
  }
  if (d_->panel && d_->parent) return d_->parent->RouteCommand(id);
  return false;
}

// The same way up as for commands, without a built-in answer at the end.
bool Dialog::RouteNotify(int id, int code) {
  if (HandleNotify(id, code)) return true;
  if (d_->panel && d_->parent) return d_->parent->RouteNotify(id, code);
  return false;
}

bool Dialog::RouteUpdate(CmdUI& ui) {
  if (HandleUpdate(ui)) return true;
  if (d_->panel && d_->parent) return d_->parent->RouteUpdate(ui);
  return false;
}

// Asks without running anything, along the same path as RouteCommand. The built-in OK and Cancel
// of a dialog window are not counted here.
bool Dialog::RouteHasCommand(int id) const {
  if (HasCommand(id)) return true;
  if (d_->panel && d_->parent) return d_->parent->RouteHasCommand(id);
  return false;
}

// ---- control handles ---------------------------------------------------------------

namespace {

// A closed dialog's controls answer at once, without a trip to the interface
// thread (a worker finishing after the dialog closed must not wait for it).
template <class Fn>
void OnUi(Dialog* d, int id, Fn fn) {
  // Checked on the calling thread to save the trip. The dialog may still close before the call
  // arrives, so the record is looked up again on the interface thread, and an unknown id does
  // nothing.
  if (!d->dlg()->live.load()) return;
  CallOnUi([&] {
    if (ControlRec* c = d->dlg()->Find(id)) fn(c);
  });
}

template <class T, class Fn>
T OnUiResult(Dialog* d, int id, T fallback, Fn fn) {
  if (!d->dlg()->live.load()) return fallback;
  // Stays the answer when the control is not found. r and fn are captured by reference and r is
  // read right after, so this relies on CallOnUi having finished when it returns.
  T r = fallback;
  CallOnUi([&] {
    if (ControlRec* c = d->dlg()->Find(id)) r = fn(c);
  });
  return r;
}

// Raises the dialog's suppress counter for a scope. As a counter it may be nested, for example a
// SetCurSel inside UpdateData, and notifications resume when the outermost scope ends. Used on the
// interface thread only.
struct Suppress {
  explicit Suppress(Dialog* d) : d(d) { ++d->dlg()->suppress; }
  ~Suppress() { --d->dlg()->suppress; }
  Dialog* d;
};

}  // namespace

// False for a closed dialog and for an id that no control has.
bool Control::Exists() const {
  return OnUiResult<bool>(dialog_, id_, false, [](ControlRec*) { return true; });
}

// Sets the text in the way the widget's type needs. A list-only combo box selects the item with
// exactly this text, or nothing if it has none. There is no Suppress here: unless the caller
// raised it, an edit whose text changes sends kNotifyChange.
void Control::SetText(const std::string& text) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    const QString s = Q(text);
    if (auto* e = qobject_cast<QLineEdit*>(c->w))
      e->setText(s);
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w))
      pe->setPlainText(s);
    else if (auto* cb = qobject_cast<QComboBox*>(c->w))
      cb->isEditable() ? cb->setEditText(s) : cb->setCurrentIndex(cb->findText(s));
    else if (auto* b = qobject_cast<QAbstractButton*>(c->w))
      b->setText(s);
    else if (auto* g = qobject_cast<QGroupBox*>(c->w))
      g->setTitle(s);
    else if (auto* l = qobject_cast<QLabel*>(c->w))
      l->setText(l->buddy() ? s : StripMnemonic(s));
    // The kinds with a fixed text are fitted anew, as the new text may need a smaller font or
    // allow the full one.
    if (c->kind == Ctl::Static || c->kind == Ctl::PushButton || c->kind == Ctl::DefPushButton ||
        c->kind == Ctl::CheckBox || c->kind == Ctl::Radio || c->kind == Ctl::GroupBox)
      FitText(*c, dialog_->dlg()->font);
  });
}

// Buttons and labels with a buddy return their text with the mnemonic mark still in it. A control
// without text gives an empty string.
std::string Control::Text() const {
  return OnUiResult<std::string>(dialog_, id_, std::string(), [](ControlRec* c) -> std::string {
    if (auto* e = qobject_cast<QLineEdit*>(c->w)) return S(e->text());
    if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) return S(pe->toPlainText());
    if (auto* cb = qobject_cast<QComboBox*>(c->w)) return S(cb->currentText());
    if (auto* b = qobject_cast<QAbstractButton*>(c->w)) return S(b->text());
    if (auto* g = qobject_cast<QGroupBox*>(c->w)) return S(g->title());
    if (auto* l = qobject_cast<QLabel*>(c->w)) return S(l->text());
    return std::string();
  });
}

void Control::SetInt(int value) {
  SetText(std::to_string(value));
}

// Reads the text as a decimal int. Blanks around the number are allowed, anything else after it is
// not: "12 " gives 12, while "12a", an empty text and a number beyond int give 0 with *ok false.
// Without ok a caller cannot tell these from a real 0.
int Control::Int(bool* ok) const {
  const std::string t = Text();
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success.
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  bool good = end != t.c_str() && errno == 0 && v >= INT_MIN && v <= INT_MAX;
  if (good)
    for (const char* p = end; *p; ++p)
      if (*p != ' ' && *p != '\t') good = false;
  if (ok) *ok = good;
  return good ? static_cast<int>(v) : 0;
}

void Control::Enable(bool on) {
  OnUi(dialog_, id_, [&](ControlRec* c) { c->w->setEnabled(on); });
}

void Control::SetToolTip(const std::string& text) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    c->w->setToolTip(Q(text));
    // In milliseconds, so ten seconds.
    c->w->setToolTipDuration(10000);
  });
}

std::string Control::ToolTip() const {
  return OnUiResult<std::string>(dialog_, id_, std::string(), [](ControlRec* c) { return S(c->w->toolTip()); });
}

bool Control::IsEnabled() const {
  return OnUiResult<bool>(dialog_, id_, false, [](ControlRec* c) { return c->w->isEnabled(); });
}

// An edit's text cursor: start and end in UTF-16 units (QString indices),
// the end being where the caret sits.
namespace {

// Selects from start to end in either kind of edit, both clamped to the text, so -1 means the
// beginning and not the end. start may lie after end: 5 and 2 select backwards with the length -3
// and leave the caret at 2.
void SelectInEdit(ControlRec* c, int start, int end) {
  if (auto* e = qobject_cast<QLineEdit*>(c->w)) {
    const int n = int(e->text().size());
    start = std::clamp(start, 0, n);
    end = std::clamp(end, 0, n);
    e->setSelection(start, end - start);
  } else if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) {
    QTextCursor cursor = pe->textCursor();
    // The document counts one character more than the text has, for the closing paragraph mark.
    const int n = std::max(0, pe->document()->characterCount() - 1);
    cursor.setPosition(std::clamp(start, 0, n));
    cursor.setPosition(std::clamp(end, 0, n), QTextCursor::KeepAnchor);
    pe->setTextCursor(cursor);
  }
}

}  // namespace

// Start and end of the selection in ascending order, or the caret twice when nothing is selected.
// Controls that are not edits give -1 for both. Either pointer may be null.
void Control::GetSel(int* start, int* end) const {
  const std::pair<int, int> sel =
      OnUiResult<std::pair<int, int>>(dialog_, id_, {-1, -1}, [](ControlRec* c) -> std::pair<int, int> {
        if (auto* e = qobject_cast<QLineEdit*>(c->w)) {
          // QLineEdit answers -1 for the start when nothing is selected, so the caret is asked
          // instead.
          if (!e->hasSelectedText()) return {e->cursorPosition(), e->cursorPosition()};
          return {e->selectionStart(), e->selectionEnd()};
        }
        if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) {
          const QTextCursor cursor = pe->textCursor();
          return {cursor.selectionStart(), cursor.selectionEnd()};
        }
        return {-1, -1};
      });
  if (start) *start = sel.first;
  if (end) *end = sel.second;
}

void Control::SetSel(int start, int end) {
  OnUi(dialog_, id_, [&](ControlRec* c) { SelectInEdit(c, start, end); });
}

// Puts the text in place of the selection, or at the caret when there is none. Unlike SetText it
// remains part of the undo history.
void Control::ReplaceSel(const std::string& text) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    if (auto* e = qobject_cast<QLineEdit*>(c->w)) {
      e->insert(Q(text));
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) {
      QTextCursor cursor = pe->textCursor();
      cursor.insertText(Q(text));
      // textCursor gives a copy, so the moved caret has to be set back.
      pe->setTextCursor(cursor);
    }
  });
}

// False when there is nothing to undo or the control is not an edit. SetText on a one-line edit
// clears its history, so nothing before it can be undone.
bool Control::Undo() {
  return OnUiResult<bool>(dialog_, id_, false, [](ControlRec* c) {
    if (auto* e = qobject_cast<QLineEdit*>(c->w)) {
      if (!e->isUndoAvailable()) return false;
      e->undo();
      return true;
    }
    if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) {
      if (!pe->document()->isUndoAvailable()) return false;
      pe->undo();
      return true;
    }
    return false;
  });
}

void Control::ScrollCaret() {
  OnUi(dialog_, id_, [](ControlRec* c) {
    if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) pe->ensureCursorVisible();
  });
}

void Control::SetReadOnly(bool on) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    if (auto* e = qobject_cast<QLineEdit*>(c->w)) e->setReadOnly(on);
    if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) pe->setReadOnly(on);
  });
}

bool Control::IsReadOnly() const {
  return OnUiResult<bool>(dialog_, id_, false, [](ControlRec* c) {
    if (auto* e = qobject_cast<QLineEdit*>(c->w)) return e->isReadOnly();
    if (auto* pe = qobject_cast<QPlainTextEdit*>(c->w)) return pe->isReadOnly();
    return false;
  });
}

void Control::Show(bool on) {
  OnUi(dialog_, id_, [&](ControlRec* c) { c->w->setVisible(on); });
}

bool Control::IsVisible() const {
  // The control's own state: true also while the dialog itself has not been shown yet.
  return OnUiResult<bool>(dialog_, id_, false, [](ControlRec* c) { return !c->w->isHidden(); });
}

void Control::SetFocus() {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    // The focus lands at once only in an active window, so the window comes first.
    ActivateNow(c->w->window());
    c->w->setFocus(Qt::OtherFocusReason);
    // With everything selected, typing replaces the old content; Fail uses this to lead the user
    // to the refused field.
    if (auto* e = qobject_cast<QLineEdit*>(c->w)) e->selectAll();
  });
}

bool Control::HasFocus() const {
  return OnUiResult<bool>(dialog_, id_, false, [](ControlRec* c) {
    QWidget* f = QApplication::focusWidget();
    // The focus may sit in a child widget of the control instead of the control itself.
    return f && (f == c->w || c->w->isAncestorOf(f));
  });
}

Rect Control::Bounds() const {
  return OnUiResult<Rect>(dialog_, id_, Rect{}, [](ControlRec* c) {
    const QRect g = c->w->geometry();
    // Right and bottom lie one past the last pixel, as in Move; QRect::right() would be one less.
    return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
  });
}

void Control::Move(const Rect& r) {
  OnUi(dialog_, id_, [&](ControlRec* c) { c->w->setGeometry(r.left, r.top, r.Width(), r.Height()); });
}

void Control::SetColors(Color text, Color background) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    QPalette p = c->w->palette();
    // Widgets draw with different roles: labels use Window and WindowText, edits and lists Base
    // and Text, buttons Button and ButtonText. Setting them all serves each kind.
    p.setColor(QPalette::WindowText, ToQColor(text));
    p.setColor(QPalette::Text, ToQColor(text));
    p.setColor(QPalette::ButtonText, ToQColor(text));
    p.setColor(QPalette::Window, ToQColor(background));
    p.setColor(QPalette::Base, ToQColor(background));
    p.setColor(QPalette::Button, ToQColor(background));
    c->w->setPalette(p);
    // Labels are created without a filled background and would not show the colour otherwise.
    c->w->setAutoFillBackground(true);
    c->w->update();
  });
}

void Control::SetCheck(int check) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    if (auto* b = qobject_cast<QAbstractButton*>(c->w)) {
      QButtonGroup* g = b->group();
      // An exclusive group refuses to clear its checked button, so exclusiveness is lifted for the
      // moment and restored below. This allows a group with no button checked.
      if (g && check == 0) g->setExclusive(false);
      b->setChecked(check != 0);
      if (g) g->setExclusive(true);
    }
  });
}

int Control::Check() const {
  return OnUiResult<int>(dialog_, id_, 0, [](ControlRec* c) {
    auto* b = qobject_cast<QAbstractButton*>(c->w);
    return b && b->isChecked() ? 1 : 0;
  });
}

// Adds an item and returns its index, or -1 for a control without items. With kCsSort it goes
// before the first item that is greater, ignoring case, so equal texts keep the order in which
// they were added: "b" added to "a", "B", "c" gets index 2.
int Control::AddString(const std::string& text) {
  return OnUiResult<int>(dialog_, id_, -1, [&](ControlRec* c) {
    const QString s = Q(text);
    const bool sort = c->style & kCsSort;
    if (auto* cb = qobject_cast<QComboBox*>(c->w)) {
      int at = cb->count();
      if (sort)
        for (int i = 0; i < cb->count(); ++i)
          if (QString::compare(s, cb->itemText(i), Qt::CaseInsensitive) < 0) {
            at = i;
            break;
          }
      Suppress q(dialog_);
      cb->insertItem(at, s);
      // Qt selects the first item put into an empty combo box by itself; the list-only kind goes
      // back to no selection.
      if (!cb->isEditable() && cb->count() == 1) cb->setCurrentIndex(-1);
      return at;
    }
    if (auto* l = qobject_cast<QListWidget*>(c->w)) {
      int at = l->count();
      if (sort)
        for (int i = 0; i < l->count(); ++i)
          if (QString::compare(s, l->item(i)->text(), Qt::CaseInsensitive) < 0) {
            at = i;
            break;
          }
      Suppress q(dialog_);
      l->insertItem(at, s);
      return at;
    }
    if (auto* r = qobject_cast<QTreeWidget*>(c->w)) {
      Suppress q(dialog_);
      // A row made with the report as its parent is appended at the end, and kCsSort has no effect
      // here. The text goes to column 0; SetSubItemText fills the others.
      auto* row = new QTreeWidgetItem(r);
      row->setText(0, s);
      return r->topLevelItemCount() - 1;
    }
    return -1;
  });
}

// Empties the list without a notification. A report loses its rows and keeps its columns.
void Control::ResetContent() {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    Suppress q(dialog_);
    if (auto* cb = qobject_cast<QComboBox*>(c->w)) cb->clear();
    if (auto* l = qobject_cast<QListWidget*>(c->w)) l->clear();
    if (auto* r = qobject_cast<QTreeWidget*>(c->w)) r->clear();
  });
}

int Control::Count() const {
  return OnUiResult<int>(dialog_, id_, 0, [](ControlRec* c) {
    if (auto* cb = qobject_cast<QComboBox*>(c->w)) return cb->count();
    if (auto* l = qobject_cast<QListWidget*>(c->w)) return l->count();
    if (auto* r = qobject_cast<QTreeWidget*>(c->w)) return r->topLevelItemCount();
    return 0;
  });
}

// An index out of range clears the selection. No notification is sent; Select does the same and
// notifies like a choice by the user.
void Control::SetCurSel(int index) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    Suppress q(dialog_);
    if (auto* cb = qobject_cast<QComboBox*>(c->w)) cb->setCurrentIndex(index >= 0 && index < cb->count() ? index : -1);
    if (auto* l = qobject_cast<QListWidget*>(c->w)) {
      if (index >= 0 && index < l->count())
        l->setCurrentRow(index);
      else
        l->clearSelection();
    }
    if (auto* r = qobject_cast<QTreeWidget*>(c->w)) {
      if (index >= 0 && index < r->topLevelItemCount())
        r->setCurrentItem(r->topLevelItem(index));
      else
        r->clearSelection();
    }
  });
}

// -1 when nothing is selected. For a list with several selected items use SelectedIndices.
int Control::CurSel() const {
  return OnUiResult<int>(dialog_, id_, -1, [](ControlRec* c) {
    if (auto* cb = qobject_cast<QComboBox*>(c->w)) return cb->currentIndex();
    if (auto* l = qobject_cast<QListWidget*>(c->w)) {
      const auto sel = l->selectedItems();
      return sel.isEmpty() ? -1 : l->row(sel.front());
    }
    if (auto* r = qobject_cast<QTreeWidget*>(c->w)) {
      const auto sel = r->selectedItems();
      return sel.isEmpty() ? -1 : r->indexOfTopLevelItem(sel.front());
    }
    return -1;
  });
}

// Empty for an index out of range, which cannot be told from an item with an empty text. For a
// report it is the text of the first column.
std::string Control::ItemText(int index) const {
  return OnUiResult<std::string>(dialog_, id_, std::string(), [&](ControlRec* c) -> std::string {
    if (auto* cb = qobject_cast<QComboBox*>(c->w))
      return index >= 0 && index < cb->count() ? S(cb->itemText(index)) : "";
    if (auto* l = qobject_cast<QListWidget*>(c->w))
      return index >= 0 && index < l->count() ? S(l->item(index)->text()) : "";
    if (qobject_cast<QTreeWidget*>(c->w)) return SubItemText(index, 0);
    return std::string();
  });
}

// Inserts a title at the index, clamped to the present columns, and returns where it went: 9 in a
// report with two columns gives 2. Only the titles are shifted, so the columns belong in place
// before the rows are filled.
int Control::InsertColumn(int index, const std::string& title, int widthPx) {
  return OnUiResult<int>(dialog_, id_, -1, [&](ControlRec* c) {
    auto* r = qobject_cast<QTreeWidget*>(c->w);
    if (!r) return -1;
    QStringList titles;
    // The header is rebuilt as a whole: collect the titles, insert the new one, then set the count
    // and the labels.
    for (int i = 0; i < r->columnCount(); ++i) titles << r->headerItem()->text(i);
    const int at = std::clamp(index, 0, static_cast<int>(titles.size()));
    titles.insert(at, Q(title));
    r->setColumnCount(static_cast<int>(titles.size()));
    r->setHeaderLabels(titles);
    SetColumnWidth(at, widthPx);
    return at;
  });
}

int Control::ColumnCount() const {
  return OnUiResult<int>(dialog_, id_, 0, [](ControlRec* c) {
    auto* r = qobject_cast<QTreeWidget*>(c->w);
    return r ? r->columnCount() : 0;
  });
}

std::string Control::ColumnTitle(int column) const {
  return OnUiResult<std::string>(dialog_, id_, std::string(), [&](ControlRec* c) -> std::string {
    auto* r = qobject_cast<QTreeWidget*>(c->w);
    return r && column >= 0 && column < r->columnCount() ? S(r->headerItem()->text(column)) : "";
  });
}

void Control::SetColumnWidth(int column, int widthPx) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    auto* r = qobject_cast<QTreeWidget*>(c->w);
    if (!r || column < 0 || column >= r->columnCount()) return;
    // Gives the column what the columns to its left leave of the visible width: 300 pixels with 80
    // and 100 before it leave 120. Worked out once, so it does not follow later changes of size.
    if (widthPx == kColumnFill) {
      int used = 0;
      for (int i = 0; i < column; ++i) used += r->columnWidth(i);
      widthPx = std::max(r->viewport()->width() - used, 0);
    }
    r->setColumnWidth(column, std::max(widthPx, 0));
  });
}

int Control::ColumnWidth(int column) const {
  return OnUiResult<int>(dialog_, id_, 0, [&](ControlRec* c) {
    auto* r = qobject_cast<QTreeWidget*>(c->w);
    return r && column >= 0 && column < r->columnCount() ? r->columnWidth(column) : 0;
  });
}

// The row has to exist, made by AddString, and so has the column; otherwise the call does nothing.
void Control::SetSubItemText(int row, int column, const std::string& text) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    auto* r = qobject_cast<QTreeWidget*>(c->w);
    if (!r || row < 0 || row >= r->topLevelItemCount() || column < 0 || column >= r->columnCount()) return;
    Suppress q(dialog_);
    r->topLevelItem(row)->setText(column, Q(text));
  });
}

std::string Control::SubItemText(int row, int column) const {
  return OnUiResult<std::string>(dialog_, id_, std::string(), [&](ControlRec* c) -> std::string {
    auto* r = qobject_cast<QTreeWidget*>(c->w);
    if (!r || row < 0 || row >= r->topLevelItemCount() || column < 0 || column >= r->columnCount()) return "";
    return S(r->topLevelItem(row)->text(column));
  });
}

// Attaches a number to an item of a combo box or list box. Reports are not covered, and ItemData
// then returns 0.
void Control::SetItemData(int index, intptr_t data) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    const QVariant v = QVariant::fromValue<qlonglong>(data);
    if (auto* cb = qobject_cast<QComboBox*>(c->w))
      if (index >= 0 && index < cb->count()) cb->setItemData(index, v);
    if (auto* l = qobject_cast<QListWidget*>(c->w))
      if (index >= 0 && index < l->count()) l->item(index)->setData(Qt::UserRole, v);
  });
}

// 0 also for an item that never got a number, and for an index out of range.
intptr_t Control::ItemData(int index) const {
  return OnUiResult<intptr_t>(dialog_, id_, 0, [&](ControlRec* c) -> intptr_t {
    if (auto* cb = qobject_cast<QComboBox*>(c->w))
      return index >= 0 && index < cb->count() ? static_cast<intptr_t>(cb->itemData(index).toLongLong()) : 0;
    if (auto* l = qobject_cast<QListWidget*>(c->w))
      return index >= 0 && index < l->count() ? static_cast<intptr_t>(l->item(index)->data(Qt::UserRole).toLongLong())
                                              : 0;
    return 0;
  });
}

// The first item whose whole text matches, ignoring case, or -1. It goes through Count and
// ItemText, so on a worker each item costs a trip to the interface thread.
int Control::FindStringExact(const std::string& text) const {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (QString::compare(Q(ItemText(i)), Q(text), Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// In ascending order; empty for controls other than list boxes.
std::vector<int> Control::SelectedIndices() const {
  return OnUiResult<std::vector<int>>(dialog_, id_, {}, [](ControlRec* c) {
    std::vector<int> out;
    if (auto* l = qobject_cast<QListWidget*>(c->w))
      for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->isSelected()) out.push_back(i);
    return out;
  });
}

void Control::SetSelected(int index, bool on) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    Suppress q(dialog_);
    if (auto* l = qobject_cast<QListWidget*>(c->w))
      if (index >= 0 && index < l->count()) l->item(index)->setSelected(on);
  });
}

void Control::SetRange(int lo, int hi) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    Suppress q(dialog_);
    c->lo = lo;
    c->hi = hi;
    // A position outside the new range moves to its nearest end: 80 becomes 50 when the range
    // shrinks to 0 to 50.
    c->pos = ClampToRange(c, c->pos);
    ApplyRange(c);
  });
}

int Control::RangeMin() const {
  return OnUiResult<int>(dialog_, id_, 0, [](ControlRec* c) { return c->lo; });
}
int Control::RangeMax() const {
  return OnUiResult<int>(dialog_, id_, 0, [](ControlRec* c) { return c->hi; });
}

void Control::SetPos(int pos) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    Suppress q(dialog_);
    c->pos = ClampToRange(c, pos);
    ApplyRange(c);
    // A spin shows its position only through its buddy. This write happens under Suppress, so the
    // edit sends no kNotifyChange.
    if (c->kind == Ctl::Spin && c->buddy >= 0 && (c->style & kCsSetBuddyInt))
      Control(dialog_, dialog_->dlg()->controls[c->buddy].id).SetInt(c->pos);
  });
}

int Control::Pos() const {
  return OnUiResult<int>(dialog_, id_, 0, [&](ControlRec* c) {
    // The buddy's text may have been edited by hand, so it is read first, clamped and stored. If
    // it is not a number, the last good position counts.
    if (c->kind == Ctl::Spin && c->buddy >= 0 && (c->style & kCsSetBuddyInt)) {
      bool ok = false;
      const int v = Control(dialog_, dialog_->dlg()->controls[c->buddy].id).Int(&ok);
      if (ok) c->pos = ClampToRange(c, v);
    }
    return c->pos;
  });
}

void Control::SetPageSize(int page) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    // A page of at least 1, so a page click moves the slider.
    if (auto* s = qobject_cast<QSlider*>(c->w)) s->setPageStep(std::max(1, page));
  });
}

void Control::SetImage(const Canvas& picture) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    if (auto* l = qobject_cast<QLabel*>(c->w)) l->setPixmap(QPixmap::fromImage(ImageOf(picture)));
  });
}

// The picture of a label as a canvas; empty when the control is no label or shows none. The image
// is fetched on the interface thread and the canvas is then made on the caller's.
Canvas Control::Image() const {
  QImage img;
  OnUi(dialog_, id_, [&](ControlRec* c) {
    if (auto* l = qobject_cast<QLabel*>(c->w)) img = l->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  });
  Canvas out;
  if (img.isNull() || !out.Create(img.width(), img.height())) return Canvas();
  // The image's rows may be padded, so their real length in bytes is passed along.
  out.Blit(img.constBits(), img.width(), img.height(), false, 0, 0, static_cast<int>(img.bytesPerLine()));
  return out;
}

void Control::Invalidate() {
  OnUi(dialog_, id_, [](ControlRec* c) { c->w->update(); });
}

// Acts like a press by the user: clicked is fired and the command follows. A disabled button does
// nothing.
void Control::Click() {
  OnUi(dialog_, id_, [](ControlRec* c) {
    if (auto* b = qobject_cast<QAbstractButton*>(c->w)) b->click();
  });
}

// As if the user had typed the text and left the field: SetText brings the change notification,
// and the loss of focus is added by hand.
void Control::Type(const std::string& text) {
  SetText(text);
  CallOnUi([&] { DialogAccess::Notify(dialog_, id_, kNotifyKillFocus); });
}

void Control::Select(int index) {
  SetCurSel(index);
  // SetCurSel is silent, so the notification a user's choice would bring is sent separately.
  CallOnUi([&] { DialogAccess::Notify(dialog_, id_, kNotifySelChange); });
}

bool Control::Slide(int pos) {
  return OnUiResult<bool>(dialog_, id_, false, [&](ControlRec* c) {
    if (auto* s = qobject_cast<QSlider*>(c->w)) {
      // Taken, moved without a track step and let go, as a quick drag.
      s->setSliderDown(true);
      // valueChanged stores the new position in the record; letting go then fires sliderReleased,
      // which sends kTbThumbPosition and kTbEndTrack.
      s->setValue(ClampToRange(c, pos));
      s->setSliderDown(false);
      return true;
    }
    if (c->kind != Ctl::Spin) return false;
    // A spin has no thumb to move: the position and the buddy are set and one kTbThumbPosition is
    // sent, with no kNotifyDeltaPos before it.
    c->pos = ClampToRange(c, pos);
    if (c->buddy >= 0 && (c->style & kCsSetBuddyInt))
      Control(dialog_, dialog_->dlg()->controls[c->buddy].id).SetInt(c->pos);
    DialogAccess::Scroll(dialog_, id_, kTbThumbPosition);
    return true;
  });
}

// Drags the thumb through the positions: each move to a different place gives a kTbThumbTrack, and
// letting go gives kTbThumbPosition and kTbEndTrack.
void Control::SliderDrag(const std::vector<int>& positions) {
  OnUi(dialog_, id_, [&](ControlRec* c) {
    // A handler called during the drag may close the dialog and delete the slider. The guarded
    // pointer turns null then, and the limits are copied beforehand so that the record is not
    // needed any more.
    QPointer<QSlider> s = qobject_cast<QSlider*>(c->w);
    if (!s) return;
    const int lo = std::min(c->lo, c->hi), hi = std::max(c->lo, c->hi);
    s->setSliderDown(true);
    for (int p : positions)
      if (s) s->setSliderPosition(std::clamp(p, lo, hi));
    if (s) s->setSliderDown(false);
  });
}

// Performs the keyboard action that belongs to a scroll code, so it comes back through
// SliderAction as the same code. Thumb and end codes have no key and are ignored.
void Control::SliderKey(int code) {
  QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
  switch (code) {
    case kTbLineUp: action = QAbstractSlider::SliderSingleStepSub; break;
    case kTbLineDown: action = QAbstractSlider::SliderSingleStepAdd; break;
    case kTbPageUp: action = QAbstractSlider::SliderPageStepSub; break;
    case kTbPageDown: action = QAbstractSlider::SliderPageStepAdd; break;
    case kTbTop: action = QAbstractSlider::SliderToMinimum; break;
    case kTbBottom: action = QAbstractSlider::SliderToMaximum; break;
    default: return;
  }
  OnUi(dialog_, id_, [&](ControlRec* c) {
    if (auto* s = qobject_cast<QSlider*>(c->w)) s->triggerAction(action);
  });
}

// One step like a click on an arrow, whatever the size of delta; a value that is not positive goes
// down.
void Control::SpinBy(int delta) {
  OnUi(dialog_, id_, [&](ControlRec* c) { DialogAccess::SpinClicked(dialog_, c, delta > 0 ? 1 : -1); });
}

// ---- data exchange ------------------------------------------------------------------

void DataExchange::Fail(int id, const std::string& message) {
  // The message comes first and the focus moves afterwards, so that the user is back in the
  // refused field.
  MessageBox(message, kMbOk | kMbIconWarning);
  dialog_.Item(id).SetFocus();
  // The exchanges that follow see this and do nothing, so one message is shown per UpdateData and
  // the remaining variables keep their values.
  failed = true;
  failedId = id;
}

namespace {

// The plain exchanges: read the control on save, write it on init.
template <class T, class Get, class Set>
void Exchange(const DataExchange& dx, T& value, Get get, Set set) {
  if (dx.failed) return;
  if (dx.saving)
    value = get();
  else
    set(value);
}

}  // namespace

void DataExchange::Text(int id, std::string& value) {
  Control c = dialog_.Item(id);
  Exchange(
      *this, value, [&] { return c.Text(); }, [&](const std::string& v) { c.SetText(v); });
}

std::string FieldTooLongText(const char* name, size_t limit, bool utf16) {
  return std::string("「") + name + "」は " + std::to_string(limit) + (utf16 ? " 文字" : " バイト") +
         "までで入力してください。";
}

// Like Text, with a limit checked on save: UTF-16 units with utf16 set, else the bytes of the
// string. "あ" counts as 1 in the first case and, in UTF-8, as 3 in the second. value has already
// received the long text when the check fails.
void DataExchange::FieldText(int id, std::string& value, size_t limit, const char* name, bool utf16) {
  Text(id, value);
  if (!saving || failed || (utf16 ? qx::Utf16Length(value) : value.size()) <= limit) return;
  Fail(id, FieldTooLongText(name, limit, utf16));
}

// Exchanges an int between lo and hi, both included. On save value is written only after both
// checks have passed; a refused field leaves it untouched.
void DataExchange::Int(int id, int& value, int lo, int hi) {
  if (failed) return;
  if (!saving) {
    dialog_.Item(id).SetInt(value);
    return;
  }
  bool ok = false;
  const int v = dialog_.Item(id).Int(&ok);
  if (!ok) {
    Fail(id, "整数を入力してください。");
    return;
  }
  // With the full range of int there is nothing to compare, as Int has already refused larger
  // numbers.
  if ((lo != INT_MIN || hi != INT_MAX) && (v < lo || v > hi)) {
    Fail(id, std::to_string(lo) + " から " + std::to_string(hi) + " までの整数を入力してください。");
    return;
  }
  value = v;
}

void DataExchange::Real(int id, double& value, double lo, double hi) {
  if (failed) return;
  char buf[64];
  if (!saving) {
    // Fifteen digits show 0.1 as "0.1"; seventeen would show 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.15g", value);
    dialog_.Item(id).SetText(buf);
    return;
  }
  const std::string t = dialog_.Item(id).Text();
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod also accepts "inf" and "nan", which are not wanted here, so the value must be finite.
  bool good = end != t.c_str() && std::isfinite(v);
  if (good)
    for (const char* p = end; *p; ++p)
      if (*p != ' ' && *p != '\t') good = false;
  if (!good) {
    Fail(id, "数字を入力してください。");
    return;
  }
  // The limits themselves are allowed. They are formatted with %g for the message only.
  if (v < lo || v > hi) {
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%g", lo);
    std::snprintf(b, sizeof b, "%g", hi);
    Fail(id, std::string(a) + " から " + b + " までの数字を入力してください。");
    return;
  }
  value = v;
}

void DataExchange::Check(int id, int& value) {
  Control c = dialog_.Item(id);
  Exchange(
      *this, value, [&] { return c.Check(); }, [&](int v) { c.SetCheck(v); });
}

// Exchanges a whole radio group as the number of its checked button, counted from 0 at firstId.
// The group is taken from the template's order, not from the button group.
void DataExchange::Radio(int firstId, int& value) {
  if (failed) return;
  Dialog::DlgImpl* di = dialog_.dlg();
  const int first = di->IndexOf(firstId);
  if (first < 0) return;
  // Stays -1 when no button of the group is checked.
  if (saving) value = -1;
  for (size_t i = static_cast<size_t>(first), n = 0; i < di->controls.size(); ++i, ++n) {
    const ControlRec& c = di->controls[i];
    // The group ends at the first control that is not a radio button or at the next radio with
    // kCsGroup. The first button normally has that mark itself, hence the test n > 0.
    if (c.kind != Ctl::Radio || (n > 0 && (c.style & kCsGroup))) break;
    if (saving) {
      if (Control(&dialog_, c.id).Check()) value = static_cast<int>(n);
    } else {
      // A value that matches no button, such as -1, clears the whole group.
      Control(&dialog_, c.id).SetCheck(static_cast<int>(n) == value ? 1 : 0);
    }
  }
}

// -1 stands for no selection in both directions. It works through CurSel and SetCurSel, which know
// list boxes too, so ListIndex can use it.
void DataExchange::ComboIndex(int id, int& index) {
  Control c = dialog_.Item(id);
  Exchange(
      *this, index, [&] { return c.CurSel(); }, [&](int v) { c.SetCurSel(v); });
}

void DataExchange::ComboText(int id, std::string& value) {
  Text(id, value);
}

void DataExchange::ListIndex(int id, int& index) {
  ComboIndex(id, index);
}

// Also serves spins, because Pos and SetPos take their buddy into account.
void DataExchange::SliderPos(int id, int& pos) {
  Control c = dialog_.Item(id);
  Exchange(
      *this, pos, [&] { return c.Pos(); }, [&](int v) { c.SetPos(v); });
}

// ---- fit check and template registry ------------------------------------------------

namespace {

// The names must stand in the order of the Ctl values, as the value is the index. A value beyond
// the table gives "?".
const char* KindName(Ctl k) {
  static const char* const kNames[] = {"Static",   "Edit",      "PushButton", "DefPushButton", "CheckBox", "Radio",
                                       "GroupBox", "ComboBox",  "ComboEdit",  "ListBox",       "Slider",   "Spin",
                                       "Progress", "OwnerDraw", "Icon",       "ListView"};
  const auto i = static_cast<size_t>(k);
  return i < std::size(kNames) ? kNames[i] : "?";
}

// Touching edges do not count: a control from 0 to 10 and one from 10 to 20 are apart.
bool DluOverlap(const ControlTemplate& a, const ControlTemplate& b) {
  return a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
}

// For example: PushButton 1 "OK". The text is left out when it is null or empty.
std::string Describe(const ControlTemplate& t) {
  std::string s = std::string(KindName(t.kind)) + " " + std::to_string(t.id);
  if (t.text && *t.text) s += " \"" + std::string(t.text) + "\"";
  return s;
}

std::string SizeText(QSize z) {
  return std::to_string(z.width()) + "x" + std::to_string(z.height());
}

}  // namespace

// Compares a realized dialog with its template and returns one line per fault, an empty list if
// none was found. It looks for texts that do not fit their control, controls that stick out of the
// window, and pairs that overlap on the screen but not in the template.
std::vector<std::string> CheckDialogFit(Dialog& dialog) {
  std::vector<std::string> faults;
  CallOnUi([&] {
    Dialog::DlgImpl* di = dialog.dlg();
    QWidget* host = WidgetOf(dialog);
    // The loops below use one index for records and template, so both lists must have the same
    // length.
    if (!host || di->controls.size() != di->res.controls.size()) {
      faults.push_back("dialog " + std::to_string(di->res.id) + " is not shown");
      return;
    }
    const std::string where = "dialog " + std::to_string(di->res.id) + ": ";
    const QRect client = host->rect();
    const auto& ts = di->res.controls;
    for (size_t i = 0; i < ts.size(); ++i) {
      const ControlRec& c = di->controls[i];
      if (!c.w || (ts[i].style & kCsHidden)) continue;
      const TextRoom r = MeasureText(c);
      if (r.applies && !r.Fits())
        faults.push_back(where + Describe(ts[i]) + ": its text needs " + SizeText(r.need) + " at " +
                         std::to_string(c.w->font().pixelSize()) + " px, the control has " + SizeText(r.room));
      // A control that the template itself places outside is meant to be there and is not
      // reported.
      const bool insideTemplate =
          ts[i].x >= 0 && ts[i].y >= 0 && ts[i].x + ts[i].cx <= di->res.cx && ts[i].y + ts[i].cy <= di->res.cy;
      if (insideTemplate && !client.contains(c.w->geometry()))
        faults.push_back(where + Describe(ts[i]) + " runs outside the dialog");
      for (size_t j = i + 1; j < ts.size(); ++j) {
        const ControlRec& o = di->controls[j];
        // Pairs that overlap in the template, such as a group box and its contents, are intended.
        // Each pair is looked at once, because j starts after i.
        if (!o.w || (ts[j].style & kCsHidden) || DluOverlap(ts[i], ts[j])) continue;
        if (c.w->geometry().intersects(o.w->geometry()))
          faults.push_back(where + Describe(ts[i]) + " and " + Describe(ts[j]) +
                           " overlap, which the template does not");
      }
    }
  });
  return faults;
}

namespace {
std::vector<RegisteredTemplate>& Registry() {
  // Created on first use, so templates can be registered while static objects of other files are
  // still being initialized, in whatever order that happens.
  static std::vector<RegisteredTemplate> r;
  return r;
}
}  // namespace

// Stores the function without calling it, so the template is not built at this point. It returns
// true so that the call can initialize a static variable.
bool RegisterDialogTemplate(const DialogTemplate& (*get)(), const char* file) {
  Registry().push_back(RegisteredTemplate{get, file});
  return true;
}

std::vector<RegisteredTemplate> RegisteredDialogTemplates() {
  return Registry();
}

// ---- property sheet ----------------------------------------------------------------

struct PropertySheet::SheetImpl {
  std::string caption;
  Window* parent = nullptr;
  // Not owned: the pages are not deleted here and must live as long as the sheet uses them.
  std::vector<PropertyPage*> pages;
  // One empty tab box per page, in the order of pages; the page is built inside it on its first
  // visit.
  std::vector<QWidget*> containers;
  // Tells for each page whether it was realized in this run. Pages never visited are skipped when
  // the sheet finishes.
  std::vector<bool> created;
  int active = 0;
  int result = kIdCancel;
  // Set while DoModal runs and null otherwise, which also serves as the sign that the sheet is
  // running.
  QTabWidget* tabs = nullptr;
  // True while a refused change of tab is being undone, so that this second change is not handled
  // as well.
  bool switching = false;
  bool ending = false;
};

PropertySheet::PropertySheet(const std::string& caption, Window* parent) : s_(std::make_unique<SheetImpl>()) {
  s_->caption = caption;
  s_->parent = parent;
}

PropertySheet::~PropertySheet() {
  Destroy();
}

// Pages have to be added before DoModal, which makes the tab boxes for those present at that time.
void PropertySheet::AddPage(PropertyPage* page) {
  s_->pages.push_back(page);
  s_->created.push_back(false);
}

int PropertySheet::PageCount() const {
  return static_cast<int>(s_->pages.size());
}
PropertyPage* PropertySheet::Page(int i) const {
  return i >= 0 && i < PageCount() ? s_->pages[static_cast<size_t>(i)] : nullptr;
}

int PropertySheet::ActiveIndex() const {
  return s_->active;
}

void PropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= PageCount()) return;
  // Before the sheet runs this picks the page to start with. Later it changes the tab, so the
  // current page is asked through OnKillActive and can refuse.
  if (!s_->tabs) {
    s_->active = index;
    return;
  }
  CallOnUi([&] { s_->tabs->setCurrentIndex(index); });
}

// Builds the sheet, runs it and returns kIdOk or kIdCancel. Like Dialog::DoModal it may be called
// on a worker. Only the starting page is created up front; the others follow when their tab is
// opened.
int PropertySheet::DoModal() {
  int handedOver;
  if (HandOverModal([this] { return DoModal(); }, &handedOver)) return handedOver;
  // Taken before the check for an empty sheet, so that the mark does not stay behind for the next
  // dialog.
  const bool fromWorker = std::exchange(g_nextFromWorker, false);
  if (s_->pages.empty()) return kIdCancel;
  SetHostKind(*this, HostKind::Dialog);
  QWidget* pw = s_->parent ? WidgetOf(*s_->parent) : DefaultOwner();
  auto* qd = static_cast<QDialog*>(
      impl()->MakeWidget(pw, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint));
  qd->setWindowTitle(Q(s_->caption));
  FontSpec fs;
  fs.height = -PointsToPixels(9);
  qd->setFont(ToQFont(fs));
  auto* layout = new QVBoxLayout(qd);
  s_->tabs = new QTabWidget(qd);
  layout->addWidget(s_->tabs);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* ok = new QPushButton("OK", qd);
  auto* cancel = new QPushButton("キャンセル", qd);
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, qd, [this] { PressOk(); });
  QObject::connect(cancel, &QPushButton::clicked, qd, [this] { PressCancel(); });

  s_->containers.clear();
  int maxW = 0, maxH = 0;
  for (size_t i = 0; i < s_->pages.size(); ++i) {
    auto* box = new QWidget();
    s_->containers.push_back(box);
    // The sheet may have been run before, and its pages were destroyed at the end of that run.
    s_->created[i] = false;
    s_->tabs->addTab(box, LabelText(s_->pages[i]->Resource().caption));
  }
  // Builds a page the first time it is needed. The sheet becomes its logical parent, so commands
  // the page does not handle are routed here. OnInitDialog runs once per page and run, before the
  // page is shown.
  auto ensure = [this](int i) {
    if (s_->created[static_cast<size_t>(i)]) return;
    PropertyPage* p = s_->pages[static_cast<size_t>(i)];
    DialogAccess::Realize(p, s_->containers[static_cast<size_t>(i)], this, true, 0, 0);
    s_->created[static_cast<size_t>(i)] = true;
    p->OnInitDialog();
    WidgetOf(*p)->show();
  };
  // Size the sheet for the largest page.
  for (PropertyPage* p : s_->pages) {
    const DialogUnits units = UnitsOf(p->Resource());
    // From the template and not from the page's own base units, which are unset until it is
    // realized. A page 200 units wide with a base width of 7 needs 350 pixels.
    maxW = std::max(maxW, MulDiv(p->Resource().cx, units.x, 4));
    maxH = std::max(maxH, MulDiv(p->Resource().cy, units.y, 8));
  }
  for (QWidget* box : s_->containers) box->setMinimumSize(maxW, maxH);

  // An index stored by SetActivePage is brought into the range of the pages that exist.
  const int start = std::clamp(s_->active, 0, PageCount() - 1);
  s_->active = start;
  s_->tabs->setCurrentIndex(start);
  ensure(start);
  s_->pages[static_cast<size_t>(start)]->OnSetActive();
  OnPageActivated(start);
  // Connected after the starting page is set up, so that selecting it above does not run this
  // handler.
  QObject::connect(s_->tabs, &QTabWidget::currentChanged, qd, [this, ensure](int next) {
    if (s_->switching || next == s_->active || next < 0) return;
    PropertyPage* cur = s_->pages[static_cast<size_t>(s_->active)];
    // Qt has already switched the tab when this runs, so a refusal means switching back.
    if (!cur->OnKillActive()) {
      s_->switching = true;
      s_->tabs->setCurrentIndex(s_->active);
      s_->switching = false;
      return;
    }
    // Updated before the new page is built, so its handlers already see the right ActiveIndex.
    s_->active = next;
    ensure(next);
    s_->pages[static_cast<size_t>(next)]->OnSetActive();
    OnPageActivated(next);
  });
  s_->result = kIdCancel;
  s_->ending = false;
  qd->setModal(true);
  ModalScope scope;
  qd->show();
  auto showing = BeginShowing(*this, s_->caption, fromWorker);
  qd->exec();
  // The pages go while the boxes that hold their widgets still exist; the sheet's own window
  // follows.
  for (size_t i = 0; i < s_->pages.size(); ++i)
    if (s_->created[i]) s_->pages[i]->Destroy();
  // The tab widget is a child of the window and goes with it, so the pointer must not outlive the
  // next line.
  s_->tabs = nullptr;
  Destroy();
  EndShowing(showing, s_->result);
  return s_->result;
}

// False from the moment OK or Cancel has been accepted, although DoModal may not have returned
// yet.
bool PropertySheet::IsRunning() const {
  return s_->tabs != nullptr && !s_->ending;
}

bool PropertySheet::WantsCloseMessage() const {
  return !s_->ending;
}

void PropertySheet::OnClose() {
  PressCancel();
}

bool PropertySheet::OnKeyDown(int vk, uint32_t) {
  // Other keys, Return included, are left unhandled here.
  if (vk != kVkEscape) return false;
  PressCancel();
  return true;
}

void PropertySheet::PressOk() {
  Finish(true);
}

void PropertySheet::PressCancel() {
  Finish(false);
}

// Ends the sheet by OK or Cancel. With OK the active page may refuse, and the sheet then stays
// open. Otherwise each created page gets OnOK or OnCancel, the result is stored and the modal loop
// is stopped; DoModal does the cleaning up.
void PropertySheet::Finish(bool ok) {
  CallOnUi([&] {
    auto* qd = qobject_cast<QDialog*>(WidgetOf(*this));
    // A second press, or one after the window is gone, has no effect.
    if (!qd || s_->ending) return;
    // Asking the active page is enough, since the others agreed when their tab was left.
    if (ok && !s_->pages[static_cast<size_t>(s_->active)]->OnKillActive()) return;
    for (size_t i = 0; i < s_->pages.size(); ++i) {
      // A page never opened has no controls to read, so its variables keep their values.
      if (!s_->created[i]) continue;
      if (ok)
        s_->pages[i]->OnOK();
      else
        s_->pages[i]->OnCancel();
    }
    s_->result = ok ? kIdOk : kIdCancel;
    // Set before done, so that a close request arriving meanwhile is not wanted any more.
    s_->ending = true;
    qd->done(s_->result);
  });
}

}  // namespace qxui
