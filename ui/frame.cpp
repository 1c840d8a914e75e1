/*
 * Builds the frame window's menus, accelerators, tool bars, dialog bars and status bar on a
 * QMainWindow, and routes commands. Menu items, buttons and shortcuts all end in ExecuteCommand,
 * which asks QueryState whether the command is enabled and then offers it to the view, the active
 * document, the frame and the application in turn. Hovering over items goes to ShowFlyByHelp,
 * which writes to status pane 0. Methods that wrap their body in CallOnUi or CallOnUiResult pass
 * the work to the interface thread; the others touch widgets directly and must be called there.
 */
#include "ui/frame.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>

#include <functional>
#include <map>

#include "ui/app.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/keys.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window_impl.h"

namespace qxui {

// ---- document ---------------------------------------------------------------

Document::~Document() = default;

// A null sender reaches every view. OnUpdate must not add or remove views of this document, as the
// loop is walking the list.
void Document::UpdateAllViews(View* sender, intptr_t hint) {
  for (View* v : views_)
    if (v != sender) v->OnUpdate(sender, hint);
}

// ---- tool bar -------------------------------------------------------------------

namespace {

// Runs a function when the pointer leaves the widget it watches.
class LeaveWatcher : public QObject {
 public:
  LeaveWatcher(QObject* parent, std::function<void()> left) : QObject(parent), left_(std::move(left)) {}
  // The base filter returns false, so the watched widget still gets the event.
  bool eventFilter(QObject* target, QEvent* e) override {
    if (e->type() == QEvent::Leave) left_();
    return QObject::eventFilter(target, e);
  }

 private:
  std::function<void()> left_;
};

}  // namespace

// The QToolBar belongs to the main window and not to this struct; destroying a ToolBar frees the
// bookkeeping and leaves the widget to its parent.
struct ToolBar::Impl {
  QToolBar* bar = nullptr;
  QImage strip;
  // Size in pixels of one image in the strip.
  int bw = 16, bh = 15;
  std::vector<ToolButton> buttons;
  // What Update last showed for each id; ButtonState reads it without asking the frame again.
  std::map<int, CmdUI> states;
  std::map<int, QAction*> actions;
};

ToolBar::ToolBar(FrameWindow* frame, int barId) : frame_(frame), barId_(barId), d_(std::make_unique<Impl>()) {
  auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*frame));
  d_->bar = new QToolBar(mw);
  d_->bar->setObjectName(QString("bar%1").arg(barId));
  d_->bar->setMovable(true);
  if (mw) mw->addToolBar(Qt::TopToolBarArea, d_->bar);
  // The callback holds the frame and not this ToolBar, because the widget can outlive the ToolBar
  // object.
  d_->bar->installEventFilter(new LeaveWatcher(d_->bar, [frame] { frame->ShowFlyByHelp(0); }));
}

ToolBar::~ToolBar() = default;

// Keeps its own copy of the strip, so the canvas may change or go away afterwards. The buttons are
// then built again, since icons are cut out only in SetButtons; strip and buttons can thus be set
// in either order.
void ToolBar::LoadBitmap(const Canvas& strip, int buttonWidth, int buttonHeight) {
  d_->strip = ImageOf(strip).copy();
  d_->bw = buttonWidth;
  d_->bh = buttonHeight;
  d_->bar->setIconSize(QSize(buttonWidth, buttonHeight));
  SetButtons(d_->buttons);
}

void ToolBar::SetButtons(const std::vector<int>& ids) {
  std::vector<ToolButton> b;
  int image = 0;
  // Separators use up no image: ids {10, 0, 11} get images 0, -1 and 1.
  for (int id : ids) b.push_back(ToolButton{id, id == 0 ? -1 : image++});
  SetButtons(b);
}

