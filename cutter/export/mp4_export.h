// The MP4 export: H.264 pictures and AAC sound through the media sink's MP4
// writer, always on one segment.
#pragma once

#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"

namespace qx::cutter {

// The same arguments and result as StartEncodeCut.
int StartMp4Export(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark);

}  // namespace qx::cutter
