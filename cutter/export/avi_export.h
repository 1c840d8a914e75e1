// The AVI export: the compressors of the settings (by their stored names)
// through the AVI encoder session, on one to eight segments joined by
// stream copy (JoinMovieSegments).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"
#include "engine/queue/que.h"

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

}  // namespace qx::cutter