// Rebuilds the whole bar. LoadBitmap passes d_->buttons itself, which works because assigning a
// vector to itself leaves it unchanged.
void ToolBar::SetButtons(const std::vector<ToolButton>& buttons) {
  d_->buttons = buttons;
  d_->bar->clear();
  // Emptied together with the bar, so that Press and Update cannot reach actions that are no
  // longer on it.
  d_->actions.clear();
  for (const ToolButton& b : buttons) {
    if (b.id == 0) {
      d_->bar->addSeparator();
      continue;
    }
    QAction* a = d_->bar->addAction(QString());
    // With a strip 48 pixels wide and 16-pixel buttons, image 2 starts at 32 and just fits; image
    // 3 would end at 64, so that button gets no icon.
    const int x = b.image * d_->bw;
    if (!d_->strip.isNull() && b.image >= 0 && x + d_->bw <= d_->strip.width())
      a->setIcon(QIcon(QPixmap::fromImage(d_->strip.copy(x, 0, d_->bw, d_->bh))));
    const int id = b.id;
    FrameWindow* frame = frame_;
    QObject::connect(a, &QAction::triggered, d_->bar, [frame, id] { frame->ExecuteCommand(id); });
    QObject::connect(a, &QAction::hovered, d_->bar, [frame, id] { frame->ShowFlyByHelp(id); });
    std::string message;
    if (frame->GetMessageString(id, &message)) a->setToolTip(Q(MessageToolTip(message)));
    // One action is kept per id, so an id should appear once in a bar: of two equal ones, Update
    // and Press would reach just the later.
    d_->actions[id] = a;
  }
}

const std::vector<ToolButton>& ToolBar::Buttons() const {
  return d_->buttons;
}

void ToolBar::Show(bool on) {
  d_->bar->setVisible(on);
}
bool ToolBar::IsVisible() const {
  // Asks whether the bar itself was hidden, so it counts as visible even while the frame is not on
  // screen yet.
  return !d_->bar->isHidden();
}

void ToolBar::Update() {
  for (auto& [id, action] : d_->actions) {
    CmdUI ui = frame_->QueryState(id);
    action->setEnabled(ui.enabled);
    // Must come before setChecked, which Qt ignores on an action that is not checkable. Unchecked
    // buttons are left not checkable, so a click does not toggle them by itself; the look follows
    // the command state.
    action->setCheckable(ui.checked != 0);
    action->setChecked(ui.checked != 0);
    d_->states[id] = ui;
  }
}

int ToolBar::DockSide() const {
  return CallOnUiResult<int>(
      [&] {
        QToolBar* b = d_->bar;
        // Tested first, because a floating bar is a window of its own and lies in no dock area.
        if (b->isWindow()) return kBarFloating;
        auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*frame_));
        switch (mw ? mw->toolBarArea(b) : Qt::TopToolBarArea) {
          case Qt::LeftToolBarArea: return kBarLeft;
          case Qt::BottomToolBarArea: return kBarBottom;
          case Qt::RightToolBarArea: return kBarRight;
          default: return kBarTop;
        }
      },
      kBarTop);
}

Rect ToolBar::ScreenRect() const {
  return CallOnUiResult<Rect>(
      [&] {
        QToolBar* b = d_->bar;
        // A docked bar's geometry is relative to its parent, so its corner is mapped to the
        // screen.
        const QRect g = b->isWindow() ? b->frameGeometry() : QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
        // Right and bottom lie one past the last pixel: left 10 and width 100 give 110, where
        // QRect::right() would give 109.
        return Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
      },
      Rect{});
}

// Docks or floats the bar. The rectangle matters for a floating bar alone, and of it just the top
// left corner, since adjustSize picks the size.
void ToolBar::Place(int side, const Rect& rect) {
  CallOnUi([&] {
    auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*frame_));
    QToolBar* b = d_->bar;
    if (!mw) return;
    // Noted first, because removing a bar from the main window or giving it a new parent hides it;
    // the last line puts the old state back.
    const bool visible = !b->isHidden();
    if (side == kBarFloating) {
      mw->removeToolBar(b);
      b->setParent(mw, Qt::Tool | Qt::FramelessWindowHint);
      b->move(rect.left, rect.top);
      b->adjustSize();
    } else {
      const Qt::ToolBarArea area = side == kBarLeft     ? Qt::LeftToolBarArea
                                   : side == kBarBottom ? Qt::BottomToolBarArea
                                   : side == kBarRight  ? Qt::RightToolBarArea
                                                        : Qt::TopToolBarArea;
      // A bar already on that side keeps its place there; a floating bar
      // becomes a child again before the layout takes it.
      if (b->isWindow()) {
        b->setParent(mw, Qt::Widget);
        mw->addToolBar(area, b);
      } else if (mw->toolBarArea(b) != area) {
        mw->addToolBar(area, b);
      }
    }
    b->setVisible(visible);
  });
}

