#include "engine/media/qxv/chunk_interleave.h"

#include <cstring>
#include <utility>

ChunkInterleave::ChunkInterleave(double fps, double soundBytesPerSecond)
    : fps_(fps > 0 ? fps : 30.0), soundBytesPerSecond_(soundBytesPerSecond) {}

void ChunkInterleave::Add(bool video, int32_t key, const void* payload, int32_t size, int64_t soundBytes) {
  Chunk c;
  c.video = video;
  c.key = key;
  if (size > 0 && payload) {
    c.payload.resize(static_cast<size_t>(size));
    std::memcpy(c.payload.data(), payload, static_cast<size_t>(size));
  }
  c.soundBytes = video ? 0 : soundBytes;
  held_ += static_cast<int64_t>(c.payload.size());
  (video ? video_ : sound_).push_back(std::move(c));
  arrivals_.push_back(video);
}

bool ChunkInterleave::Next(bool all, Chunk* out) {
  if (Empty()) return false;
  bool video;
  if (soundBytesPerSecond_ <= 0) {
    video = !video_.empty();
  } else if (held_ > kMaxHeldBytes) {
    video = arrivals_.front();
  } else {
    // The sound goes first while the video written reaches its time (the
    // start of the next video chunk is not before the next sound chunk's).
    const double videoTime = static_cast<double>(videoOut_) / fps_;
    const double soundTime = soundBytesPerSecond_ > 0 ? static_cast<double>(soundOut_) / soundBytesPerSecond_ : 0;
    video = videoTime < soundTime;
    if (video && video_.empty()) {
      if (!all) return false;
      video = false;
    } else if (!video && sound_.empty()) {
      if (!all) return false;
      video = true;
    }
  }
  std::deque<Chunk>& from = video ? video_ : sound_;
  *out = std::move(from.front());
  from.pop_front();
  // The oldest arrival of that stream leaves the arrival order.
  for (auto it = arrivals_.begin(); it != arrivals_.end(); ++it) {
    if (*it == video) {
      arrivals_.erase(it);
      break;
    }
  }
  held_ -= static_cast<int64_t>(out->payload.size());
  if (video)
    ++videoOut_;
  else
    soundOut_ += out->soundBytes;
  return true;
}
