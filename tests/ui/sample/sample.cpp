/*
 * Runs a small windowed program whose hooks and commands write to one shared log, so that their
 * order can be checked. InitInstance either runs a lone modal dialog or registers factories for
 * document, frame and view and opens a document. Dialogs edit copies of the document's fields; the
 * document takes them back only on OK, and the view paints from the document. Workers open prompts
 * and dialogs from their own threads, which is why the log has a mutex and why the application
 * waits for its jobs before it is destroyed.
 */
#include "tests/ui/sample/sample.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/sync.h"
#include "platform/time.h"
#include "ui/canvas.h"
#include "ui/command.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::sample {

// ---- log ----------------------------------------------------------------------------

namespace {
// Guards both the lines and the echo flag, since workers log while the interface thread may read,
// clear or switch the echo.
std::mutex g_logMutex;
std::vector<std::string> g_log;
bool g_echo = false;
}  // namespace

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.push_back(line);
  // Printing happens under the lock, so the echoed lines keep the order of g_log.
  if (g_echo) {
    std::printf("sample: %s\n", line.c_str());
    // Output to a pipe or file is normally buffered in blocks; without the flush a process reading
    // it would see the lines late.
    std::fflush(stdout);
  }
}

std::vector<std::string> LogLines() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  // The copy is made while the lock is held, so the caller can walk through it while workers go on
  // logging.
  return g_log;
}

void ClearLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.clear();
}

void EchoLog(bool on) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_echo = on;
}

// ---- resources ------------------------------------------------------------------------

using qxui::Ctl;
using qxui::kMenuEnd;
using qxui::kMenuPopup;
using qxui::kMenuSeparator;

const qxui::DialogTemplate& SettingsTemplate() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The labels share id -1 because no code looks them up.
  static const qxui::DialogTemplate t{kIddSettings,
                                      "サンプル設定",
                                      "MS UI Gothic",
                                      9,
                                      220,
                                      150,
                                      0,
                                      {
                                          {Ctl::Static, -1, "名前(&N):", 7, 9, 40, 8},
                                          {Ctl::Edit, kIdcName, "", 50, 7, 100, 12},
                                          {Ctl::CheckBox, kIdcEnabled, "有効にする(&E)", 50, 23, 100, 10},
                                          {Ctl::Static, -1, "種類(&K):", 7, 39, 40, 8},
                                          {Ctl::ComboBox, kIdcKind, "", 50, 37, 100, 60},
                                          {Ctl::Static, -1, "音量(&V):", 7, 57, 40, 8},
                                          {Ctl::Slider, kIdcVolume, "", 50, 55, 100, 14},
                                          {Ctl::Static, -1, "回数(&C):", 7, 77, 40, 8},
                                          {Ctl::Edit, kIdcCount, "", 50, 75, 40, 12, qxui::kCsNumber},
                                          {Ctl::Spin, kIdcCountSpin, "", 90, 75, 10, 12, qxui::kCsBuddySpin},
                                          {Ctl::PushButton, kIdcDetail, "詳細(&D)...", 160, 7, 53, 14},
                                          {Ctl::PushButton, kIdcAsk, "確認(&Q)", 160, 25, 53, 14},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 106, 128, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 163, 128, 50, 14},
                                      }};
  return t;
}

const qxui::DialogTemplate& DetailTemplate() {
  // Worker threads reach this template too, through DetailDlg; C++ guarantees that a
  // function-local static is initialised once even if two threads arrive together.
  static const qxui::DialogTemplate t{kIddDetail,
                                      "詳細",
                                      "MS UI Gothic",
                                      9,
                                      160,
                                      60,
                                      0,
                                      {
                                          {Ctl::Static, -1, "メモ(&M):", 7, 9, 40, 8},
                                          {Ctl::Edit, kIdcNote, "", 50, 7, 103, 12},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 50, 40, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 103, 40, 50, 14},
                                      }};
  return t;
}

