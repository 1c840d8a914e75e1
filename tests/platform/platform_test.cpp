/*
 * Checks the primitives the rest of the program builds on: events, mutexes, threads, memory
 * figures, clocks and the periodic timer. The thread tests pass a plain function and a pointer to
 * data on the test's own stack, so they join the thread before that data goes away. Waits that
 * should succeed are mostly bounded by a generous hang limit, while timing checks leave slack for
 * a loaded machine. The memory parsers are fed fixed text, and the live figures are checked only
 * loosely.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/sync.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/zero_pages.h"
#include "tests/support/hang_bound.h"

namespace {

TEST(Event, AutoResetIsTakenByOneWaiter) {
  qx::Event e(qx::kAutoReset);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0)) << "an auto-reset event clears when taken";
}

TEST(Event, ManualResetStaysUntilReset) {
  qx::Event e(qx::kManualReset);
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WaitTimesOutAfterItsTime) {
  qx::Event e;
  const double t0 = qx::MonotonicSeconds();
  EXPECT_FALSE(e.Wait(60));
  const double spent = qx::MonotonicSeconds() - t0;
  // The bound is 5 ms under the 60 asked for, to allow for rounding. There is no upper bound, as a
  // busy machine may wake the thread late.
  EXPECT_GE(spent, 0.055);
}

// The pattern of the queues: reset under the lock, release, wait. A Set that
// lands between the release and the wait must not be lost.
TEST(Event, SetBetweenReleaseAndWaitIsKept) {
  qx::Mutex m;
  qx::Event e;
  std::atomic<int> value{0};
  for (int round = 0; round < 2000; ++round) {
    value = 0;
    qx::Thread t;
    struct Arg {
      qx::Mutex* m;
      qx::Event* e;
      std::atomic<int>* v;
    } arg{&m, &e, &value};
    // The lock is held over Reset and Start, so the new thread cannot call Set until the event has
    // been reset; otherwise Reset could wipe out the very signal waited for.
    m.Lock();
    e.Reset();
    t.Start(
        [](void* p) -> uint32_t {
          auto* a = static_cast<Arg*>(p);
          a->m->Lock();
          a->v->store(1);
          a->e->Set();
          a->m->Unlock();
          return 0;
        },
        &arg);
    m.Unlock();
    ASSERT_TRUE(e.Wait(qxtest::kHangMs)) << "lost wake-up in round " << round;
    EXPECT_EQ(value.load(), 1);
    // The thread still has to unlock the mutex after Set, and it reads arg from this round's
    // stack, so it must be finished before the round ends.
    t.Wait(qx::kInfinite);
  }
}

TEST(Mutex, IsRecursiveAndTimesOut) {
  qx::Mutex m;
  m.Lock();
  EXPECT_TRUE(m.Lock(0)) << "the owner may take it again";
  // This undoes only the second lock. The first is still held, which is what the other thread has
  // to run into.
  m.Unlock();
  qx::Thread t;
  std::atomic<int> got{-1};
  struct Arg {
    qx::Mutex* m;
    std::atomic<int>* got;
  } arg{&m, &got};
  t.Start(
      [](void* p) -> uint32_t {
        auto* a = static_cast<Arg*>(p);
        const bool ok = a->m->Lock(30);
        a->got->store(ok ? 1 : 0);
        if (ok) a->m->Unlock();
        return 0;
      },
      &arg);
  // The join comes before the final Unlock; releasing the mutex earlier could let the thread's 30
  // ms attempt succeed.
  t.Wait(qx::kInfinite);
  EXPECT_EQ(got.load(), 0) << "another thread cannot take a held mutex";
  m.Unlock();
}

TEST(Thread, ExitCodeWaitAndPriorityHints) {
  static uint32_t answer = 42;
  for (auto prio : {qx::ThreadPriority::Lowest, qx::ThreadPriority::BelowNormal, qx::ThreadPriority::Normal,
                    qx::ThreadPriority::AboveNormal, qx::ThreadPriority::Highest}) {
    qx::Thread t;
    ASSERT_TRUE(t.Start([](void* p) -> uint32_t { return *static_cast<uint32_t*>(p); }, &answer, prio))
        << "a refused priority is only a hint";
    ASSERT_TRUE(t.Wait(qxtest::kHangMs));
    EXPECT_EQ(t.ExitCode(), 42u);
  }
}

TEST(Thread, WaitWithTimeOutOnARunningThread) {
  qx::Event release;
  qx::Thread t;
  t.Start(
      [](void* p) -> uint32_t {
        static_cast<qx::Event*>(p)->Wait(qx::kInfinite);
        return 7;
      },
      &release);
  // The thread is blocked on the event, so this wait must time out. It must also leave the thread
  // joinable, since the later Wait and ExitCode still depend on it.
  EXPECT_FALSE(t.Wait(20));
  EXPECT_TRUE(t.Running());
  release.Set();
  EXPECT_TRUE(t.Wait(qx::kInfinite));
  EXPECT_FALSE(t.Running());
  EXPECT_EQ(t.ExitCode(), 7u);
}

TEST(System, ProcessorCountAndAlignedAllocation) {
  EXPECT_GE(qx::ProcessorCount(), 1u);
  for (size_t align : {16u, 32u, 64u, 4096u}) {
    void* p = qx::AlignedAlloc(100, align);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
    qx::AlignedFree(p);
  }
}

TEST(System, ZeroPageBytesGrowAcrossTheMappedSizeKeepingTheirBytes) {
  // Heap to mapped, mapped to huge-page mapped: each growth keeps what was
  // written, a fresh tail reads as zeros, and each block goes back the way
  // it came (a mismatch faults here or under the sanitizers).
  qx::ZeroPageBytes b;
  size_t written = 0;
  // The sizes step from 1000 bytes to one byte below 1 MiB, to exactly 1 MiB, then to 3 MiB and 5
  // bytes, which is not a whole number of pages.
  for (const size_t n : {size_t{1000}, (size_t{1} << 20) - 1, size_t{1} << 20, (size_t{3} << 20) + 5}) {
    b.resize(n);
    // Index of the first wrong byte: below written the old pattern is expected, above it zeros. It
    // reaches n only if all bytes are right.
    size_t bad = 0;
    while (bad < n && b[bad] == (bad < written ? static_cast<uint8_t>(bad * 7) : 0)) ++bad;
    ASSERT_EQ(bad, n) << "size " << n;
    for (size_t i = written; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
    written = n;
  }
  // The copy must own its bytes: the source is emptied and asked to give up its storage before the
  // copy is read.
  qx::ZeroPageBytes other(b);
  b.clear();
  b.shrink_to_fit();
  EXPECT_EQ(other.size(), written);
  EXPECT_EQ(other[written - 1], static_cast<uint8_t>((written - 1) * 7));
}

TEST(System, PrivateBytesSumCleanDirtyAndSwap) {
  const char text[] =
      "55d0-7ffd ---p 00000000 00:00 0 [rollup]\nRss:  2000 kB\nPss:  1500 kB\nShared_Clean:  300 kB\n"
      "Private_Clean:  12 kB\nPrivate_Dirty:  1000 kB\nReferenced: 1900 kB\nSwap:  8 kB\nSwapPss: 8 kB\n";
  // The sum is 12 + 1000 + 8 = 1020 kB, or 1044480 bytes. Shared_Clean and SwapPss must stay out,
  // although their names resemble counted keys.
  EXPECT_EQ(qx::ParsePrivateBytes(text, sizeof text - 1), (12u + 1000u + 8u) * 1024u);
  EXPECT_EQ(qx::ParsePrivateBytes("Private_Dirty:", 14), 0u) << "a key without a value counts nothing";
  const char status[] = "Name:\tx\nVmRSS:\t  3000 kB\nRssAnon:\t  2048 kB\nRssFile:\t   900 kB\nVmSwap:\t    16 kB\n";
  // The status form counts RssAnon and VmSwap, 2064 kB together; VmRSS and RssFile are left out.
  EXPECT_EQ(qx::ParsePrivateBytes(status, sizeof status - 1), (2048u + 16u) * 1024u);
  // A megabyte touched here shows in the process's own figure.
  const uint64_t before = qx::ProcessPrivateBytes();
  ASSERT_GT(before, 0u);
  // Filling the block with ones writes to its pages, so they become private memory. The check
  // below allows 1 MiB of other memory to be given back meanwhile.
  std::vector<char> block(8 << 20, 1);
  EXPECT_GE(qx::ProcessPrivateBytes() + 1024 * 1024, before + block.size());
}

TEST(System, AvailableMemoryFromMeminfoAndTheControlGroup) {
  const char meminfo[] = "MemTotal:  24000000 kB\nMemFree:  1000 kB\nMemAvailable:  20000000 kB\nBuffers: 5 kB\n";
  EXPECT_EQ(qx::ParseAvailableBytes(meminfo, sizeof meminfo - 1), uint64_t{20000000} * 1024);
  EXPECT_EQ(qx::ParseAvailableBytes("MemFree: 12 kB\n", 15), 0u);
  const struct {
    const char *max, *current;
    // Limit minus use, so 4096 and 1000 leave 3096, and use above the limit gives 0 instead of
    // wrapping round. UINT64_MAX means no limit: for "max", empty text, a malformed number, or one
    // too large for 64 bits.
    uint64_t room;
  } groups[] = {
      {"max\n", "1000\n", UINT64_MAX}, {"4096\n", "1000\n", 3096},
      {"1000\n", "4096\n", 0},         {"", "", UINT64_MAX},
      {"12x\n", "1\n", UINT64_MAX},    {"99999999999999999999", "1", UINT64_MAX},
  };
  for (const auto& g : groups)
    EXPECT_EQ(qx::ParseGroupRoom(g.max, std::strlen(g.max), g.current, std::strlen(g.current)), g.room) << g.max;
  EXPECT_GT(qx::AvailableMemoryBytes(), 0u);
}

TEST(Time, TickCountAdvancesWithSleep) {
  const uint32_t t0 = qx::TickCount();
  qx::SleepMs(25);
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x0000000A is 26.
  // One millisecond of slack covers the tick's rounding.
  EXPECT_GE(qx::TickCount() - t0, 24u);
}

TEST(PeriodicTimer, TicksAtItsRateAndStopsCleanly) {
  qx::PeriodicTimer timer;
  std::atomic<int> ticks{0};
  // Taken before Start, while the end is read after Stop, so the measured span covers the timer's
  // whole run and the upper bound on ticks below holds.
  const double t0 = qx::MonotonicSeconds();
  ASSERT_TRUE(timer.Start(1, [&] { ticks.fetch_add(1); }));
  EXPECT_FALSE(timer.Start(1, [] {})) << "a running timer is not started twice";
  // 1 ms ticks for at least 200 ms, and until more than 20 have come (a
  // loaded machine delays ticks and this thread alike).
  EXPECT_TRUE(qxtest::WaitUntil([&] { return ticks.load() > 20 && qx::MonotonicSeconds() - t0 >= 0.2; }));
  timer.Stop();
  const double ms = (qx::MonotonicSeconds() - t0) * 1000;
  const int n = ticks.load();
  EXPECT_GT(n, 20);
  // Never faster than its period: no more ticks than milliseconds went by
  // (a stall is not made up with a burst).
  EXPECT_LE(n, ms + 1);
  // Twenty periods, long enough for a timer still running to show itself by a further tick.
  qx::SleepMs(20);
  EXPECT_EQ(ticks.load(), n) << "no tick after Stop";
}

}  // namespace
