// A small program on the interface layer that the whole-program tests run:
// a frame with a menu, a view, a document, a settings dialog opened by a
// command (with a nested dialog and a worker's question), a property sheet,
// workers that ask and open dialogs, a timer, and every hook logging itself
// in order (a slider's notifications with their codes, drags over the view
// with their modifiers). With --dialog-main its only window is a modal dialog, as in a
// dialog-based program; with --fail-init its start fails.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "ui/app.h"
#include "ui/dialog.h"
#include "ui/frame.h"

namespace qx::sample {

inline constexpr int kCmdSettings = 32771;
inline constexpr int kCmdProperties = 32772;
inline constexpr int kCmdWorkerPrompt = 32773;
inline constexpr int kCmdWorkerDialog = 32774;
inline constexpr int kCmdStartTimer = 32775;
inline constexpr int kCmdNamedOnly = 32776;   // enabled only while the document has a name
inline constexpr int kCmdBackground = 32777;  // the view's background from the colour chooser
inline constexpr int kCmdChooseFile = 32778;  // the open chooser with its filters
inline constexpr int kCmdExit = 57665;

inline constexpr int kIddSettings = 200;
inline constexpr int kIddDetail = 201;
inline constexpr int kIddMain = 220;
inline constexpr int kIddPageGeneral = 210;
inline constexpr int kIddPageView = 211;
inline constexpr const char* kSheetCaption = "サンプルのプロパティ";

// Controls of dialog 200.
inline constexpr int kIdcName = 1001;
inline constexpr int kIdcEnabled = 1002;
inline constexpr int kIdcKind = 1003;
inline constexpr int kIdcVolume = 1004;
inline constexpr int kIdcCount = 1005;
inline constexpr int kIdcCountSpin = 1006;
inline constexpr int kIdcDetail = 1007;
inline constexpr int kIdcAsk = 1008;
// Dialog 201, the pages and dialog 220.
inline constexpr int kIdcNote = 1101;
inline constexpr int kIdcAutoSave = 1201;
inline constexpr int kIdcSmall = 1211;
inline constexpr int kIdcLarge = 1212;
inline constexpr int kIdcStart = 1301;

// The hooks' log, in order (any thread).
void Log(const std::string& line);
std::vector<std::string> LogLines();
void ClearLog();
// Every logged line also goes to standard output (the executable).
void EchoLog(bool on);

// The view's context menu (its first popup is the menu).
qxui::Menu ContextMenu();

const qxui::DialogTemplate& SettingsTemplate();
const qxui::DialogTemplate& DetailTemplate();
const qxui::DialogTemplate& MainTemplate();
const qxui::DialogTemplate& PageGeneralTemplate();
const qxui::DialogTemplate& PageViewTemplate();

class SampleDoc : public qxui::Document {
 public:
  SampleDoc();
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::string& path) override;
  void OnCloseDocument() override;

  std::string path;
  long long fileSize = -1;
  std::string name;
  int enabled = 0;
  int kind = 0;
  int volume = 50;
  int count = 3;
  std::string note;
  int autoSave = 1;
  int size = 0;  // 0 small, 1 large
  qxui::Color background = qxui::Rgb(250, 250, 245);
};

class SampleView : public qxui::View {
 public:
  SampleView();
  int ticks = 0;
  int contextChoice = -1;
  bool dragged = false;  // the pointer moved with the left button held since it went down

 protected:
  void OnInitialUpdate() override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnTimer(int id) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnMButtonDown(int x, int y, uint32_t flags) override;
  void OnRButtonDblClk(int x, int y, uint32_t flags) override;
  void OnXButtonDown(int button, int x, int y, uint32_t flags) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  void OnMouseHWheel(int delta, int x, int y, uint32_t flags) override;
  void OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) override;
  void OnGestureZoom(qxui::Point centre, int delta, int phase) override;
  void OnGestureTwoFingerTap(qxui::Point centre) override;
  bool OnKeyDown(int vk, uint32_t flags) override;
  void OnContextMenu(int screenX, int screenY) override;
};

class SampleFrame : public qxui::FrameWindow {
 public:
  SampleFrame();

 protected:
  bool OnCreateFrame() override;
};

class SettingsDlg : public qxui::Dialog {
 public:
  explicit SettingsDlg(SampleDoc& doc);
  SampleDoc& doc;
  std::string name;
  int enabled, kind, volume, count;
  std::string note;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

class DetailDlg : public qxui::Dialog {
 public:
  DetailDlg() : Dialog(DetailTemplate()) {}
  std::string note;

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override { dx.Text(kIdcNote, note); }
};

class SampleApp : public qxui::Application {
 public:
  SampleApp();
  ~SampleApp() override;

  bool InitInstance() override;
  int ExitInstance() override;
  void OnEndSession() override;

  // Starts a worker that asks "続けますか？" (Yes/No) and logs the answer;
  // WaitForWorkers waits for every worker while processing events.
  void AskFromWorker();
  void OpenDialogFromWorker();
  bool WaitForWorkers(uint32_t timeoutMs);
  int lastWorkerAnswer = 0;  // interface thread, after WaitForWorkers

 private:
  struct Job;
  void StartJob(void (*fn)(Job&));
  std::vector<std::unique_ptr<Job>> jobs_;
  bool initFailed_ = false;
};

}  // namespace qx::sample
