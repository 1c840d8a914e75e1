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
#include <string>

#include "ui/command.h"
#include "ui/graphics.h"

namespace qxui {

class Canvas;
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

enum class CursorShape { Arrow, Hand, Wait, Cross, SizeAll, SizeWE, SizeNS, IBeam };

// Post and send by handle (any thread). Post: false when the window does not
// exist. Send: the handler's result, 0 when the window does not exist.
bool PostMessageTo(WindowHandle window, uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
intptr_t SendMessageTo(WindowHandle window, uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);

class Window : public CommandTarget {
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
  bool IsCreated() const;
  void Destroy();
  WindowHandle Handle() const;
  Window* Parent() const;

  // Client size; any thread (kept up to date by the interface thread).
  Size ClientSize() const;
  Rect ClientRect() const;
  // Window rectangle in screen coordinates, and position relative to the parent.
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
  void SetTopMost(bool on);

  // Painting: Invalidate asks for a paint, UpdateWindow paints what is pending
  // now. Background: the colour the client area is cleared to before OnPaint.
  void Invalidate();
  void UpdateWindow();
  void SetBackground(Color c);

  void SetCapture();
  void ReleaseCapture();
  bool HasCapture() const;
  void SetCursor(CursorShape shape);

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
  virtual void OnMouseWheel(int delta, int x, int y, uint32_t flags);
  virtual void OnMouseLeave();
  virtual void OnContextMenu(int screenX, int screenY);
  // Key handlers return true when they used the key.
  virtual bool OnKeyDown(int vk, uint32_t flags);
  virtual bool OnKeyUp(int vk, uint32_t flags);
  virtual void OnChar(char32_t ch);
  virtual void OnTimer(int id);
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
