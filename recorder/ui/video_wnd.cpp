/*
 * Turns mouse, wheel, touch and menu input on the preview into zoom, pan, window moves and
 * recorder commands, and paints the button faces. The flags zoomPanMode, zoomDrag and simpleView
 * decide what a drag means: OnLButtonDown stores the start point, OnMouseMove reports distances
 * from it and OnLButtonUp ends it. Requests reach the main dialog as numbered codes, posted or
 * passed straight to OnAppMessage. For the menu, ShowContextMenu gathers the state,
 * BuildPreviewMenu shapes the popup and OnMenuCommand runs the choice. ButtonBitmap draws each
 * face once and CMyButton::DrawItem stretches it.
 */
#include "recorder/ui/video_wnd.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_app.h"
#include "recorder/ui/vidlog_dlg.h"
#include "recorder/ui/volume_dlg.h"
#include "ui/prompt.h"

namespace qx::recorder {

namespace {

// The first message parameter carries the code, the second its value. Codes 6 and 13 pass the
// address of a local variable, so they must stay direct OnAppMessage calls: a posted message would
// be handled after that local is gone.
constexpr int kCode = qxui::kWmApp + 1;

// Menu 145. Popup 0: "一時停止" and its separator are items 12-13.
const qxui::MenuEntry kPreviewMenu[] = {
    {qxui::kMenuPopup, "プレビュー"},
    {kCmdRecordToggle, "録画開始"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdZoomPan, "ズーム・パン指定"},
    {kCmdSimpleView, "シンプル表示"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdVolume, "音量調整"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdNoiseFilter, "ノイズフィルター"},
    {kCmdMotion, "モーション検知"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdSaveStill, "静止画保存"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdPause, "一時停止"},
    {qxui::kMenuSeparator, nullptr},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "プレビュー (QXV録画中)"},
    {kCmdRecordToggle, "録画開始"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdZoomPan, "ズーム・パン指定"},
    {kCmdSimpleView, "シンプル表示"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdVolumeAlias, "音量調整"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdNoiseFilterAlias, "ノイズフィルター"},
    {kCmdMotionAlias, "モーション検知"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdSaveStill, "静止画保存"},
    {kCmdFlush, "データフラッシュ"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdPause, "一時停止"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "音量"},
    {kCmdSoundSettings, "サウンド設定"},
    {kCmdVolumeMixer, "音量ミキサー"},
    {qxui::kMenuSeparator, nullptr},
    {kCmdAudioMixer, "QXVオーディオミキサー"},
    {qxui::kMenuEnd, nullptr},
};

// An id the popup lacks is skipped, so callers can pass a command together with its alias and
// whichever one the popup holds gets the mark.
void Check(qxui::MenuItem& popup, std::initializer_list<int> ids, bool on) {
  for (int id : ids)
    if (qxui::MenuItem* m = popup.Find(id)) m->checked = on ? 1 : 0;
}

}  // namespace

qxui::Menu PreviewMenu() {
  return qxui::Menu(kPreviewMenu);
}

qxui::MenuItem BuildPreviewMenu(const PreviewMenuState& st) {
  qxui::Menu menu = PreviewMenu();
  const bool qxvRecording = st.recording && !st.monitor && st.writerKind == 2;
  // Copied out of the menu, because the menu is a local and the popup is returned.
  qxui::MenuItem popup = *menu.SubMenu(qxvRecording ? 1 : 0);
  // Counted from 0, item 12 is the pause command and item 13 its separator. The positions are
  // fixed, so inserting an entry above them in popup 0 means changing these numbers too.
  if (!qxvRecording && !st.recording && popup.items.size() > 13)
    popup.items.erase(popup.items.begin() + 12, popup.items.begin() + 14);
  Check(popup, {kCmdPause}, st.paused);
  Check(popup, {kCmdSimpleView}, st.simpleView);
  Check(popup, {kCmdVolume, kCmdVolumeAlias}, st.volumeShown);
  Check(popup, {kCmdNoiseFilter, kCmdNoiseFilterAlias}, st.noiseFilterOn);
  Check(popup, {kCmdMotion, kCmdMotionAlias}, st.motionDetectOn);
  if (qxui::MenuItem* r = popup.Find(kCmdRecordToggle))
    r->text = (st.recording || st.waitingForStart) ? "録画終了" : "録画開始";
  return popup;
}

// ---- the preview window -----------------------------------------------------------

CWndVideo::CWndVideo(CVidlogDlg& owner) : volume(std::make_unique<CDlgVolume>(owner, &volumeShown)), owner_(owner) {
  SetBackground(qxui::Rgb(0, 0, 0));
}

CWndVideo::~CWndVideo() = default;

bool CWndVideo::CreateVolumeWindow() {
  return volume->IsCreated() || volume->Create(&owner_, false);
}

