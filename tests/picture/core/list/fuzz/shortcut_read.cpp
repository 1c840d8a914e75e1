// The shell-link reader over any bytes: it reads nothing outside them and
// never fails on them.
#include <cstdlib>

#include "picture/core/list/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::picture::ShellLinkData link;
  if (qx::picture::ParseShellLink(data, size, &link)) {
    if (link.localBasePath.size() > size * 3 || link.relativePath.size() > size * 3) std::abort();
  }
  return 0;
}
