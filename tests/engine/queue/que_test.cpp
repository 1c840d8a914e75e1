#include "engine/queue/que.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "tests/support/hang_bound.h"

namespace {

void* Item(uintptr_t v) {
  return reinterpret_cast<void*>(v);
}
uintptr_t Value(void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

TEST(CQue, FullQueueBlocksTheNextPushUntilAPop) {
  CQue q;
  for (uintptr_t i = 1; i <= 4095; ++i) q.Push(Item(i));
  EXPECT_EQ(q.GetCount(), 4095);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.Push(Item(4096));
    pushed = true;
  });
  qx::SleepMs(50);
  EXPECT_FALSE(pushed.load()) << "the 4096th item must wait";
  EXPECT_EQ(Value(q.Pop(0)), 1u);
  producer.join();
  EXPECT_TRUE(pushed.load());
  for (uintptr_t i = 2; i <= 4096; ++i) ASSERT_EQ(Value(q.Pop(0)), i);
  EXPECT_EQ(q.GetCount(), 0);
}

TEST(CQue, PopTimeOuts) {
  CQue q;
  // Pop(0) polls: of a few tries at least one comes back at once (a busy
  // machine may hold up any single one).
  double quickest = 1e9;
  for (int i = 0; i < 20; ++i) {
    const double t0 = qx::MonotonicSeconds();
    EXPECT_EQ(q.Pop(0), nullptr);
    quickest = std::min(quickest, qx::MonotonicSeconds() - t0);
  }
  EXPECT_LT(quickest, 0.05) << "Pop(0) polls";

  const double t1 = qx::MonotonicSeconds();
  EXPECT_EQ(q.Pop(100), nullptr);
  EXPECT_GE(qx::MonotonicSeconds() - t1, 0.095);

  std::thread producer([&] {
    qx::SleepMs(20);
    q.Push(Item(5));
  });
  // An item pushed during the wait ends it: the wait does not run out (it
  // is long enough that only a hang or a wait that ignores the push takes it).
  const double t2 = qx::MonotonicSeconds();
  EXPECT_EQ(Value(q.Pop(qxtest::kHangMs)), 5u);
  EXPECT_LT(qx::MonotonicSeconds() - t2, qxtest::kHangMs / 2000.0)
      << "an item pushed during the wait comes out at once";
  producer.join();
}

TEST(CQue, SmallIntegersAndWrapAround) {
  CQue q;
  for (uintptr_t v : {0u, 1u, 100u}) q.Push(Item(v));
  EXPECT_EQ(Value(q.Pop(kWaitInfinite)), 0u);
  EXPECT_EQ(Value(q.Pop(kWaitInfinite)), 1u);
  EXPECT_EQ(Value(q.Pop(kWaitInfinite)), 100u);
  for (uintptr_t i = 0; i < 10000; ++i) {
    q.Push(Item(i + 10));
    q.Push(Item(i + 20000));
    ASSERT_EQ(Value(q.Pop(0)), i + 10);
    ASSERT_EQ(Value(q.Pop(0)), i + 20000);
  }
  EXPECT_EQ(q.GetCount(), 0);
}

TEST(CQue, ClearWakesABlockedProducer) {
  CQue q;
  for (uintptr_t i = 1; i <= 4095; ++i) q.Push(Item(i));
  std::thread producer([&] { q.Push(Item(9)); });
  qx::SleepMs(20);
  q.Clear();
  producer.join();
  EXPECT_EQ(q.GetCount(), 1);
  EXPECT_EQ(Value(q.Pop(0)), 9u);
}

