/*
 * Starts the recorder: finds paths, reads both settings files, asks for a format when needed, then
 * runs the main dialog and saves. Both files fill the settings this object inherits, which the
 * dialogs then work on. The order in InitInstance matters, since later steps change what earlier
 * ones loaded.
 */
#include "recorder/ui/vidlog_app.h"

#include <csignal>

#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_dialogs.h"
#include "recorder/ui/vidlog_dlg.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/resources.h"
#include "ui/screens.h"

namespace qx::recorder {

CVidlogApp::CVidlogApp() : Application("QXVidlog") {
  shiftHeld = [] { return qxui::IsKeyDown(qxui::kVkShift); };
  runMainDialog = [](CVidlogApp& app) {
    CVidlogDlg dlg(app);
    app.mainDialog = &dlg;
    app.SetMainWindow(&dlg);
    dlg.DoModal();
    // Both pointers are cleared before dlg is destroyed, so OnEndSession does not reach a dead
    // dialog.
    app.SetMainWindow(nullptr);
    app.mainDialog = nullptr;
  };
}

void CVidlogApp::OnEndSession() {
  if (mainDialog) mainDialog->OnEndSession();
  Application::OnEndSession();
}

bool CVidlogApp::InitInstance() {
  // A file size limit (ulimit -f) makes a recording's write fail, which ends
  // the recording with what was written, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  // The program's icon (recorder/res) on its dialogs, the first-start choice
  // included.
  qxui::SetApplicationIcon(kIdiMain);
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  dpiScaleX = dpiScaleY = screens.empty() ? 1.0 : screens.front().dpi / 96.0;
  gdiDrawing = 0;

  SetupConfigPaths();
  FindMixerPrograms();
  ApplyRememberedMixerPaths();

  settingsMarked = false;
  firstStartShown = false;
  const ConfigExRead ex = ReadConfigEx();
  if (ex != ConfigExRead::kLoaded) settingsMarked = true;
  int choice = -1;
  // A missing file always brings up the choice; otherwise it appears if the setting asks for it or
  // Shift is held. An empty shiftHeld counts as not held.
  const bool skip = ex != ConfigExRead::kMissing && configEx.askFormatAtStart == 0 && !(shiftHeld && shiftHeld());
  if (!skip) {
    CDlgInitialSel dlg;
    dlg.shiftOnly = configEx.askFormatAtStart ? 0 : 1;
    firstStartShown = true;
    if (dlg.DoModal() != qxui::kIdOk) return false;  // ConfigEx.bin is written on the way out
    configEx.askFormatAtStart = dlg.shiftOnly ? 0 : 1;
    choice = dlg.choice;
  }

  if (ReadConfig() == ConfigRead::kMissing) settingsMarked = true;
  ApplyThreadLimit();
  CheckGdiDrawing();
  // Must follow ReadConfig, which would otherwise load over the choice. It stays -1 when the
  // dialog was skipped.
  if (choice >= 0) ApplyFormatChoice(choice);
  ReadHiddenCodecs();
  if (settingsMarked) SaveConfig(1);

  if (runMainDialog) runMainDialog(*this);
  SaveConfig(0);
  return false;
}

int CVidlogApp::ExitInstance() {
  SaveConfigEx();
  return 0;
}

int CVidlogApp::SaveConfig(int verify) {
  const SaveResult r = VidlogSettings::SaveConfig(verify);
  // With verify 0 a failure is silent and also gives 0.
  if (r == SaveResult::kSaved || !verify) return 0;
  qxui::MessageBox(SaveFailedMessage(r, configPath), qxui::kMbOk | qxui::kMbIconWarning);
  return 1;
}

}  // namespace qx::recorder
