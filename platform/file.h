// Files replaced whole: a new version is written under a temporary name beside
// its target and renamed over it only when complete.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace qx {

// One replacement of a file. Open makes the temporary file beside the target
// (a symbolic link to a regular file is followed, so the link stays a link and
// the file it names is replaced; a dangling link is replaced by the file). The
// new file gets the old one's mode (and owner, where the process may set it),
// or 0666 less the umask. A device or pipe at the path, directly or through a
// link, is written into as it is (there is nothing to replace); a folder is
// refused.
// Commit flushes it to the disk and renames it over the target; a failure at
// any step, or destruction without Commit, removes the temporary file and
// leaves the old file as it was.
class FileReplacer {
 public:
  FileReplacer() = default;
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  bool Open(const std::string& path);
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
  bool direct_ = false;  // writing into a device or pipe, not a temporary file
};

// Replaces the file at path with the given bytes; false leaves the old file
// and no temporary one.
bool ReplaceFile(const std::string& path, const void* data, size_t size);
// Replaces the file at path with what write puts into the stream; write
// returns false to give up, and a stream error counts as a failure too.
bool ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace qx
