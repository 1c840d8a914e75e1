// The WMV export: wmv2 pictures and wmav2 sound in ASF through the Windows
// Media writer, on one to eight segments, each in one pass or in two (an
// analysis pass of every segment, then the writing pass); a split export's
// parts are joined by copying their compressed samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"
#include "engine/media/avout/wmv_writer.h"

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

// The sound format of the settings: the table format their description
// names, else the best one of their rate, channels and bits, else the
// settings as they stand (which the writer then refuses, and says so).
WmaFormatInfo ResolveWmaFormat(const CutterConfig& cfg);

// The WMV writer calls of the segment loop: each picture is kept, so that a
// repeat writes it again; two-pass writers take the pass-aware calls.
class WmvSegmentWriter : public SegmentWriter {
 public:
  WmvSegmentWriter(CWmvWriter& w, int width, int height, bool twoPass, bool sound)
      : w_(w), bytes_(width * height * 4), twoPass_(twoPass), sound_(sound) {}
  bool WriteFrame(const void* picture) override {
    last_.assign(static_cast<const uint8_t*>(picture), static_cast<const uint8_t*>(picture) + bytes_);
    return Write(last_.data());
  }
  bool WriteRepeat() override { return !last_.empty() && Write(last_.data()); }
  bool WriteAudio(const void* pcm, int32_t bytes) override {
    if (!sound_) return true;
    return (twoPass_ ? w_.WriteAudio(pcm, bytes) : w_.WriteAudioSample(pcm, bytes)) != 0;
  }

 private:
  bool Write(const void* picture) {
    return (twoPass_ ? w_.WriteVideo(picture, bytes_) : w_.WriteVideoSample(picture, bytes_)) != 0;
  }
  CWmvWriter& w_;
  int32_t bytes_;
  bool twoPass_, sound_;
  std::vector<uint8_t> last_;
};

}  // namespace qx::cutter
