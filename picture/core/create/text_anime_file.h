// The text animation creator's settings file (.qxta): the movie's size and
// rate and every page, one value group a line, ':'-separated. Written as
// UTF-8 with CR LF line ends (a page text's inner line ends as CR CR LF);
// read as UTF-8, else CP932, so older files with the Shift-JIS header read.
#pragma once

#include <string>
#include <string_view>

#include "picture/core/create/anime_settings_text.h"
#include "picture/core/create/text_anime.h"

namespace qx::picture {

inline constexpr const char* kTextAnimeFileHeader = "- Dreampaintbox テキストアニメーション設定 Ver1.00 -";
// A line longer than this is beyond the format; the file does not read.
inline constexpr size_t kTextAnimeMaxLine = kAnimeSettingsMaxLine;

// The file's bytes for the settings.
std::string FormatTextAnimeSettings(const TextAnimeSettings& settings);
// The settings from a file's bytes; false when they do not read (the caller
// resets). Values are kept as written, out of range or not; a face longer
// than 31 characters is cut.
bool ParseTextAnimeSettings(std::string_view bytes, TextAnimeSettings* settings);

// The file written whole under a temporary name and put in place; false
// when it cannot be written (an existing file stays).
bool SaveTextAnimeFile(const std::string& path, const TextAnimeSettings& settings);
// false when the file cannot be opened or read as settings.
bool LoadTextAnimeFile(const std::string& path, TextAnimeSettings* settings);

}  // namespace qx::picture