void CWndVideo::ToggleVolume() {
  // The flag is not cleared here: the volume window was given its address at construction and
  // clears it on closing.
  if (volumeShown) {
    volume->Close();
    return;
  }
  if (!CreateVolumeWindow()) return;
  // To the right of the preview: its left edge half its own width beyond
  // the preview's right edge, its top at the preview's top.
  const qxui::Rect p = WindowRect();
  const qxui::Rect v = volume->WindowRect();
  // With the preview's right edge at 700 and a volume window 200 wide, left is 800 and the right
  // edge 1000. The move comes before Show, so the window appears in its place.
  const int left = p.right + v.Width() / 2;
  volume->Move(qxui::Rect{left, p.top, left + v.Width(), p.top + v.Height()});
  volume->Show(qxui::kSwShow);
  volumeShown = 1;
  owner_.ShowVolumeWindow();
}

void CWndVideo::OnPaint(qxui::Canvas& canvas) {
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), qxui::Rgb(0, 0, 0));
}

void CWndVideo::OnSize(int, int, int) {
  // Posted rather than called, so the dialog handles it after this size event has returned.
  qxui::PostMessageTo(owner_.Handle(), kCode, 0, 0);
}

// Order matters: a busy worker hides the mode cursors, and zoomDrag counts only while zoomPanMode
// is on.
qxui::CursorShape CWndVideo::CurrentCursor() const {
  if (owner_.writer.workerBusy.load()) return qxui::CursorShape::Wait;
  if (zoomPanMode) return zoomDrag ? qxui::CursorShape::SizeAll : qxui::CursorShape::Cross;
  return qxui::CursorShape::Arrow;
}

void CWndVideo::UpdateCursor() {
  SetCursor(CurrentCursor());
}

void CWndVideo::OnLButtonDown(int x, int y, uint32_t) {
  // Set on every press, even one that starts no drag, since OnMouseMove shows no tip while the
  // button is down. The capture keeps moves and the release coming here when the pointer leaves
  // the window.
  buttonDown = 1;
  SetFocus();
  SetCapture();
  if (!simpleView && !zoomPanMode) return;
  if (zoomPanMode) {
    pressY_ = y;
    // A direct call, so the dialog has handled code 5 before the first code 6, 11 or 12 of this
    // drag.
    owner_.OnAppMessage(5, 0);
  }
  dragging = 1;
  // Kept in screen coordinates: in simple view the window moves along with the drag, and client
  // coordinates would shift under the pointer.
  pressCursor_ = ClientToScreen(qxui::Point{x, y});
  pressRect_ = WindowRect();
}

void CWndVideo::OnLButtonUp(int, int, uint32_t) {
  buttonDown = 0;
  dragging = 0;
  ReleaseCapture();
}

void CWndVideo::OnLButtonDblClk(int, int, uint32_t) {
  // Zoom and pan mode goes first, so in simple view a double click switches between zooming and
  // panning until that mode is left.
  if (zoomPanMode) {
    zoomDrag = zoomDrag ? 0 : 1;
    UpdateCursor();
  } else if (simpleView) {
    qxui::PostMessageTo(owner_.Handle(), kCode, 4, 0);
  }
}

// Also resets a mode that is already on, so a middle click while zooming goes back to panning.
void CWndVideo::OnMButtonUp(int, int, uint32_t) {
  zoomPanMode = 1;
  zoomDrag = 0;
  UpdateCursor();
}

void CWndVideo::EnterZoomPan() {
  SetFocus();
  zoomPanMode = 1;
  zoomDrag = 0;
  if (!tipText.empty()) ShowTip(std::string(), qxui::Point{});
  tipText.clear();
  UpdateCursor();
}

void CWndVideo::OnRButtonUp(int x, int y, uint32_t) {
  const qxui::Point p = ClientToScreen(qxui::Point{x, y});
  ShowContextMenu(p.x, p.y);
}

// The right button's release shows the menu (OnRButtonUp); the layer's
// context-menu event of the same click does nothing more.
void CWndVideo::OnContextMenu(int, int) {}

void CWndVideo::OnGestureTwoFingerTap(qxui::Point centre) {
  tapPoint = ClientToScreen(centre);
  // The menu is opened from the timer event, after the gesture handler has returned. The point is
  // stored in screen coordinates, as ShowContextMenu expects.
  SetTimer(kTimerTap, 1);
}

void CWndVideo::OnTimer(int id) {
  if (id != kTimerTap) return;
  // Stopped first, because ShowContextMenu returns only after the menu has closed and the timer
  // must not fire again meanwhile.
  KillTimer(kTimerTap);
  ShowContextMenu(tapPoint.x, tapPoint.y);
}

