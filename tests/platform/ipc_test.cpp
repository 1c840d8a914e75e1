/*
 * Drives the named shared memory, mutexes and events from several objects, threads and processes
 * at once, checking who counts as creator, what an opener sees and when a name disappears. The
 * fixture holds a namespace whose leftover names can be listed, so a test can end by proving that
 * closing removed everything. Where an owner has to die without cleaning up, a forked process
 * makes the object, reports through a pipe and is killed. That report must be read before the
 * kill, or the object might not exist yet.
 */
#include "platform/ipc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/time.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"

namespace {

// A child process that runs setup(), reports its result through a pipe and
// then waits to be killed.
class Child {
 public:
  // The forked side never leaves this constructor: it pauses until SIGKILL, so neither the rest of
  // the test nor any destructor runs in it. If pipe() or fork() fails, pid_ stays at -1 and
  // Ready() answers false.
  explicit Child(const std::function<bool()>& setup) {
    if (pipe(pipe_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipe_[0]);
      const char ok = setup() ? '1' : '0';
      if (write(pipe_[1], &ok, 1) != 1) _exit(3);
      // pause() returns after a handled signal, hence the loop.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies before reporting gives end of file at
    // once instead of using up the 20 s in Ready().
    close(pipe_[1]);
  }
  ~Child() {
    Kill();
    close(pipe_[0]);
  }
  // True when the child's setup succeeded (waits at most 20 s).
  bool Ready() {
    // The poll also succeeds on a hang-up, so read() must return a byte before it counts. That
    // byte is consumed: call this once per child.
    pollfd p{pipe_[0], POLLIN, 0};
    char ok = 0;
    return pid_ > 0 && poll(&p, 1, 20000) == 1 && read(pipe_[0], &ok, 1) == 1 && ok == '1';
  }
  // SIGKILL leaves the child no chance to remove its names. Waiting for it afterwards means the
  // process has ended when this returns, and resetting pid_ makes the destructor's second call do
  // nothing.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

class Ipc : public ::testing::Test {
 protected:
  bool Exists(const std::string& escaped) const {
    const auto left = ns_.Leftovers();
    return std::find(left.begin(), left.end(), escaped) != left.end();
  }
  // GoogleTest builds a new fixture for each test, and it outlives the locals of the test body.
  // Forked children inherit it, so they reach the same names as the parent.
  qxtest::IpcNamespace ns_;
};

TEST(IpcName, EscapesSeparatorsAndControlsAndKeepsTheLimit) {
  struct Case {
    std::string name;
    bool ok;
    std::string object;
  };
  // The percent sign is escaped too, or "a/b" and "a%2Fb" would share one object. The limit is 255
  // bytes after escaping, leading slash included: 254 letters make 255 and pass, while 252 letters
  // and a slash are only 253 bytes but grow to 1 + 252 + 3 = 256 and are refused. Strings holding
  // a NUL need the explicit length.
  const Case cases[] = {
      {"Dreampaintbox_Memory0", true, "/Dreampaintbox_Memory0"},
      {"QX-Webカメラレコーダー_Mutex", true, "/QX-Webカメラレコーダー_Mutex"},
      {"a/b", true, "/a%2Fb"},
      {"a%2Fb", true, "/a%252Fb"},
      {std::string("t\x01\x7f\n", 4), true, "/t%01%7F%0A"},
      {std::string("n\0m", 3), true, "/n%00m"},
      {"..", true, "/%2E%2E"},
      {"", false, ""},
      {std::string(254, 'x'), true, "/" + std::string(254, 'x')},
      {std::string(255, 'x'), false, ""},
      {std::string(256, 'x'), false, ""},
      {std::string(252, 'x') + "/", false, ""},
  };
  for (const Case& c : cases) {
    std::string object;
    EXPECT_EQ(qx::IpcObjectName(c.name, &object), c.ok) << c.name.size() << " bytes";
    if (c.ok) {
      EXPECT_EQ(object, c.object);
    }
  }
}

TEST_F(Ipc, SharedMemoryIsExclusiveAndItsCreatorRemovesTheName) {
  qx::SharedMemory owner, other, reader;
  ASSERT_EQ(owner.Create("Dreampaintbox_Memory0", 10000), qx::kIpcCreated);
  EXPECT_EQ(other.Create("Dreampaintbox_Memory0", 10000), qx::kIpcExists);
  ASSERT_TRUE(reader.Open("Dreampaintbox_Memory0"));
  EXPECT_EQ(reader.Size(), 10000u);
  EXPECT_TRUE(reader.IsOwnerAlive());
  EXPECT_TRUE(owner.IsOwnerAlive());

  struct stat st;
  // On Linux a POSIX shared memory object shows up as a file under /dev/shm, which lets its
  // permissions be read from outside the class.
  ASSERT_EQ(stat(("/dev/shm/" + ns_.prefix() + "Dreampaintbox_Memory0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(reader.Map(10001), nullptr) << "a view past the object would fault";
  uint8_t* r = reader.Map(10000);
  uint8_t* w = owner.Map(10000);
  ASSERT_TRUE(r && w);
  // The last valid byte is used, so both views must reach the full 10000 bytes.
  w[9999] = 0x5A;
  owner.Flush();
  EXPECT_EQ(r[9999], 0x5A);

  owner.Close();
  EXPECT_FALSE(reader.IsOwnerAlive());
  EXPECT_EQ(r[9999], 0x5A) << "an opener keeps its view";
  EXPECT_FALSE(other.Open("Dreampaintbox_Memory0")) << "the creator removed the name";
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(Ipc, KilledOwnersNameIsReclaimed) {
  Child child([] {
    // Static, so that the object is still held after setup returns; a local would be destroyed
    // there and take the name with it.
    static qx::SharedMemory m;
    return m.Create("Dreampaintbox_Memory3", 4096) == qx::kIpcCreated;
  });
  ASSERT_TRUE(child.Ready());
  qx::SharedMemory probe;
  ASSERT_TRUE(probe.Open("Dreampaintbox_Memory3"));
  EXPECT_TRUE(probe.IsOwnerAlive());
  child.Kill();
  EXPECT_FALSE(probe.IsOwnerAlive());
  EXPECT_TRUE(Exists("Dreampaintbox_Memory3")) << "nobody removed it yet";

  qx::SharedMemory next;
  // The new size differs from the dead owner's 4096, so the next check would notice if the old
  // object had been taken over as it was.
  ASSERT_EQ(next.Create("Dreampaintbox_Memory3", 8192), qx::kIpcCreated);
  EXPECT_EQ(next.Size(), 8192u);
  EXPECT_FALSE(qx::RemoveOrphanedIpcObject("Dreampaintbox_Memory3")) << "its owner lives";
  next.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(Ipc, ProgramStartedByTheOwnerDoesNotKeepItsLock) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // A plain fork rather than Child, because this process has to go on into another program after
  // creating the object.
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    static qx::SharedMemory m;
    const char ok = m.Create("held", 4096) == qx::kIpcCreated ? '1' : '0';
    if (write(p[1], &ok, 1) != 1) _exit(3);
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  close(p[1]);
  pollfd pf{p[0], POLLIN, 0};
  char ok = 0;
  ASSERT_TRUE(poll(&pf, 1, 20000) == 1 && read(p[0], &ok, 1) == 1 && ok == '1');
  close(p[0]);
  qx::SharedMemory probe;
  ASSERT_TRUE(probe.Open("held"));
  // The lock goes when the child execs; without close-on-exec it would stay.
  qxtest::WaitUntil([&] { return !probe.IsOwnerAlive(); });
  EXPECT_FALSE(probe.IsOwnerAlive()) << "the started program keeps the owner's lock";
  // A result of 0 means the process has not exited, so the lock was released by the exec and not
  // by the process ending.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the program still runs";
  qx::SharedMemory next;
  EXPECT_EQ(next.Create("held", 4096), qx::kIpcCreated);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(Ipc, RacingCreatorsGetExactlyOneObject) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 6; ++round) {
    // Rounds 0 and 3 start over a dead owner's name, the other four with no name at all.
    const bool orphan = round % 3 == 0;
    if (orphan) {
      Child child([] {
        static qx::SharedMemory m;
        return m.Create("race", 4096) == qx::kIpcCreated;
      });
      ASSERT_TRUE(child.Ready());
    }  // killed here: the name is left to be reclaimed
    std::atomic<int> go{0};
    std::atomic<int> created{0};
    struct Arg {
      std::atomic<int>* go;
      std::atomic<int>* created;
      // Kept here rather than in the thread function: a winner that closed its object on return
      // would free the name, and a slower thread could then create it a second time.
      qx::SharedMemory mem;
    } args[kThreads];
    qx::Thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
      args[i].go = &go;
      args[i].created = &created;
      threads[i].Start(
          [](void* p) -> uint32_t {
            auto* a = static_cast<Arg*>(p);
            while (!a->go->load()) sched_yield();
            if (a->mem.Create("race", 4096) == qx::kIpcCreated) a->created->fetch_add(1);
            return 0;
          },
          &args[i]);
    }
    go = 1;
    for (auto& t : threads) t.Wait(qx::kInfinite);
    EXPECT_EQ(created.load(), 1) << "round " << round << (orphan ? " over an orphan" : "");
    // Closing comes after all threads have finished, and clears the name for the next round.
    for (auto& a : args) a.mem.Close();
  }
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(Ipc, MutexIsRecursiveTimesOutAndIsRemovedByItsLastUser) {
  qx::NamedMutex a, b;
  ASSERT_EQ(a.Create("QX-Webカメラレコーダー_Mutex"), qx::kIpcCreated);
  ASSERT_EQ(b.Create("QX-Webカメラレコーダー_Mutex"), qx::kIpcOpened);
  ASSERT_EQ(a.Lock(0), qx::IpcLock::Acquired);
  ASSERT_EQ(a.Lock(0), qx::IpcLock::Acquired) << "its holder takes it again";

  // The second thread only records its result; the main thread checks it after the join.
  struct Arg {
    qx::NamedMutex* m;
    qx::IpcLock got;
    double seconds;
  } arg{&b, qx::IpcLock::Failed, 0};
  auto tryLock = [](void* p) -> uint32_t {
    auto* x = static_cast<Arg*>(p);
    const double t0 = qx::MonotonicSeconds();
    x->got = x->m->Lock(60);
    x->seconds = qx::MonotonicSeconds() - t0;
    if (x->got == qx::IpcLock::Acquired) x->m->Unlock();
    return 0;
  };
  qx::Thread t;
  t.Start(tryLock, &arg);
  t.Wait(qx::kInfinite);
  EXPECT_EQ(arg.got, qx::IpcLock::TimedOut);
  // The wait asked for is 60 ms; 5 ms are allowed for clock differences.
  EXPECT_GE(arg.seconds, 0.055);

  // The lock was taken twice, so it takes two Unlocks before another thread can have it.
  a.Unlock();
  a.Unlock();
  qx::Thread t2;
  t2.Start(tryLock, &arg);
  t2.Wait(qx::kInfinite);
  EXPECT_EQ(arg.got, qx::IpcLock::Acquired);

  a.Close();
  EXPECT_EQ(ns_.Leftovers().size(), 1u) << "b still uses it";
  b.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(Ipc, MutexOfAKilledHolderIsAbandonedOnce) {
  Child child([] {
    static qx::NamedMutex m;
    return m.Create("held mutex") != qx::kIpcFailed && m.Lock(0) == qx::IpcLock::Acquired;
  });
  ASSERT_TRUE(child.Ready());
  qx::NamedMutex m;
  ASSERT_TRUE(m.Open("held mutex"));
  EXPECT_EQ(m.Lock(0), qx::IpcLock::TimedOut);
  child.Kill();
  // Abandoned still hands over the lock, so it has to be unlocked like an ordinary one.
  EXPECT_EQ(m.Lock(20000), qx::IpcLock::Abandoned);
  m.Unlock();
  EXPECT_EQ(m.Lock(0), qx::IpcLock::Acquired) << "made consistent";
  m.Unlock();
  m.Close();
  EXPECT_TRUE(ns_.Leftovers().empty()) << "the dead user's lock went with it";
}

TEST_F(Ipc, EventKeepsOneSetAndReleasesOneWaiterPerSet) {
  qx::NamedEvent owner, setter;
  ASSERT_EQ(owner.Create("ev"), qx::kIpcCreated);
  ASSERT_TRUE(setter.Open("ev"));
  setter.Set();
  setter.Set();
  EXPECT_TRUE(owner.Wait(0)) << "a Set nobody waited for is kept";
  EXPECT_FALSE(owner.Wait(0)) << "and kept once";

  constexpr int kWaiters = 3;
  std::atomic<int> released{0};
  struct Arg {
    qx::NamedEvent ev;
    std::atomic<int>* released;
  } args[kWaiters];
  qx::Thread threads[kWaiters];
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(args[i].ev.Open("ev"));
    args[i].released = &released;
    threads[i].Start(
        [](void* p) -> uint32_t {
          auto* a = static_cast<Arg*>(p);
          if (a->ev.Wait(20000)) a->released->fetch_add(1);
          return 0;
        },
        &args[i]);
  }
  qx::SleepMs(30);  // let them wait (the counts below hold either way)
  // Each Set waits for its waiter to be counted before the next one, since two Sets in a row would
  // merge into one and leave a thread waiting. The extra 20 ms gives a wrongly released second
  // waiter time to show: after the first Set the count must still be 1, not 2.
  for (int k = 1; k <= kWaiters; ++k) {
    setter.Set();
    qxtest::WaitUntil([&] { return released.load() >= k; });
    qx::SleepMs(20);
    EXPECT_EQ(released.load(), k) << "after Set " << k;
  }
  for (auto& t : threads) t.Wait(qx::kInfinite);
  EXPECT_FALSE(owner.Wait(0)) << "every Set went to a waiter";
}

TEST_F(Ipc, EventWaitKeepsItsTimeAndWakesAcrossProcesses) {
  qx::NamedEvent ev;
  ASSERT_EQ(ev.Create("QX-Webカメラレコーダー_VideoReq"), qx::kIpcCreated);
  const double t0 = qx::MonotonicSeconds();
  EXPECT_FALSE(ev.Wait(60));
  EXPECT_GE(qx::MonotonicSeconds() - t0, 0.055);

  // The child sets the event about 30 ms after opening it, so the parent is normally already
  // waiting. If the Set comes first it is kept, and the result is the same.
  Child child([] {
    static qx::NamedEvent e;
    if (!e.Open("QX-Webカメラレコーダー_VideoReq")) return false;
    qx::SleepMs(30);
    e.Set();
    return true;
  });
  EXPECT_TRUE(ev.Wait(20000));
  EXPECT_TRUE(child.Ready());
}

TEST_F(Ipc, EventNamesWithSlashesAreTheirOwnAndLongNamesAreRefused) {
  qx::NamedEvent slash, escaped, opener, tooLong;
  ASSERT_EQ(slash.Create("a/b\x01"), qx::kIpcCreated);
  // This is the first name's escaped spelling; without escaping the percent signs both would land
  // on one object.
  ASSERT_EQ(escaped.Create("a%2Fb%01"), qx::kIpcCreated) << "a different name";
  ASSERT_TRUE(opener.Open("a/b\x01"));
  opener.Set();
  EXPECT_FALSE(escaped.Wait(0));
  EXPECT_TRUE(slash.Wait(0));

  // The suite's Japanese names are kept as they are.
  qx::NamedEvent japanese, japaneseOpener;
  ASSERT_EQ(japanese.Create("QX-Webカメラレコーダー_VideoReq"), qx::kIpcCreated);
  EXPECT_TRUE(Exists("QX-Webカメラレコーダー_VideoReq"));
  ASSERT_TRUE(japaneseOpener.Open("QX-Webカメラレコーダー_VideoReq"));
  japaneseOpener.Set();
  EXPECT_TRUE(japanese.Wait(0));

  EXPECT_EQ(tooLong.Create(std::string(256, 'e')), qx::kIpcFailed);
  EXPECT_FALSE(tooLong.Open(std::string(256, 'e')));
}

TEST_F(Ipc, EventCreateReportsALiveOneAndReplacesADeadOnesEvent) {
  qx::NamedEvent first, second;
  ASSERT_EQ(first.Create("single"), qx::kIpcCreated);
  ASSERT_EQ(second.Create("single"), qx::kIpcOpened) << "already existed";
  EXPECT_FALSE(second.IsOwner());
  EXPECT_TRUE(second.IsOwnerAlive());
  second.Set();
  second.Close();
  // The Set outlives the object that made it, and an opener's Close leaves the name to its
  // creator.
  EXPECT_TRUE(first.Wait(0));
  first.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());

  Child child([] {
    static qx::NamedEvent e;
    if (e.Create("stale") != qx::kIpcCreated) return false;
    // Nobody waits for this Set, so the event is still signalled when its owner is killed.
    e.Set();
    return true;
  });
  ASSERT_TRUE(child.Ready());
  child.Kill();
  qx::NamedEvent look;
  // Held open while the name is replaced, so the new event has to be separate from one that is
  // still in use.
  ASSERT_TRUE(look.Open("stale"));
  EXPECT_FALSE(look.IsOwnerAlive());
  qx::NamedEvent fresh;
  ASSERT_EQ(fresh.Create("stale"), qx::kIpcCreated);
  EXPECT_FALSE(fresh.Wait(0)) << "the dead owner's Set is not inherited";
  look.Close();
  fresh.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
