/*
 * Turns the stored settings blocks into one MovieOutputSettings, and a save chooser's answer into
 * a path and a format. The two entry points share no state; the small path helpers serve the
 * chooser alone. There the extension is completed first, then the overwrite question and the MP4
 * check run on the completed name. The path and format are written only once both have passed, but
 * the filter index is stored as soon as a path comes back, so a refusal still keeps it.
 */
#include "picture/ui/movie_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "ui/prompt.h"

namespace qx::picture {

namespace {

// Indexed by filter - 1, so the order must follow the entries of kMovieSaveFilter and the values
// of MovieFormat.
constexpr const char* kFormatExtensions[4] = {".qxv", ".wmv", ".avi", ".mp4"};

// The extension of the path's name (after its last '.'), empty without one.
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/a.b/clip" gives an empty result. So does
  // "clip.", where nothing follows the dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// Only a is lowered, so b must be passed in lower case.
bool SameLetters(const std::string& a, const char* b) {
  std::string lower = a;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower == b;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

MovieOutputSettings MovieSettingsOf(const ConfigBlock& c, const ConfigBlock1* c1, const std::vector<uint8_t>* tail) {
  MovieOutputSettings s;
  s.qxvSynchronous = c.qxvNoParallel;
  s.mp4Profile = c.mp4Profile;
  s.mp4Quality = c.mp4Quality;
  s.mp4Hardware = c.mp4HardwareEncode;
  s.mp4AudioRate = c.mp4AudioRate;
  s.mp4AudioChannels = c.mp4AudioChannels;
  s.mp4AudioBitRate = c.mp4AudioBitRate;
  if (!c1) return s;
  s.qxvCodec = c1->qxvCodec;
  s.qxvQuality = c1->qxvQuality;
  s.qxvKeyInterval = c1->qxvKeyInterval;
  s.qxvAudioRate = c1->qxvAudioRate;
  s.qxvAudioChannels = c1->qxvAudioChannels;
  s.qxvAudioBits = c1->qxvAudioBits;
  s.qxvAdpcm = c1->qxvAudioAdpcm;
  s.wmvMode = c1->wmvMode;
  s.wmvQuality = c1->wmvQuality;
  s.wmvBitRate = c1->wmvBitRate;
  s.wmvKeyFrameMs = c1->wmvKeyFrameMs;
  s.wmvAudioRate = c1->wmvAudioFormat[0];
  s.wmvAudioChannels = c1->wmvAudioFormat[1];
  s.wmvAudioBits = c1->wmvAudioFormat[2];
  s.wmvAudioBitRate = c1->wmvAudioFormat[3];
  s.wmvLimit = c1->wmvLimit;
  s.wmvLimitBitRate = c1->wmvLimitBitRate;
  s.wmvLimitWindowMs = c1->wmvLimitWindowMs;
  s.wmvAdvancedProfile = c1->wmvAdvancedProfile;
  s.wmvAudioVbr = c1->wmvAudioVbr;
  s.wmvAudioTwoPass = c1->wmvAudioTwoPass;
  s.wmvAudioFormatName = FieldText(c1->wmvAudioFormatName);
  s.wmvAudioLimit = c1->wmvAudioLimit;
  s.wmvAudioLimitBitRate = c1->wmvAudioLimitBitRate;
  s.wmvAudioLimitWindowMs = c1->wmvAudioLimitWindowMs;
  s.aviVideoCodec = FieldText(c1->aviVideoCodec);
  s.aviAudioCodec = FieldText(c1->aviAudioCodec);
  s.aviQuality = c1->aviQuality;
  s.aviKeyFrame = c1->aviKeyFrame;
  s.aviAudioRate = c1->aviAudioFormat[0];
  s.aviAudioChannels = c1->aviAudioFormat[1];
  s.aviAudioBits = c1->aviAudioFormat[2];
  s.aviAudioBytesPerSec = c1->aviAudioFormat[3];
  // The length is tested for being positive before the cast, since a negative one would become
  // huge. A state longer than the tail is left out whole, not cut: length 100 with 60 bytes copies
  // nothing.
  if (tail && c1->aviCodecStateLength > 0 && size_t(c1->aviCodecStateLength) <= tail->size())
    s.aviCodecState.assign(tail->begin(), tail->begin() + c1->aviCodecStateLength);
  return s;
}

bool ChooseMovieFile(const std::string& name, int* filterIndex, std::string* out, MovieFormat* format) {
  int filter = *filterIndex;
  std::string path = qxui::ChooseSaveFile(std::string(), kMovieSaveFilter, name, {}, &filter);
  if (path.empty()) return false;
  filter = std::clamp(filter, 1, 4);
  *filterIndex = filter;
  bool appended = false;
  if (ExtensionOf(path).empty()) {
    // Avoids a double dot: "clip." with filter 2 becomes "clip.wmv".
    if (!path.empty() && path.back() == '.') path.pop_back();
    path += kFormatExtensions[filter - 1];
    appended = true;
  }
  if (appended && PathExists(path) &&
      qxui::MessageBox(kMovieOverwriteText, qxui::kMbYesNo | qxui::kMbIconWarning) != qxui::kIdYes)
    return false;
  // The format follows the filter, not the typed extension; only MP4 insists on a match, in either
  // letter case.
  if (filter == int(MovieFormat::kMp4) && !SameLetters(ExtensionOf(path), "mp4")) {
    qxui::MessageBox(kMovieMp4ExtensionText, qxui::kMbOk | qxui::kMbIconError);
    return false;
  }
  *out = path;
  *format = MovieFormat(filter);
  return true;
}

}  // namespace qx::picture
