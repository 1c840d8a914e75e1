#include "ui/app.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/frame.h"
#include "ui/graphics.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_script.h"
#include "ui/ui_thread.h"
#include "ui/window_impl.h"

namespace qxui {

// ---- runtime ---------------------------------------------------------------------

namespace {

void ReportUnhandled(const std::exception* e) {
  try {
    if (Application* app = Application::Instance()) {
      app->OnUnhandledException(e);
      return;
    }
  } catch (...) {
    // The handler itself failed: fall through to the plain report.
  }
  std::fprintf(stderr, "%s: unhandled exception: %s\n", ProgramName().c_str(),
               e ? e->what() : "(not a std::exception)");
}

// No exception crosses the event loop: whatever a handler throws ends here.
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ReportUnhandled(&e);
    } catch (...) {
      ReportUnhandled(nullptr);
    }
    return true;
  }
};

}  // namespace

struct UiRuntime::Impl {
  std::unique_ptr<QApplication> app;
};

void InstallQtTranslations() {
  // The programs speak Japanese whatever the locale: Qt's own texts (the
  // file choosers' labels and buttons, the colour chooser, the standard
  // buttons) follow them. Without the translation files the texts stay
  // Qt's English ones.
  static QPointer<QTranslator> installed;  // goes with the application it was given to
  if (installed || !QCoreApplication::instance()) return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
  installed = translator.release();
  installed->setParent(QCoreApplication::instance());
  QCoreApplication::installTranslator(installed);
}

UiRuntime::UiRuntime(int& argc, char** argv) : d_(std::make_unique<Impl>()) {
  if (!QCoreApplication::instance()) d_->app = std::make_unique<GuardedApplication>(argc, argv);
  InstallUiDispatcher();
  InstallQtTranslations();
  // Fonts named by the programs resolve to the installed Japanese faces even
  // where a name reaches Qt directly.
  for (const char* face :
       {"MS UI Gothic", "ＭＳ Ｐゴシック", "ＭＳ ゴシック", "MS PGothic", "MS Gothic", "MS Shell Dlg", "MS Shell Dlg 2",
        "メイリオ", "Meiryo", "Meiryo UI", "Yu Gothic", "Yu Gothic UI", "游ゴシック", "ＭＳ 明朝", "ＭＳ Ｐ明朝",
        "MS Mincho", "MS PMincho", "游明朝", "Yu Mincho"})
    QFont::insertSubstitution(QString::fromUtf8(face), Q(MapFontFace(face)));
  FontSpec f;
  f.height = -PointsToPixels(9);
  QApplication::setFont(ToQFont(f));
}

UiRuntime::~UiRuntime() = default;

// ---- application -------------------------------------------------------------------

namespace {

Application* g_app = nullptr;

// ---- end of session: signals through a self-pipe ---------------------------------

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_signalPipe[2] = {-1, -1};  // made once, kept for the process

void OnEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  const ssize_t n = write(g_signalPipe[1], &byte, 1);
  (void)n;  // a full pipe already holds a wake-up
  errno = saved;
}

bool MakeSignalPipe() {
  if (g_signalPipe[0] >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_signalPipe[0] = fds[0];
  g_signalPipe[1] = fds[1];
  return true;
}

template <class Fn>
void Guarded(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ReportUnhandled(&e);
  } catch (...) {
    ReportUnhandled(nullptr);
  }
}

}  // namespace

// The signal handlers only write to the pipe; the interface thread reads it
// and runs OnEndSession. The handlers are in place from Start to Finish.
struct Application::Session {
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction previous[std::size(kEndSignals)];
  bool handlersSet = false;
  QMetaObject::Connection sessionManager;
  bool closing = false;                    // OnEndSession's close of the main window is under way
  std::unique_ptr<UiScriptRunner> script;  // QX_UI_SCRIPT
};

// The work holding the program open, by ticket, and a close waiting for it.
struct Application::Holds {
  struct Hold {
    std::function<void()> stop;
    bool asked = false;  // its stop has been called
  };
  std::map<int, Hold> tickets;
  int next = 0;
  bool closePending = false;
};

struct Application::Idle {
  int count = 0;
  bool done = false;      // OnIdle said "enough" since the last message
  bool spinning = false;  // the wake-up is our own
  QMetaObject::Connection block, wake;
};

Application::Application(const std::string& name) : name_(name), holds_(std::make_unique<Holds>()) {
  g_app = this;
  SetProgramName(name);
}

