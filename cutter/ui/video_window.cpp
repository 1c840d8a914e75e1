/*
 * Turns input on the video window into messages for the view and keeps the cursor in step with the
 * floating bar. Drops, double clicks and auto-hide steps are posted as kMsgControl codes, menu
 * choices as kWmCommand; nothing is carried out here. In full screen a 100 ms timer feeds the
 * pointer position to autoHide, whose barShown state decides whether the cursor is visible.
 */
#include "cutter/ui/video_window.h"

#include "cutter/core/control_codes.h"
#include "cutter/ui/cutter_app.h"
#include "ui/prompt.h"
#include "ui/screens.h"

namespace qx::cutter {

namespace {

// Menu 330, the video window's context menu.
const qxui::MenuEntry kMenu330[] = {
    {qxui::kMenuPopup, "ポップアップ"}, {32813, "再生開始/終了(&C)"},     {qxui::kMenuSeparator, nullptr},
    {32840, "ドロップで追加(&A)"},      {32841, "ホイールで1秒移動(&W)"}, {32842, "時間を秒で表示(&T)"},
    {32832, "ループ再生(&L)"},          {32843, "拡大表示を禁止(&D)"},    {32873, "シンプルな進捗表示(&P)"},
    {32922, "音量のテロップ表示(&V)"},  {32902, "再生音量の自動調整(G)"}, {32904, "擬似ステレオ再生(&O)"},
    {qxui::kMenuSeparator, nullptr},    {32914, "シンプル表示(&S)"},      {32896, "全画面表示(&F)"},
    {qxui::kMenuSeparator, nullptr},    {32857, "背景色設定(&B)..."},     {qxui::kMenuEnd, nullptr},
};

}  // namespace

CWndVideo::CWndVideo() : pointer([] { return qxui::CursorPos(); }) {}

void CWndVideo::OnDropFiles(const std::vector<std::string>& paths, qxui::Point) {
  // Only the first file is taken; the view takes the path over.
  if (paths.empty() || !view) return;
  // The path travels as a message argument that the receiver must take. If posting fails nobody
  // will, so TakeDroppedPath claims it back here.
  const intptr_t arg = MakeDroppedPath(paths.front());
  if (!view->PostMessage(kMsgControl, kCodeDrop, arg)) TakeDroppedPath(arg);
}

void CWndVideo::OnLButtonDblClk(int, int, uint32_t) {
  if (view) view->PostMessage(kMsgControl, docked ? kCodeEnterFullScreen : kCodeLeaveFullScreen, 0);
}

void CWndVideo::OnRButtonUp(int x, int y, uint32_t) {
  const qxui::Point p = ClientToScreen(qxui::Point{x, y});
  ShowContextMenu(p.x, p.y);
}

void CWndVideo::OnGestureTwoFingerTap(qxui::Point centre) {
  // The menu opens from a timer, once the gesture has been handled.
  tapPoint_ = ClientToScreen(centre);
  // Handled in OnTimer, which reads tapPoint_.
  SetTimer(kVideoTapMenuTimer, 1);
}

void CWndVideo::OnMouseMove(int, int, uint32_t) {
  UpdateCursor();
}

void CWndVideo::UpdateCursor() {
  // No cursor in full screen while the bar is hidden.
  SetCursor(docked || autoHide.barShown ? qxui::CursorShape::Arrow : qxui::CursorShape::None);
}

void CWndVideo::StartAutoHide() {
  // The present position is stored before the timer runs, so the first step does not compare
  // against a place left from an earlier full-screen session.
  const qxui::Point p = pointer ? pointer() : qxui::Point{};
  autoHide.lastX = p.x;
  autoHide.lastY = p.y;
  autoHide.Start();
  SetTimer(kVideoAutoHideTimer, 100);
  UpdateCursor();
}

void CWndVideo::StopAutoHide() {
  KillTimer(kVideoAutoHideTimer);
  // Resets the state rather than stopping it; with the timer killed, no further steps follow.
  autoHide.Start();
  UpdateCursor();
}

void CWndVideo::OnTimer(int id) {
  if (id == kVideoTapMenuTimer) {
    // Killed before the menu opens, so that one tap opens one menu even if the menu stays up
    // longer than the timer's period.
    KillTimer(kVideoTapMenuTimer);
    ShowContextMenu(tapPoint_.x, tapPoint_.y);
    return;
  }
  if (id != kVideoAutoHideTimer || docked) return;
  const qxui::Point p = pointer ? pointer() : qxui::Point{};
  const qxui::Rect r = WindowRect();
  const CQXVEditApp* app = TheCutterApp();
  // A bar height of 64 stands in while there is no application object.
  const int strip = app ? app->controlBarHeight : 64;
  const int code = autoHide.Step(p.x, p.y, r.left, r.top, r.right, r.bottom, strip);
  if (code && view) view->PostMessage(kMsgControl, code, 0);
  // A step that yields a code may have changed barShown, so the cursor is set again.
  if (code) UpdateCursor();
}

qxui::MenuItem CWndVideo::ContextMenu() const {
  qxui::Menu menu(kMenu330);
  // A copy, so check marks and greying apply to this one showing and kMenu330 stays unchanged.
  qxui::MenuItem popup = *menu.SubMenu(0);
  const CQXVEditApp* app = TheCutterApp();
  if (!app) return popup;
  const CutterConfig& c = app->settings.config;
  const auto check = [&popup](int id, bool on) {
    if (qxui::MenuItem* item = popup.Find(id)) item->checked = on ? 1 : 0;
  };
  check(32840, c.addDroppedFiles != 0);
  check(32841, c.wheelMovesSecond != 0);
  check(32842, c.timeInSeconds != 0);
  check(32832, c.loopPlayback != 0);
  check(32843, c.neverEnlarge != 0);
  check(32873, c.simpleProgress != 0);
  check(32922, c.volumeOverlay != 0);
  check(32902, c.autoVolume != 0);
  check(32904, c.pseudoStereo != 0);
  check(32914, app->simpleDisplay != 0);
  check(32896, app->fullScreen != 0);
  if (qxui::MenuItem* item = popup.Find(32914)) item->enabled = app->fullScreen == 0;
  // Playing needs at least one item; a missing itemCount pointer counts as none.
  if (qxui::MenuItem* item = popup.Find(32813)) item->enabled = itemCount && *itemCount > 0;
  return popup;
}

void CWndVideo::ShowContextMenu(int x, int y) {
  const qxui::MenuItem popup = ContextMenu();
  const int command = qxui::ShowPopupMenu(popup, this, x, y);
  // The document carries the command out through the view's routing.
  if (command > 0 && view) view->PostMessage(qxui::kWmCommand, command, 0);
}

intptr_t CWndVideo::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // Commands of the context menu are the view's (the document handles them
  // through its routing).
  if (msg == qxui::kWmCommand && view) {
    // Returning 0 ends the handling here. Without a view the command falls through to the base
    // window.
    view->PostMessage(msg, wParam, lParam);
    return 0;
  }
  return Window::OnMessage(msg, wParam, lParam);
}

}  // namespace qx::cutter
