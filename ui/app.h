// The application object of a program: start and exit hooks, the idle hook,
// the program's name, and the single-document template that makes its
// document, frame and view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/command.h"

namespace qxui {

class Document;
class FrameWindow;
class View;

// The Qt application of the process with the layer's defaults (font
// substitutes, default font). Made once by Application::Run, or by a test's
// main before its tests run.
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

class Application : public CommandTarget {
 public:
  explicit Application(const std::string& name);
  ~Application() override;
  static Application* Instance();

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Arguments() const { return args_; }

  // Runs the program: the runtime (when none exists), InitInstance, the
  // message loop until the main frame closes or Quit, ExitInstance. Returns
  // ExitInstance's result (1 when InitInstance failed).
  int Run(int argc, char** argv);
  void Quit(int code = 0);

  // Start: false ends the program. Exit: the process's exit code.
  virtual bool InitInstance() { return true; }
  virtual int ExitInstance() { return 0; }
  // Called when the message queue runs empty, count counting the calls since
  // the last message; return true to be called again.
  virtual bool OnIdle(int count);

  void SetDocTemplate(DocTemplate t) { template_ = std::move(t); }
  // Makes document, frame and view from the template (the shell's "new"
  // command); the frame is created, the view attached, the document's
  // OnNewDocument (or OnOpenDocument with path) run, then the view's
  // OnInitialUpdate. False when a step fails.
  bool OpenDocument(const std::string& path = std::string(), const std::string& frameTitle = std::string());
  FrameWindow* MainFrame() const { return frame_.get(); }
  Document* ActiveDocument() const { return document_.get(); }
  View* ActiveView() const { return view_.get(); }
  // Ends the trio (document first told).
  void CloseDocument();

  // Installs the idle hook on the running loop (Run does it; tests that run
  // their own loop may call it).
  void InstallIdleHook();

 private:
  std::string name_;
  std::vector<std::string> args_;
  DocTemplate template_;
  std::unique_ptr<Document> document_;
  std::unique_ptr<FrameWindow> frame_;
  std::unique_ptr<View> view_;
  struct Idle;
  std::unique_ptr<Idle> idle_;
};

}  // namespace qxui
