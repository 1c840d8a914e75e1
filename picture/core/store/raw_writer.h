// Raw pixel files: exactly width x height x 4 bytes of 32-bit pixels (B, G,
// R, A, rows top-down), no header; the owner keeps the size. The undo
// history and the spill files of edited pictures are such files.
//
// A store writes them directly, or (lazy writes) through one writer thread
// that takes a private copy of the pixels into a queue of at most three jobs.
// A read of a path whose write is still queued is served from the queue; a
// delete of a queued write cancels it. A write that fails, directly or in
// the writer, loses no pixels: a direct write reports 0 and leaves no file;
// a queued write that fails keeps its pixels readable through ReadRawFile
// (on a list apart from the queue) until the path is deleted or written
// again, and is handed to the failure callback once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace qx::picture {

inline constexpr int32_t kRawQueueLimit = 3;

// One job of the writer: a write (byteCount > 0, pixels a private copy) or a
// delete (byteCount 0).
struct SpillJob {
  std::string path;
  std::unique_ptr<uint8_t[]> pixels;
  size_t byteCount = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t busy = 0;  // 1 once the writer has taken it
};

// A new uninitialised buffer of bytes (at least 1), backed by huge pages
// where it is large (qx::AdviseLargeBuffer); null when memory runs out.
std::unique_ptr<uint8_t[]> NewPixelBuffer(size_t bytes);

// Writes the bytes to path, replacing what is there: true when all were
// written and the file closed; on failure no file is left.
bool WriteRawBytes(const std::string& path, const void* bytes, size_t byteCount);

class RawFileStore {
 public:
  // lazyWrites: start the writer thread (at the highest priority hint). When
  // it cannot start, writes are direct.
  explicit RawFileStore(bool lazyWrites);
  // Finishes every queued job, then ends the writer.
  ~RawFileStore();
  RawFileStore(const RawFileStore&) = delete;
  RawFileStore& operator=(const RawFileStore&) = delete;

  // True while writes go through the writer thread.
  bool Lazy() const { return writerRunning_; }

  // Direct: 1 when the file was written, 0 when not (no file is left).
  // Through the writer: 1 once the copy is queued (waiting while three jobs
  // are queued), 0 when no copy could be made. The caller may free its
  // pixels on return.
  int32_t WriteRawFile(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height);
  // 1 when byteCount bytes were delivered into destination: from the newest
  // queued write of exactly that path, from a failed write kept for it, or
  // from the file; 0 when the file is missing or short (destination may
  // then hold part of the file: callers show no such bytes).
  int32_t ReadRawFile(const std::string& path, void* destination, size_t byteCount);
  // Deletes the file, cancelling queued writes of it; 1.
  int32_t DeleteRawFile(const std::string& path);

  // Called on the writer thread, outside the store's lock, once for each
  // queued write that failed.
  void SetFailureCallback(std::function<void(const std::string& path)> callback);

  // Paths whose writes failed and whose pixels are kept.
  std::vector<std::string> FailedPaths() const;

  // Test hooks: a held writer takes no job; QueuedJobs counts the queue;
  // WaitIdle returns once the queue is empty and every failure handed over.
  void HoldWriter(bool hold);
  int32_t QueuedJobs() const;
  void WaitIdle();

 private:
  static uint32_t RawWriterThread(void* self);
  void RunWriter();
  void DropFailed(const std::string& path);

  mutable std::mutex mutex_;
  std::condition_variable work_;                  // a job was queued, the hold released, or stop
  std::condition_variable room_;                  // the queue shrank
  std::vector<std::unique_ptr<SpillJob>> queue_;  // at most kRawQueueLimit, in order
  std::vector<std::unique_ptr<SpillJob>> failed_;
  std::function<void(const std::string&)> onFailure_;
  // The pixel copy of the last finished write, kept for the next copy of the
  // same size (at most one picture more than the queue holds).
  std::unique_ptr<uint8_t[]> spare_;
  size_t spareBytes_ = 0;
  bool stop_ = false;
  bool hold_ = false;
  bool reporting_ = false;  // the failure callback runs
  bool writerRunning_ = false;
  qx::Thread writer_;
};

}  // namespace qx::picture
