// Audio mix lists (.qxal): the track manager's list of audio tracks, each a
// sound file with its start time and volume.
//
// On disk: the header line in CP932 bytes whatever the locale (written and
// compared byte for byte), the number of tracks, then per track a "#" path
// line and a ">start:volume:" line (the records movie lists share, see
// AppendAudioTrackLines), every line ended by CR LF. Paths are written in
// UTF-8 and whole; the text after the header is read as UTF-8, else as
// CP932 (the code page older versions wrote). Lines may be of any length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cutter/core/movie_list.h"

namespace qx::cutter {

// "- QX-ムービーカッター Audio Mixer List Ver1.00 -" in CP932.
inline constexpr char kAudioMixListHeader[] =
    "- QX-"
    "\x83\x80"
    "\x81\x5b"
    "\x83\x72"
    "\x81\x5b"
    "\x83\x4a"
    "\x83\x62"
    "\x83\x5e"
    "\x81\x5b"
    " Audio Mixer List Ver1.00 -";

inline constexpr const char* kAudioMixListExtension = "qxal";
inline constexpr const char* kAudioMixListSaveTitle = "新しい音声ミキシング設定";
inline constexpr const char* kAudioMixListSaveFilter = "音声ミキシング設定 (*.qxal)|*.qxal|";
inline constexpr const char* kAudioMixListOpenFilter = "音声ミキシング設定|*.qxal|";

// The whole file for the tracks.
std::string WriteAudioMixList(const std::vector<AudioTrackLine>& tracks);

// How far a list was read.
enum class MixListRead {
  kRefused,     // no header or no count: nothing was read
  kComplete,    // every record read
  kFormatError  // a record's line is missing, empty or not ">": *tracks holds those before it
};

// Reads a whole file into *tracks (emptied first). A record whose first line
// does not begin with "#" uses up one of the count and gives no track; a
// start or volume field that does not parse (or lacks its ":") is 0.
MixListRead ReadAudioMixList(std::string_view bytes, std::vector<AudioTrackLine>* tracks);

}  // namespace qx::cutter
