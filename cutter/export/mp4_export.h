// The MP4 export: H.264 pictures and AAC sound through the media sink's MP4
// writer, always on one segment.
#pragma once

#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"
#include "engine/media/io/media_sink.h"

namespace qx::cutter {

// The same arguments and result as StartEncodeCut.
int StartMp4Export(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark);

// The MP4 writer calls of the segment loop: a 32-bit picture becomes the
// writer's planar 4:2:0 one inside the sink (BT.601, rows turned top-down),
// a repeat writes that picture again, and the sound goes in as it comes.
class Mp4SegmentWriter : public SegmentWriter {
 public:
  explicit Mp4SegmentWriter(MediaSink& sink) : sink_(sink) {}
  bool WriteFrame(const void* picture) override { return sink_.WriteFrame(picture); }
  bool WriteRepeat() override { return sink_.WriteRepeat(); }
  bool WriteAudio(const void* pcm, int32_t bytes) override { return sink_.WriteAudio(pcm, bytes); }

 private:
  MediaSink& sink_;
};

}  // namespace qx::cutter
