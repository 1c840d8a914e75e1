// The still-picture animation settings reader on any bytes; what reads
// holds at least one period and writes bytes that read to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "picture/core/create/pic_anime_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::picture::PicAnimeSettings s;
  if (!qx::picture::ParsePicAnimeSettings(std::string_view(reinterpret_cast<const char*>(data), size), &s)) return 0;
  if (s.periods.empty()) std::abort();
  const std::string bytes = qx::picture::FormatPicAnimeSettings(s);
  qx::picture::PicAnimeSettings again;
  if (!qx::picture::ParsePicAnimeSettings(bytes, &again)) std::abort();
  if (again.periods.size() != s.periods.size()) std::abort();
  if (qx::picture::FormatPicAnimeSettings(again) != bytes) std::abort();
  return 0;
}
