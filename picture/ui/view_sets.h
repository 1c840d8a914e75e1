// The view's selection, cut and copy sets, held under their own lock (the
// document's threads read them; the lock is taken after the document's,
// never before). After every change the view's pane 1 icon follows the
// selection; the thumbnail menu's changes draw the page's captions again.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "picture/core/view/list_sets.h"
#include "platform/sync.h"

namespace qx::picture {

class ViewSets {
 public:
  // changed runs after every change (outside the lock); redrawCaptions
  // after the changes a thumbnail click or the thumbnail menu makes.
  ViewSets(std::function<void()> changed, std::function<void()> redrawCaptions);

  std::vector<int32_t> Selection() const;
  std::vector<int32_t> CutSet() const;
  std::vector<int32_t> CopySet() const;
  bool IsSelected(int32_t index) const;
  bool IsInCutSet(int32_t index) const;
  // The range anchor of Shift-selection; -1 none.
  int32_t RangeAnchor() const;
  // Any change of the sets, made under their lock.
  void Change(const std::function<void(ListSets&)>& change);
  // Item index leaves the list; a new list forgets everything.
  void RemoveIndex(int32_t index);
  void Reset();
  void AddToSelection(int32_t index);
  void RemoveFromSelection(int32_t index);
  void ClearSelection();
  void AddToCutSet(int32_t index);
  void RemoveFromCutSet(int32_t index);
  void AddToCopySet(int32_t index);
  void ClearCutAndCopySets();
  // Ctrl+click and Shift+click on a thumbnail, and the thumbnail menu's
  // copy and cut: the sets change, then the page's captions are drawn again.
  void ToggleSelection(int32_t index);
  void SelectRange(int32_t index);
  void CopySelectionToCopySet();
  void CopySelectionToCutSet();

 private:
  std::function<void()> changed_;
  std::function<void()> redrawCaptions_;
  mutable qx::Mutex mutex_;
  ListSets sets_;
};

}  // namespace qx::picture
