/*
 * Asks the user questions through modal Qt dialogs and menus, or takes the answers from a script.
 * The asking functions work inside CallOnUi and look for an active script first. When there is
 * one, the question is recorded, the front of the matching queue is popped as the answer, and no
 * dialog is built. Otherwise a Qt dialog runs and its result is converted to the interface's plain
 * types. PromptScript objects stack: constructing one makes its State active, destroying it brings
 * back the one before. g_mutex guards the choice of script, a State's own mutex its queues and
 * records.
 */
#include "ui/prompt.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <mutex>

#include "ui/canvas.h"
#include "ui/command.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window.h"
#include "ui/window_impl.h"

namespace qxui {

// The queues are filled at the back by the Answer methods and emptied from the front by the
// questions. An empty queue means the default answer of that question. The State is held by
// shared_ptr, so a question that already fetched it can finish even if its PromptScript is
// destroyed meanwhile.
struct PromptScript::State {
  mutable std::mutex m;
  std::deque<int> boxes;
  // One entry per chooser call, shared by the open, save and folder choosers, so their answers
  // must be queued in the order the calls come, whatever their kind. An empty list stands for a
  // cancelled chooser.
  std::deque<std::vector<std::string>> paths;
  std::deque<int> filters;
  std::deque<bool> urls;
  std::deque<int> menus;
  // An entry without a value is a cancelled chooser. It is still popped, so it can stand between
  // two real answers.
  std::deque<std::optional<Color>> colors;
  std::deque<std::optional<LogFont>> fonts;
  std::vector<PromptRecord> records;
};

namespace {

// Guards the three globals below. It is not held while a State's mutex is taken, so the two locks
// cannot deadlock against each other.
std::mutex g_mutex;
std::string g_programName;
std::shared_ptr<PromptScript::State> g_script;
// The scripts that were active before each living PromptScript, oldest first. The bottom entry is
// null when no script was active before.
std::vector<std::shared_ptr<PromptScript::State>> g_scriptStack;

// Returns a shared copy and releases g_mutex on return; callers then lock the State itself.
std::shared_ptr<PromptScript::State> ActiveScript() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_script;
}

QWidget* ActiveParent() {
  return DefaultOwner();
}

// The answer when neither the script nor a pressed button gives one. Only the low four bits name
// the button set: flags 0x34 (warning icon, yes/no) give 4, so kIdNo.
int DefaultBoxAnswer(uint32_t flags) {
  switch (flags & 0x0F) {
    case kMbOk: return kIdOk;
    case kMbYesNo: return kIdNo;
    default: return kIdCancel;
  }
}

// QFileDialog filter from "desc|*.a;*.b|desc|*.*".
QString QtFilter(const std::string& filter) {
  // Empty parts are dropped, so a trailing '|' does no harm. The loop takes the parts in pairs and
  // ignores a last description without patterns. The example above becomes "desc (*.a *.b);;desc
  // (*.*)".
  QStringList parts = Q(filter).split('|', Qt::SkipEmptyParts);
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // Both values go in with one arg call, so a "%1" or "%2" inside a description is not expanded
    // again.
    out << QString("%1 (%2)").arg(parts[i], patterns);
  }
  return out.join(";;");
}

// The scripted answer of a chooser; false when no script is active.
bool ScriptedPaths(PromptKind kind, const std::string& title, const std::string& initial, std::vector<std::string>* out,
                   int* filterIndex = nullptr) {
  auto s = ActiveScript();
  if (!s) return false;
  std::lock_guard<std::mutex> lock(s->m);
  // Taken before the script overwrites *filterIndex, so the record holds the filter that was
  // offered, not the one chosen. Negative indexes are recorded as 0.
  const uint32_t offered = filterIndex ? static_cast<uint32_t>(std::max(*filterIndex, 0)) : 0;
  s->records.push_back(PromptRecord{kind, title, {}, offered, IsUiThread(), {}, initial});
  // A queued filter waits until a chooser that passes filterIndex comes along; the other choosers
  // leave it in the queue.
  if (filterIndex && !s->filters.empty()) {
    *filterIndex = s->filters.front();
    s->filters.pop_front();
  }
  // Cleared first, so that without a queued answer the result is an empty list, which callers read
  // as cancelled.
  out->clear();
  if (!s->paths.empty()) {
    *out = std::move(s->paths.front());
    s->paths.pop_front();
  }
  return true;
}

