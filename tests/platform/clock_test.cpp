#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "tests/support/hang_bound.h"

namespace {

TEST(PlatformProgramClock, FollowsTheSystemUntilReplaced) {
  ASSERT_EQ(qx::CurrentClock(), nullptr);
  const uint64_t a = qx::ClockMs();
  qx::ClockSleep(20);
  EXPECT_GE(qx::ClockMs() - a, 20u);

  const time_t before = time(nullptr);
  const qx::LocalTime t = qx::ClockLocalTime();
  tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(t.year, local.tm_year + 1900);
  EXPECT_EQ(t.dayOfWeek, qx::CivilFromMs(qx::MsFromCivil(t)).dayOfWeek);

  {
    qx::ManualClock clock(5000);
    EXPECT_EQ(qx::CurrentClock(), &clock);
    EXPECT_EQ(qx::ClockMs(), 5000u);
  }
  EXPECT_EQ(qx::CurrentClock(), nullptr);
}

TEST(PlatformProgramClock, CivilDatesRoundTrip) {
  struct Case {
    qx::LocalTime t;
    int64_t days;
  } cases[] = {
      {{1970, 1, 1, 4, 0, 0, 0, 0}, 0},      {{2000, 2, 29, 2, 23, 59, 59, 999}, 11016},
      {{2024, 4, 1, 1, 10, 0, 0, 0}, 19814}, {{1969, 12, 31, 3, 12, 0, 0, 0}, -1},
      {{2100, 3, 1, 1, 0, 0, 0, 0}, 47541},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qx::DaysFromCivil(c.t.year, c.t.month, c.t.day), c.days) << c.t.year;
    EXPECT_EQ(qx::CivilFromMs(qx::MsFromCivil(c.t)), c.t) << c.t.year << "-" << c.t.month << "-" << c.t.day;
  }
}

TEST(ManualClock, WallClockFollowsAdvanceAndSetWallClock) {
  qx::ManualClock clock;
  EXPECT_EQ(qx::ClockLocalTime(), (qx::LocalTime{2024, 4, 1, 1, 10, 0, 0, 0}));
  clock.Advance(90'061'001);  // a day, an hour, a minute, a second and a millisecond
  EXPECT_EQ(qx::ClockLocalTime(), (qx::LocalTime{2024, 4, 2, 2, 11, 1, 1, 1}));

  clock.SetWallClock(qx::LocalTime{2023, 12, 31, 0, 23, 59, 59, 500});
  EXPECT_EQ(qx::ClockLocalTime().dayOfWeek, 0);
  clock.Advance(600);
  EXPECT_EQ(qx::ClockLocalTime(), (qx::LocalTime{2024, 1, 1, 1, 0, 0, 0, 100}));
}

TEST(ManualClock, TimersFireInDueOrderAlsoWhenHandlersSetAndKillTimers) {
  qx::ManualClock clock(0);
  std::vector<std::string> log;
  auto note = [&](const char* name) { log.push_back(std::string(name) + "@" + std::to_string(qx::ClockMs())); };
  // A every 30, B every 20, C every 50; B's first turn kills C and starts D
  // (every 15); A's first turn restarts B with a period of 25.
  int bTurns = 0;
  bool restarted = false;
  clock.SetTimer(1, 1, 30, [&] {
    note("A");
    if (!restarted) {
      restarted = true;
      clock.SetTimer(1, 2, 25, [&] { note("B'"); });
    }
  });
  clock.SetTimer(1, 2, 20, [&] {
    note("B");
    if (++bTurns == 1) {
      clock.KillTimer(2, 3);
      clock.SetTimer(2, 4, 15, [&] { note("D"); });
    }
  });
  clock.SetTimer(2, 3, 50, [&] { note("C"); });
  clock.Advance(70);
  EXPECT_EQ(log, (std::vector<std::string>{"B@20", "A@30", "D@35", "D@50", "B'@55", "A@60", "D@65"}));
  EXPECT_EQ(clock.DueTime(1, 2), 80u);
  EXPECT_FALSE(clock.HasTimer(2, 3));
  clock.KillTimers(1);
  EXPECT_FALSE(clock.HasTimer(1, 1));
  EXPECT_TRUE(clock.HasTimer(2, 4));
  EXPECT_EQ(qx::ClockMs(), 70u);
}

struct Pacer {
  std::atomic<bool> stop{false};
  std::vector<uint64_t> wakes;  // read by the test after the thread ended
  static uint32_t Main(void* p) {
    auto* self = static_cast<Pacer*>(p);
    for (int i = 0; i < 4 && !self->stop.load(); ++i) {
      qx::ClockSleep(30);
      self->wakes.push_back(qx::ClockMs());
    }
    return 0;
  }
};