// A producer that keeps a queue or ring short wires its own take event while
// the consumer keeps its put event: each is set by its own side only, and
// unwiring the takes leaves the puts wired.
TEST(WatchEvents, TakesWiredAloneBesidePuts) {
  qx::Event put(qx::kAutoReset), taken(qx::kAutoReset);
  CQue q;
  q.Watch(&put, nullptr);
  q.WatchTakes(&taken);
  q.Push(Item(1));
  EXPECT_TRUE(put.Wait(0));
  EXPECT_FALSE(taken.Wait(0));
  EXPECT_EQ(Value(q.Pop(0)), 1u);
  EXPECT_TRUE(taken.Wait(0));
  EXPECT_FALSE(put.Wait(0));
  EXPECT_EQ(q.Pop(0), nullptr);
  EXPECT_FALSE(taken.Wait(0));
  q.WatchTakes(nullptr);
  q.Push(Item(2));
  q.Pop(0);
  EXPECT_TRUE(put.Wait(0));
  EXPECT_FALSE(taken.Wait(0));

  CRingBuffer ring;
  ASSERT_NE(ring.Allocate(64), nullptr);
  ring.Watch(&put, nullptr);
  ring.WatchTakes(&taken);
  uint8_t bytes[8] = {};
  EXPECT_EQ(ring.Write(bytes, 8, 0), 1);
  EXPECT_TRUE(put.Wait(0));
  EXPECT_FALSE(taken.Wait(0));
  EXPECT_EQ(ring.Read(bytes, 4, 0), 4);
  EXPECT_TRUE(taken.Wait(0));
  EXPECT_FALSE(put.Wait(0));
  ring.WatchTakes(nullptr);
  EXPECT_EQ(ring.Read(bytes, 4, 0), 4);
  EXPECT_FALSE(taken.Wait(0));
  EXPECT_EQ(ring.Write(bytes, 8, 0), 1);
  EXPECT_TRUE(put.Wait(0));
}

// The pacing loop such a producer runs against a consumer on another thread:
// "while full, wait for a take". No take is missed (the wait never runs out),
// every item comes through in order and the queue never holds more than two.
TEST(WatchEvents, ProducerPacedByTheTakes) {
  constexpr uintptr_t kItems = 3000;
  CQue q;
  qx::Event taken(qx::kAutoReset);
  q.WatchTakes(&taken);
  std::thread consumer([&] {
    for (uintptr_t i = 1; i <= kItems; ++i) {
      void* item;
      while (!(item = q.Pop(1000))) {
      }
      EXPECT_EQ(Value(item), i);
    }
  });
  for (uintptr_t i = 1; i <= kItems; ++i) {
    while (q.GetCount() >= 2) ASSERT_TRUE(taken.Wait(qxtest::kHangMs)) << "a take was missed before item " << i;
    q.Push(Item(i));
    EXPECT_LE(q.GetCount(), 2);
  }
  consumer.join();
  q.WatchTakes(nullptr);
}

// Several producers and consumers: every item arrives exactly once, and each
// producer's items keep their order.
TEST(CQue, ProducersAndConsumersUnderLoad) {
  CQue q;
  constexpr int kProducers = 3, kConsumers = 3, kPerProducer = 20000;
  std::vector<std::thread> threads;
  std::vector<std::vector<uintptr_t>> got(kConsumers);
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (uintptr_t i = 0; i < kPerProducer; ++i) q.Push(Item((uintptr_t(p) << 32) | (i + 1)));
    });
  std::atomic<int> taken{0};
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      while (taken.load() < kProducers * kPerProducer) {
        void* v = q.Pop(10);
        if (v) {
          got[c].push_back(Value(v));
          taken.fetch_add(1);
        }
      }
    });
  for (auto& t : threads) t.join();
  std::vector<uintptr_t> lastOf(kProducers, 0);
  size_t total = 0;
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (auto& list : got) {
    std::vector<uintptr_t> lastHere(kProducers, 0);
    for (uintptr_t v : list) {
      const int p = static_cast<int>(v >> 32);
      const uintptr_t i = v & 0xFFFFFFFFu;
      ASSERT_GT(i, lastHere[p]) << "one consumer sees a producer's items in order";
      lastHere[p] = i;
      ++seen[p * kPerProducer + static_cast<int>(i) - 1];
      ++total;
    }
  }
  EXPECT_EQ(total, size_t(kProducers * kPerProducer));
  for (int s : seen) ASSERT_EQ(s, 1);
}