void ToolBar::DockAfter(ToolBar* first) {
  CallOnUi([&] {
    auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*frame_));
    if (!mw || !first || first == this) return;
    QToolBar* a = first->d_->bar;
    QToolBar* b = d_->bar;
    // A floating bar has no line to join, so nothing changes.
    if (a->isWindow()) return;
    const bool aVisible = !a->isHidden(), bVisible = !b->isHidden();
    if (b->isWindow()) b->setParent(mw, Qt::Widget);
    // b goes in before a on a's line, then a before b: a, b in that order
    // where a stood.
    mw->removeToolBar(b);
    // With a, c, b on the line: taking b out gives a, c; this insert gives b, a, c; taking a out
    // gives b, c; and the last insert gives a, b, c.
    mw->insertToolBar(a, b);
    mw->removeToolBar(a);
    mw->insertToolBar(b, a);
    a->setVisible(aVisible);
    b->setVisible(bVisible);
  });
}

// The state as of the last Update. An id that was never updated gets a default CmdUI that carries
// the id.
CmdUI ToolBar::ButtonState(int id) const {
  auto it = d_->states.find(id);
  if (it != d_->states.end()) return it->second;
  CmdUI ui;
  ui.id = id;
  return ui;
}

std::string ToolBar::ButtonToolTip(int id) const {
  return CallOnUiResult<std::string>(
      [&] {
        auto it = d_->actions.find(id);
        return it == d_->actions.end() ? std::string() : it->second->toolTip().toStdString();
      },
      std::string());
}

// Acts like a click: trigger() emits the signal connected in SetButtons, which leads to
// ExecuteCommand. Unknown and disabled buttons do nothing.
void ToolBar::Press(int id) {
  auto it = d_->actions.find(id);
  if (it != d_->actions.end() && it->second->isEnabled()) it->second->trigger();
}

// ---- frame --------------------------------------------------------------------------

struct FrameWindow::FrameImpl {
  Menu menu;
  // Kept apart from the widget, so a choice made before the menu bar exists is applied by SetMenu.
  bool menuShown = true;
  std::vector<Accel> accels;
  std::vector<QShortcut*> shortcuts;
  std::vector<std::unique_ptr<ToolBar>> bars;
  std::vector<QLabel*> panes;
  // The tool bar that holds each panel; showing and hiding act on this holder and not on the
  // panel.
  std::map<Dialog*, QToolBar*> dialogBars;
};

FrameWindow::FrameWindow() : f_(std::make_unique<FrameImpl>()) {}

// Destroy is called while f_ still exists, as handlers connected to the window's widgets read it.
FrameWindow::~FrameWindow() {
  f_->bars.clear();
  Destroy();
}

bool FrameWindow::CreateFrame(const std::string& title, const Rect& rect) {
  // Set before the window is created, since the other methods cast the host widget to QMainWindow.
  SetHostKind(*this, HostKind::Frame);
  if (!CreateTopLevel(title, rect)) return false;
  // A false return from OnCreateFrame takes the new window down again, so a failed CreateFrame
  // leaves none behind.
  if (!OnCreateFrame()) {
    Destroy();
    return false;
  }
  return true;
}

void FrameWindow::SetMenu(const Menu& menu) {
  // The popups below are given the addresses of items in this stored copy, so the caller's menu
  // may go away. Without a window the copy is all that is set up.
  f_->menu = menu;
  auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this));
  if (!mw) return;
  QMenuBar* bar = mw->menuBar();
  bar->clear();
  for (MenuItem& top : f_->menu.Root().items) {
    if (!top.IsPopup()) {
      QAction* a = bar->addAction(Q(top.text));
      const int id = top.id;
      a->setData(id);
      QObject::connect(a, &QAction::triggered, bar, [this, id] { ExecuteCommand(id); });
      continue;
    }
    QMenu* popup = bar->addMenu(Q(top.text));
    AttachPopup(
        popup, &top, [this](int id) { ExecuteCommand(id); }, this);
    // A highlighted item of the popup or of its submenus (the item's data is
    // its command id; a submenu's item has none).
    QObject::connect(popup, &QMenu::hovered, popup, [this](QAction* a) {
      const int id = a && a->data().isValid() ? a->data().toInt() : 0;
      ShowFlyByHelp(id > 0 ? id : 0);
    });
    // Goes back to the idle message when the popup closes, as no hover signal comes for leaving
    // it.
    QObject::connect(popup, &QMenu::aboutToHide, popup, [this] { ShowFlyByHelp(0); });
  }
  bar->setVisible(f_->menuShown);
}

