// The mixer settings programs' "/I" and "/U": their filter modules in the
// suite's module folder registered or unregistered in turn, and the stored
// settings removed.
#pragma once

#include <string>
#include <vector>

namespace qx {

// The name the virtual camera's module registers it under, as the capture
// devices list it.
inline constexpr char kMixerCameraName[] = "ビデオミキサー (QXV Video Mixer)";

// Each module of folder (ending with "/") that opens for reading is
// registered (or unregistered) through RegisterModule; one this process
// cannot load is skipped with a line on standard error. The count done.
int RegisterMixerModules(const std::string& folder, const std::vector<std::string>& names, bool unregister);
// Deletes setup.bin and removes its folder when that is then empty.
void RemoveMixerSetup(const std::string& setupPath);

}  // namespace qx
