/*
 * Builds caption strings by plain concatenation: a path without a separator is taken whole, and
 * one ending in a separator leaves an empty name.
 */
#include "picture/core/list/page_captions.h"

namespace qx::picture {

std::string ThumbCaptionText(const std::string& path, bool modified, bool temporary) {
  const size_t cut = path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return std::string(modified ? "*" : "") + (temporary ? "#" : "") + name;
}

std::string IndexCaptionText(int32_t firstItem) {
  return std::to_string(firstItem) + "...";
}

}  // namespace qx::picture
