#include "engine/queue/que.h"

#include <algorithm>
#include <cstring>

#include "platform/time.h"

// Each direction has its own auto-reset event. With one event shared by
// both directions a producer could take the wake-up meant for its consumer:
// the consumer sees "empty", releases the lock, and before it waits the
// producer fills the ring, finds it full and swallows the pending signal in
// its own wait; both then sleep out their time-outs (for ever with no
// time-out). Waiters do not reset their event before waiting either, for the
// same reason. Every wait re-checks its condition under the mutex, so a
// stale signal costs one more turn of the loop and nothing else.

CQue::CQue() = default;

CQue::~CQue() = default;

int32_t CQue::CountLocked() const {
  return (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_relaxed) + kSlots) % kSlots;
}

int32_t CQue::GetCount() const {
  const int32_t w = write_.load(std::memory_order_acquire);
  const int32_t r = read_.load(std::memory_order_acquire);
  return (w - r + kSlots) % kSlots;
}

void CQue::Push(void* item) {
  mutex_.Lock();
  while (CountLocked() == kSlots - 1) {
    mutex_.Unlock();
    notFull_.Wait(qx::kInfinite);
    mutex_.Lock();
  }
  notEmpty_.Set();
  const int32_t w = write_.load(std::memory_order_relaxed);
  slots_[w] = item;
  write_.store((w + 1) % kSlots, std::memory_order_release);
  mutex_.Unlock();
  if (qx::Event* e = onPut_.load(std::memory_order_acquire)) e->Set();
}

void* CQue::Pop(uint32_t timeoutMs) {
  mutex_.Lock();
  while (CountLocked() == 0) {
    mutex_.Unlock();
    if (!notEmpty_.Wait(timeoutMs)) return nullptr;
    mutex_.Lock();
  }
  const int32_t r = read_.load(std::memory_order_relaxed);
  void* item = slots_[r];
  read_.store((r + 1) % kSlots, std::memory_order_release);
  notFull_.Set();
  mutex_.Unlock();
  if (qx::Event* e = onTake_.load(std::memory_order_acquire)) e->Set();
  return item;
}

void CQue::Watch(qx::Event* onPut, qx::Event* onTake) {
  onPut_.store(onPut, std::memory_order_release);
  onTake_.store(onTake, std::memory_order_release);
}

void CQue::WatchTakes(qx::Event* onTake) {
  onTake_.store(onTake, std::memory_order_release);
}

void CQue::Clear() {
  qx::MutexLock lock(mutex_);
  write_.store(0, std::memory_order_release);
  read_.store(0, std::memory_order_release);
  notFull_.Set();
}

CRingBuffer::CRingBuffer() = default;

CRingBuffer::~CRingBuffer() {
  delete[] buffer_;
}

uint8_t* CRingBuffer::Allocate(int32_t size) {
  qx::MutexLock lock(mutex_);
  delete[] buffer_;
  buffer_ = nullptr;
  size_ = 0;
  write_ = read_ = 0;
  if (size <= 0) return nullptr;
  buffer_ = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (buffer_) size_ = size;
  return buffer_;
}

void CRingBuffer::Reset() {
  qx::MutexLock lock(mutex_);
  write_ = read_ = 0;
}

int32_t CRingBuffer::UsedLocked() const {
  return write_ >= read_ ? write_ - read_ : write_ - read_ + size_;
}

int32_t CRingBuffer::GetUsed() {
  qx::MutexLock lock(mutex_);
  return UsedLocked();
}

int32_t CRingBuffer::GetFree() {
  qx::MutexLock lock(mutex_);
  return size_ > 0 ? size_ - UsedLocked() - 1 : 0;
}

void CRingBuffer::CopyIn(const uint8_t* src, int32_t len) {
  const int32_t first = std::min(len, size_ - write_);
  std::memcpy(buffer_ + write_, src, static_cast<size_t>(first));
  if (first == len) {
    write_ += len;
    if (write_ == size_) write_ = 0;
  } else {
    std::memcpy(buffer_, src + first, static_cast<size_t>(len - first));
    write_ = len - first;
  }
}

void CRingBuffer::CopyOut(uint8_t* dst, int32_t len) {
  const int32_t first = std::min(len, size_ - read_);
  std::memcpy(dst, buffer_ + read_, static_cast<size_t>(first));
  if (first == len) {
    read_ += len;
    if (read_ == size_) read_ = 0;
  } else {
    std::memcpy(dst + first, buffer_, static_cast<size_t>(len - first));
    read_ = len - first;
  }
}

