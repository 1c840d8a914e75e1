/*
 * Keeps a modal dialog in step with a worker thread: range and position live in atomics and the
 * message under a mutex, and the interface thread copies them to the controls. Stopping takes two
 * steps: the first request disables the button and raises stopFlag, and a cancel that finds the
 * flag raised ends the dialog. Minimising is a small state machine in minimisedState, moved on by
 * OnSize, a posted call and a 100 ms timer, while the hidden dialog's percentage appears in the
 * main frame's title. The second dialog reuses all this with its own template, control ids and
 * caption.
 */
#include "common/ui/progress_dlg.h"

#include <cstdio>

#include "ui/app.h"
#include "ui/frame.h"
#include "ui/ui_thread.h"

namespace {

std::mutex g_hookMutex;
std::function<void(bool)> g_toolBarHook;

constexpr int kMinimiseTimer = 0;

}  // namespace

// Both progress dialogs: a message, the bar and the stop button.
static qxui::DialogTemplate ProgressTemplate(int id, int text, int bar, int stop, const char* message) {
  using qxui::Ctl;
  return qxui::DialogTemplate{id,
                              "処理実行中",
                              "MS UI Gothic",
                              9,
                              220,
                              58,
                              qxui::kDsMinimizeBox,
                              {
                                  {Ctl::Static, text, message, 7, 7, 206, 10},
                                  {Ctl::Progress, bar, "", 7, 20, 206, 10},
                                  {Ctl::PushButton, stop, "中止(&S)", 85, 37, 50, 14},
                              }};
}

const qxui::DialogTemplate& CDlgProgress1::Template() {
  static const qxui::DialogTemplate t =
      ProgressTemplate(177, kIdcProgressText, kIdcProgressBar, kIdcProgressStop, "処理実行中です");
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgProgress1::Template);

CDlgProgress1::CDlgProgress1(qxui::Window* parent) : Dialog(Template(), parent) {
  OnCommand(kIdcProgressStop, [this] { Stop(); });
}

CDlgProgress1::CDlgProgress1(const qxui::DialogTemplate& resource, ControlIds ids, qxui::Window* parent)
    : Dialog(resource, parent), barId_(ids.bar), textId_(ids.text), stopId_(ids.stop) {
  OnCommand(stopId_, [this] { Stop(); });
}

CDlgProgress1::~CDlgProgress1() = default;

void CDlgProgress1::SetToolBarHook(std::function<void(bool)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_toolBarHook = std::move(hook);
}

void CDlgProgress1::ShowToolBar(bool show) {
  // The hook runs from a copy, after the lock is released, so a hook that itself calls
  // SetToolBarHook does not deadlock on the mutex.
  std::function<void(bool)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_toolBarHook;
  }
  if (hook) hook(show);
}

int CDlgProgress1::DoModal() {
  // Cleared for each run, so that the test after Dialog::DoModal tells whether OnInitDialog was
  // reached this time.
  initialised_ = false;
  const int r = Dialog::DoModal();
  if (!initialised_) {
    // The flag goes up before the event, so a worker woken by the event already sees the stop.
    stopFlag = 1;
    readyEvent.Set();
  }
  return r;
}

void CDlgProgress1::SetMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(textMutex_);
  message_ = text;
}

std::string CDlgProgress1::Message() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return message_;
}

qxui::Window* CDlgProgress1::MainFrame() const {
  if (qxui::Application* app = qxui::Application::Instance())
    if (app->MainFrame()) return app->MainFrame();
  return Parent();
}

bool CDlgProgress1::OnInitDialog() {
  Dialog::OnInitDialog();
  // Clears the 1 left by an earlier run or by an early RequestStop; the latter is remembered in
  // stopAsked_ and applied again below, before the worker is let go.
  stopFlag = 0;
  minimisedState = 0;
  if (qxui::Window* frame = MainFrame()) savedFrameTitle = frame->Text();
  initialised_ = true;
  // A call dropped with an earlier run would have left this true, and HandOverProgress would then
  // return early for good.
  handOverWaiting_ = false;
  ShowProgress();
  if (stopAsked_) Stop();
  readyEvent.Set();
  return true;
}

void CDlgProgress1::SetRange(int lo, int hi) {
  lo_ = lo;
  hi_ = hi;
  HandOverProgress();
}

void CDlgProgress1::SetPos(int pos) {
  pos_ = pos;
  HandOverProgress();
}

