// CSetupDialogApp: the audio mixer settings program's application object.
// One copy runs: a later start signals the running one, which comes to the
// front, and ends. A command line of exactly "/I" registers the audio mixer
// filter modules found in the suite's module folder (SuiteModuleFolder),
// "/U" unregisters them and removes the stored settings; otherwise the main
// dialog runs.
#pragma once

#include <string>

#include "common/suite/suite.h"
#include "ui/app.h"

namespace qx::mixers {

class CSetupDialogDlg;

inline constexpr char kAudioMixerSetupEvent[] = "QXVAMixerSetupEvent";
// The filter modules registered from the module folder, in this order.
inline constexpr const char* kAudioMixerModules[] = {"qxvamixer32.ax", "qxvamixer64.ax"};

class CSetupDialogApp : public qxui::Application {
 public:
  CSetupDialogApp();

  bool InitInstance() override;

  // The count of modules registered (unregistered); "/U" then deletes
  // setup.bin and its folder.
  int RegisterFilters();
  int UnregisterFilters();

  // The folder the modules are looked for in (ends with "/"):
  // SuiteModuleFolder() by default.
  std::string moduleFolder;
  SingleInstance instance;
  // The main dialog while it runs (tests).
  CSetupDialogDlg* mainDialog = nullptr;
};

}  // namespace qx::mixers
