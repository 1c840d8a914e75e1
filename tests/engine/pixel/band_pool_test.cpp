/*
 * Checks how picture work is cut into bands and spread over a pool of worker threads. The Bands
 * helper runs a probe job that records where bands begin, and tests compare that record with
 * expected splits or add up its rows. Other tests check the sizing functions by number, or pair a
 * picture subtraction with the addition that must undo it. The last two run such jobs from two
 * threads at once.
 */
#include "engine/pixel/band_pool.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "engine/pixel/delta.h"

namespace {

// (first row, row count) of every band a pool dispatches for `rows` rows.
std::vector<std::pair<int, int>> Bands(BandThreadPool& pool, int rows) {
  // A band leaves its first row and row count at the index of its first row; -1 marks rows where
  // no band began.
  std::vector<int32_t> firstOf(rows, -1), countOf(rows, -1);
  BandJob job{};
  job.type = kBandProbe;
  job.destination = reinterpret_cast<uint8_t*>(firstOf.data());
  job.planeY = reinterpret_cast<uint8_t*>(countOf.data());
  pool.RunBands(job, rows);
  std::vector<std::pair<int, int>> bands;
  for (int r = 0; r < rows;) {
    EXPECT_EQ(firstOf[r], r) << "row " << r << " not covered by a band starting there";
    // Stepping by a leftover -1 would move r backwards, so the walk ends here and the caller sees
    // a short list.
    if (countOf[r] <= 0) break;
    bands.emplace_back(firstOf[r], countOf[r]);
    r += countOf[r];
  }
  return bands;
}

// Limit 0 with 16 processors gives 8 workers. For 100 rows, 100 / 8 = 12, so eight bands cover 96
// rows and a ninth takes 4. For 10 rows the bands hold 2 rows, not 1, and five are enough.
TEST(BandPool, BandSplitsWithEightWorkers) {
  BandThreadPool pool(0, 16);
  ASSERT_EQ(pool.WorkerCount(), 8);
  struct Case {
    int rows;
    std::vector<std::pair<int, int>> bands;
  } cases[] = {
      {10, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}}},
      {100, {{0, 12}, {12, 12}, {24, 12}, {36, 12}, {48, 12}, {60, 12}, {72, 12}, {84, 12}, {96, 4}}},
      {17, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 1}}},
      {1, {{0, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Bands(pool, c.rows), c.bands) << c.rows << " rows";
  EXPECT_TRUE(Bands(pool, 0).empty()) << "zero rows run only the barrier";
}

TEST(BandPool, TableResizeUsesBandsOfAtMost32Rows) {
  EXPECT_EQ(BandRowsFor(720, 8, kBandTableResize), 22);
  EXPECT_EQ(BandRowsFor(720, 8, kBandScalePlane), 90);
  // 720 rows: 32 bands of 22 rows and one of 16.
  const int band = BandRowsFor(720, 8, kBandTableResize);
  EXPECT_EQ(720 / band, 32);
  EXPECT_EQ(720 - 32 * band, 16);
  EXPECT_EQ(BandRowsFor(200, 8, kBandTableResize), 24) << "200 / 8 = 25 -> 24, already <= 32";
}

TEST(BandPool, WorkerCountFromLimitAndProcessors) {
  struct Case {
    uint32_t processors, limit;
    int want;
  } cases[] = {{16, 3, 3}, {4, 16, 4}, {12, 16, 8}, {1, 0, 1}, {64, 0, 8}, {2, 1, 1}};
  // The smallest of limit, processors and 8 wins, and limit 0 sets no limit. The function takes
  // the processors first, the pool's constructor the limit first.
  for (const auto& c : cases) {
    EXPECT_EQ(BandWorkerCountFor(c.processors, c.limit), c.want) << c.processors << " cpus, limit " << c.limit;
    BandThreadPool pool(c.limit, c.processors);
    EXPECT_EQ(pool.WorkerCount(), c.want);
  }
}

TEST(BandPool, ByteRangeChunks) {
  EXPECT_EQ(ByteRangeChunk(1000, 8, 16), 112) << "992 / 8 = 124 -> 112";
  EXPECT_EQ(8 * 112, 896) << "the caller does the last 104 bytes";
  EXPECT_EQ(ByteRangeChunk(1000, 8, 32), 96) << "992 / 8 = 124 -> 96 for the sum";
  // 96 / 8 = 12 is less than one unit of 16, so the workers get nothing and the caller does it
  // all.
  EXPECT_EQ(ByteRangeChunk(100, 8, 16), 0);
}

TEST(BandPool, SubtractThenAddRestoresEveryByte) {
  std::mt19937 rng(7);
  for (int length : {0, 1, 15, 1000, 4097, 640 * 480 * 3 + 5}) {
    std::vector<uint8_t> cur(length), prev(length), diff(length);
    for (auto& b : cur) b = static_cast<uint8_t>(rng());
    for (auto& b : prev) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(SubtractPicture(cur.data(), prev.data(), diff.data(), length), length);
    // Differences wrap modulo 256, which lets the sum restore them: 5 - 10 is stored as 251, and
    // 251 + 10 wraps back to 5.
    for (int i = 0; i < length; ++i) ASSERT_EQ(diff[i], static_cast<uint8_t>(cur[i] - prev[i])) << i;
    // In place over the first operand, as the movie engine calls it.
    EXPECT_EQ(AddPicture(diff.data(), prev.data(), diff.data(), length), length);
    ASSERT_EQ(diff, cur) << length;
  }
}

TEST(BandPool, TwoThreadsRunBandedOperationsAtOnce) {
  constexpr int kLen = 1 << 20;
  std::vector<uint8_t> a(kLen), b(kLen);
  for (int i = 0; i < kLen; ++i) {
    a[i] = static_cast<uint8_t>(i * 31);
    b[i] = static_cast<uint8_t>(i * 17 + 3);
  }
  auto work = [&](int seed, bool* ok) {
    std::vector<uint8_t> d(kLen), s(kLen);
    *ok = true;
    for (int round = 0; round < 20; ++round) {
      // Seed and round vary the length, so the threads' jobs differ in size and leave uneven
      // tails. Inputs are shared but only read; the outputs belong to one thread.
      SubtractPicture(a.data(), b.data(), d.data(), kLen - seed - round);
      AddPicture(d.data(), b.data(), s.data(), kLen - seed - round);
      for (int i = 0; i < kLen - seed - round; i += 977)
        if (s[i] != a[i]) *ok = false;
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(work, 1, &ok1), t2(work, 2, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(BandPool, ProbeBandsFromTwoThreads) {
  BandThreadPool pool(0, 8);
  auto run = [&](int rows, bool* ok) {
    *ok = true;
    for (int i = 0; i < 50; ++i) {
      auto bands = Bands(pool, rows);
      int covered = 0;
      for (auto& b : bands) covered += b.second;
      // A band lost to the other thread's job would leave the sum short of this thread's own row
      // count.
      if (covered != rows) *ok = false;
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(run, 333, &ok1), t2(run, 1080, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
