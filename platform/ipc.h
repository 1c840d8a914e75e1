// Named objects shared between processes on POSIX: shared memory, a mutex
// that survives the death of its holder, and an auto-reset event.
//
// Names are the suite's own (UTF-8, Japanese allowed). Each becomes a file in
// /dev/shm: "/" and "%" and control characters are written as %XX, and the
// escaped name may be at most 254 bytes, so that with its leading "/" the
// object name keeps to 255. Every object is created with mode 0600, and an
// object of another user is never opened.
//
// Liveness: the creator of a SharedMemory or NamedEvent holds flock(LOCK_EX)
// on it for its lifetime. The kernel drops that lock when the creator dies,
// however it dies, so IsOwnerAlive() is a non-blocking test of the lock, and
// a name whose creator is gone is reclaimed by the next creator. An object
// is first built under no name (its lock taken, its contents set) and then
// linked to its name, so nobody ever sees one half made or unlocked.
// Descriptors are close-on-exec: a program the owner starts cannot keep the
// lock alive.
//
// Unlink rules: the creator of a SharedMemory or NamedEvent removes the name
// when it closes; those who opened it keep their mapping but never remove
// the name. A NamedMutex is shared by all its users (each holds LOCK_SH) and
// the last one to close removes it. RemoveOrphanedIpcObject removes a name
// that nobody holds any more (a killed creator's leftover).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/sync.h"  // kInfinite

namespace qx {

// Forms "/<escaped name>" for a name of the suite; false for an empty name
// or one whose escaped form exceeds 254 bytes.
bool IpcObjectName(const std::string& name, std::string* objectName);

// A prefix put before every object's file name. Tests give each run its own,
// so runs in parallel and a live stream of the user never meet. Set it
// before the first object is made. A process that never sets one takes
// $QX_IPC_NAME_PREFIX (letters, digits, "-" and "_", at most 64) at each
// use, which reaches the programs and modules a test starts.
void SetIpcNamePrefix(const std::string& prefix);

// Removes the named object when nobody holds it any more (the creator of a
// shared memory or event is gone, or a mutex has no user left). True when
// it was removed.
bool RemoveOrphanedIpcObject(const std::string& name);

// Results of the Create calls.
inline constexpr int kIpcFailed = -1;
inline constexpr int kIpcExists = 0;  // SharedMemory: a live owner has the name
inline constexpr int kIpcCreated = 1;
inline constexpr int kIpcOpened = 2;  // NamedMutex, NamedEvent: the existing one was opened

// One open descriptor of a named object (internal to the three classes).
struct IpcFile {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  bool owner = false;
};

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates the object exclusively with size bytes, reserved in memory now
  // so that touching it later cannot fault. A name whose owner is gone is
  // reclaimed. kIpcCreated, kIpcExists (a live owner holds the name) or
  // kIpcFailed.
  int Create(const std::string& name, uint64_t size);
  // Opens an existing object for reading and writing.
  bool Open(const std::string& name);
  void Close();  // unmaps; the creator removes the name

  bool IsOpen() const { return file_.fd >= 0; }
  bool IsOwner() const { return file_.owner; }
  // The object's size now (fstat); 0 when closed.
  uint64_t Size() const;
  // Maps bytes [0, bytes) for reading and writing in place of any earlier
  // view. Null when bytes is 0 or larger than the object.
  uint8_t* Map(uint64_t bytes);
  void Unmap();
  uint8_t* View() const { return view_; }
  uint64_t ViewSize() const { return viewSize_; }
  // Makes the writes so far visible to the other mappings (a full fence).
  void Flush();
  // True while the creator holds the object (always for the creator itself).
  bool IsOwnerAlive() const;

 private:
  IpcFile file_;
  uint8_t* view_ = nullptr;
  uint64_t viewSize_ = 0;
};

enum class IpcLock { Acquired, Abandoned, TimedOut, Failed };

// Recursive, process-shared and robust: when a holder dies, the next locker
// gets Abandoned and the mutex is made consistent and is then held.
class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the mutex, creating it unowned when it does not exist:
  // kIpcCreated, kIpcOpened or kIpcFailed.
  int Create(const std::string& name);
  // Opens an existing mutex only.
  bool Open(const std::string& name);
  void Close();  // the last user removes the name
  bool IsOpen() const { return mutex_ != nullptr; }

  // Waits at most timeoutMs on CLOCK_MONOTONIC (kInfinite: without limit).
  IpcLock Lock(uint32_t timeoutMs);
  void Unlock();

  struct Shared;

 private:
  IpcFile file_;
  Shared* mutex_ = nullptr;
};

// Auto-reset event with the semantics of qx::Event: a Set() with threads
// waiting releases one of them; with none waiting the event stays set for
// the next waiter; a second Set() then changes nothing. It lives in one
// futex word, so a waiter killed while it waits leaves nothing locked.
class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Creates the event not set and becomes its owner; when a live owner
  // already has the name, opens that one (kIpcOpened, "already existed").
  // A dead owner's event is replaced by a fresh one. kIpcFailed on error.
  int Create(const std::string& name);
  bool Open(const std::string& name);
  void Close();  // the owner removes the name
  bool IsOpen() const { return word_ != nullptr; }
  bool IsOwner() const { return file_.owner; }

  void Set();
  // Waits until set or timeoutMs passes (0 polls, kInfinite without limit);
  // taking the event clears it. True when it was taken.
  bool Wait(uint32_t timeoutMs);
  bool IsOwnerAlive() const;

  struct Shared;

 private:
  IpcFile file_;
  Shared* word_ = nullptr;
};

}  // namespace qx
