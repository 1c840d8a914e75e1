// The single-document trio of a program: document, view and main frame, with
// the frame's menu bar, accelerators, tool bars and status bar.
//
// Commands reach the trio through the frame: the active view first, then
// its document, the frame and the application (ui/app.h). Menu items and
// tool-bar buttons take their state from the same route's update handlers:
// menus when they open, tool bars when the program goes idle.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/command.h"
#include "ui/window.h"

namespace qxui {

class Canvas;
class Dialog;
class Document;
class FrameWindow;
class View;

class Document : public CommandTarget {
 public:
  ~Document() override;
  virtual bool OnNewDocument() { return true; }
  virtual bool OnOpenDocument(const std::string& path) {
    (void)path;
    return true;
  }
  // Before the trio goes away.
  virtual void OnCloseDocument() {}

  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& Title() const { return title_; }
  // Calls OnUpdate of every view but sender.
  void UpdateAllViews(View* sender, intptr_t hint = 0);
  const std::vector<View*>& Views() const { return views_; }
  View* FirstView() const { return views_.empty() ? nullptr : views_.front(); }
  FrameWindow* Frame() const { return frame_; }

 private:
  friend class Application;
  friend class FrameWindow;
  std::string title_;
  std::vector<View*> views_;
  FrameWindow* frame_ = nullptr;
};

class View : public Window {
 public:
  Document* GetDocument() const { return document_; }
  // After the trio exists; the default calls OnUpdate(nullptr, 0).
  virtual void OnInitialUpdate() { OnUpdate(nullptr, 0); }
  // The document changed; the default repaints.
  virtual void OnUpdate(View* sender, intptr_t hint) {
    (void)sender;
    (void)hint;
    Invalidate();
  }

 private:
  friend class Application;
  friend class FrameWindow;
  Document* document_ = nullptr;
};

// One button of a tool bar: a command (0: separator) and its image index in
// the bar's bitmap strip.
struct ToolButton {
  int id;
  int image;
};

// Tool-bar sides (ToolBar::DockSide, ToolBar::Place).
inline constexpr int kBarFloating = 0;
inline constexpr int kBarTop = 1;
inline constexpr int kBarLeft = 2;
inline constexpr int kBarBottom = 3;
inline constexpr int kBarRight = 4;

class ToolBar {
 public:
  ToolBar(FrameWindow* frame, int barId);
  ~ToolBar();
  int BarId() const { return barId_; }
  // The bitmap strip: images of buttonWidth x buttonHeight side by side.
  void LoadBitmap(const Canvas& strip, int buttonWidth, int buttonHeight);
  // Buttons from ids (0: separator); the n-th command gets image n.
  void SetButtons(const std::vector<int>& ids);
  void SetButtons(const std::vector<ToolButton>& buttons);
  const std::vector<ToolButton>& Buttons() const;
  void Show(bool on);
  bool IsVisible() const;
  // Runs the update handlers of every button through the frame.
  void Update();
  // The state the last update gave a button (tests).
  CmdUI ButtonState(int id) const;
  // Presses a button as the user would.
  void Press(int id);
  // A button's tool tip: its command's message string after the line break.
  std::string ButtonToolTip(int id) const;

  // Where the bar stands: its side (kBarFloating, kBarTop, kBarLeft,
  // kBarBottom, kBarRight) and its window rectangle on the screen.
  int DockSide() const;
  Rect ScreenRect() const;
  // Docks the bar at the end of a side (a bar already there keeps its
  // place), or floats it (kBarFloating) as its own small window with its
  // top-left at the rectangle's. Shown or hidden as it was.
  void Place(int side, const Rect& rect);
  // Docks the bar on first's side and line, right after first (below it on
  // the left and right sides); nothing while first floats.
  void DockAfter(ToolBar* first);

  struct Impl;

 private:
  FrameWindow* frame_;
  int barId_;
  std::unique_ptr<Impl> d_;
};

struct StatusPane {
  int id;
  int width;  // pixels at scale 1
  bool stretch;
};

class FrameWindow : public Window {
 public:
  FrameWindow();
  ~FrameWindow() override;

  // Creates the frame window, then calls OnCreateFrame (bars); false when
  // either fails.
  bool CreateFrame(const std::string& title, const Rect& rect);

  // Menu bar from a menu model (kept; inspect it through GetMenu).
  void SetMenu(const Menu& menu);
  Menu& GetMenu();
  void ShowMenuBar(bool on);
  bool IsMenuBarShown() const;
  // The height the menu bar takes when shown (the platform's menu height).
  int MenuBarHeight() const;
  // Runs the update handlers of every item of the menu bar's popups.
  void UpdateMenu();

  void SetAccelerators(const std::vector<Accel>& table);
  const std::vector<Accel>& Accelerators() const;
  // True when an accelerator matched (tests drive keys with this).
  bool TranslateAccelerator(int vk, uint32_t keyFlags);

  ToolBar* AddToolBar(int barId);
  ToolBar* GetToolBar(int barId) const;
  void UpdateToolBars();

  // A dialog bar: the panel is made from its template and docked along the
  // top or the bottom; its commands and notifications come to the frame. A
  // template with kDsResizable spans the frame's width (its height stays).
  bool AddDialogBar(Dialog* panel, bool top, bool visible = true);
  void ShowDialogBar(Dialog* panel, bool on);
  bool IsDialogBarShown(Dialog* panel) const;
  // Gives a dialog bar another height (its width is kept or follows the
  // frame as before); false for a panel that is no dialog bar here.
  bool SetDialogBarHeight(Dialog* panel, int height);

  bool CreateStatusBar(const std::vector<StatusPane>& panes);
  void SetPaneText(int index, const std::string& text);
  std::string PaneText(int index) const;
  void SetPaneIcon(int index, const Canvas* icon);  // null clears
  void ShowStatusBar(bool on);
  bool IsStatusBarShown() const;

  // The view fills the client area between the bars.
  bool AttachView(View* view);
  View* ActiveView() const { return view_; }
  Document* ActiveDocument() const { return view_ ? view_->GetDocument() : nullptr; }

  // Routes a command as a menu would: ignored when its update handler
  // disables it. True when some target handled it.
  bool ExecuteCommand(int id);

  // The command's message string ("description\ntool tip", ui/command.h),
  // or for kIdleMessage the status text shown with nothing highlighted.
  // A frame that answers gets fly-by help: while a menu item or a tool-bar
  // button is highlighted status pane 0 shows the description, and the idle
  // text when the menu closes or the pointer leaves the bar; its buttons get
  // the tool tips. The default answers nothing (false).
  virtual bool GetMessageString(int id, std::string* message) const;
  // Shows the description of the command (0 or a popup: the idle text) in
  // pane 0, as highlighting its item does.
  void ShowFlyByHelp(int id);

  bool RouteCommand(int id) override;
  bool RouteUpdate(CmdUI& ui) override;
  bool RouteHasCommand(int id) const override;
  bool RouteNotify(int id, int code) override;

 protected:
  virtual bool OnCreateFrame() { return true; }
  // The default destroys the frame; the main frame ends the trio and the
  // program (Application::CloseMainFrame).
  void OnClose() override;

 private:
  friend class ToolBar;
  struct FrameImpl;
  std::unique_ptr<FrameImpl> f_;
  View* view_ = nullptr;
};

}  // namespace qxui
