// The slide-show file reader over any bytes (the old layout included): a
// configuration it accepts is sound (sets 1..1024, each with steps, the
// current set among them) and writes back to bytes that read the same.
#include <cstdlib>
#include <string>
#include <string_view>

#include "picture/core/list/slideshow_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  SlideShowConfig config = BuiltInSlideShow("/res");
  if (!ParseSlideShowFile(std::string_view(reinterpret_cast<const char*>(data), size), &config)) return 0;
  const int32_t count = static_cast<int32_t>(config.sets.size());
  if (count < 1 || count > kMaxSlideEffectSets) std::abort();
  if (config.currentSet < 0 || config.currentSet >= count) std::abort();
  for (const SlideEffectSet& set : config.sets)
    if (set.steps.empty() || set.name[sizeof set.name - 1] != 0) std::abort();
  const std::string bytes = SlideShowFileBytes(config);
  SlideShowConfig again;
  if (!ParseSlideShowFile(bytes, &again) || SlideShowFileBytes(again) != bytes) std::abort();
  return 0;
}
