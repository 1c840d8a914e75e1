// Helpers of the picture loading and saving tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "picture/core/codec/picture_load.h"
#include "platform/file.h"
#include "tests/common/picture_io/picture_io_test_util.h"
#include "tests/support/test_support.h"

namespace qx::picture::testing {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s;
  ReadFileHead(path, size_t(1) << 30, &s);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ReplaceFile(path, bytes.data(), bytes.size());
}

// A copy of a plain picture as picture_io's record, for the comparisons of
// the picture codecs' test helpers.
inline DecodedPicture AsDecoded(const PictureRecord& p) {
  DecodedPicture d;
  const size_t n = size_t(p.width) * size_t(p.height) * 4;
  d.pixels.reset(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(d.pixels.get(), p.bytes.get(), n);
  d.width = p.width;
  d.height = p.height;
  return d;
}

// Largest byte difference between a plain picture and ImageMagick's reading
// of a file (after the extra arguments); -1 when the sizes differ or
// ImageMagick fails.
inline int DifferenceFromImageMagick(const PictureRecord& p, const std::string& file, const std::string& extra = "") {
  std::vector<uint8_t> rgba;
  if (!qxtest::ImageMagickRgba(file, &rgba, extra)) return -1;
  return qxtest::MaxDifference(AsDecoded(p), rgba);
}

inline bool IsPlaceholder(const LoadedPicture& l) {
  const PictureRecord ph = MakePlaceholder();
  return l.loadError == 1 && l.pageCount == 1 && !l.gif && !l.icon && !l.ani && l.plain.width == kPlaceholderSide &&
         l.plain.height == kPlaceholderSide && std::memcmp(l.plain.bytes.get(), ph.bytes.get(), 256 * 256 * 4) == 0;
}

}  // namespace qx::picture::testing
