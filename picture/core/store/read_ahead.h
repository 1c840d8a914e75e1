// The read-ahead thread: reads the first 8 MiB of the file that will be
// needed next, so that the disk cache holds it when a batch or the slide
// show gets there. Only the latest request counts; a request of nothing
// ends the thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread.h"

namespace qx::picture {

inline constexpr size_t kReadAheadBytes = 0x800000;

class ReadAhead {
 public:
  // Starts the thread at the highest priority hint; when it cannot start,
  // requests are dropped.
  ReadAhead();
  // Ends the thread and waits for it.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Hands over the path to read, replacing one not read yet. An empty path
  // ends the thread and waits for its end.
  void Request(const std::string& path);
  bool Running() const;

  // Test hooks: the paths read so far, in order; a held thread reads nothing.
  int32_t ReadCount() const;
  std::string LastRead() const;
  void Hold(bool hold);

 private:
  static uint32_t ThreadMain(void* self);
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string path_;
  bool pending_ = false;
  bool hold_ = false;
  bool ended_ = true;
  int32_t readCount_ = 0;
  std::string lastRead_;
  std::unique_ptr<uint8_t[]> buffer_;
  qx::Thread thread_;
};

}  // namespace qx::picture
