/*
 * Starts the settings dialog through the shared program runner and registers or unregisters the
 * filter modules, both with the same module list and a flag that tells the two apart.
 */
#include "mixers/audio/ui/amixer_app.h"

#include <iterator>

#include "common/mixer_settings/audio_mixer_settings.h"
#include "common/mixer_settings/module_registration.h"
#include "common/ui/mixer_program.h"
#include "mixers/audio/ui/amixer_dialog.h"
#include "mixers/audio/ui/resource.h"

namespace qx::mixers {

CSetupDialogApp::CSetupDialogApp() : Application("QXVAMixer"), moduleFolder(SuiteModuleFolder()) {}

bool CSetupDialogApp::InitInstance() {
  return RunMixerSettingsProgram<CSetupDialogDlg>(*this, kAudioMixerSetupEvent, amixer::kIdiMain);
}

int CSetupDialogApp::RegisterFilters() {
  return RegisterMixerModules(moduleFolder, {std::begin(kAudioMixerModules), std::end(kAudioMixerModules)}, false);
}

int CSetupDialogApp::UnregisterFilters() {
  const int done =
      RegisterMixerModules(moduleFolder, {std::begin(kAudioMixerModules), std::end(kAudioMixerModules)}, true);
  // The settings are removed whatever the count is, even when no module could be unregistered.
  RemoveMixerSetup(AudioMixerSetupPath());
  return done;
}

}  // namespace qx::mixers
