// The WMV export: wmv2 pictures and wmav2 sound in ASF through the Windows
// Media writer, on one to eight segments, each in one pass or in two (an
// analysis pass of every segment, then the writing pass); a split export's
// parts are joined by copying their compressed samples.
#pragma once

#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"

namespace qx::cutter {

// The same arguments and result as StartEncodeCut.
int StartWmvExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark);

// Whether the WMV settings ask for two passes: a two-pass video mode, or
// the sound's two-pass switch when there is sound.
bool WmvTwoPass(const CutterConfig& cfg, bool sound);

// Copies the count parts (each lengths[i] seconds, total their sum) into
// finalPath: the first through the copy writer (with the work file and the
// compatibility switch for a head that needs encoding), the others appended
// after it; each part is removed once copied. Progress over total, stopping
// on the job's abort. A part that cannot be opened ends the join with what
// was copied closed into a valid, shorter file. False when not every part
// was copied whole.
bool JoinWmvSegments(ExportJob& job, int count, const std::string* paths, const double* lengths,
                     const std::string& finalPath, const std::string& workPath, int32_t compatibleCut, double total);

}  // namespace qx::cutter
