// Arbitrary bytes as an equaliser preset file: whatever list reads writes
// back to bytes that read the same names and gains again, and a damaged file leaves
// the list as it was.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/core/rules/eq_presets.h"

using namespace qx::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<EqualizerPreset> list = {EqualizerPreset{"before", {}}};
  if (!DecodePresetFile(data, size, &list)) {
    if (list.size() != 1 || list[0].name != "before") std::abort();
    return 0;
  }
  if (list.empty()) std::abort();
  const std::vector<uint8_t> again = EncodePresetFile(list);
  std::vector<EqualizerPreset> back;
  if (!DecodePresetFile(again.data(), again.size(), &back) || back.size() != list.size()) std::abort();
  for (size_t i = 0; i < list.size(); ++i) {
    if (back[i].name != list[i].name) std::abort();
    for (size_t g = 0; g < list[i].gains.size(); ++g)
      // Thousandths of a dB, truncated: at most one apart once written again.
      if (std::fabs(back[i].gains[g] - list[i].gains[g]) > 0.0011) std::abort();
  }
  return 0;
}