Menu& FrameWindow::GetMenu() {
  return f_->menu;
}

void FrameWindow::ShowMenuBar(bool on) {
  f_->menuShown = on;
  if (auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this))) mw->menuBar()->setVisible(on);
}

bool FrameWindow::IsMenuBarShown() const {
  return f_->menuShown;
}

int FrameWindow::MenuBarHeight() const {
  return CallOnUiResult<int>(
      [&] {
        auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this));
        // The size hint is the height the bar wants, so it does not depend on the bar being shown.
        return mw ? mw->menuBar()->sizeHint().height() : 0;
      },
      0);
}

// Plain commands placed directly on the menu bar are skipped; their state is still checked when
// they are chosen, in ExecuteCommand.
void FrameWindow::UpdateMenu() {
  for (MenuItem& top : f_->menu.Root().items)
    if (top.IsPopup()) Menu::Update(top, *this);
}

void FrameWindow::SetAccelerators(const std::vector<Accel>& table) {
  // Old shortcuts must go first: two with the same key in one window are ambiguous to Qt, and
  // neither would send activated.
  for (QShortcut* s : f_->shortcuts) delete s;
  f_->shortcuts.clear();
  // Stored before the window is checked, so TranslateAccelerator works from the table even without
  // shortcuts.
  f_->accels = table;
  QWidget* w = WidgetOf(*this);
  if (!w) return;
  for (const Accel& a : table) {
    const int key = QtKeyFromVirtualKey(a.key);
    // A key with no Qt counterpart gets no shortcut but stays in the table for
    // TranslateAccelerator.
    if (!key) continue;
    int mods = 0;
    if (a.flags & kFShift) mods |= Qt::SHIFT;
    if (a.flags & kFControl) mods |= Qt::CTRL;
    if (a.flags & kFAlt) mods |= Qt::ALT;
    // Qt tells the keypad keys from the same characters on the main keys by this modifier, so
    // without it the shortcut would not match the keypad.
    if (a.key >= kVkNumpad0 && a.key <= kVkDivide) mods |= Qt::KeypadModifier;
    auto* s = new QShortcut(QKeySequence(key | mods), w);
    s->setContext(Qt::WindowShortcut);
    const int cmd = a.cmd;
    QObject::connect(s, &QShortcut::activated, w, [this, cmd] { ExecuteCommand(cmd); });
    f_->shortcuts.push_back(s);
  }
}

// This version knows no messages; with it, buttons get no message tool tips and ShowFlyByHelp
// leaves the status bar alone.
bool FrameWindow::GetMessageString(int id, std::string* message) const {
  (void)id;
  (void)message;
  return false;
}

void FrameWindow::ShowFlyByHelp(int id) {
  std::string text;
  // A frame without an idle message has no fly-by help, so pane 0 keeps whatever the program wrote
  // there.
  if (!GetMessageString(kIdleMessage, &text)) return;
  if (id > 0 && id != kIdleMessage) {
    std::string message;
    // A command without a message blanks the pane, so the text of the item before it does not
    // linger. An id of 0 keeps the idle text.
    text = GetMessageString(id, &message) ? MessageDescription(message) : std::string();
  }
  SetPaneText(0, text);
}

const std::vector<Accel>& FrameWindow::Accelerators() const {
  return f_->accels;
}

// Modifiers must match exactly: Ctrl+Shift+S does not run an entry for Ctrl+S. The first match
// wins, and the key counts as handled even when its command is disabled and does not run.
bool FrameWindow::TranslateAccelerator(int vk, uint32_t keyFlags) {
  uint8_t want = 0;
  if (keyFlags & kMkShift) want |= kFShift;
  if (keyFlags & kMkControl) want |= kFControl;
  if (keyFlags & kMkAlt) want |= kFAlt;
  for (const Accel& a : f_->accels) {
    if (a.key == vk && (a.flags & (kFShift | kFControl | kFAlt)) == want) {
      ExecuteCommand(a.cmd);
      return true;
    }
  }
  return false;
}

