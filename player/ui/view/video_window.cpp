/*
 * Turns mouse, timer, menu and drop events on the picture into worker commands and settings
 * changes. Two timers carry state between events: the overlay timer is started by movement and
 * stops itself after a rest, and the auto-hide timer runs between StartAutoHide and StopAutoHide,
 * feeding a small state machine that movement feeds as well. Hover, press and last-movement values
 * lie in the shared PlayScreenOverlay() state and are accessed as atomics. Menu looks are computed
 * from the current state when a menu opens, and its commands check the state again when they are
 * carried out.
 */
#include "player/ui/view/video_window.h"

#include <algorithm>

#include "platform/time.h"
#include "player/core/worker_command.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/player_settings.h"
#include "player/ui/library/list_window.h"
#include "player/ui/view/player_view.h"
#include "ui/keys.h"
#include "ui/screens.h"

namespace qx::player {

namespace {

// Menu 323: popup 0, the play screen's context menu, and popup 7, the
// frame stream's (the popups between belong to other windows).
const qxui::MenuEntry kMenu323[] = {
    {qxui::kMenuPopup, "ポップアップ"},
    {kCmdMenuLibraryView, "ライブラリビュー"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuFileSelector, "ファイルセレクタ"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuTopMost, "常に手前に表示"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuToggleMenu, "メニューを隠す"},
    {kCmdMenuToggleControls, "コントロールを隠す"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuVolumeTelop, "音量テロップ表示"},
    {kCmdMenuWheelSecond, "ホイールで1秒移動"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuFullScreen, "全画面表示"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuPlayPause, "再生開始/一時停止"},
    {qxui::kMenuEnd, nullptr},
};

// Has no file selector or play/pause item, but adds the three stream items. Captions in both
// tables are only starting texts where an OnUpdate handler sets its own, as for recording and full
// screen.
const qxui::MenuEntry kMenu323Stream[] = {
    {qxui::kMenuPopup, "ストリーム"},
    {kCmdMenuLibraryView, "ライブラリビュー"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuTopMost, "常に手前に表示"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuToggleMenu, "メニューを隠す"},
    {kCmdMenuToggleControls, "コントロールを隠す"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuVolumeTelop, "音量テロップ表示"},
    {kCmdMenuWheelSecond, "ホイールで1秒移動"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuFullScreen, "全画面表示"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuRecord, "録画開始"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdMenuRealTime, "リアルタイム視聴"},
    {kCmdMenuLivePlayback, "追いかけ再生"},
    {qxui::kMenuEnd, nullptr},
};

// The limit must be exceeded: with the last activity at 10000, a tick at 12000 still keeps the bar
// and one at 12100 hides it.
constexpr uint32_t kAutoHideMs = 2000;
constexpr uint32_t kViewSwitchQuietMs = 100;

}  // namespace

// ---- the full-screen auto-hide ------------------------------------------------------

void FullScreenAutoHide::Start(uint64_t now, int32_t x, int32_t y) {
  // Also used to reset the state when auto-hide stops. With cursorHidden at 0, Move ignores
  // movement until the first tick has run.
  cursorHidden = 0;
  controlsHidden = 0;
  lastActivity = now;
  lastX = x;
  lastY = y;
}

int32_t FullScreenAutoHide::Tick(uint64_t now, const Inputs& in) {
  // This only arms Move. The cursor's actual shape follows controlsHidden, see UpdateCursor.
  cursorHidden = 1;
  if (in.pointerOnBar) {
    // Resting on the bar keeps it.
    lastActivity = now;
    return 0;
  }
  // The library view hides the bar at once, without the rest period. controlsHidden makes sure the
  // command is posted once and not on every tick.
  if (in.libraryShown) {
    if (controlsHidden) return 0;
    controlsHidden = 1;
    return kCmdHideBar;
  }
  // An open menu only holds the hiding back; it does not renew lastActivity. After a long menu the
  // bar can therefore go on the first tick after closing, unless the mouse has moved. The
  // subtraction is unsigned, so now must not be earlier than lastActivity.
  if (now - lastActivity > kAutoHideMs && !in.menuOpen && !in.fullScreenMenuShown && !controlsHidden) {
    controlsHidden = 1;
    return kCmdHideBar;
  }
  return 0;
}

int32_t FullScreenAutoHide::Move(uint64_t now, int32_t x, int32_t y, uint64_t lastViewSwitch) {
  // A mouse message with an unchanged position is not activity, so it neither keeps the bar nor
  // brings it back.
  if (!cursorHidden || (x == lastX && y == lastY)) return 0;
  lastX = x;
  lastY = y;
  // Every movement is activity, so a mouse that keeps moving keeps the bar.
  lastActivity = now;
  // With a view switch at 5000, a movement at 5100 is still ignored and one at 5101 shows the bar.
  // controlsHidden stays set in the ignored case, so a later movement can still show it.
  if (!controlsHidden || now - lastViewSwitch <= kViewSwitchQuietMs) return 0;
  controlsHidden = 0;
  return kCmdShowBar;
}

// ---- the window ---------------------------------------------------------------------

CWndVideo::CWndVideo() : pointer([] { return qxui::CursorPos(); }) {
  // Each item has a command handler that acts and, where its look can change, an update handler
  // that sets check mark, caption or enabled state. Here the file selector is closed before the
  // view switch is posted.
  OnCommand(kCmdMenuLibraryView, [this] {
    if (host) host->CloseFileSelector();
    Post(kCmdLibraryView);
  });
  OnCommand(kCmdMenuFileSelector, [this] {
    if (host) host->ToggleFileSelector();
  });
  // Without a host the item is greyed, and the null test also guards the FileSelectorOpen call.
  OnUpdate(kCmdMenuFileSelector, [this](qxui::CmdUI& ui) {
    ui.Enable(host != nullptr);
    ui.SetCheck(host && host->FileSelectorOpen() ? 1 : 0);
  });
  OnCommand(kCmdMenuTopMost, [this] {
    if (!settings) return;
    settings->TopMost = settings->TopMost ? 0 : 1;
    if (qxui::Window* top = MainWindow()) top->SetTopMost(settings->TopMost != 0);
  });
  OnUpdate(kCmdMenuTopMost, [this](qxui::CmdUI& ui) { ui.SetCheck(settings && settings->TopMost ? 1 : 0); });
  // The record is only read here to choose between hide and show; it is not changed by this
  // handler.
  OnCommand(kCmdMenuToggleMenu, [this] { Post(settings && settings->MenuShown ? kCmdMenuHide : kCmdMenuShow); });
  OnUpdate(kCmdMenuToggleMenu, [this](qxui::CmdUI& ui) {
    ui.SetText(settings && settings->MenuShown ? "メニューを隠す" : "メニューを表示");
  });
  OnCommand(kCmdMenuToggleControls, [this] { Post(settings && settings->ControlsShown ? kCmdBarOff : kCmdBarOn); });
  OnUpdate(kCmdMenuToggleControls, [this](qxui::CmdUI& ui) {
    ui.SetText(settings && settings->ControlsShown ? "コントロールを隠す" : "コントロールを表示");
  });
  // The record belongs to the interface thread, so the new value is copied to the live settings,
  // which the other threads read, before the layout command is posted.
  OnCommand(kCmdMenuVolumeTelop, [this] {
    if (!settings) return;
    settings->VolumeTelop = settings->VolumeTelop ? 0 : 1;
    if (live) live->VolumeTelop = settings->VolumeTelop;
    Post(kCmdLayout);
  });
  OnUpdate(kCmdMenuVolumeTelop, [this](qxui::CmdUI& ui) { ui.SetCheck(settings && settings->VolumeTelop ? 1 : 0); });
  OnCommand(kCmdMenuWheelSecond, [this] {
    if (settings) settings->WheelSeeksOneSecond = settings->WheelSeeksOneSecond ? 0 : 1;
  });
  OnUpdate(kCmdMenuWheelSecond,
           [this](qxui::CmdUI& ui) { ui.SetCheck(settings && settings->WheelSeeksOneSecond ? 1 : 0); });
  OnCommand(kCmdMenuFullScreen, [this] { Post(FullScreen() ? kCmdFullScreenOff : kCmdFullScreenOn); });
  OnUpdate(kCmdMenuFullScreen,
           [this](qxui::CmdUI& ui) { ui.SetText(FullScreen() ? "全画面表示を終了" : "全画面表示"); });
  OnCommand(kCmdMenuPlayPause, [this] { Post(kCmdTogglePlay); });
  // The code comes from the same decision as the caption, but is taken when the command runs. If
  // the stream's state changes while the menu is open, the newer state counts.
  OnCommand(kCmdMenuRecord, [this] { Post(DecideStreamMenu(streamState.load(), streamEnded.load() != 0).recordCode); });
  OnCommand(kCmdMenuRealTime, [this] { Post(kCmdStreamRealTime); });
  OnCommand(kCmdMenuLivePlayback, [this] { Post(kCmdStreamLivePlayback); });
  OnUpdate(kCmdMenuRecord, [this](qxui::CmdUI& ui) {
    const StreamMenuLook look = DecideStreamMenu(streamState.load(), streamEnded.load() != 0);
    ui.SetText(look.recordCaption);
    ui.Enable(look.recordEnabled);
  });
  OnUpdate(kCmdMenuRealTime, [this](qxui::CmdUI& ui) {
    ui.SetCheck(DecideStreamMenu(streamState.load(), streamEnded.load() != 0).realTimeChecked ? 1 : 0);
  });
  OnUpdate(kCmdMenuLivePlayback, [this](qxui::CmdUI& ui) {
    const StreamMenuLook look = DecideStreamMenu(streamState.load(), streamEnded.load() != 0);
    ui.SetCheck(look.liveChecked ? 1 : 0);
    ui.Enable(look.liveEnabled);
  });
}

// Each field is atomic by itself, but the four are not one snapshot, and relaxed order publishes
// no other data along with them.
void CWndVideo::SetDisplayed(const DisplayedRect& r) {
  displayedWidth_.store(r.width, std::memory_order_relaxed);
  displayedHeight_.store(r.height, std::memory_order_relaxed);
  displayedX_.store(r.x, std::memory_order_relaxed);
  displayedY_.store(r.y, std::memory_order_relaxed);
}

DisplayedRect CWndVideo::Displayed() const {
  DisplayedRect r;
  r.width = displayedWidth_.load(std::memory_order_relaxed);
  r.height = displayedHeight_.load(std::memory_order_relaxed);
  r.x = displayedX_.load(std::memory_order_relaxed);
  r.y = displayedY_.load(std::memory_order_relaxed);
  return r;
}

// Without a worker the command is dropped, so callers need no check of their own.
void CWndVideo::Post(int32_t code) {
  if (worker) worker->Post(code);
}

bool CWndVideo::FullScreen() const {
  return settings && settings->FullScreen != 0;
}

// Climbs to the topmost parent. Null means this window has no parent, which keeps callers from
// moving or pinning the picture window as if it were the main one.
qxui::Window* CWndVideo::MainWindow() {
  qxui::Window* top = this;
  while (top->Parent()) top = top->Parent();
  return top == this ? nullptr : top;
}

// ---- the context menu -----------------------------------------------------------------

StreamMenuLook DecideStreamMenu(int32_t streamState, bool streamEnded) {
  // State 3 (viewing, recording) gives real time checked, the stop caption with the stop code, and
  // live playback greyed because bit 8 is missing. State 12 (live playback, a recording exists)
  // gives live checked and enabled, with the record item greyed.
  StreamMenuLook look;
  const bool live = (streamState & 4) != 0;
  const bool recording = (streamState & 2) != 0;
  look.realTimeChecked = !live;
  look.liveChecked = live;
  look.recordCaption = recording ? "録画終了" : "録画開始";
  look.recordEnabled = !live && !streamEnded;
  look.liveEnabled = (streamState & 8) != 0;
  look.recordCode = recording ? kCmdStreamStopRecording : kCmdStreamRecord;
  return look;
}

qxui::MenuItem CWndVideo::ContextMenu() {
  // Any stream bit selects the stream menu. The popup is copied out because the menu it comes from
  // is local to this function.
  if (streamState.load() != 0) {
    qxui::Menu menu(kMenu323Stream);
    qxui::MenuItem popup = *menu.SubMenu(0);
    qxui::Menu::Update(popup, *this);
    return popup;
  }
  // Removing index 3 five times takes out the original positions 3 to 7, since the rest move up
  // each time. The separator from position 8 then follows the file selector item. The updates run
  // afterwards, on the items that remain.
  qxui::Menu menu(kMenu323);
  qxui::MenuItem popup = *menu.SubMenu(0);
  // In full screen the window switches (top-most, menu bar, control bar)
  // and their separators go.
  if (FullScreen())
    for (int i = 0; i < 5; ++i) popup.RemoveAt(3);
  qxui::Menu::Update(popup, *this);
  return popup;
}

std::vector<int> CWndVideo::ContextMenuIds() {
  std::vector<int> ids;
  for (const qxui::MenuEntry& e : kMenu323)
    if (e.id > 0) ids.push_back(e.id);
  // These three are the only stream menu commands that the first table lacks, so no id is listed
  // twice.
  for (int id : {kCmdMenuRecord, kCmdMenuRealTime, kCmdMenuLivePlayback}) ids.push_back(id);
  return ids;
}

void CWndVideo::ShowContextMenu(int screenX, int screenY) {
  qxui::MenuItem popup = ContextMenu();
  // Set for as long as TrackPopupMenu runs, so that AutoHideTick does not take the time spent in
  // the menu as rest and hide the bar.
  menuOpen = 1;
  TrackPopupMenu(popup, screenX, screenY, true);
  menuOpen = 0;
}

void CWndVideo::OnRButtonUp(int x, int y, uint32_t) {
  const qxui::Point p = ClientToScreen(qxui::Point{x, y});
  ShowContextMenu(p.x, p.y);
}

void CWndVideo::OnGestureTwoFingerTap(qxui::Point centre) {
  // The menu opens from a timer, once the gesture has been handled.
  gesturePoint_ = ClientToScreen(centre);
  // The timer handler receives only an id, so the point is kept in gesturePoint_, already in
  // screen coordinates.
  SetTimer(kTapMenuTimer, 1);
}

// ---- clicks, drops, size ----------------------------------------------------------------

void CWndVideo::OnDropFiles(const std::vector<std::string>& paths, qxui::Point) {
  // The first file only: closed, opened and played from the start.
  if (paths.empty() || !worker) return;
  // The three commands must be queued in this order. Ownership of the item passes to the queue
  // with the open command, so it must not be used afterwards.
  auto item = std::make_unique<CLibItem>();
  item->SetPath(paths.front());
  worker->Post(kCmdClose);
  worker->PostItem(kCmdOpen, std::move(item));
  worker->Post(kCmdPlayNew);
}

void CWndVideo::OnLButtonDblClk(int, int, uint32_t) {
  // A double click on an overlay button belongs to that button and must not resize the window.
  if (PlayScreenOverlay().hovered.load(std::memory_order_relaxed) >= 0 || FullScreen() || !view) return;
  // Without a picture the displayed rectangle may still be its initial 1 by 1, and fitting to that
  // would shrink the window to almost nothing.
  if (!view->HasCurrentItem() && !view->streamMode.load(std::memory_order_relaxed)) return;
  qxui::Window* top = MainWindow();
  if (!top || top->IsZoomed()) return;
  // The window grows by what the picture is larger than the client area
  // (the top-left corner stays), so the picture is shown at its size.
  const DisplayedRect d = Displayed();
  const qxui::Size client = ClientSize();
  qxui::Rect r = top->WindowRect();
  // The differences may be negative: a 640x360 picture in an 800x600 client area pulls the right
  // edge in by 159 and the bottom edge by 239. Changing the outer rectangle by the client
  // difference leaves the frame and bars their room.
  r.right += d.width - client.cx + 1;
  r.bottom += d.height - client.cy + 1;
  top->Move(r);
}

void CWndVideo::OnLButtonDown(int, int, uint32_t) {
  // A click into the picture gives the play screen's keys back to the view.
  if (view) view->TakeFocus();
  // The hovered overlay button shows pressed.
  PlayScreenOverlay().leftDown.store(1, std::memory_order_relaxed);
  Post(kCmdRedraw);
}

void CWndVideo::OnLButtonUp(int, int, uint32_t) {
  OverlayState& st = PlayScreenOverlay();
  // Cleared before the early return, so a button cannot stay drawn as pressed when the overlay
  // timer has stopped.
  st.leftDown.store(0, std::memory_order_relaxed);
  if (!overlayTimerRunning.load(std::memory_order_relaxed)) return;
  // A click counts as movement, which restarts the rest period of the overlay.
  st.lastMoveTick.store(static_cast<int64_t>(qx::ClockMs()), std::memory_order_relaxed);
  OverlayClick(st.hovered.load(std::memory_order_relaxed));
}

void CWndVideo::OverlayClick(int32_t button) {
  if (!worker || !view || button < 0) return;
  const double position = view->PlaybackPosition();
  // Forward jumps stop 0.2 before the end. With a duration of 100, going forward from 85 seeks to
  // 95, and from 95 to 99.8; going back from 4 seeks to 0.
  const double last = view->Duration() - 0.2;
  switch (button) {
    case 0: worker->PostSeekPair(0); break;
    case 1: worker->PostSeekPair(std::max(position - 10, 0.0)); break;
    case 2: worker->Post(view->ControlBar().playing.load() ? kCmdPause : kCmdPlay); break;
    case 3: worker->PostSeekPair(position + 10 < last ? position + 10 : last); break;
    case 4: worker->PostSeekPair(last); break;
    default: break;
  }
}

// The buttons change files only during continuous play with a current item; otherwise they do
// nothing.
void CWndVideo::OnXButtonUp(int button, int, int, uint32_t) {
  if (!view || !view->HasCurrentItem() || !live || !live->ContinuousPlayActive.load()) return;
  if (button == qxui::kXButton1) Post(kCmdPreviousFile);
  if (button == qxui::kXButton2) Post(kCmdNextFile);
}

void CWndVideo::OnSize(int sizeType, int cx, int cy) {
  qxui::Window::OnSize(sizeType, cx, cy);
  Post(kCmdVideoRect);
}

// ---- movement, the overlay and the full-screen auto-hide -------------------------------

void CWndVideo::OnMouseMove(int x, int y, uint32_t flags) {
  (void)flags;
  OverlayState& st = PlayScreenOverlay();
  if (x != st.mouseX.load(std::memory_order_relaxed) || y != st.mouseY.load(std::memory_order_relaxed)) {
    st.lastMoveTick.store(static_cast<int64_t>(qx::ClockMs()), std::memory_order_relaxed);
    st.mouseX.store(x, std::memory_order_relaxed);
    st.mouseY.store(y, std::memory_order_relaxed);
  }
  // The flag keeps further movements from setting the timer again. While a frame stream is shown
  // the timer is not started, and OnLButtonUp ignores overlay clicks as long as it is not running.
  if (!overlayTimerRunning.load(std::memory_order_relaxed) && streamState.load(std::memory_order_relaxed) == 0) {
    SetTimer(kOverlayTimer, 30);
    overlayTimerRunning.store(1, std::memory_order_relaxed);
  }
  if (!FullScreen() || !autoHideRunning_ || !autoHide_.cursorHidden) return;
  // The menu bar over the top row.
  if (showFullScreenMenu) showFullScreenMenu(y == 0 ? 1 : 0);
  // The state machine compares screen coordinates, so this must use the same source as
  // StartAutoHide; client coordinates would look like a movement.
  const qxui::Point p = pointer ? pointer() : ClientToScreen(qxui::Point{x, y});
  const int32_t code = autoHide_.Move(qx::ClockMs(), p.x, p.y, lastViewSwitch.load(std::memory_order_relaxed));
  if (code) {
    Post(code);
    UpdateCursor();
  }
}

// The real cursor position is recorded first, so that a message without movement after entering
// full screen is not taken for activity.
void CWndVideo::StartAutoHide() {
  const qxui::Point p = pointer ? pointer() : qxui::Point{};
  autoHide_.Start(qx::ClockMs(), p.x, p.y);
  autoHideRunning_ = true;
  SetTimer(kAutoHideTimer, 100);
  UpdateCursor();
}

// The flag and the state are cleared before UpdateCursor, which then brings the arrow back. No
// command to show the bar is posted here.
void CWndVideo::StopAutoHide() {
  KillTimer(kAutoHideTimer);
  autoHideRunning_ = false;
  autoHide_.Start(qx::ClockMs(), 0, 0);
  UpdateCursor();
}

void CWndVideo::UpdateCursor() {
  SetCursor(autoHideRunning_ && autoHide_.controlsHidden ? qxui::CursorShape::None : qxui::CursorShape::Arrow);
}

void CWndVideo::AutoHideTick() {
  FullScreenAutoHide::Inputs in;
  // Without a view, or before the bar window exists, the inputs stay false and the rest period
  // alone decides.
  if (view) {
    CWndControl& bar = view->ControlBar();
    if (bar.IsCreated() && bar.IsVisible()) {
      const qxui::Point p = pointer ? pointer() : qxui::Point{};
      const qxui::Rect r = bar.WindowRect();
      in.pointerOnBar = p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
    }
    in.libraryShown = view->libraryViewShown.load(std::memory_order_relaxed) != 0;
  }
  in.menuOpen = menuOpen != 0;
  // The callback may be unset, and calling an empty std::function would throw.
  in.fullScreenMenuShown = fullScreenMenuShown && fullScreenMenuShown() != 0;
  const int32_t code = autoHide_.Tick(qx::ClockMs(), in);
  if (code) {
    Post(code);
    UpdateCursor();
  }
}

void CWndVideo::OnTimer(int id) {
  if (id == kTapMenuTimer) {
    // Stopped first to make it a one-shot; left running, it would fire again and open the menu
    // once more.
    KillTimer(kTapMenuTimer);
    ShowContextMenu(gesturePoint_.x, gesturePoint_.y);
    return;
  }
  if (id == kSelectorTimer) {
    KillTimer(kSelectorTimer);
    if (host) host->RecreateFileSelector();
    return;
  }
  if (id == kAutoHideTimer) {
    // Both are checked because the setting can leave full screen before StopAutoHide has stopped
    // the timer.
    if (autoHideRunning_ && FullScreen()) AutoHideTick();
    return;
  }
  if (id != kOverlayTimer) return;
  OverlayState& st = PlayScreenOverlay();
  const qxui::Size client = ClientSize();
  const int32_t mx = st.mouseX.load(std::memory_order_relaxed), my = st.mouseY.load(std::memory_order_relaxed);
  // Outside the client area no button is hovered, and a last-movement tick of 0 makes the rest
  // test below treat the movement as long past. In a client 800 wide, x 799 is inside and 800
  // outside.
  if (mx < 0 || my < 0 || mx >= client.cx || my >= client.cy) {
    st.hovered.store(-1, std::memory_order_relaxed);
    st.lastMoveTick.store(0, std::memory_order_relaxed);
  }
  // The timer ends only when the rest is over and the overlay is no longer shown, so redraws go on
  // until it has disappeared. Clearing the flag lets the next mouse movement start the timer
  // again.
  if (static_cast<int64_t>(qx::ClockMs()) - st.lastMoveTick.load(std::memory_order_relaxed) > 2200 &&
      !st.shown.load(std::memory_order_relaxed)) {
    KillTimer(kOverlayTimer);
    overlayTimerRunning.store(0, std::memory_order_relaxed);
    return;
  }
  Post(kCmdRedraw);
}

void CWndVideo::OnMouseWheel(int delta, int x, int y, uint32_t flags) {
  if (onWheel) onWheel(delta, x, y, flags);
}

}  // namespace qx::player
