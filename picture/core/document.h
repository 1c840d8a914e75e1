// The picture document. For now it holds no pictures: the application's
// hooks that reach it (idle thumbnails, temporary pictures of the capture
// tools) find it in place and do nothing.
#pragma once

#include <string>

#include "ui/frame.h"

namespace qx::picture {

class CDreampaintboxDoc : public qxui::Document {
 public:
  // Makes at most one missing thumbnail of the page shown.
  void MakeNextThumbnail() {}
  // Takes a temporary picture a capture or render tool made into the list.
  void InsertTempFile(const std::string& path) { (void)path; }
};

}  // namespace qx::picture
