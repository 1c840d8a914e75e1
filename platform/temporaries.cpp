#include "platform/temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qx {

namespace {

// A path of the table: at most the system's path limit with its NUL (a
// longer one cannot be made in the first place).
constexpr size_t kSlotPathBytes = 4096;

enum SlotState : int { kSlotFree = 0, kSlotFile = 1, kSlotFolder = 2, kSlotClaimed = 3 };

// A slot's path is written only while the slot is claimed, inside a step;
// the handler reads the listed ones only once no step is under way.
struct Slot {
  std::atomic<int> state{kSlotFree};
  char path[kSlotPathBytes];
};

Slot g_slots[kTemporarySlots];
std::atomic<int> g_steps{0};        // steps on the table under way
std::atomic<bool> g_ending{false};  // a handler has begun removing
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read from a signal handler");

void SleepAMillisecond() {
  const struct timespec t = {0, 1000000};
  nanosleep(&t, nullptr);
}

// One step on the table and on the file system: every signal blocked on this
// thread, and counted, so that a handler running on another thread waits
// until the step is done. Once a handler has begun, no step starts: the
// thread waits for the end of the process, which the handler brings.
class TableStep {
 public:
  TableStep() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
    g_steps.fetch_add(1);
    if (g_ending.load()) {
      g_steps.fetch_sub(1);
      for (;;) SleepAMillisecond();
    }
  }
  ~TableStep() {
    g_steps.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  TableStep(const TableStep&) = delete;
  TableStep& operator=(const TableStep&) = delete;

 private:
  sigset_t old_;
};

// Within a step: the path listed in a free slot; -1 when none is free or the
// path is too long for one.
int List(const std::string& path, SlotState kind) {
  if (path.size() >= kSlotPathBytes) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int expected = kSlotFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kSlotClaimed)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kind);
    return i;
  }
  return -1;
}

void Delist(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) g_slots[slot].state.store(kSlotFree);
}

// The handler: waits for the steps under way, then removes the files and
// then the folders listed. Only calls that a signal handler may make.
void RemoveListed() {
  g_ending.store(true);
  while (g_steps.load() > 0) SleepAMillisecond();
  for (const SlotState kind : {kSlotFile, kSlotFolder}) {
    for (Slot& s : g_slots) {
      if (s.state.load() != kind) continue;
      if (kind == kSlotFile)
        unlink(s.path);
      else
        rmdir(s.path);
    }
  }
}

void OnEndingSignal(int signal) {
  const int saved = errno;
  RemoveListed();
  errno = saved;
  // SA_RESETHAND has put the default action back, and the signal is blocked
  // while this handler runs: raised again, it ends the process as soon as
  // the handler returns.
  raise(signal);
}

}  // namespace

int MakeListedTempFile(const std::string& path, std::string* temp, int* slot) {
  std::string name = path + ".XXXXXX";
  *slot = -1;
  TableStep step;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  *slot = List(name, kSlotFile);
  *temp = std::move(name);
  return fd;
}

std::string MakeListedTempFolder(const std::string& pattern, const std::vector<std::string>& inside,
                                 std::vector<int>* slots) {
  std::string folder = pattern;
  slots->assign(1 + inside.size(), -1);
  TableStep step;
  if (!mkdtemp(folder.data())) return std::string();
  (*slots)[0] = List(folder, kSlotFolder);
  for (size_t i = 0; i < inside.size(); ++i) (*slots)[1 + i] = List(folder + "/" + inside[i], kSlotFile);
  return folder;
}

bool LinkUnnamedTemp(int fd, const std::string& target) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  TableStep step;
  // The file is linked under a fresh name beside the target, then renamed
  // over it (a link cannot replace a file); within the step, so that no
  // handler finds the name in between.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(std::rand());
    std::string name = target + ".";
    for (const unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (std::rename(name.c_str(), target.c_str()) != 0) {
      const int saved = errno;
      unlink(name.c_str());
      errno = saved;
      return false;
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

bool RenameListedTemp(int slot, const std::string& temp, const std::string& target) {
  TableStep step;
  if (std::rename(temp.c_str(), target.c_str()) != 0) return false;
  Delist(slot);
  return true;
}

void RemoveListedTemp(int slot, const std::string& path, bool folder) {
  const int saved = errno;
  TableStep step;
  if (folder)
    rmdir(path.c_str());
  else
    unlink(path.c_str());
  Delist(slot);
  errno = saved;
}

void RemoveTemporariesOnSignals() {
  struct sigaction sa = {};
  sa.sa_handler = OnEndingSignal;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
                           SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS}) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) != 0) continue;
    // Ignored, or handled by the program itself: left as it is.
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    sigaction(signal, &sa, nullptr);
  }
}

std::vector<std::string> ListedTemporaries() {
  std::vector<std::string> paths;
  TableStep step;
  for (const Slot& s : g_slots) {
    const int state = s.state.load();
    if (state == kSlotFile || state == kSlotFolder) paths.emplace_back(s.path);
  }
  return paths;
}

}  // namespace qx
