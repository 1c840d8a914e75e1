/*
 * Sorts a sound or video file into a numeric kind by trying the readers in order, from the RIFF
 * check through the media reader to the system reader. The answer is 2 to 5 for a recognised file,
 * 1 for the remaining ones and -1 when no reader finds a stream. A reader the caller passes in may
 * be left open on the file.
 */
#include <cstring>

#include "cutter/export/audio_file_source.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/av/windows_media.h"
#include "engine/media/qxv/riff_chunk.h"

namespace qx::cutter {

namespace {

uint32_t FourCC(const char* s) {
  uint32_t v = 0;
  std::memcpy(&v, s, 4);
  return v;
}

}  // namespace

int32_t TrackFileKind(const std::string& path, CDShowReader* system, CMfReader* media) {
  const char* p = path.c_str();
  if (IsRiffAviFile(p)) {
    MovieInfo* info = ReadMovieInfo(p);
    if (!info) return 1;
    const bool engine = IsQxvFile(p) || info->videoFormat.biCompression == FourCC("3333");
    FreeMovieInfo(info);
    if (engine) return 3;
    if (system) system->Open(0, -1, p, nullptr, nullptr, 1, 0);
    return 2;
  }
  CMfReader probe;
  const int32_t probed = probe.Probe(p);
  const auto openMedia = [&] {
    if (media) media->Open(0, -1, p, nullptr, nullptr, 0, 1, 0);
  };
  if (probed & 1) {
    openMedia();
    return IsWindowsMediaFile(p) ? 4 : 5;
  }
  CDShowReader local;
  CDShowReader& ds = system ? *system : local;
  const int32_t streams = ds.Open(0, -1, p, nullptr, nullptr, 0, 0);
  if (streams & 1) return 1;
  // The probe's second bit counts only once the system reader has not given its first. The graph
  // is released before the media reader opens the same file.
  if (probed & 2) {
    ds.ReleaseGraph();
    openMedia();
    return 5;
  }
  if (streams != 0) return 1;
  return -1;
}

}  // namespace qx::cutter
