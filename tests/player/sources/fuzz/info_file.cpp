// Loads arbitrary bytes as the info file of a folder, as the folder model
// does when it opens one: whatever entries it takes write back to a file
// that reads the same entries again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "player/sources/library/lib_folder.h"

using namespace qx::player;

namespace {

// A folder of this process, removed at exit.
struct Scratch {
  Scratch() : path((std::filesystem::temp_directory_path() / ("qx_info_fuzz_" + std::to_string(getpid()))).string()) {
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const std::string& Folder() {
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/" + CLibFolder::kInfoFileName;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;
  CLibFolder folder;
  folder.thumbBoxWidth = folder.thumbBoxHeight = 128;
  folder.currentFolder = std::make_unique<CLibItem>();
  folder.currentFolder->SetPath(Folder());
  if (folder.LoadInfoFile() == 0) return 0;
  std::vector<std::string> names;
  for (const auto& e : folder.entries) {
    if (e->name.size() > 255 || e->equaliserPreset.size() > 255) abort();
    if (e->thumbnail) e->thumbnail->GetPixels();
    names.push_back(e->name);
  }
  const std::vector<uint8_t> again = folder.BuildInfoFile();
  CLibFolder reread;
  reread.thumbBoxWidth = reread.thumbBoxHeight = 128;
  if (!reread.ParseInfoFile(again.data(), again.size()) || reread.entries.size() != names.size()) abort();
  for (size_t i = 0; i < names.size(); ++i)
    if (reread.entries[i]->name != names[i]) abort();
  return 0;
}
