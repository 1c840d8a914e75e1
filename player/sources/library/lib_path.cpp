/*
 * Resolves local library paths through small link files and lists folders as path objects.
 * Constructing a path object tries to parse the file as a link; later size and folder queries go
 * to the access path. Link files are encoded and parsed in memory by one pair of functions, and
 * the disk functions wrap that pair, either replacing a given name or claiming an unused one.
 * Folder checks and listings share one process-wide lock.
 */
#include "player/sources/library/lib_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

namespace qx::player {

namespace {

// The size of a regular file that opens for reading; 0 for anything else
// (a pipe or a device in the folder is not opened, which could wait forever).
uint64_t SizeOfOpenable(const std::string& path) {
  // An empty file and one that cannot be opened both give 0, so callers cannot tell them apart.
  const int fd = OpenRegularFile(path);
  if (fd < 0) return 0;
  struct stat st;
  const uint64_t size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  close(fd);
  return size;
}

// Creates `name` only when nothing has that name; false with errno EEXIST
// when something has.
bool WriteNewFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  // O_EXCL makes the test for an existing name and the creation one step, so two writers cannot
  // claim the same name.
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteFull(fd, bytes.data(), bytes.size());
  // close comes first in the expression so that it runs even after a failed write; its own failure
  // also counts.
  ok = close(fd) == 0 && ok;
  // A link file cut short is no link file: leave none behind.
  if (!ok) {
    unlink(name.c_str());
    // unlink may change errno, and a leftover EEXIST would make CreateNumberedLinkFile try further
    // names after a real write failure.
    errno = EIO;
  }
  return ok;
}

}  // namespace

// ListLocalFolder holds this lock while it constructs entries, and a link entry's constructor
// takes it again through IsFolder, so one thread can lock it twice.
qx::Mutex& FindMutex() {
  static qx::Mutex mutex;
  return mutex;
}

CLibPath::CLibPath(const std::string& p) : path(p) {
  std::string t;
  if (ReadLinkFile(path, &t)) {
    target = t;
    isLink = 1;
    // A link to a folder does not count as a link, though target keeps its text. A missing target
    // leaves isLink at 1, which ListLocalFolder relies on to drop dead links.
    if (IsFolder()) isLink = 0;
  }
}

bool CLibPath::IsFolder() const {
  qx::MutexLock lock(FindMutex());
  struct stat st;
  return stat(AccessPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t CLibPath::GetSize() const {
  return SizeOfOpenable(AccessPath());
}

uint64_t GetFileSizeByName(const std::string& path) {
  return SizeOfOpenable(path);
}

int32_t CLibPath::CreateLinkFile() const {
  return CreateNumberedLinkFile(AccessPath(), path).empty() ? 0 : 1;
}

// With base "/m/a.mp4" and "/m/a.mp4.qxlnk" taken, the next try is "/m/a.mp4_1.qxlnk". Returns the
// name created, or an empty string.
std::string CreateNumberedLinkFile(const std::string& target, const std::string& base) {
  std::vector<uint8_t> bytes;
  if (!EncodeLinkFile(target, &bytes)) return std::string();
  for (int32_t n = 0; n <= kMaxLinkNameNumber; ++n) {
    std::string name = n == 0 ? base + ".qxlnk" : base + "_" + std::to_string(n) + ".qxlnk";
    if (WriteNewFile(name, bytes)) return name;
    // Only a taken name is worth another number; other errors would repeat.
    if (errno != EEXIST) break;
  }
  return std::string();
}

bool EncodeLinkFile(const std::string& target, std::vector<uint8_t>* bytes) {
  if (target.empty() || target.size() + 1 > kMaxLinkTargetBytes || !IsValidUtf8(target)) return false;
  bytes->clear();
  auto put32 = [&](uint32_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    bytes->insert(bytes->end(), p, p + 4);
  };
  put32(kLinkHeaderBytes);
  bytes->insert(bytes->end(), kLinkFileHeader, kLinkFileHeader + kLinkHeaderBytes);
  // The stored length includes the closing zero: "/a/b.mp4" has 8 bytes and stores 9.
  put32(static_cast<uint32_t>(target.size() + 1));
  bytes->insert(bytes->end(), target.begin(), target.end());
  bytes->push_back(0);
  return true;
}

bool ParseLinkFile(const uint8_t* bytes, size_t size, std::string* target) {
  if (size > kMaxLinkFileBytes) return false;
  size_t at = 0;
  // A length field and the text it counts, within the bytes.
  auto text = [&](const uint8_t** p, uint32_t* n) {
    if (size - at < 4) return false;
    memcpy(n, bytes + at, 4);
    at += 4;
    // Comparing with the bytes left, rather than adding n to at, cannot overflow and keeps at
    // within size.
    if (*n > kMaxLinkTextBytes || *n > size - at) return false;
    *p = bytes + at;
    at += *n;
    return true;
  };
  const uint8_t* header;
  uint32_t h;
  // A longer header is accepted when it begins with the known bytes; the rest of it is skipped.
  if (!text(&header, &h) || h < kLinkHeaderBytes || memcmp(header, kLinkFileHeader, kLinkHeaderBytes) != 0) {
    return false;
  }
  const uint8_t* stored;
  uint32_t t;
  if (!text(&stored, &t)) return false;
  // The text ends at its first zero byte, or at t when there is none.
  const std::string_view s(reinterpret_cast<const char*>(stored), strnlen(reinterpret_cast<const char*>(stored), t));
  if (s.empty() || !IsValidUtf8(s) || Utf16Length(s) > kMaxLinkTargetBytes) return false;
  *target = std::string(s);
  return true;
}

int32_t WriteLinkFile(const std::string& target, const std::string& name) {
  std::vector<uint8_t> bytes;
  // Encoding comes first, so a refused target leaves an existing file untouched.
  if (!EncodeLinkFile(target, &bytes)) return 0;
  return ReplaceFile(name, bytes.data(), bytes.size()) ? 1 : 0;
}

int32_t ReadLinkFile(const std::string& name, std::string* target) {
  const int fd = OpenRegularFile(name);
  if (fd < 0) return 0;
  struct stat st;
  std::vector<uint8_t> bytes;
  // Checking the size before allocating keeps large movies from being read whole, since every path
  // constructed comes through here.
  bool ok = fstat(fd, &st) == 0 && uint64_t(st.st_size) <= kMaxLinkFileBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    ok = ReadFull(fd, bytes.data(), bytes.size());
  }
  close(fd);
  return ok && ParseLinkFile(bytes.data(), bytes.size(), target) ? 1 : 0;
}

int32_t ListLocalFolder(const std::string& folder, std::vector<std::unique_ptr<CLibPath>>* out) {
  out->clear();
  qx::MutexLock lock(FindMutex());
  DIR* dir = opendir(folder.c_str());
  // An unreadable folder gives the same result as an empty one.
  if (!dir) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  // readdir promises no order; this one is by byte value, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    auto entry = std::make_unique<CLibPath>(prefix + name);
    struct stat st;
    if (entry->isLink && stat(entry->target.c_str(), &st) != 0) continue;
    // Pipes, sockets and devices are no library items.
    if (stat(entry->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    out->push_back(std::move(entry));
  }
  return static_cast<int32_t>(out->size());
}

}  // namespace qx::player
