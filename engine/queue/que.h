// CQue: bounded first-in-first-out queue of pointers between threads, and
// CRingBuffer: byte ring for PCM sound between one writer and one reader.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// Time-out meaning "wait without limit" for Pop, Write and Read.
inline constexpr uint32_t kWaitInfinite = qx::kInfinite;

class CQue {
 public:
  static constexpr int32_t kSlots = 4096;  // at most kSlots - 1 items queued

  CQue();
  virtual ~CQue();  // queued items are left alone
  CQue(const CQue&) = delete;
  CQue& operator=(const CQue&) = delete;

  // Snapshot of the count without taking the lock (for pacing loops).
  int32_t GetCount() const;
  // Appends; blocks while 4095 items are queued; never fails.
  void Push(void* item);
  // Removes the oldest item; null when none arrives within timeoutMs
  // (0 polls, kWaitInfinite waits without limit).
  void* Pop(uint32_t timeoutMs);
  // Drops every queued pointer (without freeing) and wakes a blocked producer.
  void Clear();
  // Events that an owner waits on beside the queue's own: onPut is set after
  // every Push, onTake after every Pop that took an item (either may be
  // null). An owner wires them before producer and consumer start.
  void Watch(qx::Event* onPut, qx::Event* onTake);
  // Wires onTake alone (null: none), leaving onPut as it is: for a producer
  // that keeps the queue short and waits for room together with its other
  // reasons to wake, while the consumer watches the puts.
  void WatchTakes(qx::Event* onTake);

 private:
  int32_t CountLocked() const;

  qx::Mutex mutex_;
  qx::Event notEmpty_{qx::kAutoReset};  // set by Push, waited on by Pop
  qx::Event notFull_{qx::kAutoReset};   // set by Pop and Clear, waited on by Push
  std::atomic<qx::Event*> onPut_{nullptr};
  std::atomic<qx::Event*> onTake_{nullptr};
  // Changed under the mutex only; atomic so GetCount may read them unlocked.
  std::atomic<int32_t> write_{0};
  std::atomic<int32_t> read_{0};
  void* slots_[kSlots];
};

class CRingBuffer {
 public:
  CRingBuffer();
  ~CRingBuffer();
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // Frees any old buffer and allocates size bytes (positions untouched;
  // follow with Reset). Returns the buffer, or null for size <= 0 or when the
  // allocation fails (the ring then has no buffer and size 0).
  uint8_t* Allocate(int32_t size);
  void Reset();
  int32_t GetUsed();
  int32_t GetFree();
  int32_t GetSize() const { return size_; }
  // The most bytes one write can take: size - 1, in whole grains when the
  // ring holds at least one (so a block of sound too large for the ring goes
  // in as pieces of whole sample frames).
  int32_t LargestWrite() const {
    const int32_t most = size_ - 1;
    return most >= kGrainBytes ? most - most % kGrainBytes : (most > 0 ? most : 0);
  }

  // Sound passes through rings: every sample frame of up to two channels of
  // up to 32 bits (1, 2, 3, 4, 6 or 8 bytes) divides this many bytes.
  static constexpr int32_t kGrainBytes = 24;

  // Stores len bytes: 1 when stored, 0 when the time ran out (nothing stored)
  // or len is not below the ring's size. With timeoutMs 0 the write never
  // waits: when the free space is short the oldest unread bytes are dropped,
  // in whole grains (or all of them), so a stream of sample frames keeps its
  // alignment.
  int32_t Write(const void* src, int32_t len, uint32_t timeoutMs);
  // Copies up to len bytes out; returns the count (0..len). With timeoutMs 0
  // it takes what is there; otherwise it waits for len bytes and on time-out
  // returns what it last saw (a short read).
  int32_t Read(void* dst, int32_t len, uint32_t timeoutMs);
  // Waits (up to timeoutMs) until the ring holds at least one byte, then
  // copies out everything held, at most maxLen bytes; returns the count (0
  // on time-out). A consumer that takes whatever has come in, in blocks of
  // a bounded size.
  int32_t ReadAvailable(void* dst, int32_t maxLen, uint32_t timeoutMs);
  // As CQue::Watch: onPut is set after every write that stored bytes,
  // onTake after every read that took some.
  void Watch(qx::Event* onPut, qx::Event* onTake);
  void WatchTakes(qx::Event* onTake);

 private:
  int32_t UsedLocked() const;
  void CopyIn(const uint8_t* src, int32_t len);
  void CopyOut(uint8_t* dst, int32_t len);

  qx::Mutex mutex_;
  qx::Event written_{qx::kAutoReset};    // set after a write, waited on by Read
  qx::Event read_done_{qx::kAutoReset};  // set after a read, waited on by Write
  std::atomic<qx::Event*> onPut_{nullptr};
  std::atomic<qx::Event*> onTake_{nullptr};
  uint8_t* buffer_ = nullptr;
  int32_t size_ = 0;
  int32_t write_ = 0;
  int32_t read_ = 0;
};

// One event wired (WatchTakes) as the take event of at most one queue and
// one ring, moved as the watched pair changes. The owner serialises the
// calls (under the lock that guards its queue and ring pointers) and watches
// nothing before a watched queue or ring goes; a take that raced with the
// unwiring may still set the event once, so it lives as long as its owner.
class TakeWatch {
 public:
  explicit TakeWatch(qx::Event* event) : event_(event) {}
  ~TakeWatch() { Watch(nullptr, nullptr); }
  TakeWatch(const TakeWatch&) = delete;
  TakeWatch& operator=(const TakeWatch&) = delete;
  void Watch(CQue* queue, CRingBuffer* ring);

 private:
  qx::Event* const event_;
  CQue* queue_ = nullptr;
  CRingBuffer* ring_ = nullptr;
};
