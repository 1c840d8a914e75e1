// Fuzz target for hostile device registry files: every entry taken is
// well-formed and formats back to a line that parses to the same entry.
#include <cstdlib>
#include <string>

#include "engine/media/dshow/device_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const qx::dshow::DeviceEntry& e : qx::dshow::ParseDeviceRegistry(text)) {
    if (e.modulePath.empty() || e.modulePath[0] != '/' || e.name.empty()) std::abort();
    const std::vector<qx::dshow::DeviceEntry> again =
        qx::dshow::ParseDeviceRegistry(qx::dshow::FormatDeviceRegistry({e}));
    if (again.size() != 1 || !(again[0].clsid == e.clsid) || again[0].name != e.name ||
        again[0].modulePath != e.modulePath || again[0].merit != e.merit)
      std::abort();
  }
  return 0;
}
