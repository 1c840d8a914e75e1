// The texts of the pictures the picture view shows of its list: the captions
// of a thumbnail page and the size of the empty list's picture. Drawing them
// needs a font and is the window side's (picture/ui/page_render.h).
#pragma once

#include <cstdint>
#include <string>

namespace qx::picture {

// A caption's text: the file name after the last "/" (or "\"), "*" before it
// when modified and "#" when temporary ("*#" both).
std::string ThumbCaptionText(const std::string& path, bool modified, bool temporary);
// An index page's caption: the group's first item (0-based) and "...".
std::string IndexCaptionText(int32_t firstItem);

// One caption of a thumbnail page.
struct ThumbCaption {
  std::string text;
  uint32_t color = 0;  // COLORREF
};

// The empty list's picture.
inline constexpr int32_t kEmptyListWidth = 640;
inline constexpr int32_t kEmptyListHeight = 480;

}  // namespace qx::picture
