#include "picture/ui/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "engine/gif/gif_codec.h"
#include "engine/pixel/band_pool.h"
#include "picture/core/util/system_info.h"
#include "picture/ui/document.h"
#include "picture/ui/ext_bar.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "ui/frame.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/resources.h"
#include "ui/screens.h"

namespace qx::picture {

namespace {

// The entry of a table for a key with its Shift, Ctrl and Alt state; null
// when none.
const qxui::Accel* FindAccelerator(const std::vector<qxui::Accel>& table, int vk, uint32_t keyFlags) {
  uint8_t want = 0;
  if (keyFlags & qxui::kMkShift) want |= qxui::kFShift;
  if (keyFlags & qxui::kMkControl) want |= qxui::kFControl;
  if (keyFlags & qxui::kMkAlt) want |= qxui::kFAlt;
  for (const qxui::Accel& a : table)
    if (a.key == vk && (a.flags & (qxui::kFShift | qxui::kFControl | qxui::kFAlt)) == want) return &a;
  return nullptr;
}

// Keys pressed in the main window go through the application's
// PreTranslateMessage before any widget sees them. A shortcut override is
// accepted for a key the tables know, so that the key arrives as a key press
// (and the frame's own shortcuts do not run the command a second time).
class KeyMessageFilter : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
    CDreampaintboxApp* app = TheApp();
    qxui::FrameWindow* frame = app ? app->MainFrame() : nullptr;
    auto* widget = qobject_cast<QWidget*>(target);
    QWidget* frameWidget = frame ? qxui::WidgetOf(*frame) : nullptr;
    if (!widget || !frameWidget || widget->window() != frameWidget->window()) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    const int vk = qxui::VirtualKeyFromQt(key->key(), key->modifiers() & Qt::KeypadModifier);
    if (!vk) return false;
    uint32_t flags = 0;
    if (key->modifiers() & Qt::ShiftModifier) flags |= qxui::kMkShift;
    if (key->modifiers() & Qt::ControlModifier) flags |= qxui::kMkControl;
    if (key->modifiers() & Qt::AltModifier) flags |= qxui::kMkAlt;
    if (e->type() == QEvent::ShortcutOverride) {
      if (!KnownKey(*app, *frame, vk, flags)) return false;
      e->accept();
      return true;
    }
    return app->PreTranslateMessage(vk, flags);
  }

 private:
  static bool KnownKey(const CDreampaintboxApp& app, qxui::FrameWindow& frame, int vk, uint32_t flags) {
    return FindAccelerator(app.accelerators, vk, flags) || FindAccelerator(frame.Accelerators(), vk, flags);
  }
};

// The text with each "%s" replaced by the next argument, in order.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string TempFolderName() {
  char name[32];
  std::snprintf(name, sizeof name, "Tmp%x/", static_cast<unsigned>(getpid()));
  return name;
}

// The path argument of the command line (the first that is not an option),
// made absolute against the directory the program was started in.
std::string CommandLinePath(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i][0] == '-') continue;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(args[i], ec);
    return ec ? args[i] : p.string();
  }
  return std::string();
}

