// CQXVVMixerSetupApp: the video mixer settings program's application
// object. One copy runs: a later start signals the running one, which comes
// to the front, and ends. A command line of exactly "/I" registers the
// camera modules found in the suite's module folder (SuiteModuleFolder), "/U"
// unregisters them and removes the stored settings; otherwise the main
// dialog runs.
#pragma once

#include <string>

#include "common/suite/suite.h"
#include "ui/app.h"

namespace qx::mixers {

class CQXVVMixerSetupDlg;

// The camera modules registered from the module folder, in this order.
inline constexpr const char* kCameraModules[] = {"qxvvmixer32.ax", "qxvvmixer64.ax"};

class CQXVVMixerSetupApp : public qxui::Application {
 public:
  CQXVVMixerSetupApp();

  bool InitInstance() override;

  // Each camera module of the module folder that opens for reading is
  // registered (or unregistered); one this process cannot load is skipped
  // with a line on standard error. The count of modules done.
  int RegisterFilters();
  // Unregisters, then deletes setup.bin and its folder.
  int UnregisterFilters();

  // The folder the modules are looked for in (ends with "/"):
  // SuiteModuleFolder() by default.
  std::string moduleFolder;
  SingleInstance instance;
  // The main dialog while it runs (tests).
  CQXVVMixerSetupDlg* mainDialog = nullptr;

 private:
  int RunRegistration(bool unregister);
};

}  // namespace qx::mixers