void CDlgProgress1::HandOverProgress() {
  if (qxui::IsUiThread()) {
    ShowProgress();
    return;
  }
  // One hand-over waits at a time; it shows the values as they are then. A
  // dialog not up yet, or closed, takes none (the call is dropped).
  if (handOverWaiting_.exchange(true)) return;
  if (!PostCall([this] {
        // Cleared before the values are read: a SetPos that lands after the read can then post a
        // new call, so the last position is not lost.
        handOverWaiting_ = false;
        ShowProgress();
      }))
    handOverWaiting_ = false;
}

void CDlgProgress1::ShowProgress() {
  if (!initialised_ || !IsCreated()) return;
  qxui::Control bar = Item(barId_);
  bar.SetRange(lo_.load(), hi_.load());
  bar.SetPos(pos_.load());
}

void CDlgProgress1::RequestStop() {
  stopAsked_ = true;
  if (initialised_ && IsCreated()) Stop();
  stopFlag = 1;
}

void CDlgProgress1::DoDataExchange(qxui::DataExchange& dx) {
  if (dx.saving) return;
  shownText_ = Message();
  dx.Text(textId_, shownText_);
}

intptr_t CDlgProgress1::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == qxui::kWmApp) {
    UpdateData(false);
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

void CDlgProgress1::Stop() {
  Item(stopId_).Enable(false);
  stopFlag = 1;
}

void CDlgProgress1::OnCancel() {
  // With the flag at 0 a cancel only asks the worker to stop; with it at 1 the dialog ends. The
  // worker must therefore raise the flag before it posts its close.
  if (stopFlag.load() == 0) {
    Stop();
    return;
  }
  KillTimer(kMinimiseTimer);
  if (qxui::Window* frame = MainFrame()) {
    if (frame->IsIconic()) {
      frame->Show(qxui::kSwRestore);
      ShowToolBar(true);
    }
    frame->SetText(savedFrameTitle);
  }
  minimisedState = 0;
  EndDialog(qxui::kIdCancel);
}

int CDlgProgress1::Percent() const {
  const int hi = hi_.load();
  if (hi <= 0) return 0;
  // Multiplied in 64 bits: 30,000,000 of 40,000,000 passes through 3,000,000,000, too large for an
  // int, and gives 75. The lower end of the range is not subtracted.
  return static_cast<int>(static_cast<int64_t>(pos_.load()) * 100 / hi);
}

void CDlgProgress1::OnSize(int sizeType, int, int) {
  qxui::Window* frame = MainFrame();
  if (sizeType == qxui::kSizeMinimized && minimisedState == 0) {
    // Leaving state 0 at once keeps a second minimise message from posting the call again; state 2
    // follows only when the timer runs.
    minimisedState = 1;
    // After the minimising has finished: the whole program goes to the taskbar.
    PostCall([this, frame] {
      Show(qxui::kSwHide);
      ShowToolBar(false);
      if (frame) frame->Show(qxui::kSwMinimize);
      SetTimer(kMinimiseTimer, 100);
      minimisedState = 2;
    });
  } else if (sizeType == qxui::kSizeRestored && minimisedState == 2 && IsVisible()) {
    // Reset before the Show calls, so size messages they cause do not enter this branch again.
    minimisedState = 0;
    if (frame) {
      frame->SetText(savedFrameTitle);
      frame->Show(qxui::kSwRestore);
    }
    Show(qxui::kSwShowNormal);
    KillTimer(kMinimiseTimer);
  }
}

void CDlgProgress1::OnTimer(int id) {
  if (id != kMinimiseTimer) return;
  qxui::Window* frame = MainFrame();
  // Each tick refreshes the title while the frame is iconic; the first tick that finds it
  // restored, or finds no frame, brings the dialog back.
  if (frame && frame->IsIconic()) {
    char title[64];
    std::snprintf(title, sizeof title, "%d%% 完了", Percent());
    frame->SetText(title);
    return;
  }
  minimisedState = 0;
  if (frame) frame->SetText(savedFrameTitle);
  ShowToolBar(true);
  Show(qxui::kSwRestore);
  KillTimer(kMinimiseTimer);
}

const qxui::DialogTemplate& CDlgProgress::Template() {
  static const qxui::DialogTemplate t =
      ProgressTemplate(342, kIdcProgress2Text, kIdcProgress2Bar, kIdcProgress2Stop, "");
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgProgress::Template);

CDlgProgress::CDlgProgress(qxui::Window* parent)
    : CDlgProgress1(Template(), ControlIds{kIdcProgress2Bar, kIdcProgress2Text, kIdcProgress2Stop}, parent) {}

bool CDlgProgress::OnInitDialog() {
  // The base has already signalled readyEvent when it returns, so the worker may be running before
  // the caption is set.
  const bool r = CDlgProgress1::OnInitDialog();
  if (!caption.empty()) SetText(caption);
  return r;
}
