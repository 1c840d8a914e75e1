/*
 * Keeps the selected indices in order of selection, the last one being where the next range
 * starts. SelectRange and ToggleSelection call AddToSelection with the list's mutex held, so that
 * mutex must allow the same thread to lock it again.
 */
#include "player/core/rules/list_selection.h"

#include <algorithm>

#include "player/core/rules/library_list.h"

namespace qx::player {

bool ListSelection::IsSelected(int32_t index) const {
  return std::find(indices.begin(), indices.end(), index) != indices.end();
}

void ListSelection::AddToSelection(int32_t index) {
  qx::MutexLock lock(list_.listMutex);
  if (index < 0 || list_.IsNowPlaying(index) || IsSelected(index)) return;
  indices.push_back(index);
}

void ListSelection::SelectRange(int32_t end) {
  qx::MutexLock lock(list_.listMutex);
  const int32_t start = indices.empty() ? 0 : indices.back();
  if (start < end) {
    for (int32_t i = start; i <= end; ++i) AddToSelection(i);
  } else {
    // Backwards the start is left out: from 7 to 4 this tries 4, 5, 6.
    for (int32_t i = end; i <= start - 1; ++i) AddToSelection(i);
  }
}

void ListSelection::ToggleSelection(int32_t index) {
  qx::MutexLock lock(list_.listMutex);
  const auto at = std::find(indices.begin(), indices.end(), index);
  if (at != indices.end())
    indices.erase(at);
  else
    AddToSelection(index);
}

}  // namespace qx::player
