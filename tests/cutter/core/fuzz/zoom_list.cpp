// The zoom list reader on arbitrary bytes: it never reads outside the input,
// a refused file leaves the list as it was, and names survive a write and a
// read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutter/core/overlay_list.h"

using namespace qx::cutter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<ZoomRegion> regions(1);
  regions[0].name = "kept";
  if (!ReadZoomList(bytes, &regions)) {
    if (regions.size() != 1 || regions[0].name != "kept") std::abort();
    return 0;
  }
  for (const ZoomRegion& z : regions)
    if (z.name.find_first_of("\r\n") != std::string::npos) return 0;
  std::vector<ZoomRegion> back;
  if (!ReadZoomList(WriteZoomList(regions), &back) || back.size() != regions.size()) std::abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i].name != regions[i].name) std::abort();
  return 0;
}