// Needs a created frame, as the bar is built on its main window. The frame owns the result, and
// the pointer stays good when more bars are added, because the vector holds unique_ptrs.
ToolBar* FrameWindow::AddToolBar(int barId) {
  if (!IsCreated()) return nullptr;
  f_->bars.push_back(std::make_unique<ToolBar>(this, barId));
  return f_->bars.back().get();
}

ToolBar* FrameWindow::GetToolBar(int barId) const {
  for (const auto& b : f_->bars)
    if (b->BarId() == barId) return b.get();
  return nullptr;
}

void FrameWindow::UpdateToolBars() {
  for (const auto& b : f_->bars)
    if (b->IsVisible()) b->Update();
}

// Puts a panel into a tool bar of its own that can be neither moved nor floated. The panel is
// created as a child of the frame and then moved into the holder; if creating it fails, the holder
// is deleted and false returned.
bool FrameWindow::AddDialogBar(Dialog* panel, bool top, bool visible) {
  auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this));
  if (!mw || !panel) return false;
  auto* holder = new QToolBar(mw);
  holder->setMovable(false);
  holder->setFloatable(false);
  holder->setContentsMargins(0, 0, 0, 0);
  if (!panel->CreatePanel(this, 0, 0, true)) {
    delete holder;
    return false;
  }
  QWidget* w = WidgetOf(*panel);
  if (panel->Resource().style & kDsResizable) {
    // A resizable panel keeps its height and follows the frame's width.
    w->setFixedHeight(w->height());
    // Lets the panel shrink with the frame: one 300 pixels wide may go down to 40, while one only
    // 30 wide keeps 30 as its minimum.
    w->setMinimumWidth(std::min(w->width(), 40));
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    w->setFixedSize(w->size());
  }
  holder->addWidget(w);
  // The break starts a new line, so the panel does not share one with the bars already there.
  mw->addToolBarBreak(top ? Qt::TopToolBarArea : Qt::BottomToolBarArea);
  mw->addToolBar(top ? Qt::TopToolBarArea : Qt::BottomToolBarArea, holder);
  holder->setVisible(visible);
  f_->dialogBars[panel] = holder;
  return true;
}

void FrameWindow::ShowDialogBar(Dialog* panel, bool on) {
  CallOnUi([&] {
    auto it = f_->dialogBars.find(panel);
    if (it != f_->dialogBars.end()) it->second->setVisible(on);
  });
}

bool FrameWindow::IsDialogBarShown(Dialog* panel) const {
  return CallOnUiResult<bool>(
      [&] {
        auto it = f_->dialogBars.find(panel);
        return it != f_->dialogBars.end() && !it->second->isHidden();
      },
      false);
}

bool FrameWindow::SetDialogBarHeight(Dialog* panel, int height) {
  return CallOnUiResult<bool>(
      [&] {
        // The panel is looked up before it is used, so one that was never added, or a height below
        // 1, changes nothing and gives false.
        if (f_->dialogBars.find(panel) == f_->dialogBars.end() || height < 1) return false;
        QWidget* w = WidgetOf(*panel);
        if (panel->Resource().style & kDsResizable)
          w->setFixedHeight(height);
        else
          w->setFixedSize(w->width(), height);
        return true;
      },
      false);
}

// Replaces all panes. Pane indexes follow the order of the list and not the screen: Qt puts the
// stretching ones on the left and the permanent ones on the right, so for a fixed pane followed by
// a stretching one, index 0 is on the right.
bool FrameWindow::CreateStatusBar(const std::vector<StatusPane>& panes) {
  auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this));
  if (!mw) return false;
  QStatusBar* sb = mw->statusBar();
  for (QLabel* l : f_->panes) delete l;
  f_->panes.clear();
  const double s = Scale();
  for (const StatusPane& p : panes) {
    auto* l = new QLabel(sb);
    // Widths are given unscaled: 80 at a scale of 1.5 becomes 120 pixels.
    l->setMinimumWidth(static_cast<int>(p.width * s));
    if (p.stretch)
      sb->addWidget(l, 1);
    else
      sb->addPermanentWidget(l);
    f_->panes.push_back(l);
  }
  return true;
}

