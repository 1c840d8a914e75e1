// The picture view's sets of list indexes: the selection (the files the
// batch commands work on), the cut set and the copy set of the thumbnail
// menu, and the range anchor and range mode of Shift-selection. Each set
// holds distinct indexes in the order they were added; adding one already
// there does nothing. No windows: the view holds one and shows the
// selection's icon after each change.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::picture {

class ListSets {
 public:
  const std::vector<int32_t>& Selection() const { return selection_; }
  const std::vector<int32_t>& CutSet() const { return cut_; }
  const std::vector<int32_t>& CopySet() const { return copy_; }

  void AddToSelection(int32_t index);
  void RemoveFromSelection(int32_t index);
  bool IsSelected(int32_t index) const;
  void ClearSelection();
  void AddToCutSet(int32_t index);
  void RemoveFromCutSet(int32_t index);
  bool IsInCutSet(int32_t index) const;
  void AddToCopySet(int32_t index);
  void ClearCutAndCopySets();

  // A selected index leaves the selection and the range mode becomes
  // deselect; any other joins it and the mode becomes select. The cut and
  // copy sets are cleared when clearCutAndCopy; the anchor becomes index.
  void ToggleSelection(int32_t index, bool clearCutAndCopy = true);
  // With an anchor a >= 0: the indexes from a + 1 up to index (index > a)
  // or from index up to a - 1 (index < a) are added (range mode select) or
  // removed (deselect); then the anchor is cleared. False without an
  // anchor (nothing changes).
  bool SelectRange(int32_t index);
  // Every selected index goes into the copy (or cut) set; the selection
  // empties.
  void CopySelectionToCopySet();
  void CopySelectionToCutSet();
  // Indexes 0 .. count - 1 all selected.
  void SelectAll(int32_t count);
  // Item index leaves the list: it leaves every set and the indexes above
  // it go down by one; the anchor goes with it.
  void RemoveIndex(int32_t index);
  // Everything forgotten (a new list).
  void Reset();

  int32_t rangeAnchor = -1;  // the last single-selected index; -1 none
  int32_t rangeMode = 1;     // 1 a range selects, 0 it deselects

 private:
  std::vector<int32_t> selection_;
  std::vector<int32_t> cut_;
  std::vector<int32_t> copy_;
};

}  // namespace qx::picture