std::vector<uint8_t> Bytes(int n, uint8_t start) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(CRingBuffer, SixteenByteRingTakesFifteen) {
  CRingBuffer r;
  ASSERT_NE(r.Allocate(16), nullptr);
  r.Reset();
  auto b = Bytes(16, 1);
  EXPECT_EQ(r.Write(b.data(), 15, 100), 1);
  EXPECT_EQ(r.GetUsed(), 15);
  EXPECT_EQ(r.GetFree(), 0);
  r.Reset();
  EXPECT_EQ(r.Write(b.data(), 16, 30), 0) << "a write of the ring's size never fits";
  EXPECT_EQ(r.Write(b.data(), 16, 0), 0) << "not even without waiting";
  EXPECT_EQ(r.GetUsed(), 0);
}

// A write that must not wait makes room by dropping the oldest unread bytes
// in whole 24-byte grains (or all of them), so used and free stay right and a
// stream of sample frames keeps its alignment.
TEST(CRingBuffer, OverrunWithoutWaitingDropsTheOldestBytes) {
  const struct {
    int size, block, blocks, frame;  // frame: the sample frame the stream is made of
  } cases[] = {
      {16, 10, 2, 1},   // the second block leaves no room for any of the first
      {100, 48, 3, 4},  // one whole block gives way
      {128, 40, 4, 4},  // 33 bytes short: 48 go, frames stay whole
      {200, 36, 9, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    CRingBuffer r;
    r.Allocate(c.size);
    r.Reset();
    std::vector<uint8_t> stream;
    for (int i = 0; i < c.blocks * c.block; ++i) stream.push_back(uint8_t(i / c.frame));
    int64_t dropped = 0;
    for (int b = 0; b < c.blocks; ++b) {
      const int before = r.GetUsed();
      ASSERT_EQ(r.Write(stream.data() + b * c.block, c.block, 0), 1);
      const int lost = before + c.block - r.GetUsed();
      EXPECT_TRUE(lost % CRingBuffer::kGrainBytes == 0 || lost == before) << lost;
      dropped += lost;
      EXPECT_EQ(r.GetUsed() + r.GetFree(), c.size - 1) << "used and free stay consistent";
    }
    std::vector<uint8_t> out(size_t(c.size));
    const int n = r.Read(out.data(), c.size, 0);
    ASSERT_EQ(n, c.blocks * c.block - dropped);
    EXPECT_EQ(dropped % c.frame, 0) << "whole sample frames only";
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), std::vector<uint8_t>(stream.end() - n, stream.end()))
        << "the newest bytes, in order";
  }
}

TEST(CRingBuffer, ShortReadsAndWrapAround) {
  CRingBuffer r;
  r.Allocate(64);
  r.Reset();
  auto a = Bytes(30, 0);
  r.Write(a.data(), 30, 0);
  uint8_t out[100];
  EXPECT_EQ(r.Read(out, 100, 0), 30);
  r.Write(a.data(), 30, 0);
  const double t0 = qx::MonotonicSeconds();
  EXPECT_EQ(r.Read(out, 100, 50), 30) << "a waiting read returns what it has after its time-out";
  EXPECT_GE(qx::MonotonicSeconds() - t0, 0.04);

  // Straddle the end many times with odd block sizes; the byte order holds.
  uint8_t next = 0, expect = 0;
  for (int i = 0; i < 500; ++i) {
    uint8_t block[37];
    const int n = 1 + i % 37;
    for (int k = 0; k < n; ++k) block[k] = next++;
    ASSERT_EQ(r.Write(block, n, 100), 1);
    uint8_t back[37];
    ASSERT_EQ(r.Read(back, n, 100), n);
    for (int k = 0; k < n; ++k) ASSERT_EQ(back[k], expect++);
  }
}