Application::~Application() {
  CloseDocument();
  if (session_) {
    if (session_->handlersSet)
      for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &session_->previous[i], nullptr);
    QObject::disconnect(session_->sessionManager);
    session_.reset();
  }
  if (idle_) {
    QObject::disconnect(idle_->block);
    QObject::disconnect(idle_->wake);
    idle_.reset();
  }
  if (g_app == this) g_app = nullptr;
  runtime_.reset();
}

Application* Application::Instance() {
  return g_app;
}

bool Application::OnIdle(int count) {
  if (count == 0 && frame_ && frame_->IsCreated()) frame_->UpdateToolBars();
  return false;
}

void Application::InstallIdleHook() {
  QAbstractEventDispatcher* disp = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
  if (!disp || idle_) return;
  idle_ = std::make_unique<Idle>();
  Idle* idle = idle_.get();
  idle->block = QObject::connect(disp, &QAbstractEventDispatcher::aboutToBlock, [this, idle] {
    if (idle->done) return;
    bool more = false;
    Guarded([&] { more = OnIdle(idle->count++); });
    if (more) {
      idle->spinning = true;
      PostToUi([] {});
    } else {
      idle->done = true;
    }
  });
  idle->wake = QObject::connect(disp, &QAbstractEventDispatcher::awake, [idle] {
    if (idle->spinning) {
      idle->spinning = false;
      return;
    }
    idle->done = false;
    idle->count = 0;
  });
}

Window* Application::MainWindow() const {
  if (mainWindow_) return mainWindow_;
  return frame_.get();
}

bool Application::Start(int argc, char** argv) {
  return StartWith(argc, argv);
}

bool Application::Start(const std::vector<std::string>& args) {
  argStore_ = args;
  if (argStore_.empty()) argStore_.push_back(name_);
  argPointers_.clear();
  for (std::string& a : argStore_) argPointers_.push_back(a.data());
  argPointers_.push_back(nullptr);
  return StartWith(static_cast<int>(argStore_.size()), argPointers_.data());
}

bool Application::StartWith(int argc, char** argv) {
  if (started_) return false;
  started_ = true;
  args_.assign(argv, argv + argc);
  if (!QCoreApplication::instance()) {
    // Qt keeps referring to argc and argv: they live in the object.
    if (argStore_.empty() || argPointers_.empty() || argPointers_.data() != argv) {
      argStore_ = args_;
      argPointers_.clear();
      for (std::string& a : argStore_) argPointers_.push_back(a.data());
      argPointers_.push_back(nullptr);
    }
    argCount_ = static_cast<int>(argStore_.size());
    runtime_ = std::make_unique<UiRuntime>(argCount_, argPointers_.data());
  }
  QApplication::setQuitOnLastWindowClosed(false);

  session_ = std::make_unique<Session>();
  if (MakeSignalPipe()) {
    session_->notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(session_->notifier.get(), &QSocketNotifier::activated, [this] {
      char buf[64];
      while (read(g_signalPipe[0], buf, sizeof buf) > 0) {
      }
      Guarded([this] { OnEndSession(); });
    });
    struct sigaction sa {};
    sa.sa_handler = &OnEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &sa, &session_->previous[i]);
    session_->handlersSet = true;
  }
#ifndef QT_NO_SESSIONMANAGER
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    session_->sessionManager = QObject::connect(gui, &QGuiApplication::commitDataRequest,
                                                [this](QSessionManager&) { Guarded([this] { OnEndSession(); }); });
#endif
  InstallIdleHook();
  session_->script = StartUiScriptFromEnvironment();

  bool ok = false;
  Guarded([&] { ok = InitInstance(); });
  if (!ok) {
    Finish();
    return false;
  }
  return true;
}

int Application::Run(int argc, char** argv) {
  if (Start(argc, argv) && !quitRequested_) {
    looping_ = true;
    QApplication::exec();
    looping_ = false;
  }
  const int code = Finish();
  runtime_.reset();
  return code;
}

int Application::Finish() {
  if (!started_ || finished_) return exitCode_;
  finished_ = true;
  EndTrio();
  if (session_) {
    if (session_->handlersSet)
      for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &session_->previous[i], nullptr);
    session_->handlersSet = false;
    session_->notifier.reset();
    session_->script.reset();
    QObject::disconnect(session_->sessionManager);
  }
  exitCode_ = quitCode_;
  Guarded([this] { exitCode_ = ExitInstance(); });
  return exitCode_;
}

void Application::Quit(int code) {
  quitRequested_ = true;
  quitCode_ = code;
  // Only a running loop is told: Qt keeps an exit asked for outside one and
  // would end every later loop (modal dialogs, waits) at once.
  if (looping_) QCoreApplication::exit(code);
}

void Application::OnEndSession() {
  CancelModalsAndCloseMain();
}

