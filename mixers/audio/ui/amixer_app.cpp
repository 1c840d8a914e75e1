#include "mixers/audio/ui/amixer_app.h"

#include <iterator>

#include "common/mixer_settings/audio_mixer_settings.h"
#include "common/mixer_settings/module_registration.h"
#include "mixers/audio/ui/amixer_dialog.h"
#include "mixers/audio/ui/resource.h"
#include "platform/known_folders.h"
#include "ui/resources.h"

namespace qx::mixers {

CSetupDialogApp::CSetupDialogApp() : Application("QXVAMixer"), programFolder(ProgramFolder()) {}

bool CSetupDialogApp::InitInstance() {
  if (instance.Claim(kAudioMixerSetupEvent) == SingleInstance::kSignalled) return false;
  const std::vector<std::string>& args = Arguments();
  if (args.size() == 2 && args[1] == "/I") {
    RegisterFilters();
    return false;
  }
  if (args.size() == 2 && args[1] == "/U") {
    UnregisterFilters();
    return false;
  }
  qxui::SetApplicationIcon(amixer::kIdiMain);
  CSetupDialogDlg dlg(&instance);
  mainDialog = &dlg;
  SetMainWindow(&dlg);
  dlg.DoModal();
  SetMainWindow(nullptr);
  mainDialog = nullptr;
  return false;
}

int CSetupDialogApp::RegisterFilters() {
  return RegisterMixerModules(programFolder, {std::begin(kAudioMixerModules), std::end(kAudioMixerModules)}, false);
}

int CSetupDialogApp::UnregisterFilters() {
  const int done =
      RegisterMixerModules(programFolder, {std::begin(kAudioMixerModules), std::end(kAudioMixerModules)}, true);
  RemoveMixerSetup(AudioMixerSetupPath());
  return done;
}

}  // namespace qx::mixers
