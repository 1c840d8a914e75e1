// The older overlay record file on arbitrary bytes: a count the file cannot
// hold is refused before anything is made, a refused file leaves the list as
// it was, and nothing is read outside the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutter/core/overlay_list.h"

using namespace qx::cutter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<TelopPicEntry> entries(1);
  entries[0].path = "kept";
  if (!ReadLegacyOverlayList(bytes, &entries)) {
    if (entries.size() != 1 || entries[0].path != "kept") std::abort();
    return 0;
  }
  if (size < kLegacyOverlayHeadBytes || entries.size() > (size - kLegacyOverlayHeadBytes) / kLegacyOverlayRecordBytes)
    std::abort();
  for (const TelopPicEntry& e : entries)
    if (e.fadeIn != 0 || e.fadeOut != 0) std::abort();
  return 0;
}
