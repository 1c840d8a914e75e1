// ListClipboard: the library list's cut or copied entries, owned copies
// which the paste hands to the command worker (codes 503 and 509), and
// whether they were cut or copied. The list (LibraryList) holds it as
// Clipboard().
//
// Threads: read and written under the list's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/sources/library/lib_folder.h"

namespace qx::player {

class LibraryList;

class ListClipboard {
 public:
  explicit ListClipboard(LibraryList& list) : list_(list) {}
  ListClipboard(const ListClipboard&) = delete;
  ListClipboard& operator=(const ListClipboard&) = delete;

  void ClearClipboard();
  // A copy of the entry; nothing when one of the same path is in already.
  void AddToClipboard(int32_t index);
  // Cut (mode 1) or copy (2): the selection, then the hovered entry.
  void CutOrCopy(int32_t mode);
  // The entry lies in the clipboard of a cut.
  bool IsCutMarked(int32_t index) const;

  std::vector<std::unique_ptr<CLibEntry>> entries;
  int32_t mode = 0;  // 1 cut, 2 copy

 private:
  LibraryList& list_;
};

}  // namespace qx::player