// A writer that keeps the ring nearly full and a reader that asks for more
// than one write at a time: each wait must be woken by the other side. A lost
// wake-up shows as a write refused or a read cut short by its time-out.
TEST(CRingBuffer, WaitingWriterAndReaderStream) {
  CRingBuffer r;
  r.Allocate(1000);
  r.Reset();
  constexpr int kTotal = 300000;
  std::atomic<int> refused{0};
  std::thread writer([&] {
    uint8_t block[173];
    uint32_t v = 0;
    for (int sent = 0; sent < kTotal;) {
      const int n = std::min<int>(sizeof block, kTotal - sent);
      for (int k = 0; k < n; ++k) block[k] = static_cast<uint8_t>(v++ * 7);
      while (r.Write(block, n, 10000) == 0) refused.fetch_add(1);
      sent += n;
    }
  });
  uint32_t v = 0;
  int got = 0, shortReads = 0;
  uint8_t buf[211];
  while (got < kTotal) {
    const int want = std::min<int>(sizeof buf, kTotal - got);
    const int n = r.Read(buf, want, 10000);
    if (n < want) ++shortReads;
    for (int k = 0; k < n; ++k) ASSERT_EQ(buf[k], static_cast<uint8_t>(v++ * 7));
    got += n;
  }
  writer.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(shortReads, 0);
}

TEST(GrabbedFrame, LayoutAndAllocation) {
  EXPECT_EQ(GrabbedFramePixelBytes(640, 480, kFrameRgb32BottomUp), 640u * 480 * 4);
  EXPECT_EQ(GrabbedFramePixelBytes(641, 481, kFrameI420Codec), 641u * 481 + 2 * 320 * 240);
  EXPECT_EQ(GrabbedFramePixelBytes(100000, 100000, kFrameRgb32TopDown), 0u) << "too large";
  EXPECT_EQ(GrabbedFramePixelBytes(-1, 5, kFrameRgb32TopDown), 0u);
  GrabbedFrame* f = AllocGrabbedFrame(4, 2, 32);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 32, 0u);
  EXPECT_EQ(f->Pixels() - reinterpret_cast<uint8_t*>(f), 32);
  EXPECT_EQ(f->width, 4);
  EXPECT_EQ(f->size, 0);
  std::memset(f->Pixels(), 0xAB, 32);
  FreeGrabbedFrame(f);
  FreeGrabbedFrame(kRepeatFrameMarker);  // the marker is not a record
}

}  // namespace

namespace {

// Freed frames are recycled for frames of a similar size; every frame handed
// out is its own block, aligned, with a clean header.
TEST(GrabbedFrame, RecyclesFreedBlocks) {
  std::vector<GrabbedFrame*> live;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) {
      const int w = 64 + 16 * (i % 3), h = 48;
      GrabbedFrame* f = AllocGrabbedFrame(w, h, size_t(w) * h * 4);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 32, 0u);
      EXPECT_EQ(f->width, w);
      EXPECT_EQ(f->size, 0);
      EXPECT_EQ(double{f->time}, 0.0);  // a copy: the packed field is not aligned
      ASSERT_GE(GrabbedFrameCapacity(f), size_t(w) * h * 4);
      std::memset(f->Pixels(), i, GrabbedFrameCapacity(f));  // the whole room is ours
      for (GrabbedFrame* other : live) ASSERT_NE(other, f);
      live.push_back(f);
    }
    for (GrabbedFrame* f : live) FreeGrabbedFrame(f);
    live.clear();
  }
  // A small frame after big ones gets a block of its own size class.
  GrabbedFrame* big = AllocGrabbedFrame(1000, 1000, 4000000);
  FreeGrabbedFrame(big);
  GrabbedFrame* small = AllocGrabbedFrame(2, 2, 16);
  EXPECT_NE(small, big);
  FreeGrabbedFrame(small);
}

}  // namespace
