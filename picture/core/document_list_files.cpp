/*
 * Turns folders and list files into document items, and items back into list text. A folder's own
 * list is preferred; without a readable one, the scan fills scanRecords, which are probed, sorted
 * and inserted. Both ways open one gap at the insertion point and fill it in order through
 * SetItemFromPath, so the last item added becomes current. File reading and probing happen before
 * the document's mutex is taken.
 */
#include "picture/core/document_list_files.h"

#include <algorithm>
#include <memory>

#include "picture/core/document.h"

namespace qx::picture {

int32_t DocumentListFiles::OpenFolder(const std::string& folder, const std::function<bool(ListEntry&)>& take) {
  const std::string listPath = FindFolderList(folder);
  std::vector<ListEntry> entries;
  if (!listPath.empty() && ReadFolderList(listPath, &entries)) {
    // Runs before the mutex is taken. A list whose entries are all refused still counts as read,
    // so no scan follows.
    if (take)
      entries.erase(std::remove_if(entries.begin(), entries.end(), [&](ListEntry& e) { return !take(e); }),
                    entries.end());
    qx::MutexLock lock(doc_.DocumentMutex());
    InsertEntries(entries, folder);
    return 0;
  }
  scanRecords.clear();
  scanRecords.reserve(kItemCapacityStep);
  ScanFolder(folder);
  AddScannedFiles();
  return 0;
}

int32_t DocumentListFiles::ScanFolder(const std::string& folder) {
  const ConfigBlock& c = doc_.Environment().Config();
  ::qx::picture::ScanFolder(folder, c.folderDepth, c.sortOrder, &scanRecords);
  return 1;
}

int32_t DocumentListFiles::AddScannedFiles() {
  const ConfigBlock& c = doc_.Environment().Config();
  // Points into scanRecords, so that vector must not grow or be cleared until the items are
  // filled.
  std::vector<ScanRecord*> loadable;
  for (ScanRecord& r : scanRecords) {
    r.loadable = doc_.Files().IsLoadableFile(r.path) == 1 ? 1 : 0;
    if (r.loadable) loadable.push_back(&r);
  }
  SortScanRecords(&loadable, c.sortOrder, c.sortDescending != 0);
  qx::MutexLock lock(doc_.DocumentMutex());
  int32_t p = doc_.List().InsertionPoint();
  // One gap for the whole batch: SetItemFromPath moves currentItem, so opening a gap per file
  // would shift where the next one goes.
  doc_.List().OpenItemGap(static_cast<int32_t>(loadable.size()), c.appendOpened ? 1 : 0);
  for (const ScanRecord* r : loadable) doc_.List().SetItemFromPath(r->path, p++);
  scanRecords.clear();
  scanRecords.shrink_to_fit();
  return 0;
}

int32_t DocumentListFiles::ReadListFile(const std::string& path) {
  std::vector<ListEntry> entries;
  const bool read = ::qx::picture::ReadListFile(path, &entries);
  qx::MutexLock lock(doc_.DocumentMutex());
  // A list that can't be read adds nothing, and the unchanged count is returned.
  if (read) InsertEntries(entries, {});
  return doc_.itemCount;
}

void DocumentListFiles::InsertEntries(const std::vector<ListEntry>& entries, const std::string& folder) {
  int32_t p = doc_.List().InsertionPoint();
  doc_.List().OpenItemGap(static_cast<int32_t>(entries.size()), doc_.Environment().Config().appendOpened ? 1 : 0);
  for (const ListEntry& e : entries) {
    doc_.List().SetItemFromPath(folder.empty() ? e.name : FolderListItemPath(folder, e.name), p);
    // Must follow SetItemFromPath, which resets the whole record and would discard the step.
    if (e.hasStep) doc_.items[p].slideStep = std::make_unique<SlideEffectStep>(e.step);
    ++p;
  }
}

void DocumentListFiles::WriteListEntryOverride(std::string* out, int32_t index) const {
  qx::MutexLock lock(doc_.DocumentMutex());
  if (!doc_.ValidIndex(index) || !doc_.items[index].slideStep) return;
  *out += FormatListEntryOverride(*doc_.items[index].slideStep);
}

std::string DocumentListFiles::FormatItemList() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  std::string out(kListFileHeader);
  out += "\r\n";
  for (int32_t i = 0; i < doc_.itemCount; ++i) {
    // Such files are deleted when their items are removed or closed, so a saved list would name
    // files that no longer exist.
    if (doc_.items[i].temporary || doc_.items[i].zipIndex >= 0) continue;
    out += doc_.items[i].path + "\r\n";
    // Written straight after the path line, so the override stands with its own item.
    WriteListEntryOverride(&out, i);
  }
  return out;
}

}  // namespace qx::picture
