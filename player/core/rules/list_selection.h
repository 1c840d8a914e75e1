// ListSelection: the library list's selected entries, as indices of the
// folder model in the order they were selected. The list (LibraryList)
// holds it as Selection().
//
// Threads: read and written under the list's mutex.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::player {

class LibraryList;

class ListSelection {
 public:
  explicit ListSelection(LibraryList& list) : list_(list) {}
  ListSelection(const ListSelection&) = delete;
  ListSelection& operator=(const ListSelection&) = delete;

  // Nothing for a negative index, the now-playing entry or one already
  // selected.
  void AddToSelection(int32_t index);
  // From the last selected index (0 when none) to end.
  void SelectRange(int32_t end);
  void ToggleSelection(int32_t index);
  void Clear() { indices.clear(); }
  bool IsSelected(int32_t index) const;

  std::vector<int32_t> indices;

 private:
  LibraryList& list_;
};

}  // namespace qx::player
