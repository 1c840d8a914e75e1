/*
 * Collects copies of library entries for a later paste, told apart by item path. CutOrCopy empties
 * the old set, fills it through AddToClipboard and then records the mode, which IsCutMarked tests
 * before it looks for a matching path.
 */
#include "player/core/rules/list_clipboard.h"

#include "player/core/rules/library_list.h"

namespace qx::player {

void ListClipboard::ClearClipboard() {
  qx::MutexLock lock(list_.listMutex);
  entries.clear();
}

void ListClipboard::AddToClipboard(int32_t index) {
  qx::MutexLock lock(list_.listMutex);
  const CLibFolder& model = *list_.model;
  if (index < 0 || index >= model.Count() || !model.entries[size_t(index)]->item) return;
  const std::string path = ListItemPath(*model.entries[size_t(index)]->item);
  for (const auto& e : entries)
    if (e->item && ListItemPath(*e->item) == path) return;
  auto copy = std::make_unique<CLibEntry>();
  copy->Assign(*model.entries[size_t(index)]);
  entries.push_back(std::move(copy));
}

void ListClipboard::CutOrCopy(int32_t mode) {
  // The calls below lock this mutex again, so it has to be recursive.
  qx::MutexLock lock(list_.listMutex);
  ClearClipboard();
  ListSelection& selection = list_.Selection();
  for (int32_t i : selection.indices) AddToClipboard(i);
  // An entry that is also selected is dropped by its path, and a negative hit code fails the range
  // check.
  AddToClipboard(list_.Mouse().hover.load(std::memory_order_relaxed));
  selection.Clear();
  this->mode = mode;
}

bool ListClipboard::IsCutMarked(int32_t index) const {
  const CLibFolder& model = *list_.model;
  if (mode != 1 || index < 0 || index >= model.Count() || !model.entries[size_t(index)]->item) return false;
  const std::string path = ListItemPath(*model.entries[size_t(index)]->item);
  for (const auto& e : entries)
    if (e->item && ListItemPath(*e->item) == path) return true;
  return false;
}

}  // namespace qx::player
