// The overlay list reader on arbitrary bytes: it never reads outside the
// input, a refused file leaves the list as it was, and what it reads writes
// out and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutter/core/overlay_list.h"

using namespace qx::cutter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<TelopPicEntry> entries(1);
  entries[0].path = "kept";
  if (!ReadOverlayList(bytes, &entries)) {
    if (entries.size() != 1 || entries[0].path != "kept") std::abort();
    return 0;
  }
  for (const TelopPicEntry& e : entries)
    if (e.path.find_first_of("\r\n") != std::string::npos) return 0;
  std::vector<TelopPicEntry> back;
  if (!ReadOverlayList(WriteOverlayList(entries), &back) || back.size() != entries.size()) std::abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i].path != entries[i].path || back[i].kind != entries[i].kind || back[i].x != entries[i].x ||
        back[i].y != entries[i].y)
      std::abort();
  return 0;
}
