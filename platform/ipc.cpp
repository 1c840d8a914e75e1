#include "platform/ipc.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "platform/deadline.h"
#include "platform/time.h"

// ThreadSanitizer does not know pthread_mutex_clocklock and would then see
// an unlock without its lock; its builds wait with pthread_mutex_timedlock.
#if defined(__SANITIZE_THREAD__)
#define QX_IPC_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_IPC_TSAN 1
#endif
#endif

namespace qx {
namespace {

constexpr char kShmDir[] = "/dev/shm";
constexpr size_t kMaxEscapedName = 254;
constexpr uint32_t kMutexMagic = 0x584D5851;  // "QXMX"
constexpr uint32_t kEventMagic = 0x56455851;  // "QXEV"

std::mutex g_prefixMutex;

// The prefix of a process that never set one: $QX_IPC_NAME_PREFIX, read at
// each use, when it is a short name of letters, digits, "-" and "_". So a
// test gives the programs and modules it starts (each with its own copy of
// this layer, a module perhaps loaded by an earlier test) its namespace.
std::string EnvironmentPrefix() {
  const char* env = std::getenv("QX_IPC_NAME_PREFIX");
  if (!env) return {};
  const std::string p = env;
  if (p.size() > 64) return {};
  for (char c : p)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return {};
  return p;
}
bool g_prefixSet = false;
std::string g_prefix;

bool PathFor(const std::string& name, std::string* path) {
  std::string object;
  if (!IpcObjectName(name, &object)) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> lock(g_prefixMutex);
  *path = std::string(kShmDir) + "/" + (g_prefixSet ? g_prefix : EnvironmentPrefix()) + object.substr(1);
  return true;
}

bool TryFlock(int fd, int op) {
  for (;;) {
    if (flock(fd, op | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool SameInode(const IpcFile& f) {
  struct stat st;
  return stat(f.path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino;
}

void CloseFd(IpcFile* f) {
  if (f->fd >= 0) close(f->fd);
  *f = IpcFile();
}

// Opens an existing object of this user: 1 opened, 0 no such name, -1 error
// (errno EACCES for an object that is not ours or not a plain file).
int OpenExisting(const std::string& path, IpcFile* f) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  f->fd = fd;
  f->dev = st.st_dev;
  f->ino = st.st_ino;
  f->path = path;
  f->owner = false;
  return 1;
}

uint64_t FileSize(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// A new object with no name yet: an O_TMPFILE where the kernel has it, else a
// private temporary name (*tmp) that is removed once the object is linked.
int MakeUnnamed(std::string* tmp) {
  static std::atomic<bool> noTmpfile{false};
  if (!noTmpfile.load(std::memory_order_relaxed)) {
    const int fd = open(kShmDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      if (access(proc, F_OK) == 0) return fd;
      close(fd);
    }
    noTmpfile.store(true, std::memory_order_relaxed);
  }
  static std::atomic<uint32_t> counter{0};
  char name[96];
  std::snprintf(name, sizeof name, "%s/.qxipc-%d-%u", kShmDir, static_cast<int>(getpid()),
                counter.fetch_add(1, std::memory_order_relaxed));
  *tmp = name;
  return open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Builds an object under no name (locked with lockOp, size bytes reserved,
// contents set by init) and links it to path. kIpcCreated, kIpcExists (the
// name was taken first) or kIpcFailed.
int CreatePublished(const std::string& path, uint64_t size, const std::function<bool(int)>& init, int lockOp,
                    IpcFile* out) {
  std::string tmp;
  const int fd = MakeUnnamed(&tmp);
  if (fd < 0) return kIpcFailed;
  auto fail = [&](int code) {
    const int e = errno;
    if (!tmp.empty()) unlink(tmp.c_str());
    close(fd);
    errno = e;
    return code;
  };
  if (fchmod(fd, 0600) != 0 || !TryFlock(fd, lockOp)) return fail(kIpcFailed);
  if (size > 0) {
    // Reserved now: a tmpfs that fills up later would otherwise raise
    // SIGBUS on the first write to a page.
    const int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc != 0) {
      errno = rc;
      return fail(kIpcFailed);
    }
  }
  struct stat st;
  if ((init && !init(fd)) || fstat(fd, &st) != 0) return fail(kIpcFailed);
  int rc;
  if (tmp.empty()) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    rc = linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    rc = link(tmp.c_str(), path.c_str());
  }
  if (rc != 0) return fail(errno == EEXIST ? kIpcExists : kIpcFailed);
  if (!tmp.empty()) unlink(tmp.c_str());
  out->fd = fd;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->path = path;
  out->owner = false;
  return kIpcCreated;
}

// For objects whose creator holds LOCK_EX: 1 when the name was orphaned and
// is removed now (or vanished), 0 when a live owner (or another user) holds
// it, -1 on error.
int ReclaimIfOrphaned(const std::string& path) {
  IpcFile f;
  const int r = OpenExisting(path, &f);
  if (r == 0) return 1;
  if (r < 0) return errno == EACCES ? 0 : -1;
  int result = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (TryFlock(f.fd, LOCK_EX)) {
      // Holding the lock nobody else can reclaim it: the name is still the
      // orphan's unless it was replaced before the lock was taken.
      if (SameInode(f)) unlink(path.c_str());
      result = 1;
      break;
    }
    if (!TryFlock(f.fd, LOCK_SH)) break;  // its owner holds it
    // Only others testing the orphan hold it: let them finish.
    flock(f.fd, LOCK_UN);
    SleepMs(1);
  }
  CloseFd(&f);
  return result;
}

void CloseObject(IpcFile* f) {
  if (f->fd >= 0 && f->owner && SameInode(*f)) unlink(f->path.c_str());
  CloseFd(f);
}

bool OwnerAlive(const IpcFile& f) {
  if (f.fd < 0) return false;
  if (f.owner) return true;
  if (TryFlock(f.fd, LOCK_SH)) {
    flock(f.fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

template <typename T>
T* MapObject(int fd) {
  if (FileSize(fd) != sizeof(T)) return nullptr;
  void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<T*>(p);
}

template <typename T>
void UnmapObject(T** p) {
  if (*p) munmap(*p, sizeof(T));
  *p = nullptr;
}

bool Reached(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

}  // namespace

bool IpcObjectName(const std::string& name, std::string* objectName) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  const bool dots = name == "." || name == "..";
  for (unsigned char c : name) {
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7F || dots) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (name.empty() || out.size() - 1 > kMaxEscapedName) return false;
  *objectName = out;
  return true;
}

void SetIpcNamePrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(g_prefixMutex);
  g_prefix = prefix;
  g_prefixSet = true;
}

bool RemoveOrphanedIpcObject(const std::string& name) {
  std::string path;
  if (!PathFor(name, &path)) return false;
  IpcFile f;
  if (OpenExisting(path, &f) != 1) return false;
  bool removed = false;
  if (TryFlock(f.fd, LOCK_EX) && SameInode(f)) removed = unlink(path.c_str()) == 0;
  CloseFd(&f);
  return removed;
}

// ---- SharedMemory

SharedMemory::~SharedMemory() {
  Close();
}

int SharedMemory::Create(const std::string& name, uint64_t size) {
  Close();
  std::string path;
  if (!PathFor(name, &path)) return kIpcFailed;
  if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return kIpcFailed;
  }
  for (int tries = 0; tries < 8; ++tries) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      // Taken: reclaimed when its owner is gone, else left to it.
      const int q = ReclaimIfOrphaned(path);
      if (q <= 0) return q == 0 ? kIpcExists : kIpcFailed;
    }
    const int r = CreatePublished(path, size, nullptr, LOCK_EX, &file_);
    if (r == kIpcCreated) {
      file_.owner = true;
      return kIpcCreated;
    }
    if (r == kIpcFailed) return kIpcFailed;
  }
  return kIpcExists;
}

bool SharedMemory::Open(const std::string& name) {
  Close();
  std::string path;
  if (!PathFor(name, &path)) return false;
  return OpenExisting(path, &file_) == 1;
}

void SharedMemory::Close() {
  Unmap();
  CloseObject(&file_);
}

uint64_t SharedMemory::Size() const {
  return FileSize(file_.fd);
}

uint8_t* SharedMemory::Map(uint64_t bytes) {
  Unmap();
  if (bytes == 0 || bytes > Size() || bytes > SIZE_MAX) return nullptr;
  void* p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, file_.fd, 0);
  if (p == MAP_FAILED) return nullptr;
  view_ = static_cast<uint8_t*>(p);
  viewSize_ = bytes;
  return view_;
}

void SharedMemory::Unmap() {
  if (view_) munmap(view_, static_cast<size_t>(viewSize_));
  view_ = nullptr;
  viewSize_ = 0;
}

void SharedMemory::Flush() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (view_) msync(view_, static_cast<size_t>(viewSize_), MS_ASYNC);
}

bool SharedMemory::IsOwnerAlive() const {
  return OwnerAlive(file_);
}

// ---- NamedMutex

struct NamedMutex::Shared {
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

NamedMutex::~NamedMutex() {
  Close();
}

namespace {

bool InitMutex(int fd) {
  auto* s = MapObject<NamedMutex::Shared>(fd);
  if (!s) return false;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  const bool ok = pthread_mutex_init(&s->mutex, &a) == 0;
  pthread_mutexattr_destroy(&a);
  s->magic = kMutexMagic;
  UnmapObject(&s);
  return ok;
}

// Opens an existing mutex as one more user: 1 opened (*s mapped), 0 no such
// name, 2 try again (it is being removed), -1 error.
int OpenMutexUser(const std::string& path, IpcFile* f, NamedMutex::Shared** s) {
  const int r = OpenExisting(path, f);
  if (r <= 0) return r;
  if (!TryFlock(f->fd, LOCK_SH) || !SameInode(*f)) {
    CloseFd(f);
    return 2;
  }
  *s = MapObject<NamedMutex::Shared>(f->fd);
  if (*s && (*s)->magic == kMutexMagic) return 1;
  UnmapObject(s);
  // Not a mutex of ours: removed when nobody else uses it.
  if (TryFlock(f->fd, LOCK_EX) && SameInode(*f)) {
    unlink(path.c_str());
    CloseFd(f);
    return 2;
  }
  CloseFd(f);
  errno = EINVAL;
  return -1;
}

}  // namespace

int NamedMutex::Create(const std::string& name) {
  Close();
  std::string path;
  if (!PathFor(name, &path)) return kIpcFailed;
  for (int tries = 0; tries < 100; ++tries) {
    const int r = OpenMutexUser(path, &file_, &mutex_);
    if (r == 1) return kIpcOpened;
    if (r < 0) return kIpcFailed;
    if (r == 0) {
      const int c = CreatePublished(path, sizeof(Shared), InitMutex, LOCK_SH, &file_);
      if (c == kIpcFailed) return kIpcFailed;
      if (c == kIpcCreated) {
        mutex_ = MapObject<Shared>(file_.fd);
        if (mutex_) return kIpcCreated;
        Close();
        return kIpcFailed;
      }
    } else {
      SleepMs(1);
    }
  }
  return kIpcFailed;
}

bool NamedMutex::Open(const std::string& name) {
  Close();
  std::string path;
  if (!PathFor(name, &path)) return false;
  for (int tries = 0; tries < 100; ++tries) {
    const int r = OpenMutexUser(path, &file_, &mutex_);
    if (r == 1) return true;
    if (r != 2) return false;
    SleepMs(1);
  }
  return false;
}

void NamedMutex::Close() {
  UnmapObject(&mutex_);
  // The last user removes the name: the exclusive lock is granted only when
  // no other user holds its shared one.
  if (file_.fd >= 0 && TryFlock(file_.fd, LOCK_EX) && SameInode(file_)) unlink(file_.path.c_str());
  CloseFd(&file_);
}

IpcLock NamedMutex::Lock(uint32_t timeoutMs) {
  if (!mutex_) return IpcLock::Failed;
  pthread_mutex_t* m = &mutex_->mutex;
  int rc;
  if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(m);
  } else {
    rc = pthread_mutex_trylock(m);
    if (rc == EBUSY && timeoutMs > 0) {
#ifdef QX_IPC_TSAN
      const timespec t = DeadlineAfter(CLOCK_REALTIME, timeoutMs);
      rc = pthread_mutex_timedlock(m, &t);
#else
      const timespec t = DeadlineAfter(CLOCK_MONOTONIC, timeoutMs);
      rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &t);
#endif
    }
  }
  if (rc == 0) return IpcLock::Acquired;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    return IpcLock::Abandoned;
  }
  if (rc == EBUSY || rc == ETIMEDOUT) return IpcLock::TimedOut;
  return IpcLock::Failed;
}

