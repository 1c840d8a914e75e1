/*
 * Starts and ends the cutter: InitInstance builds up the settings, screen data and document
 * template in an order where later steps use earlier results, and ExitInstance saves the settings
 * and removes the event filter. In between, the object holds values that the bar, view and frame
 * look up through TheCutterApp. The filter reaches the view by the same route.
 */
#include "cutter/ui/cutter_app.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <cstdio>

#include "common/ui/about_dlg.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/main_frame.h"
#include "engine/pixel/band_pool.h"
#include "platform/known_folders.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/resources.h"
#include "ui/screens.h"

namespace qx::cutter {

namespace {

// Message routing before the windows see a message: while the view is shown
// full screen, a wheel turn over any other window of the program goes to the
// view (the video window and the floating control bar lie outside it then).
class CutterMessageFilter : public QObject {
 public:
  // Sees the events of the whole program, so the type is tested first. Returning true consumes the
  // event, false lets it go on to its target. Targets that are not widgets, such as Qt's window
  // objects, pass through, and so does the view, which receives its own wheel turns.
  bool eventFilter(QObject* target, QEvent* e) override {
    if (e->type() != QEvent::Wheel) return false;
    CQXVEditApp* app = TheCutterApp();
    CQXVEditView* view = app ? app->View() : nullptr;
    if (!view || !app->fullScreen) return false;
    auto* widget = qobject_cast<QWidget*>(target);
    QWidget* viewWidget = qxui::WidgetOf(*view);
    if (!widget || !viewWidget || widget == viewWidget) return false;
    const auto* wheel = static_cast<QWheelEvent*>(e);
    uint32_t flags = 0;
    if (wheel->modifiers() & Qt::ShiftModifier) flags |= qxui::kMkShift;
    if (wheel->modifiers() & Qt::ControlModifier) flags |= qxui::kMkControl;
    view->PostMessage(kMsgWheel, wheel->angleDelta().y(), flags);
    return true;
  }
};

}  // namespace

// Null if there is no application object or it is of another type, so callers must check.
CQXVEditApp* TheCutterApp() {
  return dynamic_cast<CQXVEditApp*>(qxui::Application::Instance());
}

CQXVEditApp::CQXVEditApp() : Application(kCutterTitle) {
  OnCommand(kCmdAppAbout, [this] { OnAppAbout(); });
}

CQXVEditApp::~CQXVEditApp() = default;

CQXVEditView* CQXVEditApp::View() const {
  return dynamic_cast<CQXVEditView*>(ActiveView());
}

bool CQXVEditApp::InitInstance() {
  qxui::SetApplicationIcon(kIdrMainFrame);
  displayScale = qxui::DisplayScale();
  deviceScale = displayScale;
  // At scale 1.25 the unit is 20 and the whole bar 60 + 20 = 80 pixels high.
  controlBarUnit = static_cast<int>(16 * displayScale);
  controlBarHeight = static_cast<int>(48 * displayScale) + controlBarUnit;

  programFolder = qx::ProgramFolder();
  hiddenCodecs = qx::ReadHiddenCodecList(programFolder + "HideCodec.txt");

  // The window defaults are made for the primary screen.
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  // Must come before LoadDefaultSettings, which works with this size; the stored settings are then
  // loaded over the defaults.
  if (!screens.empty()) settings.SetDesktopSize(screens.front().rect.Width(), screens.front().rect.Height());
  LoadDefaultSettings();
  SetupSettingsPaths();
  const bool loadedWhole = settings.Load(paths);

  ::SetBandThreadLimit(static_cast<uint32_t>(settings.config2.threadLimit.Get()));
  ::StartBandThreadPool();

  // Set after loading, so a value from the settings file does not survive.
  settings.config.codecTestPath = paths.sharedFolder + "QXVTemp.dat";
  // The file's presence is the switch; its content is not read.
  if (std::FILE* f = std::fopen((programFolder + "GDIDraw.dat").c_str(), "rb")) {
    gdiDraw = 1;
    std::fclose(f);
  }
  tempPrefix = kTempPrefix;
  // Needs both the paths and the prefix set above, which tell it where to look and for which
  // names.
  DeleteTempLeftovers();

  FillMonitorTable();
  const CutterConfig& c = settings.config;
  // Compares the stored window place with the screens, so the settings and the monitor table must
  // be ready.
  placementFlag = ComputePlacementFlag(monitors, c.mainX, c.mainY, c.mainWidth, c.mainHeight);

  messageFilter_ = std::make_unique<CutterMessageFilter>();
  if (qApp) qApp->installEventFilter(messageFilter_.get());

  SetDocTemplate(qxui::DocTemplate{kIdrMainFrame, [] { return std::make_unique<CQXVEditDoc>(); },
                                   [] { return std::make_unique<CMainFrame>(); },
                                   [] { return std::make_unique<CQXVEditView>(); }});
  // The program always starts with an empty document; the view opens the
  // files named on the command line afterwards: the first, then the others
  // added behind it.
  commandLinePath.clear();
  commandLineMore.clear();
  // Argument 0 is the program itself. For "a.avi -x b.avi c.avi" the path becomes a.avi and the
  // further files are b.avi and c.avi; a name that begins with a dash is taken for an option.
  for (size_t i = 1; i < Arguments().size(); ++i) {
    if (Arguments()[i].empty() || Arguments()[i][0] == '-') continue;  // an option, not a file
    if (commandLinePath.empty())
      commandLinePath = Arguments()[i];
    else
      commandLineMore.push_back(Arguments()[i]);
  }
  if (!OpenDocument()) return false;

  MainFrame()->Show(c.mainMaximized ? qxui::kSwShowMaximized : qxui::kSwShow);
  MainFrame()->UpdateWindow();
  // If the settings could not be loaded whole, a complete set is written once the window is up.
  if (!loadedWhole) SaveSettings(1);
  return true;
}

void CQXVEditApp::OnEndSession() {
  // Set before the base class acts, so code that runs during its handling can already see it.
  sessionEnding = true;
  qxui::Application::OnEndSession();
}

int CQXVEditApp::ExitInstance() {
  SaveSettings(0);
  // Qt must stop calling the filter before it is destroyed.
  if (messageFilter_ && qApp) qApp->removeEventFilter(messageFilter_.get());
  messageFilter_.reset();
  return QuitCode();
}

void CQXVEditApp::SetupSettingsPaths() {
  paths = SettingsPathsIn(qx::SuiteFolder(), qx::SuiteSubfolder("QXVCut"));
}

// The warning depends on the message, not on the result, which goes back to the caller unchanged.
int CQXVEditApp::SaveSettings(int verify) {
  std::string message;
  const int r = settings.SaveSettings(paths, verify, &message);
  if (!message.empty()) qxui::MessageBox(message, qxui::kMbOk | qxui::kMbIconWarning);
  return r;
}

void CQXVEditApp::DeleteTempLeftovers() {
  qx::cutter::DeleteTempLeftovers(paths.folder, tempPrefix);
}

void CQXVEditApp::FillMonitorTable() {
  std::vector<MonitorRect> rects;
  for (const qxui::MonitorInfo& m : qxui::Monitors())
    rects.push_back(MonitorRect{m.rect.left, m.rect.top, m.rect.right, m.rect.bottom});
  monitors.Fill(rects.data(), static_cast<int32_t>(rects.size()), 0);
}

// Without a main window or view there is no accelerated drawing to report, so the GDI note is
// added then too.
std::string CQXVEditApp::AboutTitle() const {
  const CQXVEditView* view = View();
  const bool gdi = !MainWindow() || !view || !view->DrawsAccelerated();
  std::string title(kCutterVersion);
  if (gdi) title += " (GDI描画)";
  return title;
}

void CQXVEditApp::OnAppAbout() {
  CAboutDlg dlg(MainWindow());
  dlg.SetTitleLine(AboutTitle());
  dlg.DoModal();
}

}  // namespace qx::cutter
