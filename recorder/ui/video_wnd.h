// The recorder's preview window (CWndVideo) and the look of its owner-drawn
// command buttons (CMyButton).
//
// The preview is the surface the frame worker draws every captured frame on
// (through the preview sink); it is painted black otherwise. It carries the
// mouse interaction of the digital zoom and pan, the simple view (the
// preview as a free-floating window while the main dialog hides) and the
// recorder's context menu (menu 145). It reaches the main dialog only
// through the dialog's WM_APP + 1 codes and the shared flags.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/canvas.h"
#include "ui/command.h"
#include "ui/window.h"

namespace qx::recorder {

class CVidlogDlg;
class CDlgVolume;

// Menu 145: popup 0 (not recording a QXV movie), popup 1 (a QXV
// recording, with "データフラッシュ") and popup 2 (the volume window's).
qxui::Menu PreviewMenu();

// What the context menu depends on.
struct PreviewMenuState {
  bool recording = false;
  bool waitingForStart = false;
  bool monitor = false;
  int32_t writerKind = -1;
  bool paused = false;
  bool simpleView = false;
  bool volumeShown = false;
  bool noiseFilterOn = false;
  bool motionDetectOn = false;
};
// The popup shown for a state: popup 1 during a QXV recording, else popup
// 0 without "一時停止" and its separator while not recording; check marks
// and the text of 32780 set.
qxui::MenuItem BuildPreviewMenu(const PreviewMenuState& state);

class CWndVideo : public qxui::Window {
 public:
  explicit CWndVideo(CVidlogDlg& owner);
  ~CWndVideo() override;

  // The volume window, made hidden with the preview and kept; volumeShown
  // while it is shown ("音量調整" toggles it, its close clears it).
  std::unique_ptr<CDlgVolume> volume;
  int32_t volumeShown = 0;
  bool CreateVolumeWindow();
  void ToggleVolume();

  int32_t simpleView = 0;
  int32_t zoomPanMode = 0;
  int32_t zoomDrag = 0;  // 1: vertical drags change the zoom; 0: drags pan
  int32_t dragging = 0;
  int32_t buttonDown = 0;
  // The status tip of simple view (code 13), empty when none is shown.
  std::string tipText;
  qxui::Point tapPoint{};
  // The context menu: its popup as last shown (tests read it).
  qxui::MenuItem lastMenu;

  // The menu commands (also reached through the owner).
  void ToggleSimpleView();
  void EnterZoomPan();
  void ShowContextMenu(int screenX, int screenY);
  // A command of menu 145 (the main dialog routes them here too).
  void OnMenuCommand(int cmd);
  qxui::CursorShape CurrentCursor() const;

 protected:
  void OnPaint(qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnLButtonDblClk(int x, int y, uint32_t flags) override;
  void OnMButtonUp(int x, int y, uint32_t flags) override;
  void OnRButtonUp(int x, int y, uint32_t flags) override;
  void OnContextMenu(int screenX, int screenY) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  void OnGestureTwoFingerTap(qxui::Point centre) override;
  void OnTimer(int id) override;

 private:
  void UpdateCursor();
  CVidlogDlg& owner_;
  qxui::Point pressCursor_{};  // screen
  qxui::Rect pressRect_{};
  int pressY_ = 0;
  qxui::Point lastTipPos_{-1, -1};
};

// The owner-drawn button's look: the item filled with RGB(50, 50, 50), the
// area (0, 0, w / f, 19) of the normal bitmap (disabled or not pressed) or
// the pressed one stretched over the whole item, the text centred (20
// pixels further right with textOffset) in grey RGB(160, 160, 160) when
// disabled, else black, and a focus rectangle 2 pixels inside.
class CMyButton {
 public:
  CMyButton();
  // Replaces both bitmaps (resource ids 135..140).
  void SetBitmaps(int normalId, int pressedId);
  // state: qxui::DrawItemState bits. Sets hasFocus.
  void DrawItem(qxui::Canvas& canvas, const std::string& text, uint32_t state, double f);

  int32_t textOffset = 0;
  int32_t hasFocus = 0;
  int32_t customBitmaps = 0;
  int normalId = 135, pressedId = 136;
  qxui::Color textColour = qxui::Rgb(0, 0, 0);
};

// The project's drawing of the button bitmaps 135..140 (64 x 19 each).
const qxui::Canvas& ButtonBitmap(int id);

}  // namespace qx::recorder
