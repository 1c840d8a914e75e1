// Reads arbitrary bytes as each of the player's settings files: whatever is
// taken must come out in range and write back to a record that reads the
// same again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/sources/player_settings.h"

using namespace qx::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlayerSettings p;
  if (DecodePlayerSettings(data, size, &p)) {
    if (p.SpeedIndex < 0 || p.SpeedIndex >= kSpeedCount || !(p.Volume >= 0 && p.Volume <= 1) ||
        p.SeekPreviewLocal < 1 || p.SeekPreviewLocal > 4 || ThreadLimitOf(p.EncodeFlags) != (p.EncodeFlags & 0x3F)) {
      abort();
    }
    uint8_t record[kPlayerSettingsBytes];
    EncodePlayerSettings(p, record);
    PlayerSettings again;
    if (!DecodePlayerSettings(record, sizeof record, &again)) abort();
    uint8_t second[kPlayerSettingsBytes];
    EncodePlayerSettings(again, second);
    for (size_t i = 0; i < sizeof record; ++i) {
      if (record[i] != second[i]) abort();
    }
  }
  NetSettings n;
  if (DecodeNetSettings(data, size, &n)) {
    if (n.ServerCount > uint32_t(kMaxServers) || n.Port < 1 || n.Port > 65535) abort();
    uint8_t record[kNetSettingsBytes];
    EncodeNetSettings(n, record);
  }
  std::vector<ServerListEntry> servers;
  if (DecodeServerList(data, size, &servers)) {
    if (servers.size() > size_t(kMaxServers)) abort();
    std::vector<uint8_t> back = EncodeServerList(servers);
    std::vector<ServerListEntry> again;
    if (!DecodeServerList(back.data(), back.size(), &again) || again.size() != servers.size()) abort();
  }
  return 0;
}
