// Files replaced whole: a new version is written under a temporary name beside
// its target and renamed over it only when complete. Moving and copying files
// the same way, and the time a file came into being.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace qx {

// The longest path the system opens, in bytes (its limit, less the NUL). A
// path kept in a text file or handed over in memory may be this long; only
// a stored record's fixed field holds less (and is refused, never cut, where
// the path is entered).
inline constexpr size_t kMaxPathBytes = 4095;

// One replacement of a file. Open makes the temporary file beside the target
// (a symbolic link to a regular file is followed, so the link stays a link and
// the file it names is replaced; a dangling link is replaced by the file). The
// new file gets the old one's mode (and owner, where the process may set it),
// or 0666 less the umask. A device or pipe at the path, directly or through a
// link, is written into as it is (there is nothing to replace); a folder is
// refused.
// Commit flushes it to the disk and renames it over the target; a failure at
// any step, or destruction without Commit, removes the temporary file and
// leaves the old file as it was. A named temporary is listed for removal by
// a signal that ends the process (platform/temporaries.h) for as long as it
// exists.
class FileReplacer {
 public:
  FileReplacer() = default;
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // With unnamed, where the file system makes files without a name
  // (O_TMPFILE), the new file has none until Commit gives it the target's:
  // however the process ends before, even killed outright, nothing is left
  // beside the target. TempPath() is then empty; a writer that opens the
  // temporary by its name asks for a named one.
  bool Open(const std::string& path, bool unnamed = false);
  // The stream to write; null unless open.
  std::FILE* File() const { return file_; }
  bool Commit();
  void Abort();

  // The file the replacement goes to (the link's target for a link), and the
  // temporary name it is written under until Commit.
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temp_;
  int slot_ = -1;         // the temporary's entry in the process's table (platform/temporaries.h)
  bool direct_ = false;   // writing into a device or pipe, not a temporary file
  bool unnamed_ = false;  // a temporary without a name (temp_ empty)
};

// Replaces the file at path with the given bytes; false leaves the old file
// and no temporary one.
bool ReplaceFile(const std::string& path, const void* data, size_t size);
// Replaces the file at path with what write puts into the stream; write
// returns false to give up, and a stream error counts as a failure too.
bool ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write);

// Reads exactly n bytes from a descriptor (at its position, or at offset
// with PreadFull) and writes exactly n bytes, retrying interrupted calls;
// false at the end of the file or on an error.
bool ReadFull(int fd, void* dst, size_t n);
bool PreadFull(int fd, void* dst, size_t n, int64_t offset);
bool WriteFull(int fd, const void* src, size_t n);

// The calls below return false on failure with errno telling why (EEXIST: the
// target exists and may not be replaced).

// Moves a file (or, on one file system, a folder) to dst. Without
// replaceExisting an existing dst is refused, atomically. A link is moved as
// the link. Across file systems a regular file is copied to a temporary name
// in dst's folder (contents, mode, owner where the process may set it, and
// modification time), flushed, put in place, and only then is the source
// deleted; anything else is refused with EXDEV. A failure at any step leaves
// both files as they were.
bool MoveFile(const std::string& src, const std::string& dst, bool replaceExisting);

// rename() that refuses an existing dst atomically, and never copies: a
// move to another file system fails with EXDEV. On a file system that cannot
// refuse atomically, the check and the rename are two steps.
bool RenameNoReplace(const std::string& src, const std::string& dst);

// Copies a regular file (a link is followed) to dst through a temporary name
// in dst's folder: contents, mode, owner where the process may set it, and
// modification time. With failIfExists an existing dst is refused,
// atomically; otherwise it is replaced (a link at dst is replaced by the
// file). A failure leaves dst as it was and no temporary file.
bool CopyFile(const std::string& src, const std::string& dst, bool failIfExists);

// When the file at path (a link is followed) came into being, in nanoseconds
// since 1970-01-01 UTC: its birth time where the file system keeps one, else
// the time of its last status change. *born (may be null) tells which of the
// two it is. False when the file cannot be examined.
bool FileBirthTime(const std::string& path, int64_t* nanoseconds, bool* born = nullptr);

// Files the user names or a folder holds may be anything: a pipe, a socket or
// a device would block an open or a read for as long as nobody writes to it.
// Readers open them through these, which take regular files (a link is
// followed) and refuse the rest without blocking.

// True when path names a regular file.
bool IsRegularFile(const std::string& path);
// Opens a regular file for reading (O_RDONLY | O_CLOEXEC, plus extraFlags),
// a blocking descriptor like open's; -1 with errno set when it cannot be
// opened, and -1 with errno EINVAL (EISDIR for a folder) when it is not a
// regular file, which is never opened in a way that waits.
int OpenRegularFile(const std::string& path, int extraFlags = 0);
// The same as a stdio stream in binary read mode, or null.
std::FILE* OpenRegularFileStream(const std::string& path);

// Reads at most limit bytes from the start of a regular file into out; false
// when it cannot be opened or is not a regular file (out is then left alone).
bool ReadFileHead(const std::string& path, size_t limit, std::string* out);

// Removes what a failed write left at path, but only a regular file: a
// symbolic link, a device or a pipe named as the output was written through
// and stays in place (and so does what it points at). True when a file went.
bool RemoveRegularFile(const std::string& path);

// Opens rel beneath the folder open as dirFd (openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_MAGICLINKS): an absolute rel, a ".." or a symbolic link
// that would leave the folder fails with EXDEV. O_CLOEXEC is added to
// flags; mode counts with O_CREAT. An empty rel names the folder itself.
// -1 with errno set on failure.
int OpenBeneath(int dirFd, const std::string& rel, int flags, unsigned mode = 0);

}  // namespace qx