void NamedMutex::Unlock() {
  if (mutex_) pthread_mutex_unlock(&mutex_->mutex);
}

// ---- NamedEvent
//
// One futex word: the low 16 bits count the signals not yet taken, the high
// 16 bits the threads waiting. Set() adds a signal while there are fewer
// than the waiters (at least one, the kept state of an event nobody waits
// for), so one Set releases one waiter and a Set with nobody waiting is
// kept once. A waiter that is killed leaves one waiter counted, which only
// lets a later Set be kept for the next waiter.

struct NamedEvent::Shared {
  uint32_t magic;
  std::atomic<uint32_t> word;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");

namespace {

constexpr uint32_t kOneWaiter = 1u << 16;

uint32_t Signals(uint32_t v) {
  return v & 0xFFFFu;
}
uint32_t Waiters(uint32_t v) {
  return v >> 16;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t val, const timespec* t, uint32_t val3) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, val, t, nullptr, val3);
}

bool InitEvent(int fd) {
  auto* s = MapObject<NamedEvent::Shared>(fd);
  if (!s) return false;
  s->word.store(0, std::memory_order_relaxed);
  s->magic = kEventMagic;
  UnmapObject(&s);
  return true;
}

NamedEvent::Shared* MapEvent(int fd) {
  auto* s = MapObject<NamedEvent::Shared>(fd);
  if (s && s->magic != kEventMagic) UnmapObject(&s);
  return s;
}

}  // namespace

