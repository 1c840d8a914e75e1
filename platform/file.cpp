#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qx {
namespace {

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned value;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = mode_t(value);
        break;
      }
    std::fclose(f);
  }
  return mask;
}

}  // namespace

FileReplacer::~FileReplacer() {
  Abort();
}

bool FileReplacer::Open(const std::string& path) {
  Abort();
  if (path.empty()) return false;
  std::string target = path;
  struct stat old;
  bool replacing = false;
  if (stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return false;
    if (!S_ISREG(old.st_mode)) {
      // A device or pipe (directly or through a link) is written into: there
      // is no file to replace, and the node itself must stay.
      file_ = std::fopen(path.c_str(), "wb");
      if (!file_) return false;
      target_ = path;
      direct_ = true;
      return true;
    }
    replacing = true;
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char* resolved = realpath(path.c_str(), nullptr);
      if (!resolved) return false;
      target = resolved;
      std::free(resolved);
    }
  }
  std::string temp = target + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  if (replacing) {
    if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not fatal: the new file keeps the writer's owner.
    }
    (void)fchmod(fd, old.st_mode & 07777);
  } else {
    (void)fchmod(fd, 0666 & ~CurrentUmask());
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  target_ = target;
  temp_ = temp;
  direct_ = false;
  return true;
}

bool FileReplacer::Commit() {
  if (!file_) return false;
  if (direct_) {
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
  }
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && fsync(fileno(file_)) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  ok = ok && std::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) unlink(temp_.c_str());
  temp_.clear();
  return ok;
}

void FileReplacer::Abort() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  if (!direct_) unlink(temp_.c_str());
  temp_.clear();
}

bool ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  FileReplacer out;
  if (!out.Open(path)) return false;
  if (!write(out.File())) {
    out.Abort();
    return false;
  }
  return out.Commit();
}

bool ReplaceFile(const std::string& path, const void* data, size_t size) {
  return ReplaceFile(path, [&](std::FILE* f) { return size == 0 || std::fwrite(data, 1, size, f) == size; });
}

}  // namespace qx