// The framework's test of a document path: a file that opens for reading.
bool OpensForReading(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // A folder opens as a folder (the view scans it), as a shortcut to one does.
  if (S_ISDIR(st.st_mode)) return access(path.c_str(), R_OK | X_OK) == 0;
  std::FILE* f = qx::OpenRegularFileStream(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

SettingsEnvironment DesktopEnvironment(const std::string& settingsFolder) {
  SettingsEnvironment env;
  env.settingsFolder = settingsFolder;
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  if (!screens.empty()) {
    env.desktopWidth = screens.front().rect.Width();
    env.desktopHeight = screens.front().rect.Height();
  }
  return env;
}

}  // namespace

CDreampaintboxApp* TheApp() {
  return dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
}

CDreampaintboxApp::CDreampaintboxApp() : Application(kAppTitle) {}

CDreampaintboxApp::~CDreampaintboxApp() = default;

std::string CDreampaintboxApp::GetSettingsFolder() const {
  return qx::SuiteFolder();
}

bool CDreampaintboxApp::InitInstance() {
  // Taken before the current directory moves to the program folder.
  const std::string path = CommandLinePath(Arguments());
  // The program's icon (picture/res) on its windows and the dialogs' icons.
  qxui::SetApplicationIcon(kIdrMainFrame);

  monitorDpiScale = GetMonitorDpi(0, 0) / 96.0;
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  screenDpiScale = (screens.empty() ? 96 : screens.front().dpi) / 96.0;
  encoders = ImageEncoders(&encoderCount);

  programFolder = qx::ProgramFolder();
  if (chdir(programFolder.c_str()) != 0) {
    // The program works with absolute paths; the directory only matters to
    // relative ones, which nothing here makes.
  }

  settingsFolder = GetSettingsFolder();
  qx::MakeFolders(settingsFolder);
  slideResFolder = settingsFolder + kSlideResFolderName;
  qx::MakeFolders(slideResFolder);
  CopySlideShowResources();

  SetDefaultSettings();
  const bool rewrite = ReadSettingsFiles(settingsFolder, &config, &config1, &config1Tail);
  settingsRead_ = true;
  ApplyThreadLimits();

  if (!ReadSlideShowFile(settingsFolder + kSlideShowFileName, &slideShow)) {
    slideShow.sets.clear();
    LoadDefaultSlideShow(slideResFolder, &slideShow);
  }
  if (rewrite) WriteSettingsFiles(1);
  LoadHiddenCodecs();
  for (int i = 0; i < 4; ++i) qxui::LoadResourcePicture("ICON", kStateIconIds[i], &stateIcons[i]);

  const std::string work = FieldText(config.workFolder);
  if (!UseWorkFolder(work)) {
    qxui::MessageBox(FormatText(kWorkFolderUnusableText, {work, settingsFolder}));
    SetFieldText(config.workFolder, settingsFolder);
    workFolderW = settingsFolder;
    tempFolderMade_ = mkdir((workFolderW + TempFolderName()).c_str(), 0700) == 0 || errno == EEXIST;
  }

  tmpCounter = 0;
  zipCounter = 0;
  binCounter = 0;
  // The extended tool bar's keys work from the start, not only after the
  // first assignment.
  accelerators = ExtBarAccelerators(config);
  keyFilter_ = std::make_unique<KeyMessageFilter>();
  if (qApp) qApp->installEventFilter(keyFilter_.get());
  std::vector<qx::MonitorRect> rects;
  for (const qxui::MonitorInfo& m : screens) rects.push_back({m.rect.left, m.rect.top, m.rect.right, m.rect.bottom});
  monitors.Fill(rects.data(), static_cast<int32_t>(rects.size()), 0);

  // The template makes the view before the document; the document gets the
  // view as its view and frame before it opens the path.
  auto madeView = std::make_shared<CDreampaintboxView*>(nullptr);
  SetDocTemplate(qxui::DocTemplate{kIdrMainFrame,
                                   [madeView] {
                                     auto doc = std::make_unique<CDreampaintboxDoc>();
                                     if (*madeView) (*madeView)->Register(doc.get());
                                     *madeView = nullptr;
                                     return doc;
                                   },
                                   [] { return std::make_unique<CMainFrame>(); },
                                   [madeView] {
                                     auto view = std::make_unique<CDreampaintboxView>();
                                     *madeView = view.get();
                                     return view;
                                   }});
  if (!path.empty() && !OpensForReading(path)) {
    qxui::MessageBox(FormatText(kOpenFailedText, {path}), qxui::kMbOk | qxui::kMbIconError);
    return false;
  }
  if (!OpenDocument(path)) return false;
  MainFrame()->Show(config.windowMaximized ? qxui::kSwShowMaximized : qxui::kSwShow);
  return true;
}

// The work folder's test: Tmp<pid> is made in it (or is there, a real
// folder) and a file can be written in that. A folder that is not absolute
// cannot be used.
bool CDreampaintboxApp::UseWorkFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  const std::string temp = folder + TempFolderName();
  const bool made = mkdir(temp.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return false;
  struct stat st;
  if (lstat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string check = temp + "_QXCheck.Bin";
  std::FILE* f = std::fopen(check.c_str(), "wb");
  const bool written = f && std::fclose(f) == 0;
  std::remove(check.c_str());
  if (!written) {
    if (made) rmdir(temp.c_str());
    return false;
  }
  workFolderW = folder;
  tempFolderMade_ = true;
  return true;
}

int CDreampaintboxApp::ExitInstance() {
  if (keyFilter_ && qApp) qApp->removeEventFilter(keyFilter_.get());
  keyFilter_.reset();
  accelerators.clear();
  encoders = nullptr;
  encoderCount = 0;
  RemoveTempFolder();
  if (settingsRead_) {
    WriteSettingsFiles(0);
    WriteSlideShowFile(slideShow, settingsFolder + kSlideShowFileName);
  }
  slideShow.sets.clear();
  FreeHiddenCodecs();
  masks.clear();
  return Application::ExitInstance();
}

// The whole Tmp<pid> tree goes; links in it are removed, never followed.
void CDreampaintboxApp::RemoveTempFolder() {
  if (!tempFolderMade_) return;
  tempFolderMade_ = false;
  std::error_code ec;
  std::filesystem::remove_all(GetTempFolder(), ec);
}

bool CDreampaintboxApp::OnIdle(int count) {
  if (auto* doc = dynamic_cast<CDreampaintboxDoc*>(ActiveDocument())) doc->Core().Thumbnails().MakeNextThumbnail();
  return Application::OnIdle(count);
}

void CDreampaintboxApp::OnUnhandledException(const std::exception* e) {
  (void)e;
  qxui::MessageBox(kOutOfMemoryText, qxui::kMbOk);
  if (qxui::Window* main = MainWindow())
    main->PostMessage(qxui::kWmClose);
  else
    Quit(0);
}

bool CDreampaintboxApp::PreTranslateMessage(int vk, uint32_t keyFlags) {
  auto* frame = MainFrame();
  if (!frame) return false;
  if (const qxui::Accel* a = FindAccelerator(accelerators, vk, keyFlags)) {
    frame->ExecuteCommand(a->cmd);
    return true;
  }
  return frame->TranslateAccelerator(vk, keyFlags);
}

std::string CDreampaintboxApp::GetTempFolder() const {
  return workFolderW + TempFolderName();
}

std::string CDreampaintboxApp::TempFilePath(int n) const {
  return GetTempFolder() + "Tmp" + std::to_string(n);
}

std::string CDreampaintboxApp::NewTempFilePath() {
  return TempFilePath(tmpCounter++);
}

std::string CDreampaintboxApp::ZipFolderPath(int n) const {
  return GetTempFolder() + "Zip" + std::to_string(n);
}

std::string CDreampaintboxApp::NewZipFolderPath() {
  return ZipFolderPath(zipCounter++);
}

std::string CDreampaintboxApp::UndoFilePath(int n) const {
  return GetTempFolder() + "Bin" + std::to_string(n);
}

std::string CDreampaintboxApp::NewUndoFilePath() {
  return UndoFilePath(binCounter++);
}

void CDreampaintboxApp::AddTempFile(const std::string& path) {
  if (auto* doc = dynamic_cast<CDreampaintboxDoc*>(ActiveDocument())) doc->Core().List().InsertTempFile(path);
}

void CDreampaintboxApp::ShowItem(int index) {
  if (qxui::View* view = ActiveView()) view->SendMessage(kWmShowItem, index);
}

void CDreampaintboxApp::SetDefaultSettings() {
  qx::picture::SetDefaultSettings(DesktopEnvironment(settingsFolder), &config, &config1, &config1Tail);
}

int CDreampaintboxApp::WriteSettingsFiles(int verify) {
  switch (WriteSettingsBlocks(settingsFolder, &config, config1, config1Tail, verify != 0)) {
    case SettingsWriteResult::kOk: return 0;
    case SettingsWriteResult::kWriteFailed:
      if (verify) qxui::MessageBox(FormatText(kSettingsWriteFailedText, {settingsFolder}));
      return 1;
    case SettingsWriteResult::kReadBackFailed:
      qxui::MessageBox(FormatText(kSettingsReadFailedText, {settingsFolder}));
      return 1;
  }
  return 1;
}

void CDreampaintboxApp::LoadHiddenCodecs() {
  hiddenCodecs = qx::ReadHiddenCodecList(programFolder + "HideCodec.txt");
}

bool CDreampaintboxApp::IsHiddenCodec(const std::string& codecName) const {
  return qx::IsHiddenCodec(hiddenCodecs, codecName);
}

void CDreampaintboxApp::CopySlideShowResources() {
  masks = qx::picture::CopySlideShowResources(programFolder + kSlideResFolderName, slideResFolder);
}

void CDreampaintboxApp::ApplyThreadLimits() {
  const int32_t limit = config.maxThreads > 0 ? config.maxThreads : 0;
  ::SetBandThreadLimit(static_cast<uint32_t>(limit));
  ::SetGifThreadLimit(static_cast<uint32_t>(limit));
  SetMaxThreadsSetting(limit);
}

// ---- monitors -------------------------------------------------------------------

void MoveWindowOnMonitor(qxui::Window* window, int x, int y, int width, int height) {
  if (CDreampaintboxApp* app = TheApp()) {
    app->simplePlacementX = x;
    app->simplePlacementY = y;
    app->simplePlacementSet = 1;
  }
  if (!window) return;
  if (!IsOnAnyMonitor(x, y, width)) x = y = 0;
  window->Move(qxui::Rect{x, y, x + width, y + height});
  window->Invalidate();
}

void MoveWindowToRect(qxui::Window* window, const qxui::Rect& rect) {
  MoveWindowOnMonitor(window, rect.left, rect.top, rect.Width(), rect.Height());
}

bool IsOnAnyMonitor(int x, int y, int width) {
  const CDreampaintboxApp* app = TheApp();
  return app && app->monitors.IsOnAnyMonitor(x, y, width);
}

int GetMonitorDpi(int x, int y) {
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  if (screens.empty()) return 96;
  for (const qxui::MonitorInfo& m : screens)
    if (m.rect.Contains(x, y)) return m.dpi;
  for (const qxui::MonitorInfo& m : screens)
    if (m.primary) return m.dpi;
  return screens.front().dpi;
}

}  // namespace qx::picture
