// The editing module's object of a test's document (the module is
// registered before the first document: edit_registration.cpp).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "picture/edit/edit_frame.h"

namespace qx::picture {

inline PictureEditor& Editor(const CDreampaintboxDoc& doc) {
  PictureEditor* editor = PictureEditor::Of(doc);
  if (!editor) {
    std::fprintf(stderr, "the document has no editor: the editing module was not registered\n");
    std::abort();
  }
  return *editor;
}

}  // namespace qx::picture
