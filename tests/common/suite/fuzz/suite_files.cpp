// The suite's small text and binary files from outside: the first byte picks
// QXFolderDef.txt, HideCodec.txt or a program-path file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/suite/suite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::string folder = qx::ParseFolderDef(bytes);
      if (!folder.empty() && folder.back() != '/') __builtin_trap();
      break;
    }
    case 1: {
      const auto names = qx::ParseHiddenCodecList(bytes);
      for (const std::string& n : names) {
        if (n.empty()) __builtin_trap();
        (void)qx::IsHiddenCodec(names, n);
      }
      break;
    }
    default: {
      std::string path;
      if (qx::ParseProgramPath(bytes, &path) && path.empty()) __builtin_trap();
      break;
    }
  }
  return 0;
}