// The single-path form: takes the first path of the queued list and drops the others. An empty
// list gives an empty string. *out is left alone when no script is active.
bool ScriptedPath(PromptKind kind, const std::string& title, const std::string& initial, std::string* out,
                  int* filterIndex = nullptr) {
  std::vector<std::string> p;
  if (!ScriptedPaths(kind, title, initial, &p, filterIndex)) return false;
  *out = p.empty() ? std::string() : p.front();
  return true;
}

}  // namespace

void SetProgramName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_programName = name;
}

std::string ProgramName() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_programName;
}

Canvas MessageIconPicture(uint32_t icon, int size) {
  Canvas out;
  QStyle::StandardPixmap which;
  // The icon sits in bits 4 to 7, so a whole message box flag value may be passed: 0x134 gives
  // 0x30, the warning icon.
  switch (icon & 0xF0) {
    case kMbIconError: which = QStyle::SP_MessageBoxCritical; break;
    case kMbIconQuestion: which = QStyle::SP_MessageBoxQuestion; break;
    case kMbIconWarning: which = QStyle::SP_MessageBoxWarning; break;
    case kMbIconInformation: which = QStyle::SP_MessageBoxInformation; break;
    default: return out;
  }
  if (size <= 0 || !out.Create(size, size)) return out;
  const QImage picture =
      QApplication::style()->standardIcon(which).pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
  // The image is painted directly below, so a painter the canvas may still hold on it has to be
  // ended first.
  out.impl()->EndPaint();
  QPainter p(&out.impl()->image);
  // Source mode replaces the pixels, alpha included. Filling with transparent in the usual
  // blending mode would leave the old contents as they were.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(0, 0, size, size, Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Drawn into the full rectangle because an icon may deliver a pixmap smaller than asked for; it
  // is then stretched to size.
  p.drawImage(QRect(0, 0, size, size), picture);
  return out;
}

