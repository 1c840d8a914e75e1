/*
 * Keeps three ordered lists of distinct indexes, and the anchor and mode that link a single toggle
 * to a following range. ToggleSelection sets anchor and mode; SelectRange reads them and uses the
 * anchor up. The selection can then be moved into the cut or copy set. Since everything is held as
 * list positions, RemoveIndex has to be called for each item that leaves the list, or later
 * entries would point at the wrong items.
 */
#include "picture/core/view/list_sets.h"

#include <algorithm>
#include <unordered_set>

namespace qx::picture {

namespace {

bool Contains(const std::vector<int32_t>& set, int32_t index) {
  return std::find(set.begin(), set.end(), index) != set.end();
}

void Add(std::vector<int32_t>* set, int32_t index) {
  if (!Contains(*set, index)) set->push_back(index);
}

// Adds first .. last in order, those not there yet (one pass over the set,
// however long the range).
void AddRange(std::vector<int32_t>* set, int32_t first, int32_t last) {
  if (first > last) return;
  // One flag per index of the range, by offset: for 5 to 8, an existing 7 sets flag 2, and 5, 6
  // and 8 are then appended.
  std::vector<bool> present(static_cast<size_t>(last - first) + 1);
  for (const int32_t i : *set) {
    if (i >= first && i <= last) present[static_cast<size_t>(i - first)] = true;
  }
  for (int32_t i = first; i <= last; ++i) {
    if (!present[static_cast<size_t>(i - first)]) set->push_back(i);
  }
}

void Remove(std::vector<int32_t>* set, int32_t index) {
  set->erase(std::remove(set->begin(), set->end(), index), set->end());
}

// Adds the indexes of more in their order, those not there yet.
void AddAll(std::vector<int32_t>* set, const std::vector<int32_t>& more) {
  std::unordered_set<int32_t> present(set->begin(), set->end());
  for (const int32_t i : more) {
    // insert reports false for an index already in the set or met earlier in more, so duplicates
    // from either source are skipped.
    if (present.insert(i).second) set->push_back(i);
  }
}

// Drops index and moves the indexes above it down by one.
void Shift(std::vector<int32_t>* set, int32_t index) {
  // Must come before the decrement. With {4, 5} and index 4 the result is {4}; decrementing first
  // would turn 5 into 4 and lose both.
  Remove(set, index);
  for (int32_t& i : *set) {
    if (i > index) --i;
  }
}

}  // namespace

void ListSets::AddToSelection(int32_t index) {
  Add(&selection_, index);
}

void ListSets::RemoveFromSelection(int32_t index) {
  Remove(&selection_, index);
}

bool ListSets::IsSelected(int32_t index) const {
  return Contains(selection_, index);
}

void ListSets::ClearSelection() {
  selection_.clear();
}

void ListSets::AddToCutSet(int32_t index) {
  Add(&cut_, index);
}

void ListSets::RemoveFromCutSet(int32_t index) {
  Remove(&cut_, index);
}

bool ListSets::IsInCutSet(int32_t index) const {
  return Contains(cut_, index);
}

void ListSets::AddToCopySet(int32_t index) {
  Add(&copy_, index);
}

void ListSets::ClearCutAndCopySets() {
  cut_.clear();
  copy_.clear();
}

void ListSets::ToggleSelection(int32_t index, bool clearCutAndCopy) {
  if (IsSelected(index)) {
    RemoveFromSelection(index);
    // Remembered for SelectRange, so a range begun by deselecting an item deselects the rest too.
    rangeMode = 0;
  } else {
    AddToSelection(index);
    rangeMode = 1;
  }
  if (clearCutAndCopy) ClearCutAndCopySets();
  rangeAnchor = index;
}

bool ListSets::SelectRange(int32_t index) {
  const int32_t a = rangeAnchor;
  if (a < 0) return false;
  // The anchor itself is left out because the toggle already dealt with it. Anchor 5 gives 6 to 8
  // for index 8 and 2 to 4 for index 2; index 5 gives the empty range 6 to 5, which changes no
  // selection but still clears the anchor.
  const int32_t first = index < a ? index : a + 1;
  const int32_t last = index < a ? a - 1 : index;
  if (rangeMode) {
    AddRange(&selection_, first, last);
  } else {
    selection_.erase(
        std::remove_if(selection_.begin(), selection_.end(), [&](int32_t i) { return i >= first && i <= last; }),
        selection_.end());
  }
  rangeAnchor = -1;
  return true;
}

void ListSets::CopySelectionToCopySet() {
  // Appends in selection order behind what the copy set already holds; the cut set is not touched,
  // so an index may be in both.
  AddAll(&copy_, selection_);
  selection_.clear();
}

void ListSets::CopySelectionToCutSet() {
  AddAll(&cut_, selection_);
  selection_.clear();
}

void ListSets::SelectAll(int32_t count) {
  // A count of 0 gives the range 0 to -1, which AddRange ignores. Indexes already selected keep
  // their earlier places in the order.
  AddRange(&selection_, 0, count - 1);
}

void ListSets::RemoveIndex(int32_t index) {
  Shift(&selection_, index);
  Shift(&cut_, index);
  Shift(&copy_, index);
  // The anchor follows its item: removing 3 moves an anchor of 5 to 4, and removing 5 itself
  // clears it.
  if (rangeAnchor == index) {
    rangeAnchor = -1;
  } else if (rangeAnchor > index) {
    --rangeAnchor;
  }
}

void ListSets::Reset() {
  selection_.clear();
  cut_.clear();
  copy_.clear();
  rangeAnchor = -1;
  rangeMode = 1;
}

}  // namespace qx::picture
