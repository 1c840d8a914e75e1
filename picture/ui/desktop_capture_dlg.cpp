/*
 * Records a region of the desktop as numbered-off frames written to image files, started and
 * stopped by a hot key. Standby() prepares the region, buffer and writer; the hot key starts a
 * clock whose Tick() posts messages, and the interface thread grabs each frame into frame_. The
 * saver thread takes it over through go_ and ack_, writes it, and passes the path back through
 * savedPaths_. EndStandby() waits until doneCount matches capturedCount before it frees the
 * buffer. The tool cannot close during a standby, and closing it ends the saver thread.
 */
#include "picture/ui/desktop_capture_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "picture/capture/capture_texts.h"
#include "picture/ui/app.h"
#include "platform/file.h"
#include "ui/app.h"
#include "ui/frame.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/screens.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace qx::picture {

namespace {

constexpr int kDeskStandbyTimer = 0;
// Ten polls a second, in which OnTimer() looks for the main window being restored.
constexpr uint32_t kDeskStandbyTimerMs = 100;

// The desktop through ui's screen services.
class DesktopScreen : public DesktopScreenSource {
 public:
  bool Available() override { return qxui::OnX11Desktop(); }
  // Two 1920 x 1080 monitors side by side give 3840 x 1080. Both outputs are written even when the
  // result is false, so a caller that ignores it reads 0 for a missing size.
  bool ScreenSize(int32_t* width, int32_t* height) override {
    // The root window bounds every monitor from (0, 0) on X11.
    int32_t w = 0, h = 0;
    for (const qxui::MonitorInfo& m : qxui::Monitors()) {
      w = std::max(w, m.rect.right);
      h = std::max(h, m.rect.bottom);
    }
    *width = w;
    *height = h;
    return w > 0 && h > 0;
  }
  bool Grab(const DesktopRegion& r, uint32_t* pixels) override {
    // The right and bottom edges lie outside the region: 640 x 480 at (100, 50) ends at (740,
    // 530). The last argument makes the rows follow each other without gaps, as frame_ holds them.
    return qxui::GrabScreenPixels(qxui::Rect{r.x, r.y, r.x + r.width, r.y + r.height}, pixels, r.width);
  }
  bool Cursor(CursorShot* shot) override {
    qxui::CursorPicture c;
    // On failure the shot is left as it was, and the caller draws no cursor.
    if (!qxui::CursorImage(&c)) return false;
    shot->width = c.width;
    shot->height = c.height;
    shot->hotX = c.hotX;
    shot->hotY = c.hotY;
    shot->pointerX = c.position.x;
    shot->pointerY = c.position.y;
    shot->pixels = std::move(c.pixels);
    return true;
  }
  int32_t DpiAt(int32_t x, int32_t y) override {
    const std::vector<qxui::MonitorInfo> monitors = qxui::Monitors();
    // Right and bottom edges are excluded, so a point on a shared border belongs to one monitor: x
    // = 1920 falls on the second of two that are 1920 wide. A point on no monitor gets the
    // primary's value.
    for (const qxui::MonitorInfo& m : monitors)
      if (x >= m.rect.left && x < m.rect.right && y >= m.rect.top && y < m.rect.bottom) return m.dpi;
    return PrimaryOf(monitors);
  }
  int32_t PrimaryDpi() override { return PrimaryOf(qxui::Monitors()); }

 private:
  static int32_t PrimaryOf(const std::vector<qxui::MonitorInfo>& monitors) {
    // The first monitor in the list counts as the primary. Without one, or with a dpi of 0 or
    // less, 96 stands in, so the result is positive and can be divided by.
    return monitors.empty() || monitors.front().dpi <= 0 ? 96 : monitors.front().dpi;
  }
};

std::string DeskRangeText(int lo, int hi) {
  return std::to_string(lo) + " から " + std::to_string(hi) + " までの整数を入力してください。";
}

}  // namespace

std::unique_ptr<DesktopScreenSource> MakeDesktopScreenSource() {
  return std::make_unique<DesktopScreen>();
}

// ---- CDlgSelMonitor ------------------------------------------------------------------

