// The reverse-playback export: the marked range of QXV movies read through
// the movie engine chunk by chunk from its end back to its start, each
// picture decoded and each sound chunk reversed, written by the writers of
// the forward exports (QXV, WMV in one pass, AVI, MP4) as one job on one
// thread, with the speed change but without composition, track mixing or
// level processing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"

namespace qx::cutter {

inline constexpr const char* kReverseCaptions[4] = {"逆再生出力中 (QXV)", "逆再生出力中 (WMV)", "逆再生出力中 (AVI)",
                                                    "逆再生出力中 (MP4)"};

// Starts the reverse export of the range [startMark, endMark) (a start below
// 0 is 0, an end below 0 the list's end) as type (kExportQxv .. kExportMp4)
// into path, on a thread below normal priority kept with the job's threads
// (WaitExportThreads). 1 when it runs, 0 for a type that cannot be written,
// -1 when nothing started.
int StartReverseExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int type,
                       double startMark, double endMark);

// Reverses the order of the sample frames (frameBytes each) of a block in
// place; a trailing part frame stays where it is.
void ReverseSampleFrames(uint8_t* pcm, int32_t bytes, int32_t frameBytes);

}  // namespace qx::cutter
