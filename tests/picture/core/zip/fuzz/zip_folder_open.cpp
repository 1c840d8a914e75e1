// Any bytes as a zip folder: extracted into a fresh folder, nothing may
// appear outside it, and everything inside is a plain file or folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "picture/core/zip/zip_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string& Root() {
  static const std::string root = [] {
    std::error_code ec;
    const std::string r = fs::temp_directory_path(ec).string() + "/qx_zip_fuzz_" + std::to_string(getpid());
    fs::create_directories(r, ec);
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string work = Root() + "/Zip0";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directory(work, ec);
  qx::picture::ExtractZipBytes(data, size, work);
  // Only the working folder below the root.
  for (const auto& e : fs::directory_iterator(Root(), ec))
    if (e.path().filename() != "Zip0") std::abort();
  for (auto it = fs::recursive_directory_iterator(work, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) std::abort();
    if (!it->is_regular_file() && !it->is_directory()) std::abort();
  }
  fs::remove_all(work, ec);
  return 0;
}
