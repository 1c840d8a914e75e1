// CQXVEditApp: the application object of the movie cutter QXVCut. It finds
// the settings folder, loads, repairs and keeps the three settings records
// for the whole run, removes temporary files an earlier run left, opens the
// one document, frame and view, and saves the settings at exit. It also holds
// the values several windows share (display scale, control-bar metrics,
// monitor table, full-screen and simple-display flags, the path given on the
// command line).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/suite/suite.h"
#include "cutter/core/settings.h"
#include "engine/media/sound/sound.h"
#include "ui/app.h"

class QObject;

namespace qx::cutter {

class CQXVEditView;

inline constexpr const char* kCutterTitle = "QX-ムービーカッター";
// The main frame's resource id, also the program's icon (cutter/res).
inline constexpr int kIdrMainFrame = 128;
inline constexpr const char* kCutterVersion = "QX-ムービーカッター Ver1.4.2";
inline constexpr const char* kTempPrefix = "QXVCutTmp";
inline constexpr int kCmdAppAbout = 57664;

class CQXVEditApp : public qxui::Application {
 public:
  CQXVEditApp();
  ~CQXVEditApp() override;

  bool InitInstance() override;
  int ExitInstance() override;
  // The session ends (SIGTERM, the session manager): the main window's close
  // then stops a running job without asking, since no one is there to answer.
  void OnEndSession() override;

  // ---- settings ----
  void LoadDefaultSettings() { settings.LoadDefaultSettings(); }
  void ResetExtendedDefaults() { settings.ResetExtendedDefaults(); }
  // The suite folder and the cutter's folder "QXVCut/" in it, both created,
  // and the paths of the settings files.
  void SetupSettingsPaths();
  // 0 on success, 1 on failure; with verify 1 a failure is shown.
  int SaveSettings(int verify);
  void DeleteTempLeftovers();
  bool IsHiddenCodec(const std::string& name) const { return qx::IsHiddenCodec(hiddenCodecs, name); }
  bool IsOnAnyMonitor(int x, int y, int width) const { return monitors.IsOnAnyMonitor(x, y, width); }

  // Command 57664: the about box.
  void OnAppAbout();
  // The title line of the about box: with "(GDI描画)" when there is no main
  // window or the view draws without the accelerated target.
  std::string AboutTitle() const;

  CQXVEditView* View() const;

  // ---- what the windows share ----
  int controlBarUnit = 16;    // int(16 x display scale)
  int controlBarHeight = 64;  // int(48 x display scale) + unit
  SettingsPaths paths;
  std::string tempPrefix;
  CutterSettings settings;
  int gdiDraw = 0;  // GDIDraw.dat in the program folder: draw without the accelerated target
  std::string programFolder;
  std::vector<std::string> hiddenCodecs;
  int fullScreen = 0;
  int simpleDisplay = 0;
  double displayScale = 1.0;
  double deviceScale = 1.0;
  MonitorTable monitors;
  // 1 when the remembered main window lies off the primary monitor of
  // several (the view moves it after start-up), with its pending position.
  int placementFlag = 0;
  int pendingX = 0, pendingY = 0;
  // The file named on the command line; the view opens it after start-up.
  std::string commandLinePath;
  // Further movies named after it, which the view adds to the cut list in
  // their order.
  std::vector<std::string> commandLineMore;
  // The main window is minimised: nothing is drawn (any thread reads it).
  std::atomic<bool> mainMinimized{false};
  // The picture the AVI settings' OK tries the video compressor on (tests
  // give a size a compressor refuses).
  int codecTestWidth = 320, codecTestHeight = 240;
  // The sound device the view plays through (null: the system's default).
  CSound::SinkFactory soundSink;
  // Set by OnEndSession; read by the main window's close.
  bool sessionEnding = false;

 private:
  void FillMonitorTable();
  std::unique_ptr<QObject> messageFilter_;
};

CQXVEditApp* TheCutterApp();

}  // namespace qx::cutter
