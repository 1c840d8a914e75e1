// The icon and cursor reader over any bytes: every image it keeps is whole,
// and what it keeps writes back and reads again.
#include <cstdlib>
#include <vector>

#include "picture/core/icon/icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  CIconFile icon;
  icon.LoadFromMemory(data, size);
  for (const IconImage& img : icon.images) {
    const size_t n = size_t(img.width) * size_t(img.height);
    if (img.width < 1 || img.height < 1 || img.pixels.size() != n) std::abort();
    if (!img.xorMap.empty() && img.xorMap.size() != n) std::abort();
  }
  if (icon.images.empty() || icon.images.size() > 4) return 0;
  for (IconImage& img : icon.images)
    if (img.width > 64 || img.height > 64) return 0;  // keep each run quick
  const std::vector<uint8_t> bytes = icon.WriteToMemory();
  if (bytes.empty()) return 0;  // a depth the writer does not take (a PNG entry's 32 is fine)
  CIconFile again;
  if (again.LoadFromMemory(bytes.data(), bytes.size()) != 0 || again.images.size() != icon.images.size()) std::abort();
  return 0;
}