void FrameWindow::ShowStatusBar(bool on) {
  CallOnUi([&] {
    // QMainWindow makes an empty status bar on this call if it has none yet.
    if (auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this))) mw->statusBar()->setVisible(on);
  });
}

bool FrameWindow::IsStatusBarShown() const {
  return CallOnUiResult<bool>(
      [&] {
        auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this));
        // Asks whether the bar would show once the frame does, so the answer is right even while
        // the frame is hidden.
        return mw && mw->statusBar()->isVisibleTo(mw);
      },
      false);
}

void FrameWindow::SetPaneText(int index, const std::string& text) {
  CallOnUi([&] {
    // An index without a pane is ignored, so text set before CreateStatusBar is lost.
    if (index >= 0 && index < static_cast<int>(f_->panes.size()))
      f_->panes[static_cast<size_t>(index)]->setText(Q(text));
  });
}

std::string FrameWindow::PaneText(int index) const {
  return CallOnUiResult<std::string>(
      [&] {
        return index >= 0 && index < static_cast<int>(f_->panes.size())
                   ? S(f_->panes[static_cast<size_t>(index)]->text())
                   : std::string();
      },
      std::string());
}

// A QLabel shows either text or a picture, so setting an icon replaces the pane's text and
// SetPaneText replaces the icon. A null or empty canvas clears the pane.
void FrameWindow::SetPaneIcon(int index, const Canvas* icon) {
  CallOnUi([&] {
    if (index < 0 || index >= static_cast<int>(f_->panes.size())) return;
    QLabel* l = f_->panes[static_cast<size_t>(index)];
    if (icon && !icon->IsNull())
      l->setPixmap(QPixmap::fromImage(ImageOf(*icon)));
    else
      l->setPixmap(QPixmap());
  });
}

bool FrameWindow::AttachView(View* view) {
  auto* mw = qobject_cast<QMainWindow*>(WidgetOf(*this));
  if (!mw || !view) return false;
  // The size is just a starting value; the main window lays out its central widget itself.
  if (!view->IsCreated() && !view->CreateChild(this, Rect{0, 0, 100, 100})) return false;
  mw->setCentralWidget(WidgetOf(*view));
  // Set last, so commands reach the view only after it has been created and placed.
  view_ = view;
  return true;
}

// The common gate for menu items, buttons and shortcuts. RouteCommand does not check the enabled
// state itself, so calling it directly runs a disabled command too.
bool FrameWindow::ExecuteCommand(int id) {
  if (!QueryState(id).enabled) return false;
  return RouteCommand(id);
}

// The first object whose handler returns true ends the search. RouteUpdate and RouteHasCommand
// must keep this same order, so that a command's state comes from the object that would run it.
bool FrameWindow::RouteCommand(int id) {
  if (view_ && view_->HandleCommand(id)) return true;
  if (Document* d = ActiveDocument(); d && d->HandleCommand(id)) return true;
  if (HandleCommand(id)) return true;
  if (Application* app = Application::Instance()) return app->HandleCommand(id);
  return false;
}

bool FrameWindow::RouteUpdate(CmdUI& ui) {
  if (view_ && view_->HandleUpdate(ui)) return true;
  if (Document* d = ActiveDocument(); d && d->HandleUpdate(ui)) return true;
  if (HandleUpdate(ui)) return true;
  if (Application* app = Application::Instance()) return app->HandleUpdate(ui);
  return false;
}

bool FrameWindow::RouteHasCommand(int id) const {
  if (view_ && view_->HasCommand(id)) return true;
  if (Document* d = ActiveDocument(); d && d->HasCommand(id)) return true;
  if (HasCommand(id)) return true;
  if (Application* app = Application::Instance()) return app->HasCommand(id);
  return false;
}

// Notifications go to the view and then the frame; unlike commands, they do not reach the document
// or the application.
bool FrameWindow::RouteNotify(int id, int code) {
  if (view_ && view_->HandleNotify(id, code)) return true;
  return HandleNotify(id, code);
}

void FrameWindow::OnClose() {
  Application* app = Application::Instance();
  // Closing the main frame is left to the application; another frame just destroys itself.
  if (app && app->MainFrame() == this)
    app->CloseMainFrame();
  else
    Destroy();
}

}  // namespace qxui
