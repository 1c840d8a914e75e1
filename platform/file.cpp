#include "platform/file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/temporaries.h"

namespace qx {

bool RenameNoReplace(const std::string& src, const std::string& dst) {
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (lstat(dst.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(src.c_str(), dst.c_str()) == 0;
}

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

// A new empty file beside path (path + ".XXXXXX"), open for writing; its
// name goes to *temp. -1 on failure.
int MakeTempBeside(const std::string& path, std::string* temp) {
  std::string name = path + ".XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) *temp = std::move(name);
  return fd;
}

// Removes path and keeps the errno of the failure being reported.
void RemoveKeepingErrno(const std::string& path) {
  const int saved = errno;
  unlink(path.c_str());
  errno = saved;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder entry a path names: its folder resolved, its last part as it is.
std::string EntryOf(const std::string& path) {
  char* folder = realpath(FolderOf(path).c_str(), nullptr);
  if (!folder) return std::string();
  std::string entry = folder;
  std::free(folder);
  const size_t slash = path.find_last_of('/');
  return entry + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// All bytes from in (at its position) to out.
bool CopyBytes(int in, int out) {
  for (;;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // Across file systems, or a kernel or file system without it: plain
    // reads and writes go on from where it stopped.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOTSUP) break;
    return false;
  }
  std::vector<char> buffer(size_t(1) << 20);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteFull(out, buffer.data(), static_cast<size_t>(got))) return false;
  }
}

// Copies the open regular file in (described by st) into a new temporary
// file beside dst: contents, owner where the process may set it, the mode
// bits kept by modeMask, access and modification times; flushed to the disk.
// Its name goes to *temp; on failure nothing is left.
bool CopyToTemp(int in, const struct stat& st, const std::string& dst, mode_t modeMask, std::string* temp) {
  std::string name;
  const int out = MakeTempBeside(dst, &name);
  if (out < 0) return false;
  bool ok = CopyBytes(in, out);
  // Not fatal: the copy then keeps the writer's owner.
  if (ok && fchown(out, st.st_uid, st.st_gid) != 0) {
  }
  // After the owner: a change of owner clears the set-id bits.
  ok = ok && fchmod(out, st.st_mode & modeMask) == 0;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && futimens(out, times) == 0 && fsync(out) == 0;
  if (close(out) != 0) ok = false;
  if (!ok) {
    RemoveKeepingErrno(name);
    return false;
  }
  *temp = std::move(name);
  return true;
}

// The move of a regular file to another file system: a copy beside dst put in
// place, then the source deleted. When the source cannot be deleted, the
// copy goes again and the old dst comes back.
bool MoveAcross(const std::string& src, const std::string& dst, const struct stat& seen, bool replace) {
  // A source that cannot be deleted is refused before anything is written.
  if (faccessat(AT_FDCWD, FolderOf(src).c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const int in = OpenRegularFile(src, O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st;
  std::string temp;
  bool ok = fstat(in, &st) == 0;
  if (ok && !SameInode(st, seen)) {
    errno = EAGAIN;  // replaced under our feet
    ok = false;
  }
  ok = ok && CopyToTemp(in, st, dst, 07777, &temp);
  close(in);
  if (!ok) return false;
  if (replace) {
    // Exchanged, the old dst stays under the temporary name until the source
    // is gone.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) == 0) {
      if (unlink(src.c_str()) != 0) {
        const int saved = errno;
        renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE);
        unlink(temp.c_str());
        errno = saved;
        return false;
      }
      unlink(temp.c_str());
      return true;
    }
    if (errno != ENOENT) {
      // A file system without the exchange: the old dst goes at once.
      if (std::rename(temp.c_str(), dst.c_str()) != 0) {
        RemoveKeepingErrno(temp);
        return false;
      }
      return unlink(src.c_str()) == 0;
    }
    // No dst: put in place as below.
  }
  if (!RenameNoReplace(temp, dst)) {
    RemoveKeepingErrno(temp);
    return false;
  }
  if (unlink(src.c_str()) != 0) {
    RemoveKeepingErrno(dst);
    return false;
  }
  return true;
}

}  // namespace

bool ReadFull(int fd, void* dst, size_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool PreadFull(int fd, void* dst, size_t n, int64_t offset) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    offset += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const void* src, size_t n) {
  auto* p = static_cast<const uint8_t*>(src);
  while (n > 0) {
    const ssize_t r = write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

FileReplacer::~FileReplacer() {
  Abort();
}

bool FileReplacer::Open(const std::string& path, bool unnamed) {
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
  std::string temp;
  int slot = -1;
  int fd = -1;
  // Without a name, it is given one through /proc at Commit; a file system
  // (or a system without /proc) that cannot gets a named one.
  if (unnamed && access("/proc/self/fd", X_OK) == 0)
    fd = open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  const bool nameless = fd >= 0;
  // A named one is listed from its making to its rename or removal, so that
  // a signal that ends the process does not leave it (platform/temporaries.h).
  if (!nameless) fd = MakeListedTempFile(target, &temp, &slot);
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
    if (!nameless) RemoveListedTemp(slot, temp);
    return false;
  }
  target_ = target;
  temp_ = temp;
  slot_ = slot;
  direct_ = false;
  unnamed_ = nameless;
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
  if (unnamed_) {
    // Named only once whole; unless that worked, the file goes with its close.
    ok = ok && LinkUnnamedTemp(fileno(file_), target_);
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    unnamed_ = false;
    return ok;
  }
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  ok = ok && RenameListedTemp(slot_, temp_, target_);
  if (!ok) RemoveListedTemp(slot_, temp_);
  temp_.clear();
  slot_ = -1;
  return ok;
}

void FileReplacer::Abort() {
  if (!file_) return;
  std::fclose(file_);  // a file without a name goes with it
  file_ = nullptr;
  if (!direct_ && !unnamed_) RemoveListedTemp(slot_, temp_);
  unnamed_ = false;
  temp_.clear();
  slot_ = -1;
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

bool MoveFile(const std::string& src, const std::string& dst, bool replaceExisting) {
  if (src.empty() || dst.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat from, to;
  if (lstat(src.c_str(), &from) != 0) return false;
  const bool exists = lstat(dst.c_str(), &to) == 0;
  if (exists && !replaceExisting) {
    errno = EEXIST;
    return false;
  }
  if (exists && SameInode(from, to)) {
    // One file under two names: rename() would keep both. The same name
    // spelt two ways is moved already.
    const std::string a = EntryOf(src), b = EntryOf(dst);
    if (!a.empty() && a == b) return true;
    return unlink(src.c_str()) == 0;
  }
  if (replaceExisting ? std::rename(src.c_str(), dst.c_str()) == 0 : RenameNoReplace(src, dst)) return true;
  if (errno != EXDEV) return false;
  if (!S_ISREG(from.st_mode)) {
    errno = EXDEV;  // only a regular file is carried across file systems
    return false;
  }
  if (exists && S_ISDIR(to.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return MoveAcross(src, dst, from, replaceExisting);
}

bool CopyFile(const std::string& src, const std::string& dst, bool failIfExists) {
  if (src.empty() || dst.empty()) {
    errno = ENOENT;
    return false;
  }
  const int in = OpenRegularFile(src);
  if (in < 0) return false;
  struct stat st;
  std::string temp;
  bool ok = fstat(in, &st) == 0;
  // A copy is a new file: its set-id bits are not carried over.
  ok = ok && CopyToTemp(in, st, dst, 0777, &temp);
  close(in);
  if (!ok) return false;
  if (failIfExists ? RenameNoReplace(temp, dst) : std::rename(temp.c_str(), dst.c_str()) == 0) return true;
  RemoveKeepingErrno(temp);
  return false;
}

bool FileBirthTime(const std::string& path, int64_t* nanoseconds, bool* born) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) == 0) {
    const bool birth = (sx.stx_mask & STATX_BTIME) != 0;
    const struct statx_timestamp& t = birth ? sx.stx_btime : sx.stx_ctime;
    if (nanoseconds) *nanoseconds = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    if (born) *born = birth;
    return true;
  }
  if (errno != ENOSYS) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (nanoseconds) *nanoseconds = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  if (born) *born = false;
  return true;
}

namespace {

// errno for something that is there but is no regular file.
int NotRegularError(mode_t mode) {
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenRegularFile(const std::string& path, int extraFlags) {
  // Looked at before the open, so that no device sees an open at all; the
  // open itself does not wait (what is there may have been swapped for a
  // pipe in between) and is looked at again.
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    if (path.empty()) errno = ENOENT;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = NotRegularError(st.st_mode);
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno ? errno : EINVAL;
    close(fd);
    errno = S_ISREG(st.st_mode) ? error : NotRegularError(st.st_mode);
    return -1;
  }
  if (!(extraFlags & O_NONBLOCK)) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
  }
  return fd;
}

std::FILE* OpenRegularFileStream(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

bool ReadFileHead(const std::string& path, size_t limit, std::string* out) {
  std::FILE* f = OpenRegularFileStream(path);
  if (!f) return false;
  out->clear();
  char buffer[4096];
  while (out->size() < limit) {
    const size_t want = std::min(sizeof(buffer), limit - out->size());
    const size_t n = std::fread(buffer, 1, want, f);
    out->append(buffer, n);
    if (n < want) break;
  }
  std::fclose(f);
  return true;
}

bool RemoveRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0;
}

int OpenBeneath(int dirFd, const std::string& rel, int flags, unsigned mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* path = rel.empty() ? "." : rel.c_str();
  // EAGAIN: a rename elsewhere in the tree raced the walk; try it again.
  for (int tries = 0;; ++tries) {
    const long fd = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if ((errno != EINTR && errno != EAGAIN) || tries >= 64) return -1;
  }
}

}  // namespace qx
