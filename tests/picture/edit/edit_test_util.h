// The editing module's object of a test's document (the module is
// registered before the first document: edit_registration.cpp), and the
// record of a dialog's preview posts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "picture/edit/edit_frame.h"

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

}  // namespace qx::picture
