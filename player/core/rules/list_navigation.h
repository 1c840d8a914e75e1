// ListNavigation: the library list's way through the library. It holds the
// library root and the breadcrumb (the root label and the names of the
// folders below it down to the one shown), opens folders in the list's
// folder model for the command worker, and lays out and hit-tests the
// breadcrumb header. The list (LibraryList) holds it as Navigation().
//
// Threads: the root and the breadcrumb are read and written under the
// list's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/sources/library/lib_item.h"

namespace qx::player {

class LibraryList;

// The breadcrumb holds the root label and at most 127 folder names.
inline constexpr int32_t kBreadcrumbSlots = 128;
inline constexpr const char* kLibraryRootLabel = "ライブラリ";

class ListNavigation {
 public:
  explicit ListNavigation(LibraryList& list);
  ListNavigation(const ListNavigation&) = delete;
  ListNavigation& operator=(const ListNavigation&) = delete;

  // ---- the worker's navigation (under the list's mutex) ----
  void SetLibraryRoot(std::unique_ptr<CLibItem> root);
  // The folder holding the item opened; 1 when it was, 0 when the item is
  // not below the root.
  int32_t ShowItemFolder(const CLibItem& item);
  // The folder opened; 1 when it was, 0 when it is not below the root or
  // does not exist.
  int32_t OpenFolderPath(const CLibItem& folder);
  void EnterFolder(const CLibItem& folder);
  // Opens breadcrumb level n (0 the root); the selection is emptied.
  void GoUp(int32_t level);

  // ---- where the list stands ----
  // The path of breadcrumb level n.
  std::string LevelPath(int32_t level) const;
  // The path of the folder shown; empty when none.
  std::string ShownFolderPath() const;
  bool ShowsRemoteFolder() const;
  const CLibItem* Root() const { return root_.get(); }
  int32_t BreadcrumbCount() const { return breadcrumbCount_; }
  const std::string& BreadcrumbName(int32_t n) const { return breadcrumb_[size_t(n)]; }

  // ---- the header ----
  // The header's items: the root label and the shown names.
  std::vector<std::string> HeaderTexts() const;
  // The header item under x: 0 the root label, n breadcrumb name n, -1 none.
  int32_t HitTestHeader(int32_t x) const;

 private:
  bool OpenRelative(const std::vector<std::string>& names);
  // The names of the item's path below the root; false when not below.
  bool RelativeNames(const CLibItem& item, std::vector<std::string>* names) const;

  LibraryList& list_;
  std::unique_ptr<CLibItem> root_;
  std::string breadcrumb_[kBreadcrumbSlots];
  int32_t breadcrumbCount_ = 0;
};

}  // namespace qx::player
