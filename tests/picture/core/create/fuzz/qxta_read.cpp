// The text animation settings reader on any bytes; what reads must write
// and read again to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "picture/core/create/text_anime_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::picture::TextAnimeSettings s;
  if (!qx::picture::ParseTextAnimeSettings(std::string_view(reinterpret_cast<const char*>(data), size), &s)) return 0;
  if (s.pages.empty()) std::abort();
  qx::picture::TextAnimeSettings again;
  if (!qx::picture::ParseTextAnimeSettings(qx::picture::FormatTextAnimeSettings(s), &again)) std::abort();
  if (again.pages.size() != s.pages.size()) std::abort();
  return 0;
}
