// The picture program's application object: it owns what lives for the
// whole process (the settings blocks and their files, the slide-show
// configuration and its masks, the settings, program and work folders, the
// temporary folder Tmp<pid> with its three name counters, the encoder table,
// the application's accelerators, the monitor table and display scales, the
// four state icons and the hidden-codec list), starts and stops them in a
// fixed order, makes one thumbnail per idle pass and ends the program in
// order when a handler fails.
//
// Several copies may run at once: each keeps its temporary files in its own
// Tmp<pid> folder and removes only that one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/suite/suite.h"
#include "picture/core/app_ids.h"
#include "picture/core/list/slideshow_file.h"
#include "picture/core/settings.h"
#include "picture/core/util/image_encoders.h"
#include "ui/app.h"
#include "ui/canvas.h"
#include "ui/command.h"
#include "ui/window.h"

class QObject;

namespace qx::picture {

class CDreampaintboxDoc;

inline constexpr int kIdrMainFrame = 128;

inline constexpr const char* kOutOfMemoryText =
    "メモリ不足のためこれ以上処理を継続できません。\nアプリケーションを終了します。";
// %s: the work folder, then the settings folder.
inline constexpr const char* kWorkFolderUnusableText =
    "「%s」を作業フォルダとして使用できません\n作業フォルダー設定をデフォルトに戻します\n\n使用フォルダ:\n%s";

class CDreampaintboxApp : public qxui::Application {
 public:
  CDreampaintboxApp();
  ~CDreampaintboxApp() override;

  bool InitInstance() override;
  int ExitInstance() override;
  // One missing thumbnail per idle pass, then the framework's idle work.
  bool OnIdle(int count) override;
  // Whatever escapes a handler: the out-of-memory message, then the main
  // window closes and the program ends in its normal order.
  void OnUnhandledException(const std::exception* e) override;
  // The application's accelerators, before the frame's: true when one
  // matched and its command ran.
  bool PreTranslateMessage(int vk, uint32_t keyFlags);

  std::string GetAppTitle() const { return kAppTitle; }
  std::string GetProgramFolder() const { return programFolder; }
  // The suite folder (QXFolderDef.txt, else <Documents>/Dreampaintbox/).
  std::string GetSettingsFolder() const;

  // Paths in the temporary folder "<work folder>Tmp<pid hex>/". The forms
  // without an argument take the next number; numbers are never reused.
  std::string GetTempFolder() const;
  std::string NewTempFilePath();
  std::string TempFilePath(int n) const;
  std::string NewZipFolderPath();
  std::string ZipFolderPath(int n) const;
  std::string NewUndoFilePath();
  std::string UndoFilePath(int n) const;

  // A temporary picture of a capture or render tool joins the document's list.
  void AddTempFile(const std::string& path);
  // Makes list item index current (the view's kWmShowItem).
  void ShowItem(int index);

  void SetDefaultSettings();
  // 0 when both files were written (and, with verify, read back); 1 after a
  // failure, which verify reports in a message box.
  int WriteSettingsFiles(int verify);
  void LoadHiddenCodecs();
  void FreeHiddenCodecs() { hiddenCodecs.clear(); }
  bool IsHiddenCodec(const std::string& codecName) const;
  void CopySlideShowResources();
  // Hands maxThreads to the band pool, the GIF quantiser and
  // GetSystemInfoCapped.
  void ApplyThreadLimits();

  // ---- state ----
  ConfigBlock config{};
  ConfigBlock1 config1{};
  std::vector<uint8_t> config1Tail;  // QXConfig1.bin's codec state
  double monitorDpiScale = 1.0;      // DPI at the screen point (0, 0) / 96
  double screenDpiScale = 1.0;       // the primary screen's DPI / 96
  // The saved window's centre was off the primary monitor at start (1); 2
  // once the first DPI change after that has been taken; else 0.
  int32_t offScreen = 0;
  int32_t simplePlacementSet = 0;
  int32_t simplePlacementX = 0;
  int32_t simplePlacementY = 0;
  SlideShowConfig slideShow;
  std::vector<std::string> masks;         // transition masks of slideResFolder
  std::vector<qxui::Accel> accelerators;  // empty: none
  const ImageCodecInfo* encoders = nullptr;
  uint32_t encoderCount = 0;
  std::string settingsFolder;  // ends with "/"
  std::string slideResFolder;  // settingsFolder + "SShowRes"
  std::string workFolderW;     // the work folder of this run, ends with "/"
  std::string programFolder;   // ends with "/"
  std::atomic<int32_t> tmpCounter{0};
  std::atomic<int32_t> zipCounter{0};
  std::atomic<int32_t> binCounter{0};
  qxui::Canvas stateIcons[4];  // in the order of kStateIconIds
  std::vector<std::string> hiddenCodecs;
  qx::MonitorTable monitors;

 private:
  bool UseWorkFolder(const std::string& folder);
  void RemoveTempFolder();

  std::unique_ptr<QObject> keyFilter_;  // hands the main window's keys to PreTranslateMessage
  bool settingsRead_ = false;           // the files are written at exit only after they were read
  bool tempFolderMade_ = false;
};

// The running application object (null before it exists).
CDreampaintboxApp* TheApp();

// Records x and y as the simple view's last placement and moves the window
// there when that lies on a monitor, else to (0, 0), with the given size.
void MoveWindowOnMonitor(qxui::Window* window, int x, int y, int width, int height);
void MoveWindowToRect(qxui::Window* window, const qxui::Rect& rect);
// True when some monitor holds the row y and x or x + width.
bool IsOnAnyMonitor(int x, int y, int width);
// The DPI of the monitor holding the point (else the primary's); 96 when no
// screen can be asked.
int GetMonitorDpi(int x, int y);

}  // namespace qx::picture
