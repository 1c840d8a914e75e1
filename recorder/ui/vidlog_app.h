// CVidlogApp: the recorder's application object. Its start-up reads the
// settings in the order the recorder has always used (ConfigEx.bin, the
// first-start choice, Config.bin with its upgrade rules, the marker file,
// the choice applied, the hidden codecs, the verified save), then runs the
// main dialog through a hook and saves again. It returns false from
// InitInstance, so ExitInstance (which writes ConfigEx.bin) ends the program
// once the main dialog has closed, or at once after a cancelled first start.
#pragma once

#include <functional>
#include <string>

#include "recorder/core/vidlog_settings.h"
#include "ui/app.h"

namespace qx::recorder {

class CVidlogDlg;

class CVidlogApp : public qxui::Application, public VidlogSettings {
 public:
  CVidlogApp();

  bool InitInstance() override;
  int ExitInstance() override;
  // SIGTERM, SIGINT or the session's end: a running recording is finished
  // first, then the dialog closes.
  void OnEndSession() override;

  // Writes Config.bin. With verify 1 a failure shows its message and gives
  // 1; otherwise 0.
  int SaveConfig(int verify);

  // The screen's logical DPI / 96; the main dialog replaces dpiScaleX as it
  // is resized, and sets layoutScale.
  double dpiScaleX = 1.0;
  double dpiScaleY = 1.0;
  double layoutScale = 1.0;

  // True while Shift is held (the keyboard by default; tests put their own).
  std::function<bool()> shiftHeld;
  // Runs the main dialog modally (by default CVidlogDlg; tests of the
  // start-up put their own).
  std::function<void(CVidlogApp&)> runMainDialog;
  // The main dialog while it runs.
  CVidlogDlg* mainDialog = nullptr;

  // What the start-up found (for the main dialog and tests).
  bool firstStartShown = false;
  bool settingsMarked = false;  // a settings file was missing or short
};

}  // namespace qx::recorder
