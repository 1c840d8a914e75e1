// The list readers over any bytes: as a ".qxl" list and as a folder list.
// Every entry's name is a line of at most 259 characters, its mask name ends
// inside its field, and what is read writes back to a list that reads the
// same.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/core/list/list_file.h"

namespace {

int32_t Chars(const std::string& s) {
  int32_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void Check(const std::vector<qx::picture::ListEntry>& entries) {
  for (const auto& e : entries) {
    if (Chars(e.name) > qx::picture::kMaxListLineChars) std::abort();
    if (std::memchr(e.step.maskName, 0, sizeof e.step.maskName) == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::picture;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<ListEntry> entries;
  if (ParseListFile(bytes, &entries)) {
    Check(entries);
    // Names that hold a line end or start with a space cannot be written
    // back as they are; the rest reads back the same.
    bool plain = true;
    for (const auto& e : entries)
      if (e.name.empty() || e.name[0] == ' ' || e.name.find_first_of("\r\n") != std::string::npos) plain = false;
    if (plain) {
      std::vector<ListEntry> again;
      if (!ParseListFile(FormatListFile(entries), &again) || again.size() != entries.size()) std::abort();
      for (size_t i = 0; i < entries.size(); ++i)
        if (again[i].name != entries[i].name || again[i].hasStep != entries[i].hasStep) std::abort();
    }
  }
  ParseFolderList(bytes, &entries);
  Check(entries);
  return 0;
}
