// The settings record parsers on arbitrary bytes: whatever a file holds, the
// repaired settings lie in their ranges and write out the same again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cutter/core/settings.h"

using namespace qx::cutter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CutterSettings defaults;
  defaults.SetDesktopSize(1920, 1080);
  defaults.LoadDefaultSettings();
  CutterSettings s = defaults;
  // All three parsers get the same bytes and their results are ignored: even after a refusal, the
  // settings must be something RepairSettings can bring into range.
  ParseConfigFile(data, size, &s.config, &s.codecState);
  DecodeConfig1(data, size, &s.config1);
  DecodeConfig2(data, size, &s.config2);
  // Checked before the repair, so the parser itself has to keep the limit.
  if (s.codecState.size() > kMaxCodecStateSize) std::abort();
  s.RepairSettings(defaults);
  if (s.config.qxvQuality < 0 || s.config.qxvQuality > 100) std::abort();
  if (s.config2.threadLimit < 1 || s.config2.threadLimit > 16) std::abort();
  if (s.config2.seekPreview < 0 || s.config2.seekPreview > 3) std::abort();
  // Written as a negated range so that NaN, for which every comparison is false, aborts too.
  if (!(s.config.aspectWidth >= 1 && s.config.aspectWidth <= 9999)) std::abort();
  if (s.config.trimWidth < 1 || s.config.trimHeight < 1) std::abort();

  // Written and read again, the repaired settings stay as they are.
  const auto image = EncodeConfig(s.config, static_cast<uint32_t>(s.codecState.size()));
  // The codec state follows the config image directly, and its size was passed to EncodeConfig
  // above.
  std::vector<uint8_t> file(image.begin(), image.end());
  file.insert(file.end(), s.codecState.begin(), s.codecState.end());
  const auto image1 = EncodeConfig1(s.config1);
  const auto image2 = EncodeConfig2(s.config2);
  CutterSettings back = defaults;
  if (!ParseConfigFile(file.data(), file.size(), &back.config, &back.codecState)) std::abort();
  if (!DecodeConfig1(image1.data(), image1.size(), &back.config1)) std::abort();
  if (!DecodeConfig2(image2.data(), image2.size(), &back.config2)) std::abort();
  // A second repair must change nothing, or the comparisons below fail.
  back.RepairSettings(defaults);
  if (back.codecState != s.codecState) std::abort();
  // Both sides take size 0 because the codec bytes were compared just above.
  if (EncodeConfig(back.config, 0) != EncodeConfig(s.config, 0)) std::abort();
  if (EncodeConfig1(back.config1) != image1 || EncodeConfig2(back.config2) != image2) std::abort();
  return 0;
}