TEST(ManualClock, AWorkersSleepWakesAtItsDeadline) {
  qx::ManualClock clock(1000);
  Pacer pacer;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(&Pacer::Main, &pacer));
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(29);
  EXPECT_EQ(clock.SleeperCount(), 1u);  // not yet due
  clock.Advance(71);                    // to 1100: three deadlines passed, one each
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(20);
  ASSERT_TRUE(worker.Wait(qxtest::kHangMs));
  EXPECT_EQ(pacer.wakes, (std::vector<uint64_t>{1030, 1060, 1090, 1120}));
}

// The thread that made the clock drives it: its sleep moves the time, and so
// does its wait for a thread's end while that thread sleeps on the clock (a
// stop from a window timer's handler, inside an Advance), to the thread's
// deadline; neither calls a timer. Another thread's wait leaves the time
// alone.
TEST(ManualClock, TheDrivingThreadsSleepAndJoinMoveTheTimeAndWakeSleepers) {
  qx::ManualClock clock(0);
  Pacer pacer;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(&Pacer::Main, &pacer));
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  int fired = 0;
  clock.SetTimer(9, 1, 10, [&] { ++fired; });
  qx::ClockSleep(45);  // this thread made the clock: nobody else would advance it
  EXPECT_EQ(qx::ClockMs(), 45u);
  EXPECT_EQ(fired, 0);  // timers wait for the next Advance...
  clock.Advance(1);
  EXPECT_EQ(fired, 1);  // ...and an overdue timer runs once, not once per missed turn
  EXPECT_EQ(clock.DueTime(9, 1), 50u);
  pacer.stop = true;  // the worker sleeps until 60
  bool otherSawTheEnd = true;
  std::thread other([&] { otherSawTheEnd = worker.Wait(20); });
  other.join();
  EXPECT_FALSE(otherSawTheEnd);
  EXPECT_EQ(qx::ClockMs(), 46u);
  ASSERT_TRUE(worker.Wait(qxtest::kHangMs)) << "the driving thread waited for a sleeper nobody wakes";
  EXPECT_EQ(pacer.wakes, (std::vector<uint64_t>{30, 60}));
  EXPECT_EQ(qx::ClockMs(), 60u);
  EXPECT_EQ(fired, 1);  // the turn due at 50 waits for the next Advance
}

// A sleep until a time returns at once when the clock has reached it (a
// thread that read the time and worked while the clock moved on does not
// sleep past the time reached), and is woken at it otherwise.
TEST(ManualClock, ASleepUntilATimeWakesAtItOrReturnsOnceItHasPassed) {
  qx::ManualClock clock(100);
  struct Until {
    std::vector<uint64_t> wakes;  // read by the test after the thread ended
    static uint32_t Main(void* p) {
      auto* self = static_cast<Until*>(p);
      qx::ClockSleepUntil(90);
      self->wakes.push_back(qx::ClockMs());
      qx::ClockSleepUntil(130);
      self->wakes.push_back(qx::ClockMs());
      return 0;
    }
  } until;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(&Until::Main, &until));
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(20);
  EXPECT_EQ(clock.SleeperCount(), 1u);  // not yet due
  clock.Advance(20);
  ASSERT_TRUE(worker.Wait(qxtest::kHangMs));
  EXPECT_EQ(until.wakes, (std::vector<uint64_t>{100, 130}));
}

// A woken thread that ends instead of sleeping again: the Advance that woke
// it returns once it has ended (its last round done), not after the settle
// time, which here would outlast the test.
TEST(ManualClock, AnAdvanceStopsWaitingForAWokenThreadThatEnds) {
  qx::ManualClock clock(0);
  // Longer than the wait below: an Advance that waits it out has failed.
  clock.SetSettleTime(qxtest::kHangMs * 2);
  struct LastRound {
    std::atomic<bool> done{false};
    static uint32_t Main(void* p) {
      qx::ClockSleep(10);
      static_cast<LastRound*>(p)->done = true;
      return 0;
    }
  } round;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(&LastRound::Main, &round));
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  std::atomic<bool> advanced{false};
  std::thread advancer([&] {
    clock.Advance(10);
    advanced = true;
  });
  EXPECT_TRUE(qxtest::WaitUntil([&] { return advanced.load(); })) << "the Advance waited for an ended thread";
  EXPECT_TRUE(round.done);
  advancer.join();
  EXPECT_TRUE(worker.Wait(qx::kInfinite));
}