const qxui::DialogTemplate& CDlgSelMonitor::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{kIddSelMonitor,
                                      "モニタの選択",
                                      "MS UI Gothic",
                                      9,
                                      150,
                                      92,
                                      0,
                                      {
                                          {Ctl::ListBox, kIdcSelMonitorList, "", 7, 7, 80, 78, qxui::kCsBorder},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 94, 7, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 94, 25, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgSelMonitor::Template);

CDlgSelMonitor::CDlgSelMonitor(qxui::Window* parent) : Dialog(Template(), parent) {
  OnNotify(kIdcSelMonitorList, qxui::kNotifyDblClk, [this] { OnOK(); });
}

bool CDlgSelMonitor::OnInitDialog() {
  qxui::Control list = Item(kIdcSelMonitorList);
  // Emptied first, so that filling it again cannot double the rows. The labels count from 1 but
  // chosen counts from 0: the second label is index 1.
  list.ResetContent();
  for (int32_t i = 1; i <= monitorCount; ++i) {
    char text[32];
    std::snprintf(text, sizeof(text), "モニター%d", i);
    list.AddString(text);
  }
  list.SetCurSel(0);
  chosen = 0;
  return true;
}

void CDlgSelMonitor::OnOK() {
  chosen = Item(kIdcSelMonitorList).CurSel();
  // A list without a selection reports a negative index; the first monitor is taken then.
  // WholeScreen() still checks the index against the count.
  if (chosen < 0) chosen = 0;
  EndDialog(qxui::kIdOk);
}

// ---- CDlgDesktopCap --------------------------------------------------------------------

const qxui::DialogTemplate& CDlgDesktopCap::Template() {
  using qxui::Ctl;
  // X and Y lack the number style because they may be negative, the rate and scale because they
  // take fractions. Each spin lies over the right end of its edit: the count's edit covers 50 to
  // 90 and its spin 80 to 90.
  static const qxui::DialogTemplate t{
      kIddDesktopCap,
      kDesktopCapCaption,
      "MS UI Gothic",
      9,
      262,
      204,
      qxui::kDsMinimizeBox,
      {
          {Ctl::Static, -1, "レート(&R)", 7, 9, 40, 10},
          {Ctl::Edit, kIdcDeskRate, "", 50, 7, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "FPS", 94, 9, 30, 10},
          {Ctl::Static, -1, "採取(&N)", 7, 26, 40, 10},
          {Ctl::Edit, kIdcDeskCount, "", 50, 24, 40, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcDeskCountSpin, "", 80, 24, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "フレーム", 94, 26, 34, 10},
          {Ctl::Static, -1, "倍率(&B)", 7, 43, 40, 10},
          {Ctl::Edit, kIdcDeskScale, "", 50, 41, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "%", 94, 43, 20, 10},
          {Ctl::Static, -1, "始点(&1)", 132, 9, 36, 10},
          {Ctl::Edit, kIdcDeskX, "", 170, 7, 42, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcDeskXSpin, "", 202, 7, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Edit, kIdcDeskY, "", 214, 7, 42, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcDeskYSpin, "", 246, 7, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "サイズ(&2)", 132, 26, 36, 10},
          {Ctl::Edit, kIdcDeskWidth, "", 170, 24, 42, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcDeskWidthSpin, "", 202, 24, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Edit, kIdcDeskHeight, "", 214, 24, 42, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcDeskHeightSpin, "", 246, 24, 10, 13, qxui::kCsBuddySpin},
          {Ctl::PushButton, kIdcDeskDrag, "ダイレクト指定(&D)", 132, 41, 70, 14},
          {Ctl::PushButton, kIdcDeskWhole, "全画面(&A)", 206, 41, 50, 14},
          {Ctl::Static, -1, "キー(&K)", 7, 65, 40, 10},
          {Ctl::ComboBox, kIdcDeskKey, "", 50, 63, 50, 120},
          {Ctl::CheckBox, kIdcDeskCtrl, "Ctrl(&T)", 110, 64, 44, 12},
          {Ctl::CheckBox, kIdcDeskShift, "Shift(&S)", 158, 64, 50, 12},
          {Ctl::CheckBox, kIdcDeskSound, "効果音(&E)", 7, 84, 120, 12},
          {Ctl::CheckBox, kIdcDeskCursor, "マウスカーソルのキャプチャー(&C)", 7, 98, 170, 12},
          {Ctl::CheckBox, kIdcDeskHighlight, "キャプチャー範囲の強調(&L)", 7, 112, 170, 12},
          {Ctl::CheckBox, kIdcDeskHide, "タスクバー表示の隠蔽(&H)", 7, 126, 170, 12},
          {Ctl::CheckBox, kIdcDeskJpeg, "JPG形式保存(&J)", 7, 140, 170, 12},
          {Ctl::Static, kIdcDeskDataSize, "データサイズ: 0B", 7, 160, 170, 10},
          {Ctl::Static, kIdcDeskTime, "時間: ----", 7, 172, 170, 10},
          {Ctl::DefPushButton, kIdcDeskInput, "Input", 7, 186, 40, 14, qxui::kCsHidden},
          {Ctl::PushButton, kIdcDeskStandby, "待機(&X)", 148, 186, 52, 14},
          {Ctl::PushButton, kIdcDeskClose, "閉じる", 204, 186, 52, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgDesktopCap::Template);

CDlgDesktopCap::CDlgDesktopCap(CDreampaintboxApp* app) : Dialog(Template()), app_(app) {
  // The region starts as the whole desktop (the primary screen).
  const std::vector<qxui::MonitorInfo> monitors = qxui::Monitors();
  if (!monitors.empty()) {
    regionWidth = monitors.front().rect.Width();
    regionHeight = monitors.front().rect.Height();
  }
  for (int id : {kIdcDeskRate, kIdcDeskCount, kIdcDeskScale, kIdcDeskWidth, kIdcDeskHeight}) {
    OnNotify(id, qxui::kNotifyKillFocus, [this] {
      // Leaving a field rereads the whole dialog, since the estimate depends on several fields.
      // This is skipped while the dialog is being filled and during a standby, whose region and
      // writer were already set up from the earlier values.
      if (opened_ && !run.standby.load() && UpdateData(true)) UpdateEstimate();
    });
  }
  OnCommand(kIdcDeskInput, [this] {
    if (UpdateData(true)) UpdateEstimate();
  });
  OnCommand(kIdcDeskDrag, [this] { DragRegion(); });
  OnCommand(kIdcDeskWhole, [this] { WholeScreen(); });
  OnCommand(kIdcDeskStandby, [this] { Standby(); });
  // Posted, so that the button's handler has returned before the dialog starts to close.
  OnCommand(kIdcDeskClose, [this] { PostMessage(qxui::kWmClose); });
}

CDlgDesktopCap::~CDlgDesktopCap() {
  // The clock and the key watch go first, so that neither can post more work. After a normal close
  // StopSaver() has already cleared saverStarted_; otherwise the thread is ended here, with nobody
  // needing its ack_.
  clock_.Stop();
  watch_.StopHookThread();
  if (saverStarted_) {
    // Must be set before go_: the thread looks at it only after waking.
    quit_.store(1);
    go_.Set();
    saverThread_.Wait(qx::kInfinite);
  }
}

int CDlgDesktopCap::Run(int32_t start) {
  startIndex = start;
  return DoModal();
}

DesktopScreenSource& CDlgDesktopCap::ScreenSource() {
  // A source that is already in place is kept; the real screen is made only when there is none.
  if (!screen_) screen_ = MakeDesktopScreenSource();
  return *screen_;
}

qxui::Window* CDlgDesktopCap::MainWindow() const {
  qxui::Application* app = qxui::Application::Instance();
  return app ? app->MainFrame() : nullptr;
}

bool CDlgDesktopCap::OnInitDialog() {
  // The clock and the saver thread post to this handle rather than reach for the window object.
  handle_ = Handle();
  oldWindows = 0;
  inHandler_ = 0;
  // The object can be opened again after a close, so what an earlier opening left behind is
  // cleared here.
  run.standby.store(0);
  shownSavedCount.store(0);
  Item(kIdcDeskCountSpin).SetRange(1, 99999);
  // The arrows stop at 0, although a negative X or Y down to -9999 can be typed.
  for (int id : {kIdcDeskXSpin, kIdcDeskYSpin, kIdcDeskWidthSpin, kIdcDeskHeightSpin}) Item(id).SetRange(0, 9999);
  std::vector<std::string> keys;
  // The list starts at F1, so index 4 stands for F5.
  for (int i = 1; i <= kDesktopHotKeyCount; ++i) keys.push_back(std::string(1, 'F').append(std::to_string(i)));
  qxui::FillList(Item(kIdcDeskKey), keys, hotKeyIndex);
  UpdateData(false);
  UpdateEstimate();
  // Cleared before the thread starts; a value left from the last close would make the new thread
  // leave at its first wake-up.
  quit_.store(0);
  if (!saverStarted_)
    saverStarted_ = saverThread_.Start(&CDlgDesktopCap::SaverThread, this, qx::ThreadPriority::Normal);
  // Set last, so that focus changes during the filling above do not read half-filled fields.
  opened_ = true;
  return true;
}

void CDlgDesktopCap::DoDataExchange(qxui::DataExchange& dx) {
  dx.Real(kIdcDeskRate, rate, 1, 999);
  dx.Int(kIdcDeskCount, frameCount, 1, 99999);
  dx.Real(kIdcDeskScale, scale, 1, 200);
  dx.Int(kIdcDeskX, regionX, -9999, 9999);
  dx.Int(kIdcDeskY, regionY, -9999, 9999);
  // A width or height of 0 is accepted here; Standby() is what refuses an empty region.
  dx.Int(kIdcDeskWidth, regionWidth, 0, 9999);
  dx.Int(kIdcDeskHeight, regionHeight, 0, 9999);
  dx.Check(kIdcDeskCtrl, ctrlRequired);
  dx.Check(kIdcDeskShift, shiftRequired);
  dx.ComboIndex(kIdcDeskKey, hotKeyIndex);
  dx.Check(kIdcDeskSound, soundEffects);
  dx.Check(kIdcDeskCursor, captureCursor);
  dx.Check(kIdcDeskHighlight, highlight);
  dx.Check(kIdcDeskHide, hideFromTaskbar);
  dx.Check(kIdcDeskJpeg, saveJpeg);
}

void CDlgDesktopCap::UpdateEstimate() {
  // Works from the members, so a caller that wants the typed values runs UpdateData(true) first.
  const DesktopEstimate e = EstimateDesktopCapture(regionWidth, regionHeight, rate, frameCount, scale);
  sizeText = e.sizeText;
  timeText = e.timeText;
  Item(kIdcDeskDataSize).SetText(sizeText);
  Item(kIdcDeskTime).SetText(timeText);
}

void CDlgDesktopCap::ShowRegion() {
  // Writes just the four region fields and leaves the other controls alone.
  Item(kIdcDeskX).SetInt(regionX);
  Item(kIdcDeskY).SetInt(regionY);
  Item(kIdcDeskWidth).SetInt(regionWidth);
  Item(kIdcDeskHeight).SetInt(regionHeight);
}

void CDlgDesktopCap::OnOK() {
  // Enter goes to the hidden "Input" button; nothing else ends the dialog.
  if (UpdateData(true)) UpdateEstimate();
}

void CDlgDesktopCap::OnCancel() {
  CloseTool();
}

void CDlgDesktopCap::CloseTool() {
  // A standby keeps the tool open: its windows and threads end first.
  if (run.standby.load()) return;
  // Once per opening (a close box pressed while the tool closes comes late).
  if (!opened_ || IsEnding()) return;
  // With an invalid field the tool stays open, and opened_ is still set, so closing can be tried
  // again once the value is corrected.
  if (!UpdateData(true)) return;
  // Cleared before StopSaver(), which waits for the thread: a second close request meanwhile then
  // returns at the check above.
  opened_ = false;
  StopSaver();
  EndDialog(qxui::kIdCancel);
}

void CDlgDesktopCap::StopSaver() {
  if (!saverStarted_) return;
  quit_.store(1);
  go_.Set();
  // The thread sets ack_ just before it returns, and the join below then covers its last steps.
  // With saverStarted_ cleared, the next opening starts a new thread and the destructor has none
  // to end.
  qxui::WaitForEvent(ack_, qx::kInfinite);
  saverThread_.Wait(qx::kInfinite);
  saverStarted_ = false;
}

// ---- region ------------------------------------------------------------------------------

void CDlgDesktopCap::DragRegion() {
  if (!UpdateData(true)) return;
  // The main window is minimised to uncover the desktop. This function returns while the selection
  // is still going on; the result comes later as kWmRegionDragged, and RegionDragged() brings the
  // window and its title back.
  if (qxui::Window* main = MainWindow()) {
    savedTitle_ = main->Text();
    main->Show(qxui::kSwMinimize);
  }
  if (!selector_.Open(this, kWmRegionDragged)) {
    // No selection will be reported in this case, so the window is restored here.
    if (qxui::Window* main = MainWindow()) main->Show(qxui::kSwRestore);
    return;
  }
  selector_.SetText(kSelectingTitle);
}

void CDlgDesktopCap::RegionDragged() {
  // Read before the selector is closed, and stored as edges turned into a position and a size.
  const qxui::Rect r = selector_.GetSelection();
  regionX = r.left;
  regionY = r.top;
  regionWidth = r.Width();
  regionHeight = r.Height();
  selector_.Close();
  ShowRegion();
  if (qxui::Window* main = MainWindow()) {
    main->SetText(savedTitle_);
    main->Show(qxui::kSwRestore);
  }
  BringToFront();
  UpdateEstimate();
}

void CDlgDesktopCap::WholeScreen() {
  if (!UpdateData(true)) return;
  int32_t width = 0, height = 0;
  // Fills selector_.monitors, which decides below whether the user has to choose, and gives a size
  // to fall back on when no monitor is listed.
  selector_.UpdateMonitorLayout(&width, &height);
  if (selector_.monitors.size() < 2) {
    const std::vector<qxui::MonitorInfo> monitors = qxui::Monitors();
    regionX = 0;
    regionY = 0;
    regionWidth = monitors.empty() ? width : monitors.front().rect.Width();
    regionHeight = monitors.empty() ? height : monitors.front().rect.Height();
  } else {
    CDlgSelMonitor choose(this);
    choose.monitorCount = static_cast<int32_t>(selector_.monitors.size());
    // Cancel keeps the region as it was. Choosing the second of two 1920 x 1080 monitors placed
    // side by side gives (1920, 0) with 1920 x 1080.
    if (choose.DoModal() == qxui::kIdOk && choose.chosen >= 0 && choose.chosen < choose.monitorCount) {
      const qxui::Rect& m = selector_.monitors[static_cast<size_t>(choose.chosen)];
      regionX = m.left;
      regionY = m.top;
      regionWidth = m.Width();
      regionHeight = m.Height();
    }
  }
  ShowRegion();
  UpdateEstimate();
}

// ---- standby -------------------------------------------------------------------------------

void CDlgDesktopCap::Standby() {
  if (!UpdateData(true)) return;
  // The button also ends a standby. During a capture it only asks for the stop, and the end then
  // arrives through Tick(); without one no clock is running, so the end is posted directly.
  if (run.standby.load()) {
    if (run.capturing.load())
      run.stopRequest.store(1);
    else
      PostMessage(kWmEndStandby);
    return;
  }
  // The screen of X11 starts at (0, 0): the region is what of it lies there.
  DesktopScreenSource& screen = ScreenSource();
  int32_t screenWidth = 0, screenHeight = 0;
  screen.ScreenSize(&screenWidth, &screenHeight);
  // A region 500 wide at x = -100 is captured as its right 400 columns. The typed values stay in
  // the fields; captureRegion holds the part used for the buffer, the grabs and the highlight.
  captureRegion =
      ClipRegionToScreen(DesktopRegion{regionX, regionY, regionWidth, regionHeight}, screenWidth, screenHeight);
  if (captureRegion.width <= 0 || captureRegion.height <= 0) {
    qxui::MessageBox(DeskRangeText(1, 9999), qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  // capturedCount and doneCount must start equal, because EndStandby() waits for them to match.
  run.capturing.store(0);
  run.stopRequest.store(0);
  run.capturedCount.store(0);
  run.savedCount.store(0);
  run.failed.store(0);
  doneCount.store(0);
  watch_.StartHookThread(this, watchStop_);
  watch_.SetHotKey(DesktopHotKeyCode(hotKeyIndex));
  // The two minimised flags start false, so that a window must be seen minimised in this standby
  // before its restoring can end it.
  titleChanged_ = false;
  mainSeenMinimised_ = false;
  dialogSeenMinimised_ = false;
  if (qxui::Window* main = MainWindow()) {
    main->Show(qxui::kSwMinimize);
    savedTitle_ = main->Text();
    main->SetText(kStandbyTitle);
    titleChanged_ = true;
  }
  SetTimer(kDeskStandbyTimer, kDeskStandbyTimerMs);
  if (highlight) ShowHighlight();
  // One 32-bit value per pixel, opaque black at first: 1920 x 1080 takes 2073600 values, about 8
  // MB.
  frame_.assign(static_cast<size_t>(captureRegion.width) * static_cast<size_t>(captureRegion.height), 0xFF000000u);
  MovieSaveSettings settings;
  settings.jpeg = saveJpeg != 0;
  settings.scale = scale;
  settings.nearest = app_ ? app_->config.noSmoothing : 0;
  settings.quality = app_ ? app_->config.jpegQuality : 80;
  // The saver thread uses the writer only after a frame is handed over, and EndStandby() has
  // waited for the last one of the run before, so it can be replaced here.
  saver_ = std::make_unique<MovieFrameSaver>(settings, captureRegion.width, captureRegion.height);
  if (hideFromTaskbar)
    if (qxui::Window* main = MainWindow()) main->Show(qxui::kSwHide);
  // Set last: until now the hot key and frame messages are turned away, so none of them can meet a
  // missing buffer or writer.
  run.standby.store(1);
}

void CDlgDesktopCap::ShowHighlight() {
  const std::vector<qxui::MonitorInfo> monitors = qxui::Monitors();
  if (monitors.empty()) return;
  // Only the first monitor is covered; a region on another one gets no darkened surroundings
  // there.
  const qxui::Rect screen = monitors.front().rect;
  auto window = std::make_unique<qxui::Window>();
  // The highlight is optional: when its window cannot be made, the standby goes on without it.
  if (!window->CreatePopup(this, screen, qxui::kStyleTopMost)) return;
  // Mouse input passes through to the windows below, so the desktop stays usable while it is
  // recorded.
  window->SetInputTransparent(true);
  window->SetLayered(CWndTransparentDesktop::kMarkerKey, CWndTransparentDesktop::kMarkerAlpha);
  window->SetBackground(qxui::Rgb(0, 0, 0));
  // Black, the region in the key colour: the rest of the screen is darkened
  // and the region stays clear. Without a compositor nothing shows through
  // a window, so the region is also cut out of its shape.
  const qxui::Rect hole{captureRegion.x - screen.left, captureRegion.y - screen.top,
                        captureRegion.x - screen.left + captureRegion.width,
                        captureRegion.y - screen.top + captureRegion.height};
  window->CutShape(hole);
  window->Show(qxui::kSwShow);
  window->SetTopMost(true);
  // Kept until EndStandby() resets it, which removes the window.
  highlight_ = std::move(window);
}

intptr_t CDlgDesktopCap::OnHotKey(intptr_t wParam, intptr_t lParam) {
  // Turns away a key that arrives while another is being handled. Each return after the flag is
  // set clears it first; one that did not would block the hot key for good.
  if (inHandler_) return 1;
  if (!run.standby.load()) return 0;
  inHandler_ = 1;
  const HotKeyOptions options{DesktopHotKeyCode(hotKeyIndex), ctrlRequired != 0, shiftRequired != 0};
  if (!IsDesktopHotKey(options, wParam, lParam, qxui::IsKeyDown(qxui::kVkControl), qxui::IsKeyDown(qxui::kVkShift))) {
    inHandler_ = 0;
    return 0;
  }
  // Other events of the hot key, such as its release, are answered with 1 but change nothing, so
  // one press does not count twice.
  if (lParam == kDesktopKeyDown) {
    if (!run.capturing.load()) {
      if (qxui::Window* main = MainWindow()) main->SetText(kCapturingTitle);
      // Milliseconds between frames: 30 per second gives about 33.3, the top rate of 999 about
      // 1.001. These values are set before capturing and before the clock starts, because Tick()
      // works from them.
      run.interval = 1000.0 / rate;
      run.frameCount = frameCount;
      run.accumulator = 0;
      run.framePending.store(0);
      run.capturing.store(1);
      clock_.Stop();  // the clock of a run before, already ended from its callback
      clock_.StartOnClock(1, [this] { Tick(); });
      if (soundEffects) PlayTone(true);
    } else {
      if (soundEffects) PlayTone(false);
      // The second press only asks for the stop; the clock's next ticks bring the run to its end.
      run.stopRequest.store(1);
    }
  }
  inHandler_ = 0;
  return 1;
}

void CDlgDesktopCap::Tick() {
  // Runs in the clock's callback, so it touches only the run state and leaves windows and pixels
  // to the interface thread by posting.
  switch (TickDesktopCapture(run)) {
    case DesktopTick::kNothing: return;
    case DesktopTick::kFrame: qxui::PostMessageTo(handle_, kWmCaptureFrame); return;
    case DesktopTick::kEnd:
      // The callback ends its own clock here; EndStandby() still calls Stop() afterwards.
      clock_.StopFromCallback();
      qxui::PostMessageTo(handle_, kWmEndStandby);
      return;
  }
}

void CDlgDesktopCap::CaptureDesktopFrame() {
  // A frame message can still be queued when the run is over or has all its frames. It is dropped,
  // and the pending mark is cleared so that it does not stay set.
  if (!run.standby.load() || !saver_ || frame_.empty() || run.capturedCount.load() >= run.frameCount) {
    run.framePending.store(0);
    return;
  }
  run.framePending.store(1);
  const DesktopRegion r = captureRegion;
  DesktopScreenSource& screen = ScreenSource();
  // A failed grab becomes a black frame instead of a missing one, so the number of frames still
  // matches the ticks.
  if (!screen.Grab(r, frame_.data())) std::fill(frame_.begin(), frame_.end(), 0xFF000000u);
  CursorShot cursor;
  if (captureCursor && screen.Cursor(&cursor)) {
    const int32_t primary = screen.PrimaryDpi();
    // The cursor is scaled by its monitor's dpi against the primary's: 192 over 96 gives 2. It is
    // drawn into the frame after the grab, so it is part of the saved picture.
    const double k = primary > 0 ? static_cast<double>(screen.DpiAt(cursor.pointerX, cursor.pointerY)) / primary : 1.0;
    DrawCursorOver(frame_.data(), r.width, r.height, cursor, PlaceCursor(cursor, k, r.x, r.y));
  }
  // From here until ack_ the saver thread reads frame_; nothing may write to it in between.
  go_.Set();
  // The saver may ask the interface thread to add a finished file meanwhile.
  qxui::WaitForEvent(ack_, qx::kInfinite);
  // Counted only after the hand-over, as a frame the saver thread will report in doneCount.
  run.capturedCount.fetch_add(1);
  run.framePending.store(0);
}

uint32_t CDlgDesktopCap::SaverThread(void* self) {
  static_cast<CDlgDesktopCap*>(self)->SaveFrames();
  return 0;
}

void CDlgDesktopCap::SaveFrames() {
  for (;;) {
    go_.Wait(qx::kInfinite);
    if (quit_.load()) {
      // StopSaver() is waiting for this answer before it joins the thread.
      ack_.Set();
      return;
    }
    MovieFrameSaver& saver = *saver_;
    // Takes the frame over before ack_ is set, so that the next grab can fill frame_ while this
    // one is being written.
    saver.TakeTopDown(reinterpret_cast<const uint8_t*>(frame_.data()));
    ack_.Set();
    // After the first failure the run is stopping: what comes is not written.
    // The interface thread adds the files (AddSavedFrames); this thread never
    // waits for it, so that it can wait for this one at any time.
    bool written = false;
    std::string path;
    if (!run.failed.load() && app_) {
      // Only the first letter of the writer's extension is looked at: j gives .jpg, anything else
      // .bmp.
      path = app_->NewTempFilePath() + (saver.Extension()[0] == 'j' ? ".jpg" : ".bmp");
      written = saver.Write(path) == 1;
      // Removes what a failed write may have left at the path, which will not be added to the
      // list.
      if (!written) qx::RemoveRegularFile(path);
      if (!written) {
        run.failed.store(1);
        run.stopRequest.store(1);
      }
    }
    {
      // The lock is held only for the list, not during the slow write above.
      std::lock_guard<std::mutex> lock(savedMutex_);
      if (written) savedPaths_.push_back(path);
    }
    // Failed and skipped frames count too, or EndStandby() would wait forever. It comes after the
    // path is stored, so once the counts match every written path is already in the list.
    doneCount.fetch_add(1);
    qxui::PostMessageTo(handle_, kWmFramesSaved);
  }
}

void CDlgDesktopCap::AddSavedFrames() {
  std::vector<std::string> paths;
  {
    // Takes the whole list in one step, so that adding files to the program does not hold up the
    // saver thread. One message may find several paths and a later one none.
    std::lock_guard<std::mutex> lock(savedMutex_);
    paths.swap(savedPaths_);
  }
  for (const std::string& path : paths) {
    if (app_) app_->AddTempFile(path);
    run.savedCount.fetch_add(1);
    shownSavedCount.fetch_add(1);
  }
}

void CDlgDesktopCap::EndStandby() {
  // The end can be posted from the button, the clock or a restored window; a request that arrives
  // after the work is done returns here.
  if (!run.standby.load()) return;
  clock_.Stop();
  // Messages are handled during the wait. Paths whose message has not been handled by then are
  // picked up by the direct call below.
  qxui::WaitWhileProcessing([this] { return doneCount.load() == run.capturedCount.load(); }, qx::kInfinite);
  AddSavedFrames();
  highlight_.reset();
  watch_.StopHookThread();
  KillTimer(kDeskStandbyTimer);
  if (qxui::Window* main = MainWindow()) {
    main->Show(qxui::kSwRestore);
    if (titleChanged_) main->SetText(savedTitle_);
    // A window hidden from the taskbar has to be shown again as well as restored.
    if (hideFromTaskbar) main->Show(qxui::kSwShow);
  }
  titleChanged_ = false;
  BringToFront();
  const bool addAtEnd = app_ && app_->config.appendOpened != 0;
  // The item to show follows from the start position, the number of files added, and whether new
  // files go to the end. A negative result shows none.
  const int32_t shown = DesktopShownItem(startIndex, shownSavedCount.load(), addAtEnd);
  if (app_ && shown >= 0) app_->ShowItem(shown);
  shownSavedCount.store(0);
  frame_.clear();
  // Gives the memory back between runs. The empty buffer also makes CaptureDesktopFrame() drop
  // frame messages that come late.
  frame_.shrink_to_fit();
  run.capturing.store(0);
  run.standby.store(0);
  // Shown last, with the state already cleared, so that the tool is out of its standby while the
  // message is open.
  if (run.failed.load()) qxui::MessageBox(kCaptureWriteFailedText, qxui::kMbOk | qxui::kMbIconWarning);
}

void CDlgDesktopCap::LeaveByRestore() {
  // Restoring either window ends the standby in the same way as the button does, after making sure
  // the main window is visible.
  if (qxui::Window* main = MainWindow()) main->Show(qxui::kSwShow);
  if (run.capturing.load())
    run.stopRequest.store(1);
  else
    PostMessage(kWmEndStandby);
}

void CDlgDesktopCap::OnTimer(int id) {
  if (id != kDeskStandbyTimer) return Dialog::OnTimer(id);
  qxui::Window* main = MainWindow();
  if (!run.standby.load() || !main) {
    KillTimer(kDeskStandbyTimer);
    return;
  }
  // Only a restore counts: a desktop that never minimised the window (no
  // window manager) must not end the standby at once.
  if (main->IsIconic()) {
    mainSeenMinimised_ = true;
    return;
  }
  // With the taskbar option on, the main window is hidden on purpose, so its state is not taken as
  // a wish to end.
  if (!mainSeenMinimised_ || hideFromTaskbar) return;
  // Stopped first, so that the next poll does not ask for the end again.
  KillTimer(kDeskStandbyTimer);
  LeaveByRestore();
}

void CDlgDesktopCap::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  if (!run.standby.load()) return;
  if (sizeType == qxui::kSizeMinimized) {
    dialogSeenMinimised_ = true;
    return;
  }
  // As in the timer, a size change counts only after a minimise has been seen. The flag is cleared
  // before leaving, so one restore makes one request.
  if (dialogSeenMinimised_) {
    dialogSeenMinimised_ = false;
    LeaveByRestore();
  }
}

intptr_t CDlgDesktopCap::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // The key watch, the clock, the saver thread and the selector all report through these messages,
  // which brings their work onto the interface thread.
  switch (msg) {
    case kWmHotKey: return OnHotKey(wParam, lParam);
    case kWmEndStandby: EndStandby(); return 0;
    case kWmRegionDragged: RegionDragged(); return 0;
    case kWmCaptureFrame: CaptureDesktopFrame(); return 0;
    case kWmFramesSaved: AddSavedFrames(); return 0;
    default: return Dialog::OnMessage(msg, wParam, lParam);
  }
}

// ---- tones -------------------------------------------------------------------------------

int CDlgDesktopCap::ToneFill(void* user, uint8_t* buffer, int* length) {
  auto* self = static_cast<CDlgDesktopCap*>(user);
  // Rounds down to whole frames of 4 bytes, two channels of 16 bits each: a request for 4410 bytes
  // is answered with 4408, or 1102 frames, if the tone buffer allows that much.
  const int bytes = std::min(*length, kToneBufferBytes) & ~3;
  FillTone(reinterpret_cast<int16_t*>(buffer), bytes / 4, self->toneStep_, &self->tonePhase);
  *length = bytes;
  // Tells PlayTone() that the buffer is ready and it may drain the player.
  self->toneFilled_.Set();
  return 1;  // one buffer, the last
}

void CDlgDesktopCap::PlayTone(bool start) {
  // The step is chosen and the event reset before Start(), since the callback may run at once. A
  // signal left from the last tone would end the wait below too early.
  toneStep_ = start ? kStartToneStep : kStopToneStep;
  auto sound = std::make_unique<CSound>(sinkFactory_);
  toneFilled_.Reset();
  sound->Start(2, 44100, 16, this, &CDlgDesktopCap::ToneFill);
  // The tone's one buffer is filled before the player drains (at most 2 s,
  // as long as the drain may take).
  if (sound->DeviceOpen()) toneFilled_.Wait(2000);
  sound->Drain();
}

}  // namespace qx::picture
