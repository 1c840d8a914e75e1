#include "picture/core/store/raw_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/file.h"
#include "platform/sync.h"
#include "platform/system.h"

namespace qx::picture {

std::unique_ptr<uint8_t[]> NewPixelBuffer(size_t bytes) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
  qx::AdviseLargeBuffer(buffer.get(), bytes);
  return buffer;
}

bool WriteRawBytes(const std::string& path, const void* bytes, size_t byteCount) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool ok = qx::WriteFull(fd, bytes, byteCount);
  if (::close(fd) != 0) ok = false;
  // Only a file of our own goes; a device given as the path stays.
  if (!ok && regular) ::unlink(path.c_str());
  return ok;
}

RawFileStore::RawFileStore(bool lazyWrites) {
  if (lazyWrites) writerRunning_ = writer_.Start(&RawWriterThread, this, qx::ThreadPriority::Highest);
}

RawFileStore::~RawFileStore() {
  if (!writerRunning_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    hold_ = false;
  }
  work_.notify_all();
  writer_.Wait(qx::kInfinite);
}

void RawFileStore::SetFailureCallback(std::function<void(const std::string&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  onFailure_ = std::move(callback);
}

int32_t RawFileStore::WriteRawFile(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return 0;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (!writerRunning_) {
    if (!WriteRawBytes(path, pixels, bytes)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    DropFailed(path);
    return 1;
  }
  auto job = std::make_unique<SpillJob>();
  job->path = path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_ && spareBytes_ == bytes) job->pixels = std::move(spare_);
    spare_.reset();
    spareBytes_ = 0;
  }
  if (!job->pixels) job->pixels = NewPixelBuffer(bytes);
  if (!job->pixels) return 0;
  // The copy is made before the lock: the queue is never held up by it.
  if (bytes) std::memcpy(job->pixels.get(), pixels, bytes);
  job->byteCount = bytes;
  job->width = width;
  job->height = height;
  if (bytes == 0) {
    // An empty picture is an empty file; a job of no bytes would be a delete.
    const bool ok = WriteRawBytes(path, "", 0);
    return ok ? 1 : 0;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return static_cast<int32_t>(queue_.size()) < kRawQueueLimit; });
    DropFailed(path);  // the new pixels replace a failed write's
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
  return 1;
}

int32_t RawFileStore::ReadRawFile(const std::string& path, void* destination, size_t byteCount) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest queued write of the path holds its current bytes.
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
      const SpillJob& job = **it;
      if (job.path != path) continue;
      if (job.byteCount == 0) break;  // deleted after its last write
      if (job.byteCount < byteCount) return 0;
      std::memcpy(destination, job.pixels.get(), byteCount);
      return 1;
    }
    for (const auto& job : failed_) {
      if (job->path != path) continue;
      if (job->byteCount < byteCount) return 0;
      std::memcpy(destination, job->pixels.get(), byteCount);
      return 1;
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const bool ok = qx::ReadFull(fd, destination, byteCount);
  ::close(fd);
  return ok ? 1 : 0;
}

int32_t RawFileStore::DeleteRawFile(const std::string& path) {
  if (!writerRunning_) {
    ::unlink(path.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    DropFailed(path);
    return 1;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    DropFailed(path);
    bool takenWrite = false;  // a write of the path the writer is carrying out
    bool cancelled = false;
    for (auto& job : queue_) {
      if (job->path != path) continue;
      if (job->busy) {
        takenWrite = takenWrite || job->byteCount != 0;
      } else if (!cancelled) {
        job->byteCount = 0;  // the writer deletes the file instead
        cancelled = true;
      } else {
        job->byteCount = 0;
      }
    }
    if (cancelled) {
      // Every later write of the path is cancelled too; the first becomes
      // the delete, which runs after any write already taken.
    } else if (takenWrite) {
      // The file is being written now: a delete is queued behind it.
      room_.wait(lock, [&] { return static_cast<int32_t>(queue_.size()) < kRawQueueLimit; });
      auto job = std::make_unique<SpillJob>();
      job->path = path;
      queue_.push_back(std::move(job));
    } else if (static_cast<int32_t>(queue_.size()) < kRawQueueLimit) {
      // The writer removes the file; the caller does not wait for the disk.
      auto job = std::make_unique<SpillJob>();
      job->path = path;
      queue_.push_back(std::move(job));
    } else {
      lock.unlock();
      ::unlink(path.c_str());
      return 1;
    }
  }
  work_.notify_one();
  return 1;
}

std::vector<std::string> RawFileStore::FailedPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& job : failed_) paths.push_back(job->path);
  return paths;
}

void RawFileStore::DropFailed(const std::string& path) {
  for (auto it = failed_.begin(); it != failed_.end();) {
    if ((*it)->path == path)
      it = failed_.erase(it);
    else
      ++it;
  }
}

void RawFileStore::HoldWriter(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  work_.notify_all();
}

int32_t RawFileStore::QueuedJobs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(queue_.size());
}

void RawFileStore::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] { return queue_.empty() && !reporting_; });
}

uint32_t RawFileStore::RawWriterThread(void* self) {
  static_cast<RawFileStore*>(self)->RunWriter();
  return 0;
}

void RawFileStore::RunWriter() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return (!queue_.empty() && !hold_) || (stop_ && queue_.empty()); });
    if (queue_.empty()) break;  // stop, with every job done
    SpillJob* job = queue_.front().get();
    job->busy = 1;
    const size_t bytes = job->byteCount;
    // The job stays queued (and its pixels readable) while the disk works;
    // it is busy, so nothing else frees or changes its pixels.
    lock.unlock();
    bool ok = true;
    if (bytes)
      ok = WriteRawBytes(job->path, job->pixels.get(), bytes);
    else
      ::unlink(job->path.c_str());
    lock.lock();
    std::unique_ptr<SpillJob> done = std::move(queue_.front());
    queue_.erase(queue_.begin());
    // A delete that came for this path while it was written: the pixels
    // are no longer wanted.
    const bool deletedMeanwhile = done->byteCount == 0;
    if (!bytes) DropFailed(done->path);
    std::function<void(const std::string&)> report;
    std::string failedPath;
    if (bytes && !ok && !deletedMeanwhile) {
      failedPath = done->path;
      failed_.push_back(std::move(done));
      report = onFailure_;
    }
    room_.notify_all();
    if (report) {
      reporting_ = true;
      lock.unlock();
      done.reset();
      report(failedPath);
      lock.lock();
      reporting_ = false;
      room_.notify_all();
    } else if (done) {
      if (done->pixels && bytes && !spare_) {
        spare_ = std::move(done->pixels);
        spareBytes_ = bytes;
      }
      lock.unlock();
      done.reset();  // freed after it left the queue, outside the lock
      lock.lock();
    }
  }
}

}  // namespace qx::picture