int32_t CRingBuffer::Write(const void* src, int32_t len, uint32_t timeoutMs) {
  mutex_.Lock();
  if (!buffer_ || len < 0 || len >= size_) {
    mutex_.Unlock();
    return 0;
  }
  if (timeoutMs == 0) {
    // A producer that must never block: on an overrun the oldest unread
    // bytes give way, so the positions keep describing the ring.
    const int32_t used = UsedLocked();
    const int32_t freeBytes = size_ - used - 1;
    if (len > freeBytes) {
      const int64_t grains = (int64_t{len} - freeBytes + kGrainBytes - 1) / kGrainBytes;
      const auto drop = static_cast<int32_t>(std::min<int64_t>(used, grains * kGrainBytes));
      read_ = (read_ + drop) % size_;
    }
  } else {
    uint32_t remaining = timeoutMs;
    while (size_ - UsedLocked() <= len) {
      mutex_.Unlock();
      const uint32_t t0 = qx::TickCount();
      if (!read_done_.Wait(remaining)) return 0;
      if (timeoutMs != qx::kInfinite) {
        const uint32_t spent = qx::TickCount() - t0 + 1;
        if (spent >= remaining || remaining - spent < 2) return 0;
        remaining -= spent;
      }
      mutex_.Lock();
    }
  }
  CopyIn(static_cast<const uint8_t*>(src), len);
  written_.Set();
  mutex_.Unlock();
  if (qx::Event* e = onPut_.load(std::memory_order_acquire)) e->Set();
  return 1;
}

int32_t CRingBuffer::Read(void* dst, int32_t len, uint32_t timeoutMs) {
  mutex_.Lock();
  if (!buffer_ || len <= 0) {
    mutex_.Unlock();
    return 0;
  }
  int32_t used = UsedLocked();
  int32_t n;
  if (timeoutMs == 0) {
    n = std::min(len, used);
  } else {
    uint32_t remaining = timeoutMs;
    bool shortRead = false;
    while (used < len) {
      mutex_.Unlock();
      const uint32_t t0 = qx::TickCount();
      bool ok = written_.Wait(remaining);
      if (ok && timeoutMs != qx::kInfinite) {
        const uint32_t spent = qx::TickCount() - t0 + 1;
        if (spent >= remaining || remaining - spent < 2)
          ok = false;
        else
          remaining -= spent;
      }
      mutex_.Lock();
      if (!ok) {
        shortRead = true;
        break;
      }
      used = UsedLocked();
    }
    // On a short read take what was last seen; bytes that came in meanwhile
    // stay for the next call.
    n = shortRead ? std::min(len, used) : len;
  }
  CopyOut(static_cast<uint8_t*>(dst), n);
  read_done_.Set();
  mutex_.Unlock();
  if (n > 0)
    if (qx::Event* e = onTake_.load(std::memory_order_acquire)) e->Set();
  return n;
}

int32_t CRingBuffer::ReadAvailable(void* dst, int32_t maxLen, uint32_t timeoutMs) {
  mutex_.Lock();
  if (!buffer_ || maxLen <= 0) {
    mutex_.Unlock();
    return 0;
  }
  uint32_t remaining = timeoutMs;
  while (UsedLocked() == 0) {
    mutex_.Unlock();
    const uint32_t t0 = qx::TickCount();
    bool ok = written_.Wait(remaining);
    if (ok && timeoutMs != qx::kInfinite) {
      const uint32_t spent = qx::TickCount() - t0;
      remaining = spent >= remaining ? 0 : remaining - spent;
    }
    mutex_.Lock();
    if (!ok || (UsedLocked() == 0 && remaining == 0)) {
      mutex_.Unlock();
      return 0;
    }
  }
  const int32_t n = std::min(maxLen, UsedLocked());
  CopyOut(static_cast<uint8_t*>(dst), n);
  read_done_.Set();
  mutex_.Unlock();
  if (qx::Event* e = onTake_.load(std::memory_order_acquire)) e->Set();
  return n;
}

void CRingBuffer::Watch(qx::Event* onPut, qx::Event* onTake) {
  onPut_.store(onPut, std::memory_order_release);
  onTake_.store(onTake, std::memory_order_release);
}

void CRingBuffer::WatchTakes(qx::Event* onTake) {
  onTake_.store(onTake, std::memory_order_release);
}

void TakeWatch::Watch(CQue* queue, CRingBuffer* ring) {
  // Wired again on every call: an owner's Watch may have rewired the takes.
  if (queue_ && queue_ != queue) queue_->WatchTakes(nullptr);
  if (queue) queue->WatchTakes(event_);
  queue_ = queue;
  if (ring_ && ring_ != ring) ring_->WatchTakes(nullptr);
  if (ring) ring->WatchTakes(event_);
  ring_ = ring;
}