void CWndVideo::ShowContextMenu(int screenX, int screenY) {
  if (owner_.writer.workerBusy.load()) return;
  // In zoom and pan mode the request only leaves the mode; the menu takes a second one.
  if (zoomPanMode) {
    zoomPanMode = 0;
    UpdateCursor();
    return;
  }
  PreviewMenuState st;
  st.recording = owner_.flags.recording.load() != 0;
  st.waitingForStart = owner_.waitingForStart != 0;
  st.monitor = owner_.flags.monitorOutput.load() != 0;
  st.writerKind = owner_.writerKind;
  st.paused = owner_.flags.paused.load() != 0;
  st.simpleView = simpleView != 0;
  st.volumeShown = volumeShown != 0;
  st.noiseFilterOn = owner_.app.config.noiseFilterOn != 0;
  st.motionDetectOn = owner_.app.config.motionDetectOn != 0;
  lastMenu = BuildPreviewMenu(st);
  const int cmd = qxui::ShowPopupMenu(lastMenu, this, screenX, screenY);
  // 0 means that the menu was closed without a choice.
  if (cmd) OnMenuCommand(cmd);
}

void CWndVideo::OnMenuCommand(int cmd) {
  VidlogSettings& app = owner_.app;
  switch (cmd) {
    case kCmdZoomPan: EnterZoomPan(); break;
    case kCmdSimpleView: ToggleSimpleView(); break;
    case kCmdVolume:
    case kCmdVolumeAlias: ToggleVolume(); break;
    case kCmdSaveStill: qxui::PostMessageTo(owner_.Handle(), kCode, 1, 0); break;
    case kCmdFlush: owner_.writer.flushRequested.store(1); break;
    case kCmdNoiseFilter:
    case kCmdNoiseFilterAlias: {
      // The change flag and the new value are set under one lock, so a thread that reads them
      // while holding settingsMutex sees both or neither.
      qx::MutexLock lock(app.settingsMutex);
      owner_.flags.noiseSettingsChanged.store(1);
      app.config.noiseFilterOn = app.config.noiseFilterOn ? 0 : 1;
      break;
    }
    case kCmdMotion:
    case kCmdMotionAlias: {
      qx::MutexLock lock(app.settingsMutex);
      owner_.flags.motionSettingsChanged.store(1);
      app.config.motionDetectOn = app.config.motionDetectOn ? 0 : 1;
      break;
    }
    case kCmdPause: owner_.TogglePause(); break;
    case kCmdRecordToggle: owner_.OnAppMessage(8, 0); break;
    default: break;
  }
}

void CWndVideo::ToggleSimpleView() {
  if (!simpleView) {
    // Detached before the dialog is hidden, since a child window disappears along with its parent.
    Reparent(nullptr, qxui::Parenting::TopLevel, qxui::kStyleSizingFrame);
    owner_.Show(qxui::kSwHide);
    simpleView = 1;
  } else {
    Reparent(&owner_, qxui::Parenting::Child);
    simpleView = 0;
    const double s = owner_.app.layoutScale;
    // At scale 1 this is a 320 x 240 area at (40, 65). At 1.5 the edges are 60, 97, 540 and 457,
    // with fractions cut off.
    Move(qxui::Rect{static_cast<int>(40 * s), static_cast<int>(65 * s), static_cast<int>(360 * s),
                    static_cast<int>(305 * s)});
    owner_.Show(qxui::kSwShow);
  }
  // pressRect_ belongs to the placement before the switch, so a drag still under way must not go
  // on from it.
  dragging = 0;
  qxui::PostMessageTo(owner_.Handle(), kCode, 0, 0);
}

void CWndVideo::OnMouseMove(int x, int y, uint32_t) {
  if (dragging) {
    const qxui::Point now = ClientToScreen(qxui::Point{x, y});
    if (zoomPanMode && zoomDrag) {
      // At least 1, so that a window without height does not divide by zero.
      const int h = std::max(1, ClientSize().cy);
      const int dy = y - pressY_;
      // The distance from the press is scaled so that the full height gives 800: 60 pixels down in
      // a 480 pixel window sends code 11 with 100, 60 up sends code 12 with 100. Back at the press
      // point, code 12 carries 0.
      if (dy > 0)
        owner_.OnAppMessage(11, dy * 800 / h);
      else
        owner_.OnAppMessage(12, -dy * 800 / h);
    } else if (zoomPanMode) {
      qxui::Point d{now.x - pressCursor_.x, now.y - pressCursor_.y};
      owner_.OnAppMessage(6, reinterpret_cast<intptr_t>(&d));
    } else if (simpleView) {
      const int dx = now.x - pressCursor_.x, dy = now.y - pressCursor_.y;
      // Worked out from the rectangle at the press, not the current one, so repeated moves do not
      // add up.
      Move(qxui::Rect{pressRect_.left + dx, pressRect_.top + dy, pressRect_.right + dx, pressRect_.bottom + dy});
    }
    return;
  }
  if (buttonDown || !simpleView) return;
  const qxui::Size c = ClientSize();
  // The tip belongs to the bottom right corner: in a 320 x 240 window, x from 280 and y from 210.
  if (x >= c.cx * 7 / 8 && y >= c.cy * 7 / 8) {
    // A repeated event at the same point does not ask the dialog for the text again.
    if (lastTipPos_.x != x || lastTipPos_.y != y) {
      std::string text;
      owner_.OnAppMessage(13, reinterpret_cast<intptr_t>(&text));
      tipText = text;
      lastTipPos_ = qxui::Point{x, y};
      ShowTip(tipText, qxui::Point{x, y});
    }
  } else if (!tipText.empty()) {
    tipText.clear();
    ShowTip(std::string(), qxui::Point{x, y});
  }
}

