// The still-picture animation creator's settings file (.qxpa): the movie's
// size and rate, the period count and one ':'-separated line a period.
// Written as UTF-8 with CR LF line ends; read as UTF-8, else CP932, so older
// files with the Shift-JIS header read.
#pragma once

#include <string>
#include <string_view>

#include "picture/core/create/pic_anime.h"

namespace qx::picture {

inline constexpr const char* kPicAnimeFileHeader = "- Dreampaintbox 静止画アニメーション設定 Ver1.00 -";

// The file's bytes for the settings.
std::string FormatPicAnimeSettings(const PicAnimeSettings& settings);
// The settings from a file's bytes; false when they do not read: a header
// line missing, wrong or not a number, a period count below 1, fewer period
// lines than the count, a period line without '>' or a line of 4096 bytes or
// more. Values are kept as written, out of range or not.
bool ParsePicAnimeSettings(std::string_view bytes, PicAnimeSettings* settings);

// The file written whole under a temporary name and put in place; false
// when it cannot be written (an existing file stays).
bool SavePicAnimeFile(const std::string& path, const PicAnimeSettings& settings);
// false when the file cannot be opened or read as settings.
bool LoadPicAnimeFile(const std::string& path, PicAnimeSettings* settings);

}  // namespace qx::picture
