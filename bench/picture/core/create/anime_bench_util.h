// What the animation creators' benchmarks share: their frames written as a
// QXV3-RGBA movie on the calling thread, as the creators' runs write them.
#pragma once

#include <chrono>
#include <string>

#include "picture/core/create/movie_writer.h"

namespace qx::picture::animebench {

class NoStop : public CreatorProgress {
 public:
  bool Stopped() const override { return false; }
  void SetRange(int32_t) override {}
  void SetPos(int32_t) override {}
  void SetText(const std::string&) override {}
};

// Seconds the movie took; -1 when it was not written.
inline double WriteRgbaMovie(const std::string& path, int32_t width, int32_t height, double fps,
                             MovieFrameSource& frames) {
  const auto start = std::chrono::steady_clock::now();
  MovieJob job;
  job.path = path;
  job.width = width;
  job.height = height;
  job.fps = fps;
  job.settings.qxvCodec = 8;
  NoStop progress;
  MovieWriter writer(job, frames, nullptr, progress);
  if (writer.Run() != MovieWriteResult::kWritten) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qx::picture::animebench
