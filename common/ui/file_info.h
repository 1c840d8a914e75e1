// What the file information dialog (file_info_dlg.h) and the AVI header
// viewer (avi_info_dlg.h) show, as plain functions: the texts of one movie,
// sound, picture or transition from what its reader reported and what the
// file's own headers say, and the header viewer's rows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/media_format.h"

namespace qx {

// Item kinds as the callers name their readers.
inline constexpr int32_t kInfoKindSystem = 1;        // system movie reader
inline constexpr int32_t kInfoKindSystemAvi = 2;     // system movie reader on a RIFF AVI file
inline constexpr int32_t kInfoKindQxv = 3;           // the QXV movie engine
inline constexpr int32_t kInfoKindWindowsMedia = 4;  // media reader on a Windows Media file
inline constexpr int32_t kInfoKindMedia = 5;         // media reader on any other file
inline constexpr int32_t kInfoKindOther = 1000;      // still picture or transition

// What the caller knows of the item.
struct FileInfoInput {
  std::string path;  // a transition's display text begins with '<'
  double duration = 0;
  int32_t kind = kInfoKindOther;
  const BitmapInfoHeader* videoFormat = nullptr;  // the open reader's (kinds 1, 2, 4, 5)
  const WaveFormatEx* audioFormat = nullptr;      // the open reader's (kinds 1, 2, 4, 5)
  double frameRate = 0;                           // kinds 1, 2, 5
  uint32_t videoFourCC = 0;                       // kind 5: first character in the low byte
  int32_t audioCodecCode = 0;                     // kind 5: 0x5001.. or 0x6000 + the format tag
  int32_t audioChannels = 0, audioBits = 0;       // kinds 4, 5
  int32_t pictureWidth = 0, pictureHeight = 0;    // kind 1000
};

// The fields of the dialog, and which of its optional parts show.
struct FileInfoTexts {
  std::string path, size, time;
  std::string videoFormat, width, height, rate, videoBitRate;
  std::string audioFormat, audioRate, channels, bits, audioBitRate;
  bool showVideoBitRate = false;
  bool showAudioBitRate = true;
  bool showAviHeaders = false;
  bool showRepair = false;
};

FileInfoTexts BuildFileInfo(const FileInfoInput& in);

// "hh:mm:ss (s.ss秒)": the duration rounded to whole seconds, then split.
std::string InfoTimeText(double seconds);
// "%dMB" of the file's size in whole MiB ("0MB" when it cannot be read).
std::string InfoSizeText(const std::string& path);
// The QXV codings by FourCC ("QXV7" -> "QXV3-DCT+"), else its characters.
std::string VideoFourCCText(uint32_t fourcc);
// The wave format tag of an AVI audio stream ("PCM", "QX-ADPCM", ...).
std::string WaveFormatText(const uint8_t* waveFormat, size_t bytes);
// The media reader's audio codec code ("AAC", "0x55 (MF)", ...).
std::string AudioCodecText(int32_t code);

// The header viewer's choice list: texts with their codes (0 main header,
// 1 and 2 stream headers, 3 video format, 4 audio format).
std::vector<std::pair<std::string, int>> AviInfoChoices(const MovieInfo& info);
// Its rows (name, value) for one code.
std::vector<std::pair<std::string, std::string>> AviInfoRows(const MovieInfo& info, int code);

}  // namespace qx
