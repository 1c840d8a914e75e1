// The application object of a program: start and exit hooks, the idle hook,
// the program's name, and the single-document template that makes its
// document, frame and view.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/command.h"

namespace qxui {

class Document;
class FrameWindow;
class View;

// Qt's own texts in Japanese (qtbase_ja from Qt's translations folder),
// installed once for the process; UiRuntime does it for every program.
void InstallQtTranslations();

// The Qt application of the process with the layer's defaults (font
// substitutes, default font, Qt's Japanese texts) and a guard that hands an exception escaping an
// event handler to Application::OnUnhandledException. Made once by
// Application::Start, or by a test's main before its tests run.
class UiRuntime {
 public:
  UiRuntime(int& argc, char** argv);
  ~UiRuntime();
  UiRuntime(const UiRuntime&) = delete;
  UiRuntime& operator=(const UiRuntime&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

struct DocTemplate {
  int resourceId = 128;
  std::function<std::unique_ptr<Document>()> makeDocument;
  std::function<std::unique_ptr<FrameWindow>()> makeFrame;
  std::function<std::unique_ptr<View>()> makeView;
};

class Window;

// The application object of a program. Its life: Start (the runtime when
// none exists, the end-of-session signals, InitInstance), the message loop,
// Finish (the trio ends, then ExitInstance, whose result is the exit code).
// Run does all three; tests call Start and Finish around their own steps
// (tests/ui/support/program_harness.h) and never run the loop.
class Application : public CommandTarget {
 public:
  explicit Application(const std::string& name);
  ~Application() override;
  static Application* Instance();

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Arguments() const { return args_; }

  // Start, the message loop until the program ends, Finish; returns Finish's
  // exit code. The runtime Run made goes with it.
  int Run(int argc, char** argv);
  // The start without the loop: true when the program runs. When
  // InitInstance fails (returns false or throws) Finish runs at once, so
  // ExitInstance still gives the exit code (FinishCode()).
  bool Start(int argc, char** argv);
  bool Start(const std::vector<std::string>& args);
  // Ends the trio when it is still open, then runs ExitInstance and returns
  // its result; later calls return the same code.
  int Finish();
  bool IsStarted() const { return started_; }
  bool IsFinished() const { return finished_; }
  int FinishCode() const { return exitCode_; }

  // Ends Run's message loop (and any modal loop running in it) with a code
  // that the default ExitInstance returns; without a loop (a test) it only
  // marks the program as ending.
  void Quit(int code = 0);
  bool QuitRequested() const { return quitRequested_; }
  int QuitCode() const { return quitCode_; }

  // Start: false ends the program. Exit: the process's exit code; the
  // default returns QuitCode() (0 unless Quit was given another).
  virtual bool InitInstance() { return true; }
  virtual int ExitInstance() { return quitCode_; }
  // Called when the message queue runs empty, count counting the calls since
  // the last message; return true to be called again.
  virtual bool OnIdle(int count);
  // The session ends: SIGTERM, SIGINT or SIGHUP reached the process, or the
  // desktop's session manager ends the session. Runs on the interface
  // thread. The default cancels every modal dialog (through its Cancel
  // command; one that stays open is ended), then, once their loops have
  // returned, closes the main window as its close box does (without one the
  // loop ends).
  virtual void OnEndSession();
  // An exception escaped an event handler (e is null when it was not a
  // std::exception). The event counts as handled and the program goes on;
  // the default writes the exception to standard error.
  virtual void OnUnhandledException(const std::exception* e);

  // The main window: the trio's frame, or the window set here (a dialog that
  // is the program's only window). Prompts and dialogs without a parent
  // belong to it; OnEndSession closes it. A modeless main window that goes
  // away ends the loop.
  void SetMainWindow(Window* window) { mainWindow_ = window; }
  Window* MainWindow() const;

  void SetDocTemplate(DocTemplate t) { template_ = std::move(t); }
  // Makes document, frame and view from the template (the shell's "new"
  // command); the frame is created, the view attached, the document's
  // OnNewDocument (or OnOpenDocument with path) run, then the view's
  // OnInitialUpdate. False when a step fails.
  bool OpenDocument(const std::string& path = std::string(), const std::string& frameTitle = std::string());
  FrameWindow* MainFrame() const { return frame_.get(); }
  Document* ActiveDocument() const { return document_.get(); }
  View* ActiveView() const { return view_.get(); }
  // Ends the trio (document first told) and deletes it. Not from one of the
  // trio's own handlers: there the main frame's close (CloseMainFrame) ends it.
  void CloseDocument();
  // The main frame closes: the document is told (OnCloseDocument), the view
  // and frame windows go and the loop ends; the objects stay until Finish,
  // so a handler further up the stack still finds them. The frame's close
  // box comes here. While work holds the program open (HoldOpen) the close
  // waits for it instead.
  void CloseMainFrame();

  // Work that must end before the program closes: a job on a worker that a
  // modal dialog waits for (common/ui's progress runner holds one for each
  // job). While any is held, the main frame's close, by whatever route (its
  // close box, the window manager, a script, the end of the session), calls
  // each holder's stop once and leaves the frame open; when the last holder
  // lets go, the modal dialogs are cancelled and the main window is closed
  // again. Interface thread; HoldOpen returns the ticket LetGo takes.
  int HoldOpen(std::function<void()> stop);
  void LetGo(int ticket);
  bool HeldOpen() const;

  // Routes a command to the main window as a menu pick does: ignored (false)
  // when its update handler disables it; true when some target handled it.
  bool ExecuteCommand(int id);

  // Installs the idle hook on the running loop (Start does it; tests that run
  // their own loop may call it).
  void InstallIdleHook();

 private:
  bool StartWith(int argc, char** argv);
  void EndTrio();
  void CloseMainAfterModals(int triesLeft);
  // Every modal dialog cancelled, then the main window closed once their
  // loops have returned (OnEndSession's default).
  void CancelModalsAndCloseMain();

  std::string name_;
  std::vector<std::string> args_;
  DocTemplate template_;
  std::unique_ptr<Document> document_;
  std::unique_ptr<FrameWindow> frame_;
  std::unique_ptr<View> view_;
  bool documentClosed_ = false;
  Window* mainWindow_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  bool quitRequested_ = false;
  bool looping_ = false;  // Run's loop runs
  int quitCode_ = 0;
  int exitCode_ = 0;
  // Start's own runtime, when it had to make one, and the argument storage
  // Qt keeps referring to.
  std::vector<std::string> argStore_;
  std::vector<char*> argPointers_;
  int argCount_ = 0;
  std::unique_ptr<UiRuntime> runtime_;
  struct Idle;
  std::unique_ptr<Idle> idle_;
  struct Session;
  std::unique_ptr<Session> session_;
  struct Holds;
  std::unique_ptr<Holds> holds_;
};

}  // namespace qxui
