/*
 * Ties the program's start to the shared settings-program runner and sends both registration
 * commands through one helper, so that registering and unregistering walk the same module list in
 * the same folder.
 */
#include "mixers/video/ui/vmixer_app.h"

#include <iterator>

#include "common/mixer_settings/module_registration.h"
#include "common/mixer_settings/video_mixer_settings.h"
#include "common/ui/mixer_program.h"
#include "mixers/video/core/video_mixer_setup.h"
#include "mixers/video/ui/resource.h"
#include "mixers/video/ui/vmixer_dialogs.h"

namespace qx::mixers {

CQXVVMixerSetupApp::CQXVVMixerSetupApp() : Application("QXVVMixer"), moduleFolder(SuiteModuleFolder()) {}

bool CQXVVMixerSetupApp::InitInstance() {
  return RunMixerSettingsProgram<CQXVVMixerSetupDlg>(*this, kVideoMixerSetupEvent, kIdiMain);
}

int CQXVVMixerSetupApp::RunRegistration(bool unregister) {
  return RegisterMixerModules(moduleFolder, {std::begin(kCameraModules), std::end(kCameraModules)}, unregister);
}

int CQXVVMixerSetupApp::RegisterFilters() {
  return RunRegistration(false);
}

int CQXVVMixerSetupApp::UnregisterFilters() {
  // The count is taken before the stored setup is removed, so the result covers modules only.
  const int done = RunRegistration(true);
  RemoveMixerSetup(VideoMixerSetupPath());
  return done;
}

}  // namespace qx::mixers
