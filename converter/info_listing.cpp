// The information listing: without an output file the converter describes
// each input (path, size, duration, video and audio format).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <memory>
#include <string>

#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/convert_source.h"
#include "platform/file.h"

namespace {

// Codes 0 to 7 index the table directly, so its order is part of the codec numbering: a name
// inserted in the middle would relabel every later code. The bounds test keeps negative and larger
// codes away from the array.
const char* CodecName(int32_t codec) {
  static const char* const kNames[] = {"QXV2-YV12", "QXV2-RGB", "QXV2-DCT", "QXV2-DCT+",
                                       "QXV3-YV12", "QXV3-RGB", "QXV3-DCT", "QXV3-DCT+"};
  if (codec >= 0 && codec < 8) return kNames[codec];
  if (codec == kCodecGif) return "GIF";
  if (codec == kCodecH264) return "General";
  return "Unknown";
}

// Gives -1 when the path does not open as a regular file or fstat fails. The descriptor is closed
// on either fstat outcome.
int64_t FileSize(const std::string& path) {
  const int fd = qx::OpenRegularFile(path);
  if (fd < 0) return -1;
  struct stat st;
  const int64_t size = fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
  close(fd);
  return size;
}

}  // namespace

// Integer division picks the unit in decimal steps of 1000, while the printed value is divided as
// floating point. 1234567 leaves 1234 after the first test and 1 after the second, but 0 after the
// third, so it prints as 1.23MB.
std::string FormatFileSize(int64_t s) {
  char text[64];
  if (s / 1000 == 0) {
    snprintf(text, sizeof text, "%" PRId64 "Byte", s);
  } else if (s / 1000000 == 0) {
    snprintf(text, sizeof text, "%.2fkB", s / 1000.0);
  } else if (s / 1000000000 == 0) {
    snprintf(text, sizeof text, "%.2fMB", s / 1e6);
  } else if (s / 1000000000000 == 0) {
    snprintf(text, sizeof text, "%.2fGB", s / 1e9);
  } else {
    // This branch divides integers and drops the fraction: 1999999999999 bytes print as 1TB.
    snprintf(text, sizeof text, "%" PRId64 "TB", s / 1000000000000);
  }
  return text;
}

// The first input that does not open ends the listing after its "Open Error" line, and the result
// is still 0.
int PrintInputInfo(int32_t count, const std::string* paths) {
  for (int32_t k = 0; k < count; ++k) {
    if (count < 2) {
      ConsolePrint("-- Input File Info --\n");
    } else {
      ConsolePrint("-- Input File Info (%d/%d) --\n", k + 1, count);
    }
    ConsolePrint(" Path: %s\n", paths[k].c_str());
    const int64_t size = FileSize(paths[k]);
    SourcePtr source(OpenConvertSource(paths[k].c_str()));
    if (!source) {
      ConsolePrint(" Open Error\n");
      return 0;
    }
    // Duration and formats are read into locals while the source is open, because the reset below
    // frees the record they come from.
    const double duration = GetSourceDuration(source.get());
    MediaVideoFacts video;
    MediaAudioFacts audio;
    // The engine's facts come from its video format; the others' from the
    // reader.
    const bool hasVideo =
        source.get()->kind == kSourceEngine
            ? GetEngineVideoFormat(source.get(), &video.codec, &video.width, &video.height, &video.fps)
            : source->Video(&video);
    const bool hasAudio = source->Audio(&audio);
    // Closing here means one input's reader is gone before the next input is opened.
    source.reset();
    ConsolePrint(" Size: %s\n", FormatFileSize(size).c_str());
    ConsolePrint(" Time: %.2lfSec\n", duration);
    if (hasVideo) {
      ConsolePrint(" Video: %s %dx%d %.2fFPS\n", CodecName(video.codec), video.width, video.height, video.fps);
    } else {
      ConsolePrint(" Video: None\n");
    }
    if (hasAudio) {
      // What the file holds, not what a conversion would be handed.
      ConsolePrint(" Audio: %dHz %dCh %dBit\n", audio.rate, audio.fileChannels, audio.fileBits);
    } else {
      ConsolePrint(" Audio: None\n");
    }
  }
  return 0;
}