const qxui::DialogTemplate& MainTemplate() {
  // Only the start button has a handler in MainDlg; the close button uses the standard cancel id.
  static const qxui::DialogTemplate t{kIddMain,
                                      "サンプル ダイアログ",
                                      "MS UI Gothic",
                                      9,
                                      200,
                                      80,
                                      qxui::kDsMinimizeBox,
                                      {
                                          {Ctl::Static, -1, "ダイアログだけのプログラムです。", 7, 7, 186, 8},
                                          {Ctl::PushButton, kIdcStart, "開始(&S)", 7, 55, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "閉じる", 143, 55, 50, 14},
                                      }};
  return t;
}

const qxui::DialogTemplate& PageGeneralTemplate() {
  static const qxui::DialogTemplate t{kIddPageGeneral,
                                      "一般",
                                      "MS UI Gothic",
                                      9,
                                      200,
                                      80,
                                      0,
                                      {
                                          {Ctl::CheckBox, kIdcAutoSave, "自動保存(&A)", 7, 7, 100, 10},
                                      }};
  return t;
}

const qxui::DialogTemplate& PageViewTemplate() {
  // The order of the radio buttons gives their values: PageView exchanges the group through the
  // first id, with 0 for small and 1 for large. A button inserted between them would shift the
  // stored numbers.
  static const qxui::DialogTemplate t{kIddPageView,
                                      "表示",
                                      "MS UI Gothic",
                                      9,
                                      200,
                                      80,
                                      0,
                                      {
                                          {Ctl::Radio, kIdcSmall, "小さく(&S)", 7, 7, 80, 10, qxui::kCsGroup},
                                          {Ctl::Radio, kIdcLarge, "大きく(&L)", 7, 21, 80, 10},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(SettingsTemplate);
QXUI_DIALOG_TEMPLATE(DetailTemplate);
QXUI_DIALOG_TEMPLATE(MainTemplate);
QXUI_DIALOG_TEMPLATE(PageGeneralTemplate);
QXUI_DIALOG_TEMPLATE(PageViewTemplate);

namespace {

// A flat list in which each kMenuPopup runs to its own kMenuEnd. The commands are handled in
// different places: the timer by the view, exit by the frame, the two worker commands by the
// application and the others by the document.
const qxui::MenuEntry kMainMenu[] = {
    {kMenuPopup, "ファイル(&F)"},
    {kCmdSettings, "設定(&S)..."},
    {kCmdProperties, "プロパティ(&P)..."},
    {kMenuSeparator, nullptr},
    {kCmdNamedOnly, "名前があるとき(&N)"},
    {kCmdBackground, "背景色(&B)..."},
    {kCmdChooseFile, "ファイルを選ぶ(&O)..."},
    {kMenuSeparator, nullptr},
    {kCmdExit, "終了(&X)"},
    {kMenuEnd, nullptr},
    {kMenuPopup, "ツール(&T)"},
    {kCmdWorkerPrompt, "ワーカーの質問(&Q)"},
    {kCmdWorkerDialog, "ワーカーのダイアログ(&W)"},
    {kCmdStartTimer, "タイマー開始(&T)"},
    {kMenuEnd, nullptr},
};

// The entries are wrapped in one popup because OnContextMenu shows SubMenu(0), not the outer menu.
const qxui::MenuEntry kContextMenu[] = {
    {kMenuPopup, "ビュー"},    {kCmdSettings, "設定(&S)..."},        {kCmdNamedOnly, "名前があるとき(&N)"},
    {kMenuSeparator, nullptr}, {kCmdStartTimer, "タイマー開始(&T)"}, {kMenuEnd, nullptr},
};

}  // namespace

qxui::Menu ContextMenu() {
  return qxui::Menu(kContextMenu);
}

namespace {

// Holds its own copy of the setting, so the document changes only when the handler of
// kCmdProperties copies it back after OK.
class PageGeneral : public qxui::PropertyPage {
 public:
  explicit PageGeneral(int value) : PropertyPage(PageGeneralTemplate()), autoSave(value) {}
  int autoSave;

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override { dx.Check(kIdcAutoSave, autoSave); }
};

class PageView : public qxui::PropertyPage {
 public:
  explicit PageView(int value) : PropertyPage(PageViewTemplate()), size(value) {}
  int size;

 protected:
  // Names only the first button of the group; size receives the index of the chosen one.
  void DoDataExchange(qxui::DataExchange& dx) override { dx.Radio(kIdcSmall, size); }
};

class MainDlg : public qxui::Dialog {
 public:
  MainDlg() : Dialog(MainTemplate()) {
    OnCommand(kIdcStart, [] { Log("main dialog start"); });
  }
};

SampleApp* TheApp() {
  // The cast is unchecked, so this may be used only while the running application is a SampleApp.
  return static_cast<SampleApp*>(qxui::Application::Instance());
}

}  // namespace

// ---- document ---------------------------------------------------------------------------

SampleDoc::SampleDoc() {
  OnCommand(kCmdSettings, [this] {
    // The dialog copies the document's fields when it is built and edits those copies, so the
    // early return on cancel leaves the document as it was.
    SettingsDlg dlg(*this);
    const int r = dlg.DoModal();
    Log(r == qxui::kIdOk ? "settings ok" : "settings cancel");
    if (r != qxui::kIdOk) return;
    name = dlg.name;
    enabled = dlg.enabled;
    kind = dlg.kind;
    volume = dlg.volume;
    count = dlg.count;
    note = dlg.note;
    // The view draws from these fields, so it is told only after the whole set has been copied.
    UpdateAllViews(nullptr);
  });
  OnCommand(kCmdProperties, [this] {
    // The sheet is given pointers to the pages. They are declared before it, so they outlive it
    // and still hold the edited values after DoModal.
    PageGeneral general(autoSave);
    PageView view(size);
    qxui::PropertySheet sheet(kSheetCaption);
    sheet.AddPage(&general);
    sheet.AddPage(&view);
    const int r = sheet.DoModal();
    Log(r == qxui::kIdOk ? "properties ok" : "properties cancel");
    if (r != qxui::kIdOk) return;
    // No view update follows, because OnPaint draws neither of these two values.
    autoSave = general.autoSave;
    size = view.size;
  });
  OnCommand(kCmdNamedOnly, [] { Log("named command"); });
  OnCommand(kCmdBackground, [this] {
    // The chooser works on a copy, so the document's colour stays the same when the call returns
    // false.
    qxui::Color c = background;
    if (!qxui::ChooseColor(&c, "背景色")) return;
    background = c;
    char text[16];
    // Two hex digits for each channel in the order red, green, blue: the default 250, 250, 245
    // gives "fafaf5". Six digits and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%02x%02x%02x", qxui::RedOf(c), qxui::GreenOf(c), qxui::BlueOf(c));
    Log(std::string("background ") + text);
    UpdateAllViews(nullptr);
  });
  OnCommand(kCmdChooseFile, [] {
    // Passed by address and logged after the call, so the log shows whatever filter number the
    // chooser leaves in it.
    int filter = 1;
    const std::string path =
        qxui::ChooseOpenFile("ファイルを選ぶ", "画像|*.png;*.jpg|すべてのファイル|*.*", {}, &filter);
    // There is no separate branch for an empty path; its file name is empty too, and the line is
    // logged all the same.
    Log("chosen " + std::filesystem::path(path).filename().string() + " filter " + std::to_string(filter));
  });
  // The state follows the current name, so giving the document a name in the settings enables the
  // command and clearing it disables the command again.
  OnUpdate(kCmdNamedOnly, [this](qxui::CmdUI& ui) { ui.Enable(!name.empty()); });
}

bool SampleDoc::OnNewDocument() {
  // Nothing is loaded, so a fresh document keeps its defaults: an empty path and a file size of
  // -1, which the view prints as they stand.
  Log("OnNewDocument");
  return true;
}

bool SampleDoc::OnOpenDocument(const std::string& p) {
  std::error_code ec;
  // The overload with an error_code reports a missing or unreadable path without throwing. The
  // fields are set only after this succeeds, so a failed open does not alter them.
  const auto n = std::filesystem::file_size(p, ec);
  if (ec) {
    // Logged before the message box, so the line is already there while the box waits for an
    // answer.
    Log("OnOpenDocument failed");
    qxui::MessageBox("「" + p + "」を開けません。", qxui::kMbOk | qxui::kMbIconError);
    return false;
  }
  path = p;
  fileSize = static_cast<long long>(n);
  SetTitle(std::filesystem::path(p).filename().string());
  Log("OnOpenDocument " + Title());
  return true;
}

void SampleDoc::OnCloseDocument() {
  Log("OnCloseDocument");
}

// ---- view ----------------------------------------------------------------------------------

SampleView::SampleView() {
  OnCommand(kCmdStartTimer, [this] {
    // The id has to match the one OnTimer tests for, otherwise the ticks would be ignored.
    SetTimer(1, 100);
    Log("timer started");
  });
}

void SampleView::OnInitialUpdate() {
  Log("OnInitialUpdate");
  // Asks for dropped files, which then arrive in OnDropFiles.
  DragAcceptFiles(true);
  View::OnInitialUpdate();
}

void SampleView::OnPaint(qxui::Canvas& c) {
  auto* doc = static_cast<SampleDoc*>(GetDocument());
  // The whole canvas is filled even without a document, using the same colour a new document
  // starts with. The text below needs the document, hence the return after it.
  c.FillRect(0, 0, c.Width(), c.Height(), doc ? doc->background : qxui::Rgb(250, 250, 245));
  if (!doc) return;
  c.SetTextColor(qxui::Rgb(20, 20, 60));
  int y = 8;
  auto line = [&](const std::string& s) {
    c.DrawText(8, y, s);
    y += c.TextExtent(s).cy + 4;
  };
  line("ファイル: " + (doc->path.empty() ? std::string("(なし)") : doc->Title()) + "  " +
       std::to_string(doc->fileSize) + " バイト");
  line("名前: " + doc->name + "  有効: " + std::to_string(doc->enabled));
  line("種類: " + std::to_string(doc->kind) + "  音量: " + std::to_string(doc->volume) +
       "  回数: " + std::to_string(doc->count));
  line("タイマー: " + std::to_string(ticks));
}

void SampleView::OnTimer(int id) {
  if (id != 1) return;
  ++ticks;
  Log("timer 1 at " + std::to_string(qx::ClockMs()));
  // The tick count is part of the painted text, so the view has to be redrawn to show it.
  Invalidate();
}

void SampleView::OnLButtonDown(int x, int y, uint32_t flags) {
  // A press starts a new gesture; clearing the flag here drops a drag whose release never reached
  // the view.
  dragged = false;
  Log("lbutton " + std::to_string(x) + "," + std::to_string(y) + " flags " + std::to_string(flags));
}

void SampleView::OnMouseMove(int x, int y, uint32_t flags) {
  // Moves without the left button are not logged, so the log holds only real drags.
  if (!(flags & qxui::kMkLButton)) return;
  dragged = true;
  Log("drag " + std::to_string(x) + "," + std::to_string(y) + " flags " + std::to_string(flags));
}

void SampleView::OnLButtonUp(int x, int y, uint32_t flags) {
  // Reads and clears the flag in one step. A plain click logs just its press, while press, move
  // and release log "lbutton", "drag" and "drag end".
  if (!std::exchange(dragged, false)) return;
  Log("drag end " + std::to_string(x) + "," + std::to_string(y) + " flags " + std::to_string(flags));
}

namespace {
std::string At(int x, int y) {
  return std::to_string(x) + "," + std::to_string(y);
}
}  // namespace

void SampleView::OnMButtonDown(int x, int y, uint32_t) {
  Log("mbutton " + At(x, y));
}

void SampleView::OnRButtonDblClk(int x, int y, uint32_t) {
  Log("rdblclk " + At(x, y));
}

void SampleView::OnXButtonDown(int button, int x, int y, uint32_t) {
  Log("xbutton " + std::to_string(button) + " at " + At(x, y));
}

void SampleView::OnMouseWheel(int delta, int x, int y, uint32_t) {
  Log("wheel " + std::to_string(delta) + " at " + At(x, y));
}

void SampleView::OnMouseHWheel(int delta, int x, int y, uint32_t) {
  Log("hwheel " + std::to_string(delta) + " at " + At(x, y));
}

void SampleView::OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) {
  std::string s = "drop";
  for (const std::string& p : paths) {
    s += ' ';
    // Only the file name is logged, so the line does not depend on the directory: two files give,
    // for example, "drop a.png b.jpg at 10,20".
    s += std::filesystem::path(p).filename().string();
  }
  Log(s + " at " + At(point.x, point.y));
}

void SampleView::OnGestureZoom(qxui::Point centre, int delta, int phase) {
  Log("zoom " + std::to_string(delta) + " phase " + std::to_string(phase) + " at " + At(centre.x, centre.y));
}

void SampleView::OnGestureTwoFingerTap(qxui::Point centre) {
  Log("two-finger tap at " + At(centre.x, centre.y));
}

bool SampleView::OnKeyDown(int vk, uint32_t flags) {
  Log("key " + std::to_string(vk) + " flags " + std::to_string(flags));
  // The key is only recorded; false is returned for every key, so the view claims none of them.
  return false;
}

void SampleView::OnContextMenu(int screenX, int screenY) {
  // Through the frame, so the document's commands take part as well.
  qxui::Menu menu = ContextMenu();
  qxui::FrameWindow* frame = GetDocument() ? GetDocument()->Frame() : nullptr;
  // The choice is 0 when there is no document or frame to show the menu. The initial -1 therefore
  // means that no context menu was requested yet.
  contextChoice = frame ? frame->TrackPopupMenu(*menu.SubMenu(0), screenX, screenY) : 0;
  Log("context " + std::to_string(contextChoice));
}

// ---- frame ------------------------------------------------------------------------------------

SampleFrame::SampleFrame() {
  // The close is posted, not carried out here, so this command handler has returned before the
  // window handles it.
  OnCommand(kCmdExit, [this] { PostMessage(qxui::kWmClose); });
}

bool SampleFrame::OnCreateFrame() {
  SetMenu(qxui::Menu(kMainMenu));
  // The frame's creation succeeds or fails with its status bar, the last step here.
  return CreateStatusBar({{0, 200, true}});
}

// ---- dialogs ------------------------------------------------------------------------------------

SettingsDlg::SettingsDlg(SampleDoc& d)
    : Dialog(SettingsTemplate()),
      doc(d),
      name(d.name),
      enabled(d.enabled),
      kind(d.kind),
      volume(d.volume),
      count(d.count),
      note(d.note) {
  // The nested dialog's text goes into this dialog's own note, not into the document. If the
  // settings are then cancelled, a note confirmed with OK in the detail dialog is dropped as well.
  OnCommand(kIdcDetail, [this] {
    DetailDlg detail;
    detail.note = note;
    const int r = detail.DoModal();
    Log(r == qxui::kIdOk ? "detail ok" : "detail cancel");
    if (r == qxui::kIdOk) note = detail.note;
  });
  // Returns as soon as the worker is started, so the question appears while this dialog is still
  // open.
  OnCommand(kIdcAsk, [] { TheApp()->AskFromWorker(); });
  OnNotify(kIdcVolume, qxui::kNotifyScroll, [this] {
    Log("volume " + std::to_string(Item(kIdcVolume).Pos()) + " code " + std::to_string(LastScrollCode()));
  });
}

bool SettingsDlg::OnInitDialog() {
  // The strings and ranges are set before the base call, because a combo index or slider position
  // has meaning only once they exist. The order of the strings defines kind: 0, 1 and 2.
  for (const char* k : {"写真", "動画", "音声"}) Item(kIdcKind).AddString(k);
  Item(kIdcVolume).SetRange(0, 100);
  Item(kIdcCountSpin).SetRange(1, 99);
  return Dialog::OnInitDialog();
}

void SettingsDlg::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcName, name);
  dx.Check(kIdcEnabled, enabled);
  dx.ComboIndex(kIdcKind, kind);
  dx.SliderPos(kIdcVolume, volume);
  // The limits repeat the range given to the spin control in OnInitDialog, so both have to be
  // changed together. The note is missing here because it is edited in DetailDlg.
  dx.Int(kIdcCount, count, 1, 99);
}

