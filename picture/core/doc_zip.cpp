// Zip folders in the document: a zip file opened into a working folder, a
// new zip folder written from the list, and the changes of an opened one
// (a saved picture at its root, a deleted file) written back into its zip
// file. The zip work itself is picture/core/zip.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture/core/document.h"
#include "picture/core/list/list_file.h"
#include "picture/core/util/utility.h"

namespace qx::picture {

namespace {

constexpr const char* kZipNotReadText = "以下のファイルは読み込めませんでした\n\n";

}  // namespace

int32_t PictureDocument::IsInZipRoot(const std::string& path, int32_t zipNumber) const {
  return zipNumber >= 0 ? ::qx::picture::IsInZipRoot(path, ZipFolder(zipNumber)) : 0;
}

int32_t PictureDocument::OpenZipFolder(const std::string& zipPath, bool* reported) {
  const int32_t n = env_->NewZipNumber();
  const std::string folder = ZipFolder(n);
  int32_t before;
  std::string savedContext;
  int32_t savedNumber;
  {
    qx::MutexLock lock(docMutex_);
    before = itemCount;
    savedContext = zipContext;
    savedNumber = zipNumber;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 || ExtractZip(zipPath, folder) != 1) {
    DeleteZipWorkFolder(folder);
    if (reported) *reported = true;
    const std::string text = kZipNotReadText + zipPath;
    if (host_->IsUiThread()) {
      host_->ShowError(text);
    } else {
      Report(text);
    }
    qx::MutexLock lock(docMutex_);
    return itemCount;
  }
  {
    qx::MutexLock lock(docMutex_);
    zipContext = zipPath;
    zipNumber = n;
  }
  const std::string listPath = FindFolderList(folder);
  std::vector<ListEntry> entries;
  if (!listPath.empty() && ReadFolderList(listPath, &entries)) {
    // The list names files of the folder only: a name that leads out of it
    // is not taken (removing the item would delete that file).
    std::vector<const ListEntry*> inside;
    for (const ListEntry& e : entries) {
      std::string name = e.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      const std::string safe = SafeEntryPath(name);
      if (!safe.empty() && safe.back() != '/') inside.push_back(&e);
    }
    qx::MutexLock lock(docMutex_);
    int32_t p = InsertionPoint();
    OpenItemGap(static_cast<int32_t>(inside.size()), env_->Config().appendOpened ? 1 : 0);
    for (const ListEntry* e : inside) {
      SetItemFromPath(FolderListItemPath(folder, SafeEntryPath(e->name)), p);
      if (e->hasStep) items[p].slideStep = std::make_unique<SlideEffectStep>(e->step);
      ++p;
    }
  } else {
    scanRecords.clear();
    scanRecords.reserve(kItemCapacityStep);
    ScanFolder(folder);
    AddScannedFiles();
  }
  int32_t count;
  {
    qx::MutexLock lock(docMutex_);
    zipContext = savedContext;
    zipNumber = savedNumber;
    count = itemCount;
  }
  if (count == before) DeleteZipWorkFolder(folder);
  return count;
}

ZipWriteResult PictureDocument::BuildZipFolder(const std::string& destination, const ZipWriteProgress& progress) {
  std::vector<ZipSourceFile> files;
  std::string list;
  {
    qx::MutexLock lock(docMutex_);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(itemCount));
    for (int32_t i = 0; i < itemCount; ++i) names.push_back(GetFileNamePartStatic(items[i].path));
    names = UniqueZipNames(names);
    for (int32_t i = 0; i < itemCount; ++i) {
      const std::string& name = names[static_cast<size_t>(i)];
      files.push_back({items[i].path, name});
      list += name + "\r\n";
      WriteListEntryOverride(&list, i);
    }
  }
  return WriteNewZip(destination, files, kFolderListName, list, progress);
}

PictureDocument::ZipItem PictureDocument::ZipItemOf(int32_t index) const {
  qx::MutexLock lock(docMutex_);
  if (!ValidIndex(index)) return {};
  return {items[index].path, items[index].zipContext, items[index].zipIndex, true};
}

int32_t PictureDocument::WriteBackZipItem(int32_t index) {
  const ZipItem z = ZipItemOf(index);
  if (!z.valid) return 0;
  if (z.n < 0 || z.zipPath.empty()) return 1;
  if (!IsInZipRoot(z.path, z.n)) return -1;
  return ReplaceZipEntry(z.zipPath, GetFileNamePartStatic(z.path), z.path);
}

int32_t PictureDocument::DeleteZipItemFile(int32_t index) {
  const ZipItem z = ZipItemOf(index);
  const std::string& path = z.path;
  const std::string& zipPath = z.zipPath;
  const int32_t n = z.n;
  const std::string folder = ZipFolder(n) + "/";
  if (!z.valid || n < 0 || zipPath.empty() || path.compare(0, folder.size(), folder) != 0) return 0;
  const std::string name = path.substr(folder.size());
  // The entry moves out into a staging folder of its own, which goes again.
  const std::string staging = NewTempFilePath();
  if (::mkdir(staging.c_str(), 0700) != 0) return 0;
  const int32_t moved = DeleteFromZip(zipPath, name, staging);
  DeleteZipWorkFolder(staging);
  if (moved != 1) return 0;
  RemoveListEntry(zipPath, n, name);
  return 1;
}

}  // namespace qx::picture