NamedEvent::~NamedEvent() {
  Close();
}

int NamedEvent::Create(const std::string& name) {
  Close();
  std::string path;
  if (!PathFor(name, &path)) return kIpcFailed;
  for (int tries = 0; tries < 8; ++tries) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      const int q = ReclaimIfOrphaned(path);
      if (q < 0) return kIpcFailed;
      if (q == 0) {
        if (Open(name)) return kIpcOpened;
        continue;  // its owner closed it meanwhile
      }
    }
    const int r = CreatePublished(path, sizeof(Shared), InitEvent, LOCK_EX, &file_);
    if (r == kIpcFailed) return kIpcFailed;
    if (r == kIpcCreated) {
      file_.owner = true;
      word_ = MapEvent(file_.fd);
      if (word_) return kIpcCreated;
      Close();
      return kIpcFailed;
    }
  }
  return kIpcFailed;
}

bool NamedEvent::Open(const std::string& name) {
  Close();
  std::string path;
  if (!PathFor(name, &path) || OpenExisting(path, &file_) != 1) return false;
  word_ = MapEvent(file_.fd);
  if (!word_) CloseFd(&file_);
  return word_ != nullptr;
}

void NamedEvent::Close() {
  UnmapObject(&word_);
  CloseObject(&file_);
}

