// CQXVEditDoc: the cutter's one document. It owns the readers of the cut
// list's items and carries out the menu commands; the cut list itself lives
// in the view.
#pragma once

#include <vector>

#include "cutter/core/cut_list.h"
#include "ui/frame.h"

namespace qx::cutter {

class CQXVEditView;

class CQXVEditDoc : public qxui::Document {
 public:
  CQXVEditDoc();
  bool OnNewDocument() override;

  CQXVEditView* View() const;
  // The periods of the overlay entries as the control bar marks them.
  std::vector<OverlayMark> OverlayMarks() const { return {}; }
};

}  // namespace qx::cutter
