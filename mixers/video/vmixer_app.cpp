/*
 * Starts the mixer's settings dialog, or with /I or /U as the sole argument registers or
 * unregisters the camera modules without showing it. Both switches share one loop over the module
 * list. /U then also deletes the saved setup.
 */
#include "mixers/video/vmixer_app.h"

#include <unistd.h>

#include <cstdio>

#include "engine/media/dshow/device_registry.h"
#include "mixers/settings/video_mixer_settings.h"
#include "mixers/video/core/video_mixer_setup.h"
#include "mixers/video/resource.h"
#include "mixers/video/vmixer_dialogs.h"
#include "platform/known_folders.h"
#include "ui/resources.h"

namespace qx::mixers {

CQXVVMixerSetupApp::CQXVVMixerSetupApp() : Application("QXVVMixer"), programFolder(ProgramFolder()) {}

bool CQXVVMixerSetupApp::InitInstance() {
  if (instance.Claim(kVideoMixerSetupEvent) == SingleInstance::kSignalled) return false;
  const std::vector<std::string>& args = Arguments();
  if (args.size() == 2 && args[1] == "/I") {
    RegisterFilters();
    return false;
  }
  if (args.size() == 2 && args[1] == "/U") {
    UnregisterFilters();
    return false;
  }
  qxui::SetApplicationIcon(kIdiMain);
  CQXVVMixerSetupDlg dlg(&instance);
  mainDialog = &dlg;
  SetMainWindow(&dlg);
  dlg.DoModal();
  // dlg is a local, so both pointers to it are cleared before it is destroyed.
  SetMainWindow(nullptr);
  mainDialog = nullptr;
  return false;
}

int CQXVVMixerSetupApp::RunRegistration(bool unregister) {
  int done = 0;
  for (const char* name : kCameraModules) {
    const std::string path = programFolder + name;
    // Opened only to test for presence: a module that cannot be opened is skipped without a
    // message and not counted.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::fclose(f);
    std::string error;
    const dshow::HRESULT hr = dshow::RegisterModule(path, unregister, &error);
    if (dshow::Failed(hr)) {
      std::fprintf(stderr, "%s: %s\n", name, error.empty() ? "registration failed" : error.c_str());
      continue;
    }
    ++done;
  }
  return done;
}

int CQXVVMixerSetupApp::RegisterFilters() {
  return RunRegistration(false);
}

int CQXVVMixerSetupApp::UnregisterFilters() {
  const int done = RunRegistration(true);
  const std::string setup = VideoMixerSetupPath();
  // The file goes before its folder because rmdir removes only an empty directory; a folder
  // holding anything else stays.
  unlink(setup.c_str());
  const size_t slash = setup.rfind('/');
  if (slash != std::string::npos) rmdir(setup.substr(0, slash).c_str());
  return done;
}

}  // namespace qx::mixers
