// Where the list stands and the steps through it: the facts the command
// states are read from (the list's position, the view mode, the view's sets
// and the bars as the settings have them), the steps back, forward, to the
// first and to the last in each view mode, and the thumbnail view's toggle.
// A step reads one snapshot of the facts and moves through the document
// (GoToItem, ShowCurrentItem), which takes its mutex; interface thread only.
#pragma once

#include "picture/core/view/command_states.h"

namespace qx::picture {

class PictureDocument;

class DocumentNavigation {
 public:
  explicit DocumentNavigation(PictureDocument& doc) : doc_(doc) {}
  DocumentNavigation(const DocumentNavigation&) = delete;
  DocumentNavigation& operator=(const DocumentNavigation&) = delete;

  // The facts the command states are read from.
  CommandFacts Facts() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;
  // One step back or forward in the current view mode; nothing when the
  // step is not possible.
  void GoBack();
  void GoForward();
  // To the first or the last item (thumbnail view: page).
  void FirstOrLast(bool last);
  // Thumbnail view on or off (cmd::kThumbnailView): entering starts at level
  // 0 on the current item's page with the cursor on its cell.
  void ToggleThumbnailView();

 private:
  PictureDocument& doc_;
};

}  // namespace qx::picture
