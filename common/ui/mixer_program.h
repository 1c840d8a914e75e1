// The start of a mixer settings program, the same for both: one copy runs (a
// later start signals the running one, which comes to the front, and ends);
// a command line of exactly "/I" registers the program's modules and "/U"
// unregisters them; otherwise the main dialog runs modal, known to the
// application as its mainDialog meanwhile.
#pragma once

#include <string>
#include <vector>

#include "common/suite/suite.h"
#include "ui/resources.h"

namespace qx {

// App has instance, mainDialog, RegisterFilters and UnregisterFilters;
// Dialog is made from the instance. The result of InitInstance: always
// false, since the program ends with its dialog or its registration.
template <class Dialog, class App>
bool RunMixerSettingsProgram(App& app, const char* instanceEvent, int iconId) {
  if (app.instance.Claim(instanceEvent) == SingleInstance::kSignalled) return false;
  const std::vector<std::string>& args = app.Arguments();
  if (args.size() == 2 && args[1] == "/I") {
    app.RegisterFilters();
    return false;
  }
  if (args.size() == 2 && args[1] == "/U") {
    app.UnregisterFilters();
    return false;
  }
  qxui::SetApplicationIcon(iconId);
  Dialog dlg(&app.instance);
  app.mainDialog = &dlg;
  app.SetMainWindow(&dlg);
  dlg.DoModal();
  app.SetMainWindow(nullptr);
  app.mainDialog = nullptr;
  return false;
}

}  // namespace qx
