// The recorder's settings files from outside; the first byte picks the file:
// Config.bin (with a state block), ConfigEx.bin, a mixer program path,
// HideCodec.txt or QXFolderDef.txt.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/suite/suite.h"
#include "recorder/core/vidlog_config.h"

using namespace qx::recorder;

namespace {

void Config(std::string_view bytes) {
  VidlogConfig c;
  LoadConfigDefaults(&c, "/home/user/Desktop");
  std::vector<uint8_t> state;
  if (DecodeConfig(bytes, &c, &state) != ConfigRead::kLoaded) return;
  // Decoding alone must bring the quality into 0 to 100, since this check comes before the upgrade
  // rules run.
  if (c.qxvQuality < 0 || c.qxvQuality > 100) __builtin_trap();
  if (static_cast<size_t>(c.aviCodecStateSize) != state.size()) __builtin_trap();
  ApplyUpgradeRules(&c);
  for (const std::string& text :
       {c.outputPath.Get(), c.videoDeviceName.Get(), c.aviVideoCodec.Get(), c.wmvAudioFormatName.Get()}) {
    (void)ReplaceExtension(text, "mp4");
  }
  // What is written reads back the same.
  const std::vector<uint8_t> written = EncodeConfig(c, state);
  // Left without the defaults that c began with, so a field the decoder fails to fill can show up
  // in the comparison below, which covers the whole record byte for byte.
  VidlogConfig back;
  std::vector<uint8_t> backState;
  const std::string_view again(reinterpret_cast<const char*>(written.data()), written.size());
  if (DecodeConfig(again, &back, &backState) != ConfigRead::kLoaded) __builtin_trap();
  if (std::memcmp(&back, &c, sizeof c) != 0 || backState != state) __builtin_trap();
  for (int choice = 0; choice <= 4; ++choice) {
    // A fresh copy for each choice, so that one choice cannot lean on what the one before it set.
    VidlogConfig chosen = c;
    ApplyFormatChoice(&chosen, choice);
    if (chosen.monitorOutput != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The size check above makes the step past the first byte valid; a one-byte input gives an empty
  // text.
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: Config(bytes); break;
    case 1: {
      VidlogConfigEx e;
      const ConfigExRead r = DecodeConfigEx(bytes, true, &e);
      // Loading must succeed exactly when a whole record is there; bytes beyond it are no reason
      // to refuse.
      if ((r == ConfigExRead::kLoaded) != (bytes.size() >= sizeof e)) __builtin_trap();
      break;
    }
    case 2: {
      std::string path;
      if (qx::ParseProgramPath(bytes, &path) && path.empty()) __builtin_trap();
      break;
    }
    case 3: {
      const auto names = qx::ParseHiddenCodecList(bytes);
      for (const std::string& n : names) {
        // A listed name must also hide a longer codec name that starts with it.
        if (!qx::IsHiddenCodec(names, n + " codec")) __builtin_trap();
      }
      break;
    }
    default: (void)qx::ParseFolderDef(bytes); break;
  }
  return 0;
}
