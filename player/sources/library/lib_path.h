// Local paths of the library and its link files.
//
// A link file (".qxlnk") stands for a movie stored elsewhere: u32 H (20),
// the UTF-8 text "QXV Link File Ver 1" and its NUL, u32 T, the target path
// in UTF-8 and its NUL (T at most 256 bytes as written, 520 as read),
// nothing after it; integers little-endian. A CLibPath is a local path with
// its link resolved: the access path is the target of a link to a file,
// else the path itself.
//
// One process-wide recursive mutex (FindMutex) serialises every folder
// listing of the library code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace qx::player {

inline constexpr char kLinkFileHeader[] = "QXV Link File Ver 1";
inline constexpr uint32_t kLinkHeaderBytes = 20;      // the header text with its NUL
inline constexpr uint32_t kMaxLinkTextBytes = 520;    // the largest length field read
inline constexpr uint32_t kMaxLinkTargetBytes = 256;  // the largest target written, NUL included
inline constexpr int32_t kMaxLinkNameNumber = 65536;
// No link file is larger than its two lengths and two longest texts.
inline constexpr size_t kMaxLinkFileBytes = 8 + 2 * kMaxLinkTextBytes;

qx::Mutex& FindMutex();

class CLibPath {
 public:
  // Copies the path and reads it as a link file: a link whose target is not
  // a folder makes isLink 1 (target is filled whenever the link reads).
  explicit CLibPath(const std::string& path);

  const std::string& AccessPath() const { return isLink ? target : path; }
  // Under the find mutex: whether the access path is a folder.
  bool IsFolder() const;
  // Size in bytes of the access path; 0 when it cannot be opened.
  uint64_t GetSize() const;
  // Writes a new link file beside path whose target is the access path (a
  // link to a link points at the first one's target), named path + ".qxlnk"
  // or the first free path + "_<n>.qxlnk" (n = 1..65536). An existing file
  // is never replaced: 1 written, 0 when no name is free or the write fails.
  int32_t CreateLinkFile() const;

  std::string path;
  int32_t isLink = 0;
  std::string target;
};

// Size of a plain path without link resolution; 0 when it cannot be opened.
uint64_t GetFileSizeByName(const std::string& path);

// The bytes of a link file to target; false when the target is empty or
// its UTF-8 form with the NUL exceeds 256 bytes.
bool EncodeLinkFile(const std::string& target, std::vector<uint8_t>* bytes);
// The target of a link file's bytes; false when they are no link file
// (more bytes than a link file can have, lengths out of range or past the
// bytes, another header, a target that is
// empty, not UTF-8 or longer than 256 UTF-16 units). A target without its
// NUL within its length is taken up to the length.
bool ParseLinkFile(const uint8_t* bytes, size_t size, std::string* target);

// Writes a new link file to target named base + ".qxlnk", or the first free
// base + "_<n>.qxlnk" (n = 1..65536); an existing file is never replaced.
// The name written; empty when no name is free or the write fails.
std::string CreateNumberedLinkFile(const std::string& target, const std::string& base);

// Writes (or replaces whole) the link file `name` to target; 1, or 0.
int32_t WriteLinkFile(const std::string& target, const std::string& name);
// 1 and the target when `name` is a link file, else 0.
int32_t ReadLinkFile(const std::string& name, std::string* target);

// The entries of a folder but "." and "..", sorted by name, each with its
// link resolved; under the find mutex. A link whose target is gone (a disk
// not mounted, a link made on another computer) is left out of the listing
// and left on the disk. Returns the count; 0 and no entries when the folder
// cannot be listed.
int32_t ListLocalFolder(const std::string& folder, std::vector<std::unique_ptr<CLibPath>>* out);

}  // namespace qx::player
