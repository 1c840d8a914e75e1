#include "ui/app.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include "ui/frame.h"
#include "ui/graphics.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace qxui {

// ---- runtime ---------------------------------------------------------------------

struct UiRuntime::Impl {
  std::unique_ptr<QApplication> app;
};

UiRuntime::UiRuntime(int& argc, char** argv) : d_(std::make_unique<Impl>()) {
  if (!QCoreApplication::instance()) d_->app = std::make_unique<QApplication>(argc, argv);
  InstallUiDispatcher();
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
}

struct Application::Idle {
  int count = 0;
  bool done = false;      // OnIdle said "enough" since the last message
  bool spinning = false;  // the wake-up is our own
  QMetaObject::Connection block, wake;
};

Application::Application(const std::string& name) : name_(name) {
  g_app = this;
  SetProgramName(name);
}

Application::~Application() {
  CloseDocument();
  if (idle_) {
    QObject::disconnect(idle_->block);
    QObject::disconnect(idle_->wake);
  }
  if (g_app == this) g_app = nullptr;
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
    if (OnIdle(idle->count++)) {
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

int Application::Run(int argc, char** argv) {
  args_.assign(argv, argv + argc);
  UiRuntime runtime(argc, argv);
  if (!InitInstance()) {
    CloseDocument();
    return 1;
  }
  InstallIdleHook();
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::exec();
  const int code = ExitInstance();
  CloseDocument();
  return code;
}

void Application::Quit(int code) {
  QCoreApplication::exit(code);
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
  if (document_) document_->OnCloseDocument();
  view_.reset();
  frame_.reset();
  document_.reset();
}

}  // namespace qxui
