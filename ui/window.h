// Window: the base of every window of the programs (views, bars, dialogs,
// frames), with the handlers the programs override, numbered timers and
// messages that any thread may post or send.
//
// Every window has a handle, valid from creation until destruction. Posting
// to a handle from any thread is safe even when the window goes away in the
// meantime (the message is dropped, like a post to a destroyed window).
// Sending from a worker blocks until the interface thread has handled the
// message; the interface thread must then wait with WaitWhileProcessing
// (ui/ui_thread.h), never with a plain blocking wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/command.h"
#include "ui/graphics.h"

namespace qxui {

class Canvas;
class Cursor;
class VideoSurface;

using WindowHandle = uint32_t;  // 0: no window

// Message numbers as the programs use them.
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmCommand = 0x0111;  // wParam: command id
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmApp = 0x8000;

// Results of modal dialogs and message boxes.
enum DialogResult : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

enum ShowCommand : int {
  kSwHide = 0,
  kSwShowNormal = 1,
  kSwShowMinimized = 2,
  kSwShowMaximized = 3,
  kSwShow = 5,
  kSwMinimize = 6,
  kSwRestore = 9,
};

// OnSize types.
enum SizeType : int { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };

// None: no cursor is shown over the window.
enum class CursorShape { Arrow, Hand, Wait, Cross, SizeAll, SizeWE, SizeNS, IBeam, None };

// Styles of a top-level window, switched on a live window with ModifyStyle.
// A top-level window starts framed with a sizing frame (the overlapped
// window), a pop-up frameless as a tool window that takes no focus.
enum WindowStyle : uint32_t {
  kStyleFrameless = 0x01,    // no caption and no border
  kStyleSizingFrame = 0x02,  // the user may resize: the frame, or a 4-pixel border inside a frameless window
  kStyleTool = 0x04,         // no task-bar entry; stays above its owner
  kStyleNoActivate = 0x08,   // showing or clicking it leaves the focus where it is
  kStyleTopMost = 0x10,      // above the windows that are not top-most
  kStyleVisible = 0x20,      // CreatePopup: shown at once
};

// Show state and restored rectangle of a top-level window. showCmd is
// kSwShowNormal, kSwShowMinimized or kSwShowMaximized; normal is the window
// rectangle (frame included, screen coordinates) the window has when restored.
struct WindowPlacement {
  int showCmd = 1;
  Rect normal;
};

// Reparent: the window becomes a child of the parent's client area, or a
// top-level window owned by the parent (none: unowned).
enum class Parenting { Child, TopLevel };

// Phases of OnGestureZoom.
enum GesturePhase : int { kGestureBegin = 0, kGestureUpdate = 1, kGestureEnd = 2 };

// Post and send by handle (any thread). Post: false when the window does not
// exist. Send: the handler's result, 0 when the window does not exist.
bool PostMessageTo(WindowHandle window, uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
intptr_t SendMessageTo(WindowHandle window, uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);

class Window : public CommandTarget {  // the platform window's whole face, over 60 members, kept
 public:
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creation (interface thread). A child lives inside its parent's client
  // area; a top-level window (parent null) gets its own frame; an owned
  // top-level window stays above its owner.
  bool CreateChild(Window* parent, const Rect& rect, bool visible = true);
  bool CreateTopLevel(const std::string& title, const Rect& rect, Window* owner = nullptr, bool popup = false);
  // A pop-up: a frameless tool window at a rectangle in screen coordinates,
  // owned by owner (may be null), that never takes the focus. style adds
  // kStyleTopMost and kStyleVisible.
  bool CreatePopup(Window* owner, const Rect& screenRect, uint32_t style = 0);
  bool IsCreated() const;
  void Destroy();
  WindowHandle Handle() const;
  Window* Parent() const;

  // Client size; any thread (kept up to date by the interface thread).
  Size ClientSize() const;
  Rect ClientRect() const;
  // Window rectangle in screen coordinates (a top-level window's frame
  // included), and moving: a child to a rectangle in its parent's client
  // area, a top-level window to a window rectangle on the screen.
  Rect WindowRect() const;
  void Move(const Rect& rectInParent);
  Point ClientToScreen(Point p) const;
  Point ScreenToClient(Point p) const;

  void SetText(const std::string& text);
  std::string Text() const;
  void Show(int showCommand);
  bool IsVisible() const;
  bool IsIconic() const;
  bool IsZoomed() const;
  void Enable(bool on);
  bool IsEnabled() const;
  void SetFocus();
  void BringToFront();
  void SetTopMost(bool on);  // ModifyStyle with kStyleTopMost

  // Window modes (any thread; top-level windows only, false for a child).
  // Switching styles keeps the handle, the client rectangle, the state and
  // the visibility.
  bool ModifyStyle(uint32_t remove, uint32_t add);
  // Tells the window system that the top-level window fills its screen (a
  // window manager then keeps it over the whole screen, above its panels),
  // or that it no longer does. Place the window on the screen first.
  bool SetFullScreenState(bool on);
  uint32_t Style() const;
  bool GetPlacement(WindowPlacement* placement) const;
  bool SetPlacement(const WindowPlacement& placement);
  // The smallest window size (frame included) the user can size it to;
  // {0, 0}: none.
  void SetMinTrackSize(Size size);
  // Moves the window under a new parent (see Parenting). It keeps its handle,
  // its timers, its video surface, its children and its place on the screen
  // (a child's rectangle is that place in the parent's client area); as a
  // top-level window it takes the given styles. Any thread.
  bool Reparent(Window* parent, Parenting as, uint32_t style = 0);

  // Layered window: every pixel of the key colour is transparent, every
  // other one is drawn with the given opacity (255: opaque). No key: only
  // the opacity. Top-level windows; transparency on screen needs a
  // compositing desktop.
  void SetLayered(std::optional<Color> key, uint8_t alpha);
  // A top-level window through which the mouse reaches the windows below
  // (hidden windows only; set before showing).
  void SetInputTransparent(bool on);
  // The window's shape without a rectangle of its client area: what lies
  // there is not the window's at all (also for screen copies on a desktop
  // without compositing). An empty rectangle gives the whole window back.
  void CutShape(const Rect& hole);

  // Screens: the logical DPI of the screen the window is on (96 = scale 1).
  int Dpi() const;

  // Files dropped from other programs reach OnDropFiles while this is on.
  void DragAcceptFiles(bool accept);
  // Touches reach the gesture handlers of a dialog or frame too while this
  // is on (plain windows take them always; dialogs leave them to their
  // controls by default).
  void AcceptTouches(bool on);

  // Painting: Invalidate asks for a paint, UpdateWindow paints what is pending
  // now. Background: the colour the client area is cleared to before OnPaint.
  void Invalidate();
  void UpdateWindow();
  void SetBackground(Color c);
  // Off: the client area is not cleared before OnPaint, so whatever the last
  // paint left stays (a back buffer the handler draws over). On by default.
  void SetEraseBackground(bool on);

  void SetCapture();
  void ReleaseCapture();
  bool HasCapture() const;
  void SetCursor(CursorShape shape);
  void SetCursor(const Cursor& cursor);  // ui/resources.h
  // A tip window showing text at a point of the client area for displayMs
  // (the platform's tool tip); empty text takes it away.
  void ShowTip(const std::string& text, Point at, int displayMs = 10000);

  // Numbered timers: OnTimer(id) every ms milliseconds until KillTimer.
  // Setting an id that runs restarts it with the new period.
  void SetTimer(int id, uint32_t ms);
  void KillTimer(int id);
  bool HasTimer(int id) const;

  // Messages: see the file comment. Both work from any thread.
  bool PostMessage(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
  intptr_t SendMessage(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
  // Runs fn on the interface thread later, if the window still exists then
  // (any thread).
  bool PostCall(std::function<void()> fn);
  // Handles a message now (interface thread): OnMessage.
  intptr_t DispatchMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);

  // Context menu at a screen point: runs the update handlers through this
  // window's routing, shows the popup and returns the chosen command (0 for
  // none); with route set the command is also routed through this window.
  int TrackPopupMenu(MenuItem& popup, int screenX, int screenY, bool route = true);

  // Display scale of the screen the window is on (ui/graphics.h).
  double Scale() const;

  // Renders the window and its children into a canvas (for tests and
  // screenshots); false when the window does not exist.
  bool Grab(Canvas* out) const;
  // Writes Grab() as a PNG file.
  bool SaveScreenshot(const std::string& path) const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 protected:
  // Handlers. Coordinates are client pixels; flags are KeyFlags (ui/keys.h).
  virtual void OnCreate() {}
  virtual void OnPaint(Canvas& canvas);
  virtual void OnSize(int sizeType, int cx, int cy);
  virtual void OnMouseMove(int x, int y, uint32_t flags);
  virtual void OnLButtonDown(int x, int y, uint32_t flags);
  virtual void OnLButtonUp(int x, int y, uint32_t flags);
  virtual void OnLButtonDblClk(int x, int y, uint32_t flags);
  virtual void OnRButtonDown(int x, int y, uint32_t flags);
  virtual void OnRButtonUp(int x, int y, uint32_t flags);
  virtual void OnRButtonDblClk(int x, int y, uint32_t flags);
  virtual void OnMButtonDown(int x, int y, uint32_t flags);
  virtual void OnMButtonUp(int x, int y, uint32_t flags);
  virtual void OnMButtonDblClk(int x, int y, uint32_t flags);
  // button: kXButton1 or kXButton2 (ui/keys.h).
  virtual void OnXButtonDown(int button, int x, int y, uint32_t flags);
  virtual void OnXButtonUp(int button, int x, int y, uint32_t flags);
  virtual void OnXButtonDblClk(int button, int x, int y, uint32_t flags);
  // Wheel deltas: 120 a notch; vertical positive away from the user,
  // horizontal positive to the right.
  virtual void OnMouseWheel(int delta, int x, int y, uint32_t flags);
  virtual void OnMouseHWheel(int delta, int x, int y, uint32_t flags);
  virtual void OnMouseLeave();
  virtual void OnContextMenu(int screenX, int screenY);
  // Key handlers return true when they used the key.
  virtual bool OnKeyDown(int vk, uint32_t flags);
  virtual bool OnKeyUp(int vk, uint32_t flags);
  virtual void OnChar(char32_t ch);
  virtual void OnTimer(int id);
  // Dropped local files in the order given, and the drop point.
  virtual void OnDropFiles(const std::vector<std::string>& paths, Point point);
  // Two-finger zoom (touch screen or touchpad pinch): kGestureBegin with
  // delta 0, then the change of the fingers' distance in pixels since the
  // last report (never 0), then kGestureEnd with delta 0. centre: the middle
  // between the fingers.
  virtual void OnGestureZoom(Point centre, int delta, int phase);
  // Two fingers put down and lifted again within half a second without
  // moving. (On plain windows one finger acts as the left button: pressed
  // when it moves or, for a tap, pressed and released when it lifts.)
  virtual void OnGestureTwoFingerTap(Point centre);
  // The window moved to a screen of another DPI (top-level windows). The
  // suggested rectangle keeps the top-left corner and scales the size; the
  // default leaves the window as it is.
  virtual void OnDpiChanged(int dpi, const Rect& suggested);
  // The close box or kWmClose; the default destroys the window.
  virtual void OnClose();
  virtual void OnDestroy() {}
  // Every message of PostMessage/SendMessage; the default handles kWmClose
  // (OnClose) and kWmCommand (routes the command id in wParam).
  virtual intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);
  // False lets the platform close the window without a kWmClose (a dialog
  // that is already ending).
  virtual bool WantsCloseMessage() const { return true; }

 private:
  friend struct WindowEvents;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qxui
