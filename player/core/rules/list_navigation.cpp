/*
 * Moves the library list from folder to folder and keeps the breadcrumb in step with the folder
 * model. An item's path is cut into names below the root, OpenRelative writes them into the
 * breadcrumb, and LevelPath joins them again into the path the model opens. Entering a folder
 * appends one name and going up only lowers the count, so slots 1 to breadcrumbCount_ describe the
 * level shown. The methods that open folders take the list's mutex themselves; the private helpers
 * and the const getters take no lock and rely on the caller.
 */
#include "player/core/rules/list_navigation.h"

#include <algorithm>

#include "player/core/rules/library_list.h"

namespace qx::player {

// Slot 0 keeps the root label and is not counted: a breadcrumbCount_ of 0 means the root level.
ListNavigation::ListNavigation(LibraryList& list) : list_(list) {
  breadcrumb_[0] = kLibraryRootLabel;
}

bool ListNavigation::RelativeNames(const CLibItem& item, std::vector<std::string>* names) const {
  names->clear();
  if (!root_ || !item.IsUnder(*root_)) return false;
  const std::string rootPath = root_->GetPath();
  const std::string path = ListItemPath(item);
  // Nothing is left below the root: true with an empty list, which the two callers treat
  // differently.
  if (path.size() <= rootPath.size()) return true;
  const std::string rel = path.substr(rootPath.size());
  // Local paths part at "/"; inside a peer's library "\" parts too, and the
  // peer's own name keeps its "<" and address.
  const size_t mark = FindPeerMark(path);
  // The mark is found in the whole path, so it is shifted by the root's length to index rel.
  const size_t relMark =
      mark == std::string::npos || mark < rootPath.size() ? std::string::npos : mark - rootPath.size();
  std::string current;
  for (size_t i = 0; i < rel.size(); ++i) {
    const char c = rel[i];
    if (c == '/' || (c == '\\' && relMark != std::string::npos && i > relMark)) {
      // Empty pieces are dropped, so the slash that rel begins with, or a doubled one, adds no
      // name: "/a//b" gives "a" and "b".
      if (!current.empty()) names->push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) names->push_back(current);
  return true;
}

// The flag is set after a name is appended, so the peer's name itself still follows a "/" and
// later names follow "\". Root "/lib" with "a", "pc<x>" and "b" gives "/lib/a/pc<x>\b" for level
// 3.
std::string ListNavigation::LevelPath(int32_t level) const {
  if (!root_) return std::string();
  std::string path = root_->GetPath();
  bool insidePeer = false;
  for (int32_t n = 1; n <= level && n <= breadcrumbCount_; ++n) {
    path += insidePeer ? "\\" : "/";
    path += breadcrumb_[size_t(n)];
    if (breadcrumb_[size_t(n)].find('<') != std::string::npos) insidePeer = true;
  }
  return path;
}

bool ListNavigation::OpenRelative(const std::vector<std::string>& names) {
  // Names start at slot 1, so 127 fit. Too many are refused before anything is written, which
  // leaves the breadcrumb and the model as they were.
  if (int32_t(names.size()) >= kBreadcrumbSlots) return false;
  for (size_t i = 0; i < names.size(); ++i) breadcrumb_[i + 1] = names[i];
  breadcrumbCount_ = int32_t(names.size());
  list_.model->Open(LevelPath(breadcrumbCount_));
  list_.Grid().scroll.store(0, std::memory_order_relaxed);
  list_.Grid().LayoutNow();
  return true;
}

void ListNavigation::SetLibraryRoot(std::unique_ptr<CLibItem> root) {
  qx::MutexLock lock(list_.listMutex);
  CLibFolder& model = *list_.model;
  root_ = std::move(root);
  breadcrumbCount_ = 0;
  list_.Grid().scroll.store(0, std::memory_order_relaxed);
  if (!root_) {
    model.Clear();
    list_.Grid().LayoutNow();
    return;
  }
  const std::string path = root_->GetPath();
  SetLibraryRootPath(path);
  // root_ stays owned here, so the model is given a copy of its own.
  auto copy = std::make_unique<CLibItem>();
  copy->CopyFrom(*root_);
  model.rootItem = std::move(copy);
  model.Clear();
  model.Open(path);
  list_.Grid().LayoutNow();
}

int32_t ListNavigation::ShowItemFolder(const CLibItem& item) {
  qx::MutexLock lock(list_.listMutex);
  std::vector<std::string> names;
  // An empty list has no item name to take off, so nothing is opened.
  if (!RelativeNames(item, &names) || names.empty()) return 0;
  names.pop_back();  // the item's own name
  return OpenRelative(names) ? 1 : 0;
}

int32_t ListNavigation::OpenFolderPath(const CLibItem& folder) {
  qx::MutexLock lock(list_.listMutex);
  std::vector<std::string> names;
  // An empty list is accepted here, unlike in ShowItemFolder, and opens the root level.
  if (!RelativeNames(folder, &names) || !folder.Exists()) return 0;
  return OpenRelative(names) ? 1 : 0;
}

void ListNavigation::EnterFolder(const CLibItem& folder) {
  qx::MutexLock lock(list_.listMutex);
  CLibFolder& model = *list_.model;
  // The breadcrumb has room for 127 names: a deeper folder is not entered.
  if (breadcrumbCount_ + 1 >= kBreadcrumbSlots) return;
  // Opened before the name is chosen, because a local folder's name is taken from the path of the
  // folder the model then shows.
  model.Open(folder.GetPath());
  std::string name;
  if (model.currentFolder && model.currentFolder->IsLocal()) {
    const std::string path = model.currentFolder->GetPath();
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  } else {
    name = folder.name.empty() ? folder.GetFileName() : folder.name;
  }
  breadcrumb_[size_t(++breadcrumbCount_)] = name;
  list_.Grid().scroll.store(0, std::memory_order_relaxed);
  list_.Grid().LayoutNow();
}

void ListNavigation::GoUp(int32_t level) {
  qx::MutexLock lock(list_.listMutex);
  // A level past the end means the folder shown: 5 with three names becomes 3. Names above the new
  // count stay in their slots until overwritten.
  level = std::clamp(level, 0, breadcrumbCount_);
  const std::string path = LevelPath(level);
  breadcrumbCount_ = level;
  list_.model->Open(path);
  list_.Selection().Clear();
  list_.Grid().LayoutNow();
}

std::string ListNavigation::ShownFolderPath() const {
  const CLibFolder& model = *list_.model;
  return model.currentFolder ? ListItemPath(*model.currentFolder) : std::string();
}

bool ListNavigation::ShowsRemoteFolder() const {
  const CLibFolder& model = *list_.model;
  return model.currentFolder && !model.currentFolder->IsLocal() &&
         model.currentFolder->libraryPath.find('<') != std::string::npos;
}

std::vector<std::string> ListNavigation::HeaderTexts() const {
  std::vector<std::string> texts{breadcrumb_[0]};
  for (int32_t n = 1; n <= breadcrumbCount_; ++n) {
    const std::string& name = breadcrumb_[size_t(n)];
    // Cuts a peer's name for display, "pc<x>" to "pc"; breadcrumb_ keeps the full name because
    // LevelPath needs it.
    const size_t mark = name.find('<');
    texts.push_back(mark == std::string::npos ? name : name.substr(0, mark));
  }
  return texts;
}

// Measures the same pieces as the header's texts, each " - " belonging to the name after it. With
// margin 10, a label 60 wide and a next piece 40 wide, x from 10 to 69 gives 0 and from 70 to 109
// gives 1.
int32_t ListNavigation::HitTestHeader(int32_t x) const {
  const int32_t margin = list_.Grid().Metrics().margin;
  if (x < margin) return -1;
  const std::vector<std::string> texts = HeaderTexts();
  int32_t end = margin + list_.MeasureHeader(texts[0]);
  if (x < end) return 0;
  for (size_t n = 1; n < texts.size(); ++n) {
    end += list_.MeasureHeader(" - " + texts[n]);
    if (x < end) return int32_t(n);
  }
  return -1;
}

}  // namespace qx::player