void CWndVideo::OnMouseWheel(int delta, int, int, uint32_t) {
  if (!zoomPanMode) return;
  // Only the sign of delta counts; each wheel event sends the fixed amount 10.
  qxui::PostMessageTo(owner_.Handle(), kCode, delta > 0 ? 3 : 2, 10);
}

// ---- the owner-drawn buttons ------------------------------------------------------

const qxui::Canvas& ButtonBitmap(int id) {
  // Faces are drawn on first use and kept. References into a std::map stay valid as entries are
  // added, so callers may hold the result. The map has no lock, so calls belong on one thread.
  static std::map<int, qxui::Canvas> bitmaps;
  auto it = bitmaps.find(id);
  if (it != bitmaps.end()) return it->second;
  // 512 x 19: a face lit from above, darker when pressed; the record pair
  // carries a red dot at the left, the stop pair a square.
  qxui::Canvas& c = bitmaps[id];
  const int w = 512, h = 19;
  c.Create(w, h);
  const bool pressed = id % 2 == 0;
  for (int y = 0; y < h; ++y) {
    // From top to bottom the grey runs from 235 to 181, or from 150 to 114 for the even, pressed
    // ids.
    const int base = pressed ? 150 - y * 2 : 235 - y * 3;
    const uint8_t v = static_cast<uint8_t>(std::clamp(base, 0, 255));
    c.FillRect(0, y, w, 1, qxui::Rgb(v, v, static_cast<uint8_t>(std::min(255, v + 10))));
  }
  c.FrameRect(0, 0, w, h, qxui::Rgb(90, 90, 90));
  if (id == kBmpRecord || id == kBmpRecordDown) {
    c.Ellipse(6, 4, 11, 11, qxui::Rgb(220, 30, 30), qxui::Rgb(120, 0, 0));
  } else if (id == kBmpStop || id == kBmpStopDown) {
    c.FillRect(7, 5, 9, 9, qxui::Rgb(40, 40, 40));
  }
  return c;
}

CMyButton::CMyButton() = default;

void CMyButton::SetBitmaps(int normal, int pressed) {
  normalId = normal;
  pressedId = pressed;
  customBitmaps = 1;
}

void CMyButton::DrawItem(qxui::Canvas& canvas, const std::string& text, uint32_t state, double f) {
  const int w = canvas.Width(), h = canvas.Height();
  canvas.FillRect(0, 0, w, h, qxui::Rgb(50, 50, 50));
  if (f <= 0) f = 1;
  const bool disabled = (state & qxui::kOdsDisabled) != 0;
  // Disabled wins over selected, so a disabled button does not look pressed.
  const qxui::Canvas& bmp = ButtonBitmap(!disabled && (state & qxui::kOdsSelected) ? pressedId : normalId);
  // A button 150 wide at f 1.5 takes 100 source columns. Only part of each row is read, hence the
  // bitmap's own stride in the call below.
  const int srcW = std::clamp(static_cast<int>(w / f), 1, bmp.Width());
  canvas.StretchBlit(bmp.Bits(), srcW, 19, false, qxui::Rect{0, 0, w, h}, true, bmp.Stride());
  // The text without its mnemonic mark.
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // The mark is dropped and the character after it kept without a check, so "(&R)" gives "(R)"
    // and "&&" gives "&". A mark at the very end stays.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  qxui::FontSpec font;
  font.height = -std::max(9, static_cast<int>(std::lround(h * 0.45)));
  canvas.SetFont(font);
  canvas.SetTextColor(disabled ? qxui::Rgb(160, 160, 160) : textColour);
  const qxui::Size ext = canvas.TextExtent(shown);
  canvas.DrawText((w - ext.cx) / 2 + (textOffset ? 20 : 0), (h - ext.cy) / 2, shown);
  if (state & qxui::kOdsFocus) {
    canvas.FrameRect(2, 2, w - 4, h - 4, qxui::Rgb(0, 0, 0));
    hasFocus = 1;
  } else {
    hasFocus = 0;
  }
}

}  // namespace qx::recorder
