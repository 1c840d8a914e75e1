/*
 * Registers or unregisters a list of filter modules one by one, a failure never stopping the rest,
 * and deletes the stored setup.
 */
#include "common/mixer_settings/module_registration.h"

#include <unistd.h>

#include <cstdio>

#include "engine/media/dshow/device_registry.h"

namespace qx {

int RegisterMixerModules(const std::string& folder, const std::vector<std::string>& names, bool unregister) {
  int done = 0;
  for (const std::string& name : names) {
    const std::string path = folder + name;
    // Opened only to test that it can be read; a missing module is passed over silently and not
    // counted.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::fclose(f);
    std::string error;
    const dshow::HRESULT hr = dshow::RegisterModule(path, unregister, &error);
    if (dshow::Failed(hr)) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), error.empty() ? "registration failed" : error.c_str());
      continue;
    }
    ++done;
  }
  return done;
}

void RemoveMixerSetup(const std::string& setupPath) {
  unlink(setupPath.c_str());
  const size_t slash = setupPath.rfind('/');
  // rmdir refuses a folder that still holds files, so other content survives.
  if (slash != std::string::npos) rmdir(setupPath.substr(0, slash).c_str());
}

}  // namespace qx
