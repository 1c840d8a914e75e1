// Picture list files: a ".qxl" list (a header line, then full paths) and a
// folder's "QXList.txt" (names relative to its folder, no header). Each name
// line may be followed by the item's own slide-show step (a line starting
// with a space: 17 values) and, when its mask is on, a mask line (a space,
// then the mask name).
//
// Text is written in UTF-8 with CR LF line ends and read as UTF-8, a line
// that is not UTF-8 as CP932. A reader drops every CR, ends a line at LF, at
// a 0xFF byte or at the end of the file, and ends the whole file at a line
// longer than any path the system takes (qx::kMaxPathBytes characters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "picture/core/list/slideshow_file.h"
#include "platform/file.h"

namespace qx::picture {

inline constexpr const char* kListFileHeader = "- Dreampaintbox File List Ver1.00 -";
inline constexpr const char* kFolderListName = "QXList.txt";
inline constexpr int32_t kMaxListLineChars = static_cast<int32_t>(qx::kMaxPathBytes);
inline constexpr int32_t kMaxMaskNameChars = 258;
inline constexpr int32_t kStepValueCount = 17;
// Largest list file read.
inline constexpr size_t kMaxListFileBytes = 64u << 20;

// Lines of a list file's bytes, one at a time.
class ListLineReader {
 public:
  ListLineReader() = default;
  explicit ListLineReader(std::string bytes) : bytes_(std::move(bytes)) {}
  // Reads the whole file (at most kMaxListFileBytes); false when it cannot
  // be opened.
  bool Open(const std::string& path);
  // The next line, in UTF-8 and without its end: its length in characters,
  // or -1 at the end (the end of the file, a 0xFF byte at the start of a
  // line, or a line of more than kMaxListLineChars characters).
  int32_t ReadListLine(std::string* line);

 private:
  std::string bytes_;
  size_t pos_ = 0;
  bool ended_ = false;
};

// One entry of a list: its name line and its own slide-show step.
struct ListEntry {
  std::string name;
  bool hasStep = false;
  SlideEffectStep step{};
};

// The step's line: a space, then the 17 values each followed by a space
// (the byte fields as unsigned decimals), without the line end.
std::string FormatStepLine(const SlideEffectStep& step);
// The override line and, when the mask is on, the mask line, each ending in
// CR LF.
std::string FormatListEntryOverride(const SlideEffectStep& step);
// A whole entry: the name line, then the lines of its step when it has one.
std::string FormatListEntry(const ListEntry& entry);
// A ".qxl" file's bytes: the header line and the entries.
std::string FormatListFile(const std::vector<ListEntry>& entries);

// A step from an override line: up to maxValues values after the first
// character, in the file's order; a missing value or one that is not a
// number reads 0, byte fields are brought into 0..255. The reserved bytes
// and the mask name are 0.
SlideEffectStep ParseStepLine(std::string_view line, int32_t maxValues);

// Reads a ".qxl" file: nothing (false) unless its first line is the header
// exactly. The entries run to the first empty line or the end of the file.
bool ReadListFile(const std::string& path, std::vector<ListEntry>* out);
// Reads a folder's list file: every line to the end of the file is an entry
// or belongs to the one above it (an empty line is an entry too); an
// override line before the first name is ignored.
bool ReadFolderList(const std::string& path, std::vector<ListEntry>* out);
// The same over bytes already read (the fuzz targets use them).
bool ParseListFile(std::string bytes, std::vector<ListEntry>* out);
void ParseFolderList(std::string bytes, std::vector<ListEntry>* out);

// The path of a folder list's entry: the name with "\" taken as "/", joined
// to the folder.
std::string FolderListItemPath(const std::string& folder, const std::string& name);
// The folder's list file: "QXList.txt", else a file whose name is that in
// another case; "" when there is none.
std::string FindFolderList(const std::string& folder);

// Rewrites the folder's list file without the entry of that name (names
// compared without regard to ASCII case or the separator) and the lines that
// belong to it. 0 when the folder has no list file or it could not be
// rewritten, else 1.
int32_t RemoveListEntry(const std::string& folder, const std::string& name);

}  // namespace qx::picture