// A woken thread that waits for a helper which other work keeps from
// running (four busy threads on the helper's core) is waited for as long as
// on an idle machine: the settle time does not count the helper's waits for
// a core, so the woken thread reads the time it was woken at. One that waits
// for the advancing thread itself lets the time move on after the settle
// time, or the two would wait for each other.
TEST(ManualClock, ABusyMachineStretchesTheSettleTime) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int core = 0;
  while (!CPU_ISSET(core, &allowed)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  auto pin = [&] { sched_setaffinity(0, sizeof one, &one); };
  struct Hogs {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    ~Hogs() {
      stop = true;
      for (std::thread& t : threads) t.join();
    }
  } hogs;
  for (int i = 0; i < 4; ++i)
    hogs.threads.emplace_back([&] {
      pin();
      while (!hogs.stop.load()) {
      }
    });

  qx::ManualClock clock(0);
  clock.SetSettleTime(100);
  struct Rounds {
    std::mutex m;
    std::condition_variable cv;
    bool asked = false, answered = false, fromTest = false;
    std::vector<uint64_t> seen;  // read after the threads have ended
    static uint32_t Main(void* p) {
      auto* r = static_cast<Rounds*>(p);
      for (int round = 0; round < 3; ++round) {
        qx::ClockSleep(10);
        std::unique_lock<std::mutex> lock(r->m);
        if (round < 2) {
          r->asked = true;
          r->cv.notify_all();
        }
        if (round == 2) r->seen.push_back(qx::ClockMs());
        // Rounds 0 and 1: the helper's answer; round 2: the test's.
        r->cv.wait(lock, [&] { return round < 2 ? r->answered : r->fromTest; });
        r->answered = false;
        if (round < 2) r->seen.push_back(qx::ClockMs());
      }
      return 0;
    }
  } rounds;
  std::thread helper([&] {
    pin();
    for (int job = 0; job < 2; ++job) {
      std::unique_lock<std::mutex> lock(rounds.m);
      rounds.cv.wait(lock, [&] { return rounds.asked; });
      rounds.asked = false;
      lock.unlock();
      // Half the settle time of its own processor time: more than the
      // settle time of real time beside the busy threads.
      timespec t0{}, t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
      do clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      while ((t.tv_sec - t0.tv_sec) * 1000000000LL + (t.tv_nsec - t0.tv_nsec) < 50000000LL);
      lock.lock();
      rounds.answered = true;
      rounds.cv.notify_all();
    }
  });
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(&Rounds::Main, &rounds));
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(25);  // two rounds, each at its own time
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(5);  // the third waits for this thread: the Advance returns
  {
    std::lock_guard<std::mutex> lock(rounds.m);
    rounds.fromTest = true;
  }
  rounds.cv.notify_all();
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    worker.Wait(qx::kInfinite);
    ended = true;
  });
  // Where the time ran ahead, the worker still sleeps.
  EXPECT_TRUE(qxtest::StepUntil([&] { clock.Advance(5); }, [&] { return ended.load(); }));
  waiter.join();
  helper.join();
  EXPECT_EQ(rounds.seen, (std::vector<uint64_t>{10, 20, 30}));
}

TEST(ManualClock, EndingTheClockReleasesSleepers) {
  Pacer pacer;
  qx::Thread worker;
  {
    qx::ManualClock clock;
    ASSERT_TRUE(worker.Start(&Pacer::Main, &pacer));
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    pacer.stop = true;
  }
  EXPECT_TRUE(worker.Wait(qxtest::kHangMs));
}

// The program-clock form of the periodic timer runs once per advanced
// period, and a stop from its own callback ends it before the next one.
TEST(PeriodicTimer, ProgramClockFormRunsOncePerAdvancedPeriodAndStopsFromItsCallback) {
  qx::ManualClock clock;
  qx::PeriodicTimer timer;
  std::atomic<int> ticks{0};
  std::atomic<int> stopAt{0};
  ASSERT_TRUE(timer.StartOnClock(1, [&] {
    const int n = ticks.fetch_add(1) + 1;
    if (n == stopAt.load()) timer.StopFromCallback();
  }));
  for (const int advance : {1, 5, 30}) {
    const int before = ticks.load();
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    clock.Advance(uint64_t(advance));
    ASSERT_TRUE(qxtest::WaitUntil([&] { return ticks.load() == before + advance && clock.SleeperCount() == 1; }));
    EXPECT_EQ(ticks.load(), before + advance);
  }
  stopAt.store(ticks.load() + 3);
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(10);
  ASSERT_TRUE(qxtest::WaitUntil([&] { return !timer.Running(); }));
  EXPECT_EQ(ticks.load(), stopAt.load());
  timer.Stop();
}

// Periods count from the start: a clock advanced before the timer's thread
// first runs still gives every period, as it does for a clock that moved on
// while the thread was waiting for a core.
TEST(PeriodicTimer, ProgramClockFormCountsFromItsStart) {
  for (int round = 0; round < 3; ++round) {
    qx::ManualClock clock;
    qx::PeriodicTimer timer;
    std::atomic<int> ticks{0};
    ASSERT_TRUE(timer.StartOnClock(10, [&] {
      if (ticks.fetch_add(1) + 1 == 3) timer.StopFromCallback();
    }));
    clock.Advance(30);
    const bool ended = qxtest::WaitUntil([&] { return !timer.Running(); });
    EXPECT_TRUE(ended) << "round " << round << ": " << ticks.load() << " ticks";
    // A timer that lost the advance still ends, on the next one.
    if (!ended) clock.Advance(30);
    timer.Stop();
    EXPECT_EQ(ticks.load(), 3);
  }
}

}  // namespace