bool NamedEvent::IsOwnerAlive() const {
  return OwnerAlive(file_);
}

void NamedEvent::Set() {
  if (!word_) return;
  std::atomic<uint32_t>& w = word_->word;
  uint32_t v = w.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t waiters = Waiters(v);
    const uint32_t cap = waiters > 1 ? waiters : 1;
    // Even a Set that changes nothing writes the word, so that the waiter
    // that takes the signal also sees what was written before this Set.
    const uint32_t next = Signals(v) < cap ? v + 1 : v;
    if (w.compare_exchange_weak(v, next, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      if (next != v && waiters > 0) Futex(&w, FUTEX_WAKE, 1, nullptr, 0);
      return;
    }
  }
}

bool NamedEvent::Wait(uint32_t timeoutMs) {
  if (!word_) return false;
  std::atomic<uint32_t>& w = word_->word;
  uint32_t v = w.load(std::memory_order_relaxed);
  // Take a signal that is there, or join the waiters.
  for (;;) {
    if (Signals(v) > 0) {
      if (w.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
      continue;
    }
    if (timeoutMs == 0 || Waiters(v) == 0xFFFFu) return false;
    if (w.compare_exchange_weak(v, v + kOneWaiter, std::memory_order_relaxed, std::memory_order_relaxed)) break;
  }
  const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, timeoutMs == kInfinite ? 0 : timeoutMs);
  for (;;) {
    v = w.load(std::memory_order_relaxed);
    if (Signals(v) > 0) {
      if (w.compare_exchange_weak(v, v - kOneWaiter - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
        return true;
      continue;
    }
    if (timeoutMs != kInfinite && Reached(deadline)) {
      // Leave the waiters, unless a signal came meanwhile.
      for (;;) {
        if (Signals(v) > 0) {
          if (w.compare_exchange_weak(v, v - kOneWaiter - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
          continue;
        }
        const uint32_t next = Waiters(v) > 0 ? v - kOneWaiter : v;
        if (w.compare_exchange_weak(v, next, std::memory_order_relaxed, std::memory_order_relaxed)) return false;
      }
    }
    // Sleeps only while the word is unchanged; the deadline is absolute on
    // CLOCK_MONOTONIC.
    Futex(&w, FUTEX_WAIT_BITSET, v, timeoutMs == kInfinite ? nullptr : &deadline, FUTEX_BITSET_MATCH_ANY);
  }
}

}  // namespace qx