void Application::CancelModalsAndCloseMain() {
  // Every modal dialog is cancelled: through its Cancel command, so the
  // program's own cancel runs; one that stays open is ended.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* qd = qobject_cast<QDialog*>(w);
    if (!qd || !qd->isVisible() || !qd->isModal()) continue;
    if (auto* dlg = dynamic_cast<Dialog*>(OwnerOf(qd))) {
      CancelModalDialog(*dlg);
    } else if (auto* sheet = dynamic_cast<PropertySheet*>(OwnerOf(qd))) {
      sheet->PressCancel();
    } else {
      qd->reject();
    }
  }
  if (session_ && session_->closing) return;
  if (session_) session_->closing = true;
  // The main window closes once the modal loops have returned (at most two
  // seconds later), so their callers see their dialogs end first.
  QTimer::singleShot(0, [] {
    if (Application* app = Application::Instance()) app->CloseMainAfterModals(200);
  });
}

void Application::CloseMainAfterModals(int triesLeft) {
  if ((ModalDepth() > 0 || QApplication::activeModalWidget()) && triesLeft > 0) {
    QTimer::singleShot(10, [triesLeft] {
      if (Application* app = Application::Instance()) app->CloseMainAfterModals(triesLeft - 1);
    });
    return;
  }
  if (session_) session_->closing = false;
  Window* main = MainWindow();
  QWidget* w = main ? WidgetOf(*main) : nullptr;
  if (w)
    w->close();
  else
    Quit(0);
}

bool Application::ExecuteCommand(int id) {
  Window* main = MainWindow();
  if (auto* frame = dynamic_cast<FrameWindow*>(main)) return frame->ExecuteCommand(id);
  if (!main) return QueryState(id).enabled && HandleCommand(id);
  if (!main->QueryState(id).enabled) return false;
  return main->RouteCommand(id) || HandleCommand(id);
}

void Application::OnUnhandledException(const std::exception* e) {
  std::fprintf(stderr, "%s: unhandled exception: %s\n", name_.c_str(), e ? e->what() : "(not a std::exception)");
}

bool Application::OpenDocument(const std::string& path, const std::string& frameTitle) {
  if (!template_.makeDocument || !template_.makeFrame || !template_.makeView) return false;
  CloseDocument();
  frame_ = template_.makeFrame();
  view_ = template_.makeView();
  document_ = template_.makeDocument();
  if (!frame_ || !view_ || !document_) return false;
  if (!frame_->CreateFrame(frameTitle.empty() ? name_ : frameTitle, Rect{0, 0, 800, 600})) return false;
  if (!frame_->AttachView(view_.get())) return false;
  view_->document_ = document_.get();
  document_->views_.push_back(view_.get());
  document_->frame_ = frame_.get();
  const bool ok = path.empty() ? document_->OnNewDocument() : document_->OnOpenDocument(path);
  if (!ok) return false;
  view_->OnInitialUpdate();
  return true;
}

void Application::CloseDocument() {
  EndTrio();
}

void Application::EndTrio() {
  if (document_ && !documentClosed_) {
    documentClosed_ = true;
    Guarded([this] { document_->OnCloseDocument(); });
  }
  view_.reset();
  frame_.reset();
  document_.reset();
  documentClosed_ = false;
}

int Application::HoldOpen(std::function<void()> stop) {
  const int ticket = ++holds_->next;
  holds_->tickets[ticket] = Holds::Hold{std::move(stop), false};
  return ticket;
}

void Application::LetGo(int ticket) {
  holds_->tickets.erase(ticket);
  if (!holds_->tickets.empty() || !holds_->closePending) return;
  holds_->closePending = false;
  // The close comes again from the loop, once the caller has returned.
  QTimer::singleShot(0, [] {
    if (Application* app = Application::Instance()) app->CancelModalsAndCloseMain();
  });
}

bool Application::HeldOpen() const {
  return !holds_->tickets.empty();
}

void Application::CloseMainFrame() {
  if (!holds_->tickets.empty()) {
    holds_->closePending = true;
    // Each holder is asked to stop once; the last to let go closes again.
    std::vector<std::function<void()>> stops;
    for (auto& [ticket, hold] : holds_->tickets)
      if (!std::exchange(hold.asked, true) && hold.stop) stops.push_back(hold.stop);
    for (const auto& stop : stops) Guarded(stop);
    return;
  }
  if (document_ && !documentClosed_) {
    documentClosed_ = true;
    document_->OnCloseDocument();
  }
  if (view_) view_->Destroy();
  if (frame_) frame_->Destroy();
  Quit(0);
}

}  // namespace qxui
