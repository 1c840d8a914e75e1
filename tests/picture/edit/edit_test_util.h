// The editing module's object of a test's document (the module is
// registered before the first document: edit_registration.cpp), and the
// record of a dialog's preview posts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include <gtest/gtest.h>

#include <QPoint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "picture/edit/edit_frame.h"
#include "picture/ui/view.h"
#include "tests/picture/ui/file_edit_test_util.h"

namespace qx::picture {

// A preview message a parameter dialog posted, as a recording target keeps it.
struct PostedPreview {
  uint32_t message;
  intptr_t w, l;
  bool operator==(const PostedPreview&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const PostedPreview& p) {
  return o << "(" << p.message << ", " << p.w << ", " << p.l << ")";
}

inline PictureEditor& Editor(const CDreampaintboxDoc& doc) {
  PictureEditor* editor = PictureEditor::Of(doc);
  if (!editor) {
    std::fprintf(stderr, "the document has no editor: the editing module was not registered\n");
    std::abort();
  }
  return *editor;
}

// A screenshot's path under the program's artifacts, its folder made.
inline std::string Shot(PictureProgram& p, const std::string& name) {
  const std::string path = p.h.Artifact("edit/" + name + ".png");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return path;
}

// A folder of pictures made by ImageMagick (name, arguments before the
// output), listed in its QXList.txt in that order.
inline void MakeMagickFolder(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::create_directories(dir);
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (const auto& [name, args] : files) {
    ASSERT_TRUE(Magick(args + " -depth 8 '" + dir + "/" + name + "'")) << args;
    list << name << "\r\n";
  }
}

// The first client point of the view whose picture point satisfies want.
inline bool ClientPointWhere(CDreampaintboxView& view, const std::function<bool(ViewPoint)>& want, QPoint* out) {
  const ViewGeometry& g = view.Geometry();
  for (int y = 0; y < g.clientHeight; ++y)
    for (int x = 0; x < g.clientWidth; ++x)
      if (want(view.ClientToPicture({x, y}))) {
        *out = QPoint(x, y);
        return true;
      }
  return false;
}

}  // namespace qx::picture
