// The AVI export: the compressors of the settings (by their stored names)
// through the AVI encoder session, on one to eight segments joined by
// stream copy (JoinMovieSegments).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"
#include "engine/media/avout/avi_encoder.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/sync.h"

namespace qx::cutter {

// The same arguments and result as StartEncodeCut.
int StartAviExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark);

// Pictures waiting in an AVI segment's encoder queue: the segment hands over
// the next one only while fewer than this many wait.
inline constexpr int32_t kAviQueuedFrames = 3;

// Tests: called on an encoder's feeder thread before it hands each picture
// to the compressor, with the encoder's frame queue (a slow compressor is
// made by waiting in it). Set before the export starts; empty: none.
void SetAviFeedHookForTests(std::function<void(const CQue& queue)> hook);

// The AVI writer calls of the segment loop: each picture copied into a frame
// record of its own and queued while fewer than kAviQueuedFrames wait (the
// compressor may be slower than the decoding), repeats as the repeat marker,
// the sound into the encoder's ring however long the compressor takes.
class AviSegmentWriter : public SegmentWriter {
 public:
  // taken: set by the encoder's queue at every picture it takes (watched
  // before the encoding starts; it outlives the encoder's threads).
  AviSegmentWriter(CAviEncoder& e, qx::Event& taken, ExportJob& job, int width, int height, bool sound)
      : e_(e), taken_(taken), job_(job), width_(width), height_(height), sound_(sound) {}

  bool WriteFrame(const void* picture) override {
    if (!WaitForRoom()) return false;
    const size_t bytes = static_cast<size_t>(width_) * height_ * 4;
    GrabbedFrame* f = AllocGrabbedFrame(width_, height_, bytes);
    if (!f) return false;
    f->size = static_cast<int32_t>(bytes);
    f->time = static_cast<double>(frames_++) / std::max(e_.framesPerSecond, 1.0);
    f->SetFormat(FrameFormat::kRgb32BottomUp);
    std::memcpy(f->Pixels(), picture, bytes);
    e_.frameQueue.Push(f);
    return true;
  }
  bool WriteRepeat() override {
    if (!WaitForRoom()) return false;
    // Push waits for room outside the queue's lock.
    e_.frameQueue.Push(kRepeatFrameMarker);
    ++frames_;
    return true;
  }
  bool WriteAudio(const void* pcm, int32_t bytes) override {
    if (!sound_) return true;
    const auto* p = static_cast<const uint8_t*>(pcm);
    const int32_t most = std::max<int32_t>(e_.audioRing.LargestWrite(), CRingBuffer::kGrainBytes);
    while (bytes > 0) {
      const int32_t n = std::min(bytes, most);
      // A full ring waits for the compressor, never drops the block.
      while (!e_.audioRing.Write(p, n, 1000)) {
        if (job_.abort.load() || e_.graphWriter.WriteFailed()) return false;
      }
      p += n;
      bytes -= n;
    }
    return !e_.graphWriter.WriteFailed();
  }

 private:
  bool WaitForRoom() {
    while (e_.frameQueue.GetCount() >= kAviQueuedFrames) {
      if (job_.abort.load() || e_.graphWriter.WriteFailed()) return false;
      taken_.Wait(10);
    }
    return !e_.graphWriter.WriteFailed();
  }

  CAviEncoder& e_;
  qx::Event& taken_;
  ExportJob& job_;
  int32_t width_, height_;
  bool sound_;
  int64_t frames_ = 0;
};

}  // namespace qx::cutter
