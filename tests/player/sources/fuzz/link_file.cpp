// Reads arbitrary bytes as a link file, from memory and from a file: a
// target taken must be one that writes back to the same link file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/sources/library/lib_path.h"

using namespace qx::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string target;
  const bool parsed = ParseLinkFile(data, size, &target);
  if (parsed) {
    std::vector<uint8_t> bytes;
    std::string again;
    if (EncodeLinkFile(target, &bytes) && (!ParseLinkFile(bytes.data(), bytes.size(), &again) || again != target)) {
      abort();
    }
  }
  int fd = memfd_create("link", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::string fromFile;
    if (ReadLinkFile("/proc/self/fd/" + std::to_string(fd), &fromFile) != (parsed ? 1 : 0)) abort();
  }
  close(fd);
  return 0;
}
