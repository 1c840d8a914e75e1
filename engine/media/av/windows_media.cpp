/*
 * Both probes look at the file's content, never at its extension. The cheap one compares the first
 * 16 bytes with the ASF identifier; the full one runs that test first and only then opens the file
 * as a media source to read its codec names. A null path or a shorter file gives 0.
 */
#include "engine/media/av/windows_media.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/media/av/av_source.h"
#include "platform/file.h"

namespace {

constexpr unsigned char kAsfHeaderId[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

bool IsWindowsMediaCoding(const std::string& name) {
  // Prefix tests, so wmv2 and wmav2 pass too.
  return name.rfind("wmv", 0) == 0 || name.rfind("wma", 0) == 0 || name == "vc1";
}

}  // namespace

int32_t IsAsfFile(const char* path) {
  if (!path) return 0;
  std::FILE* f = (path ? qx::OpenRegularFileStream(path) : nullptr);
  if (!f) return 0;
  unsigned char head[16];
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got == sizeof head && std::memcmp(head, kAsfHeaderId, sizeof head) == 0 ? 1 : 0;
}

int32_t IsWindowsMediaFile(const char* path) {
  if (!IsAsfFile(path)) return 0;
  qx::av::AvSource source;
  if (!source.Open(path)) return 0;
  const qx::av::SourceInfo& in = source.Info();
  const bool video = in.hasVideo && IsWindowsMediaCoding(in.videoCodec);
  const bool audio = in.hasAudio && IsWindowsMediaCoding(in.audioCodec);
  return video || audio ? 1 : 0;
}
