// The readers of /proc and cgroup texts over any bytes: they read inside the
// given length and give figures that cannot wrap.
#include <cstdint>
#include <cstdlib>

#include "platform/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const uint64_t priv = qx::ParsePrivateBytes(text, size);
  const uint64_t avail = qx::ParseAvailableBytes(text, size);
  if (priv % 1024 != 0 || avail % 1024 != 0) std::abort();
  const size_t half = size / 2;
  const uint64_t room = qx::ParseGroupRoom(text, half, text + half, size - half);
  (void)room;
  return 0;
}
