// The view's selection, cut and copy sets: held under their own lock (the
// document's threads read them), pane 1's icon kept with the selection.
#include "picture/ui/view_sets.h"

#include <utility>

namespace qx::picture {

ViewSets::ViewSets(std::function<void()> changed, std::function<void()> redrawCaptions)
    : changed_(std::move(changed)), redrawCaptions_(std::move(redrawCaptions)) {}

// The vector returned is built before the lock is released, so the caller owns a snapshot that
// later changes don't touch. CutSet and CopySet work the same way.
std::vector<int32_t> ViewSets::Selection() const {
  qx::MutexLock lock(mutex_);
  return sets_.Selection();
}

std::vector<int32_t> ViewSets::CutSet() const {
  qx::MutexLock lock(mutex_);
  return sets_.CutSet();
}

std::vector<int32_t> ViewSets::CopySet() const {
  qx::MutexLock lock(mutex_);
  return sets_.CopySet();
}

// The answer holds only for the moment of the call. Code that must test and then alter the sets in
// one step does both inside a single Change.
bool ViewSets::IsSelected(int32_t index) const {
  qx::MutexLock lock(mutex_);
  return sets_.IsSelected(index);
}

bool ViewSets::IsInCutSet(int32_t index) const {
  qx::MutexLock lock(mutex_);
  return sets_.IsInCutSet(index);
}

int32_t ViewSets::RangeAnchor() const {
  qx::MutexLock lock(mutex_);
  return sets_.rangeAnchor;
}

// The setters below all pass through here. The function given runs with the lock held and works on
// the ListSets it receives.
void ViewSets::Change(const std::function<void(ListSets&)>& change) {
  {
    qx::MutexLock lock(mutex_);
    change(sets_);
  }
  // Called even when the sets came out as they were, and only after the lock's scope has closed,
  // so the callback can read the sets through the methods above.
  if (changed_) changed_();
}

void ViewSets::RemoveIndex(int32_t index) {
  Change([index](ListSets& s) { s.RemoveIndex(index); });
}

void ViewSets::Reset() {
  Change([](ListSets& s) { s.Reset(); });
}

void ViewSets::AddToSelection(int32_t index) {
  Change([index](ListSets& s) { s.AddToSelection(index); });
}

void ViewSets::RemoveFromSelection(int32_t index) {
  Change([index](ListSets& s) { s.RemoveFromSelection(index); });
}

void ViewSets::ClearSelection() {
  Change([](ListSets& s) { s.ClearSelection(); });
}

void ViewSets::AddToCutSet(int32_t index) {
  Change([index](ListSets& s) { s.AddToCutSet(index); });
}

void ViewSets::RemoveFromCutSet(int32_t index) {
  Change([index](ListSets& s) { s.RemoveFromCutSet(index); });
}

void ViewSets::AddToCopySet(int32_t index) {
  Change([index](ListSets& s) { s.AddToCopySet(index); });
}

void ViewSets::ClearCutAndCopySets() {
  Change([](ListSets& s) { s.ClearCutAndCopySets(); });
}

void ViewSets::ToggleSelection(int32_t index) {
  Change([index](ListSets& s) { s.ToggleSelection(index); });
  if (redrawCaptions_) redrawCaptions_();
}

void ViewSets::SelectRange(int32_t index) {
  bool changed = false;
  // The result comes out through a captured reference, which works because Change runs the
  // function before it returns. When the range changes nothing, only the caption drawing is
  // skipped; changed_ has already run.
  Change([index, &changed](ListSets& s) { changed = s.SelectRange(index); });
  if (changed && redrawCaptions_) redrawCaptions_();
}

void ViewSets::CopySelectionToCopySet() {
  Change([](ListSets& s) { s.CopySelectionToCopySet(); });
  if (redrawCaptions_) redrawCaptions_();
}

void ViewSets::CopySelectionToCutSet() {
  Change([](ListSets& s) { s.CopySelectionToCutSet(); });
  if (redrawCaptions_) redrawCaptions_();
}

}  // namespace qx::picture