// ---- application ----------------------------------------------------------------------------

struct SampleApp::Job {
  // The running thread holds a plain pointer to its Job, so the object must neither move nor be
  // freed before the thread ends. That is why jobs_ stores unique_ptrs: the vector may grow
  // without moving the jobs.
  qx::Thread thread;
  void (*fn)(Job&) = nullptr;
  // Written by the worker and read by WaitForWorkers only after the wait for that thread has
  // succeeded.
  int answer = 0;
  // A static function because the thread takes a plain function and a void pointer; it turns the
  // pointer back into the Job and calls its fn.
  static uint32_t Main(void* p) {
    auto* job = static_cast<Job*>(p);
    job->fn(*job);
    return 0;
  }
};

SampleApp::SampleApp() : Application("QXSample") {
  OnCommand(kCmdWorkerPrompt, [this] { AskFromWorker(); });
  OnCommand(kCmdWorkerDialog, [this] { OpenDialogFromWorker(); });
}

SampleApp::~SampleApp() {
  // Waits without a limit, unlike ExitInstance: jobs_ is destroyed right after this, and a worker
  // still running would be using a freed Job.
  WaitForWorkers(qx::kInfinite);
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything; what they need
// to keep goes into the Job.
void SampleApp::StartJob(void (*fn)(Job&)) {
  auto job = std::make_unique<Job>();
  job->fn = fn;
  // Only a started job is kept. If the start fails, the Job is freed on return and there is
  // nothing to wait for.
  if (job->thread.Start(&Job::Main, job.get())) jobs_.push_back(std::move(job));
}

void SampleApp::AskFromWorker() {
  StartJob([](Job& job) {
    job.answer = qxui::MessageBox("続けますか？", qxui::kMbYesNo | qxui::kMbIconQuestion);
    Log("worker answer " + std::to_string(job.answer));
  });
}

void SampleApp::OpenDialogFromWorker() {
  StartJob([](Job& job) {
    // The dialog is both built and run on the worker thread, and its result becomes the job's
    // answer.
    DetailDlg detail;
    job.answer = detail.DoModal();
    Log("worker dialog " + std::to_string(job.answer) + " " + detail.note);
  });
}

// Returns true when no started job timed out, which includes an empty list. The timeout applies to
// each job in turn, so two stuck workers at 10000 can take twice that long.
bool SampleApp::WaitForWorkers(uint32_t timeoutMs) {
  bool all = true;
  for (auto& job : jobs_) {
    if (!job->thread.Started()) continue;
    if (qxui::WaitForThread(job->thread, timeoutMs))
      lastWorkerAnswer = job->answer;
    else
      all = false;
  }
  return all;
}

bool SampleApp::InitInstance() {
  Log("InitInstance");
  std::string path;
  bool dialogMain = false;
  // Starts at 1 to skip the program name. Whatever is not one of the two switches is taken as the
  // document path, and the last such argument wins.
  for (size_t i = 1; i < Arguments().size(); ++i) {
    const std::string& a = Arguments()[i];
    if (a == "--fail-init") {
      // Remembered for ExitInstance, which turns it into exit code 3; the remaining arguments are
      // not read.
      initFailed_ = true;
      return false;
    }
    if (a == "--dialog-main")
      dialogMain = true;
    else
      path = a;
  }
  if (dialogMain) {
    // The dialog is the program: InitInstance runs it and the program ends
    // when it closes.
    MainDlg dlg;
    SetMainWindow(&dlg);
    const int r = dlg.DoModal();
    // The dialog is a local object, so the application must not keep its address once this block
    // ends.
    SetMainWindow(nullptr);
    Log("main dialog " + std::to_string(r));
    // False here does not mean failure: initFailed_ stays false, so ExitInstance still returns
    // QuitCode().
    return false;
  }
  // Only factories are registered here, so this has to come before OpenDocument, which needs the
  // template.
  SetDocTemplate(qxui::DocTemplate{128, [] { return std::make_unique<SampleDoc>(); },
                                   [] { return std::make_unique<SampleFrame>(); },
                                   [] { return std::make_unique<SampleView>(); }});
  // The path is empty when no file was named. A failure here ends the start without setting
  // initFailed_, so it does not lead to exit code 3.
  if (!OpenDocument(path)) return false;
  MainFrame()->Show(qxui::kSwShow);
  return true;
}

int SampleApp::ExitInstance() {
  // The wait comes before the log line, so workers that finish in time log ahead of
  // "ExitInstance". The result is ignored; the destructor waits for any that are left.
  WaitForWorkers(10000);
  Log("ExitInstance");
  return initFailed_ ? 3 : QuitCode();
}

void SampleApp::OnEndSession() {
  // Logged before the base class acts, so the line comes ahead of anything logged during its
  // handling.
  Log("OnEndSession");
  Application::OnEndSession();
}

}  // namespace qx::sample
