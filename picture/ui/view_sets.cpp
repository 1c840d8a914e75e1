// The view's selection, cut and copy sets: held under their own lock (the
// document's threads read them), pane 1's icon kept with the selection.
#include <utility>

#include "picture/ui/document.h"
#include "picture/ui/view.h"

namespace qx::picture {

std::vector<int32_t> CDreampaintboxView::Selection() const {
  qx::MutexLock lock(setsMutex_);
  return sets_.Selection();
}

std::vector<int32_t> CDreampaintboxView::CutSet() const {
  qx::MutexLock lock(setsMutex_);
  return sets_.CutSet();
}

std::vector<int32_t> CDreampaintboxView::CopySet() const {
  qx::MutexLock lock(setsMutex_);
  return sets_.CopySet();
}

bool CDreampaintboxView::IsSelected(int32_t index) const {
  qx::MutexLock lock(setsMutex_);
  return sets_.IsSelected(index);
}

bool CDreampaintboxView::IsInCutSet(int32_t index) const {
  qx::MutexLock lock(setsMutex_);
  return sets_.IsInCutSet(index);
}

int32_t CDreampaintboxView::RangeAnchor() const {
  qx::MutexLock lock(setsMutex_);
  return sets_.rangeAnchor;
}

void CDreampaintboxView::ChangeSets(const std::function<void(ListSets&)>& change) {
  {
    qx::MutexLock lock(setsMutex_);
    change(sets_);
  }
  if (CDreampaintboxDoc* doc = Doc()) SetStatusIcon(doc->SelectionIcon());
}

void CDreampaintboxView::RemoveFromSets(int32_t index) {
  ChangeSets([index](ListSets& s) { s.RemoveIndex(index); });
}

void CDreampaintboxView::ResetListState() {
  ChangeSets([](ListSets& s) { s.Reset(); });
}

void CDreampaintboxView::AddToSelection(int32_t index) {
  ChangeSets([index](ListSets& s) { s.AddToSelection(index); });
}

void CDreampaintboxView::RemoveFromSelection(int32_t index) {
  ChangeSets([index](ListSets& s) { s.RemoveFromSelection(index); });
}

void CDreampaintboxView::ClearSelection() {
  ChangeSets([](ListSets& s) { s.ClearSelection(); });
}

void CDreampaintboxView::AddToCutSet(int32_t index) {
  ChangeSets([index](ListSets& s) { s.AddToCutSet(index); });
}

void CDreampaintboxView::RemoveFromCutSet(int32_t index) {
  ChangeSets([index](ListSets& s) { s.RemoveFromCutSet(index); });
}

void CDreampaintboxView::AddToCopySet(int32_t index) {
  ChangeSets([index](ListSets& s) { s.AddToCopySet(index); });
}

void CDreampaintboxView::ClearCutAndCopySets() {
  ChangeSets([](ListSets& s) { s.ClearCutAndCopySets(); });
}

void CDreampaintboxView::ToggleSelection(int32_t index) {
  ChangeSets([index](ListSets& s) { s.ToggleSelection(index); });
  if (CDreampaintboxDoc* doc = Doc()) doc->RedrawSelectionCaptions();
}

void CDreampaintboxView::SelectRange(int32_t index) {
  bool changed = false;
  ChangeSets([index, &changed](ListSets& s) { changed = s.SelectRange(index); });
  if (CDreampaintboxDoc* doc = Doc(); doc && changed) doc->RedrawSelectionCaptions();
}

void CDreampaintboxView::CopySelectionToCopySet() {
  ChangeSets([](ListSets& s) { s.CopySelectionToCopySet(); });
  if (CDreampaintboxDoc* doc = Doc()) doc->RedrawSelectionCaptions();
}

void CDreampaintboxView::CopySelectionToCutSet() {
  ChangeSets([](ListSets& s) { s.CopySelectionToCutSet(); });
  if (CDreampaintboxDoc* doc = Doc()) doc->RedrawSelectionCaptions();
}

}  // namespace qx::picture
