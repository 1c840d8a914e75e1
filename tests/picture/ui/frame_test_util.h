// The picture tests' main frame with a view of a document in it.
#pragma once

#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "ui/graphics.h"

namespace qx::picture {

// Creates the frame at the rectangle, puts the view in it and registers the
// view with the document; false when the frame or the view could not be made.
inline bool OpenFrameWithView(CMainFrame& frame, CDreampaintboxView& view, CDreampaintboxDoc& doc, qxui::Rect r) {
  if (!frame.CreateFrame("Dreampaintbox", r) || !frame.AttachView(&view)) return false;
  view.Register(&doc);
  return true;
}

}  // namespace qx::picture
