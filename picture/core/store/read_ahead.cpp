/*
 * Reads the start of a requested file into a buffer whose contents nothing uses, so that the
 * system's disk cache is warm for the real reader. Request leaves one path in a slot under the
 * mutex; Run, on the thread, takes it and reads the file with the mutex free, so callers are not
 * held up by the disk.
 */
#include "picture/core/store/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <new>

#include "platform/file.h"
#include "platform/sync.h"

namespace qx::picture {

ReadAhead::ReadAhead() {
  buffer_.reset(new (std::nothrow) uint8_t[kReadAheadBytes]);
  // Without a buffer ended_ stays true, so Request returns early and waits for no thread.
  if (!buffer_) return;
  ended_ = false;
  if (!thread_.Start(&ThreadMain, this, qx::ThreadPriority::Highest)) ended_ = true;
}

ReadAhead::~ReadAhead() {
  Request(std::string());
}

bool ReadAhead::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !ended_;
}

void ReadAhead::Request(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    path_ = path;
    pending_ = true;
    if (path.empty()) hold_ = false;
  }
  wake_.notify_one();
  if (path.empty()) {
    // The mutex is free here because Run must take it to see the empty path; waiting with it held
    // would deadlock.
    thread_.Wait(qx::kInfinite);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
}

uint32_t ReadAhead::ThreadMain(void* self) {
  static_cast<ReadAhead*>(self)->Run();
  return 0;
}

void ReadAhead::Run() {
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The empty path passes even a hold set after the request, otherwise the wait for the
      // thread's end could hang.
      wake_.wait(lock, [&] { return pending_ && (!hold_ || path_.empty()); });
      pending_ = false;
      if (path_.empty()) return;
      path = path_;
    }
    const int fd = qx::OpenRegularFile(path);
    if (fd >= 0) {
      size_t got = 0;
      while (got < kReadAheadBytes) {
        const ssize_t n = ::read(fd, buffer_.get() + got, kReadAheadBytes - got);
        if (n > 0) {
          got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;
        }
      }
      ::close(fd);
    }
    // A file that could not be opened is counted too.
    std::lock_guard<std::mutex> lock(mutex_);
    ++readCount_;
    lastRead_ = path;
  }
}

int32_t ReadAhead::ReadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readCount_;
}

std::string ReadAhead::LastRead() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRead_;
}

void ReadAhead::Hold(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  wake_.notify_one();
}

}  // namespace qx::picture