int MessageBox(const std::string& text, uint32_t flags, const std::string& caption) {
  const std::string title = caption.empty() ? ProgramName() : caption;
  // Stands unless a queued answer or a pressed button replaces it, in the scripted and the shown
  // case alike.
  int answer = DefaultBoxAnswer(flags);
  CallOnUi([&] {
    if (auto s = ActiveScript()) {
      std::lock_guard<std::mutex> lock(s->m);
      s->records.push_back(PromptRecord{PromptKind::MessageBox, text, title, flags, IsUiThread(), {}, {}});
      if (!s->boxes.empty()) {
        // Returned as queued, without a check that the box has such a button.
        answer = s->boxes.front();
        s->boxes.pop_front();
      }
      // Leaves only the lambda; MessageBox then returns the answer.
      return;
    }
    QMessageBox box(ActiveParent());
    box.setWindowTitle(Q(title));
    box.setText(Q(text));
    switch (flags & 0xF0) {
      case kMbIconError: box.setIcon(QMessageBox::Critical); break;
      case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
      case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
      case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    // Ties a Qt button to the id returned for it and to its label. The order in the list decides
    // which one is the second button for kMbDefButton2; where the buttons appear on screen is up
    // to Qt's layout.
    struct B {
      QMessageBox::StandardButton qt;
      int id;
      const char* text;
    };
    std::vector<B> buttons;
    switch (flags & 0x0F) {
      case kMbOkCancel:
        buttons = {{QMessageBox::Ok, kIdOk, "OK"}, {QMessageBox::Cancel, kIdCancel, "キャンセル"}};
        break;
      case kMbAbortRetryIgnore:
        buttons = {{QMessageBox::Abort, kIdAbort, "中止(&A)"},
                   {QMessageBox::Retry, kIdRetry, "再試行(&R)"},
                   {QMessageBox::Ignore, kIdIgnore, "無視(&I)"}};
        break;
      case kMbYesNoCancel:
        buttons = {{QMessageBox::Yes, kIdYes, "はい(&Y)"},
                   {QMessageBox::No, kIdNo, "いいえ(&N)"},
                   {QMessageBox::Cancel, kIdCancel, "キャンセル"}};
        break;
      case kMbYesNo: buttons = {{QMessageBox::Yes, kIdYes, "はい(&Y)"}, {QMessageBox::No, kIdNo, "いいえ(&N)"}}; break;
      case kMbRetryCancel:
        buttons = {{QMessageBox::Retry, kIdRetry, "再試行(&R)"}, {QMessageBox::Cancel, kIdCancel, "キャンセル"}};
        break;
      default: buttons = {{QMessageBox::Ok, kIdOk, "OK"}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const B& b : buttons) set |= b.qt;
    box.setStandardButtons(set);
    // The labels can be set only now, since button() finds a button only after setStandardButtons
    // has created it.
    for (const B& b : buttons) box.button(b.qt)->setText(QString::fromUtf8(b.text));
    // The second button becomes the default only if there is one. With kMbYesNo | kMbDefButton2
    // that is No; an OK-only box keeps OK.
    const size_t def = (flags & kMbDefButton2) && buttons.size() > 1 ? 1 : 0;
    box.setDefaultButton(buttons[def].qt);
    const int r = box.exec();
    // exec returns Qt's own button value, which is translated back to the id. If nothing matches,
    // the default answer stays.
    for (const B& b : buttons)
      if (r == b.qt) answer = b.id;
  });
  return answer;
}

namespace {

// Offers the 1-based filter *index first and stores the chosen one back.
void OfferFilter(QFileDialog& dlg, const int* index) {
  const QStringList filters = dlg.nameFilters();
  // Null, 0 and indexes past the end leave the dialog's own first choice. Index 2 of three filters
  // selects filters[1].
  if (index && *index >= 1 && *index <= filters.size()) dlg.selectNameFilter(filters[*index - 1]);
}

// Looks the selected filter up by its text, so of two identical filters the lower index is
// reported. *index keeps its value when the text is not found.
void TakeFilter(const QFileDialog& dlg, int* index) {
  const qsizetype i = dlg.nameFilters().indexOf(dlg.selectedNameFilter());
  if (index && i >= 0) *index = static_cast<int>(i) + 1;
}

}  // namespace

std::string ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& initial,
                           int* filterIndex) {
  std::string result;
  CallOnUi([&] {
    if (ScriptedPath(PromptKind::OpenFile, title, initial, &result, filterIndex)) return;
    // OfferFilter and TakeFilter need a dialog object, so only calls with a filterIndex build one;
    // the static function serves the others.
    if (!filterIndex) {
      result = S(QFileDialog::getOpenFileName(ActiveParent(), Q(title), Q(initial), QtFilter(filter)));
      return;
    }
    QFileDialog dlg(ActiveParent(), Q(title), Q(initial), QtFilter(filter));
    dlg.setFileMode(QFileDialog::ExistingFile);
    OfferFilter(dlg, filterIndex);
    // Returning here leaves result empty and *filterIndex unchanged, which is how a cancelled
    // dialog reaches the caller.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    result = S(dlg.selectedFiles().front());
    TakeFilter(dlg, filterIndex);
  });
  return result;
}

std::vector<std::string> ChooseOpenFiles(const std::string& title, const std::string& filter,
                                         const std::string& initial, int* filterIndex) {
  std::vector<std::string> result;
  CallOnUi([&] {
    if (ScriptedPaths(PromptKind::OpenFiles, title, initial, &result, filterIndex)) return;
    if (!filterIndex) {
      for (const QString& f : QFileDialog::getOpenFileNames(ActiveParent(), Q(title), Q(initial), QtFilter(filter)))
        result.push_back(S(f));
      return;
    }
    QFileDialog dlg(ActiveParent(), Q(title), Q(initial), QtFilter(filter));
    dlg.setFileMode(QFileDialog::ExistingFiles);
    OfferFilter(dlg, filterIndex);
    if (dlg.exec() != QDialog::Accepted) return;
    for (const QString& f : dlg.selectedFiles()) result.push_back(S(f));
    if (!result.empty()) TakeFilter(dlg, filterIndex);
  });
  return result;
}

// Builds a dialog object even without a filterIndex, because the default suffix has to be set on
// it. OfferFilter and TakeFilter accept the null index.
std::string ChooseSaveFile(const std::string& title, const std::string& filter, const std::string& initial,
                           const std::string& defaultExtension, int* filterIndex) {
  std::string result;
  CallOnUi([&] {
    if (ScriptedPath(PromptKind::SaveFile, title, initial, &result, filterIndex)) return;
    QFileDialog dlg(ActiveParent(), Q(title), Q(initial), QtFilter(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // Qt appends this suffix to a typed name that has none.
    if (!defaultExtension.empty()) dlg.setDefaultSuffix(Q(defaultExtension));
    OfferFilter(dlg, filterIndex);
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) {
      result = S(dlg.selectedFiles().front());
      TakeFilter(dlg, filterIndex);
    }
  });
  return result;
}

std::string ChooseFolder(const std::string& title, const std::string& initial) {
  std::string result;
  CallOnUi([&] {
    // Passes no filterIndex, so the record's flags are 0 and queued filter answers stay for a
    // later chooser.
    if (ScriptedPath(PromptKind::Folder, title, initial, &result)) return;
    result = S(QFileDialog::getExistingDirectory(ActiveParent(), Q(title), Q(initial)));
  });
  return result;
}

bool ChooseColor(Color* colour, const std::string& caption) {
  if (!colour) return false;
  std::optional<Color> chosen;
  // The colour is worked on as a copy; *colour is written only at the end, once a choice is known.
  const Color start = *colour;
  CallOnUi([&] {
    if (auto s = ActiveScript()) {
      std::lock_guard<std::mutex> lock(s->m);
      s->records.push_back(PromptRecord{PromptKind::Color, {}, caption, start, IsUiThread(), {}, {}});
      if (!s->colors.empty()) {
        // May copy an entry without a value, which leaves chosen empty and makes the function
        // return false, just as an empty queue does.
        chosen = s->colors.front();
        s->colors.pop_front();
      }
      return;
    }
    QColorDialog dlg(ToQColor(start), ActiveParent());
    if (!caption.empty()) dlg.setWindowTitle(Q(caption));
    if (dlg.exec() == QDialog::Accepted) {
      const QColor c = dlg.selectedColor();
      // Only red, green and blue are taken over; the alpha of the Qt colour is dropped.
      chosen = Rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
    }
  });
  if (!chosen) return false;
  *colour = *chosen;
  return true;
}

// Runs the chooser on a FontSpec made from *font and turns the chosen QFont back into a LogFont. A
// scripted answer replaces the whole record, while the dialog changes only face, height, weight
// and italic.
bool ChooseFont(LogFont* font, const std::string& caption) {
  if (!font) return false;
  std::optional<LogFont> chosen;
  CallOnUi([&] {
    if (auto s = ActiveScript()) {
      std::lock_guard<std::mutex> lock(s->m);
      s->records.push_back(PromptRecord{PromptKind::Font, font->face, caption, 0, IsUiThread(), {}, {}});
      if (!s->fonts.empty()) {
        chosen = s->fonts.front();
        s->fonts.pop_front();
      }
      return;
    }
    FontSpec spec;
    spec.face = font->face;
    // A height of 0 names no size, so the chooser starts at 12 pixels, the default of LogFont.
    spec.height = font->height == 0 ? -12 : font->height;
    spec.weight = font->weight;
    spec.italic = font->italic != 0;
    spec.antialias = true;
    QFontDialog dlg(ToQFont(spec), ActiveParent());
    dlg.setOption(QFontDialog::DontUseNativeDialog);
    dlg.setOption(QFontDialog::ScalableFonts);
    if (!caption.empty()) dlg.setWindowTitle(Q(caption));
    if (dlg.exec() != QDialog::Accepted) return;
    const QFont f = dlg.selectedFont();
    // Starts from the caller's record so that width, underline, charSet and the other fields the
    // dialog does not set are carried over.
    LogFont out = *font;
    out.face = S(f.family());
    int pixels = f.pixelSize();
    // Qt reports a pixel size of -1 for a font sized in points, which is then converted at the
    // primary screen's resolution, or 96 dpi without a screen. 12 points at 96 dpi: 12 * 96 / 72 +
    // 0.5 = 16.5, cut to 16, stored as height -16.
    if (pixels <= 0) {
      const QScreen* screen = QGuiApplication::primaryScreen();
      const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
      pixels = static_cast<int>(f.pointSizeF() * dpi / 72.0 + 0.5);
    }
    // Negative marks a character height in pixels. At least 1, because 0 would be read as no size
    // on the next call.
    out.height = -std::max(1, pixels);
    out.weight = f.weight();
    out.italic = f.italic() ? 1 : 0;
    chosen = out;
  });
  if (!chosen) return false;
  *font = *chosen;
  return true;
}

std::string FileUrlOf(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  // unsigned char matters: as a negative char, a byte from 0x80 up would index kHex below its
  // start. 0xE3 gives digits 14 and 3, so "%E3".
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool OpenUrl(const std::string& url) {
  bool opened = false;
  CallOnUi([&] {
    if (auto s = ActiveScript()) {
      std::lock_guard<std::mutex> lock(s->m);
      s->records.push_back(PromptRecord{PromptKind::Url, url, {}, 0, IsUiThread(), {}, {}});
      // With a script, an unanswered question counts as opened; a queued false plays a failed
      // start.
      opened = true;
      if (!s->urls.empty()) {
        opened = s->urls.front();
        s->urls.pop_front();
      }
      return;
    }
    opened = QDesktopServices::openUrl(QUrl(Q(url)));
  });
  return opened;
}

namespace {

// Walks the submenus depth first, so the ids come out in the order a reader meets them. A
// submenu's own enabled state is not looked at, just as AttachPopup does not apply it.
void CollectEnabled(const MenuItem& popup, std::vector<int>* out) {
  for (const MenuItem& m : popup.items) {
    if (m.IsPopup())
      CollectEnabled(m, out);
    else if (!m.IsSeparator() && m.enabled)
      out->push_back(m.id);
  }
}

// Menus highlight disabled items too (they are still not chosen), so that
// a frame's fly-by help describes them as it does the others.
class MenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};

}  // namespace

// Builds the Qt menu for popup and connects each command to trigger. Submenus are built by
// recursion. The menu keeps the popup pointer, and submenus keep pointers into popup->items, so
// the items must outlive the menu and must not move while it is in use. With an updater the items
// are refreshed each time the menu is about to show.
void AttachPopup(QMenu* menu, MenuItem* popup, const std::function<void(int)>& trigger, CommandTarget* updater) {
  auto* style = new MenuStyle;
  // setStyle does not take ownership; the parent makes the style go away with the menu.
  style->setParent(menu);
  menu->setStyle(style);
  auto fill = [menu, popup, trigger, updater] {
    menu->clear();
    for (MenuItem& m : popup->items) {
      if (m.IsSeparator()) {
        menu->addSeparator();
      } else if (m.IsPopup()) {
        AttachPopup(menu->addMenu(Q(m.text)), &m, trigger, updater);
      } else {
        QAction* a = menu->addAction(Q(m.text));
        a->setData(m.id);
        a->setEnabled(m.enabled);
        // Only marked items are made checkable, so the others look like plain commands. Qt flips a
        // checkable action when it is clicked; the next fill restores the mark from the item.
        a->setCheckable(m.checked != 0);
        a->setChecked(m.checked != 0);
        // The id is copied into the handler, so the handler does not depend on the item.
        QObject::connect(a, &QAction::triggered, menu, [trigger, id = m.id] { trigger(id); });
      }
    }
  };
  // Filled at once, so that a menu without an updater has its items too.
  fill();
  if (updater)
    QObject::connect(menu, &QMenu::aboutToShow, menu, [popup, updater, fill] {
      // The states must be updated before the rebuild, because fill copies them into the new
      // actions.
      Menu::Update(*popup, *updater);
      fill();
    });
}

int ShowPopupMenu(const MenuItem& popup, Window* owner, int screenX, int screenY) {
  int chosen = 0;
  CallOnUi([&] {
    if (auto s = ActiveScript()) {
      std::lock_guard<std::mutex> lock(s->m);
      PromptRecord r{PromptKind::Menu, popup.text, {}, 0, IsUiThread(), {}, {}};
      CollectEnabled(popup, &r.enabledMenuIds);
      s->records.push_back(std::move(r));
      if (!s->menus.empty()) {
        // Taken as queued, without a check against the enabled ids just recorded.
        chosen = s->menus.front();
        s->menus.pop_front();
      }
      return;
    }
    QMenu menu(owner ? WidgetOf(*owner) : nullptr);
    // The const_cast is sound only because the updater is null: Menu::Update is then not run and
    // the items are only read. Capturing chosen by reference works because exec blocks until the
    // menu closes.
    AttachPopup(
        &menu, const_cast<MenuItem*>(&popup), [&chosen](int id) { chosen = id; }, nullptr);
    menu.exec(QPoint(screenX, screenY));
  });
  return chosen;
}

// ---- script ----------------------------------------------------------------

PromptScript::PromptScript() : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Saves the previous script, null included. With A and then B constructed, the stack is [null,
  // A] and B is active.
  g_scriptStack.push_back(g_script);
  g_script = state_;
}

// Pops what the matching constructor pushed, so scripts must be destroyed in the reverse order of
// their construction. Local variables in nested scopes do that by themselves.
PromptScript::~PromptScript() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_script = g_scriptStack.back();
  g_scriptStack.pop_back();
}

void PromptScript::AnswerMessageBox(int answer) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->boxes.push_back(answer);
}

void PromptScript::AnswerFilterIndex(int index) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->filters.push_back(index);
}

// Queues a list of one. An empty path reads as cancelled in the single-path choosers, but
// ChooseOpenFiles returns it as a list with one empty string; queue an empty list to cancel that
// one.
void PromptScript::AnswerPath(const std::string& path) {
  AnswerPaths({path});
}

void PromptScript::AnswerPaths(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->paths.push_back(paths);
}

void PromptScript::AnswerUrl(bool opened) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->urls.push_back(opened);
}

void PromptScript::AnswerMenu(int commandId) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->menus.push_back(commandId);
}

void PromptScript::AnswerColor(std::optional<Color> colour) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->colors.push_back(colour);
}

void PromptScript::AnswerFont(std::optional<LogFont> font) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->fonts.push_back(std::move(font));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on asking.
std::vector<PromptRecord> PromptScript::Records() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->records;
}

size_t PromptScript::Count(PromptKind kind) const {
  std::lock_guard<std::mutex> lock(state_->m);
  size_t n = 0;
  for (const PromptRecord& r : state_->records) n += r.kind == kind;
  return n;
}

// Forgets the recorded questions only; answers still queued remain for the next ones.
void PromptScript::Clear() {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->records.clear();
}

}  // namespace qxui
