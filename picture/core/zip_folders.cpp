/*
 * Connects the document's list with zip files through working folders. Opening extracts a zip, has
 * the list-file code add the folder's items while zipContext and zipNumber are set, then restores
 * both. Saving and deleting go the other way: an item's path, zip file and folder number are
 * copied under the document's mutex, and the zip is changed from that copy. These functions take
 * the mutex for short reads and writes of document state and let it go before extracting or
 * committing a zip.
 */
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture/core/zip_folders.h"

#include "picture/core/document.h"
#include "picture/core/list/list_file.h"
#include "picture/core/util/utility.h"

namespace qx::picture {

namespace {

constexpr const char* kZipNotReadText = "以下のファイルは読み込めませんでした\n\n";

}  // namespace

int32_t ZipFolders::IsInZipRoot(const std::string& path, int32_t zipNumber) const {
  return zipNumber >= 0 ? ::qx::picture::IsInZipRoot(path, ZipFolder(zipNumber)) : 0;
}

int32_t ZipFolders::OpenZipFolder(const std::string& zipPath, bool* reported) {
  const int32_t n = doc_.Environment().NewZipNumber();
  const std::string folder = ZipFolder(n);
  int32_t before;
  std::string savedContext;
  int32_t savedNumber;
  {
    qx::MutexLock lock(doc_.DocumentMutex());
    before = doc_.itemCount;
    savedContext = zipContext;
    savedNumber = zipNumber;
  }
  // The folder must exist before ExtractZip runs. A failed extraction can leave files behind, so
  // the whole folder goes.
  if (::mkdir(folder.c_str(), 0700) != 0 || ExtractZip(zipPath, folder) != 1) {
    DeleteZipWorkFolder(folder);
    if (reported) *reported = true;
    const std::string text = kZipNotReadText + zipPath;
    if (doc_.Host().IsUiThread()) {
      doc_.Host().ShowError(text);
    } else {
      doc_.Report(text);
    }
    qx::MutexLock lock(doc_.DocumentMutex());
    return doc_.itemCount;
  }
  {
    // New items take these two values, so they are set before OpenFolder runs. Afterwards the
    // saved values return, rather than empty and -1, which keeps the context of an opening already
    // under way.
    qx::MutexLock lock(doc_.DocumentMutex());
    zipContext = zipPath;
    zipNumber = n;
  }
  // The folder's list names files of the folder only: a name that leads out
  // of it is not taken (removing the item would delete that file).
  doc_.ListFiles().OpenFolder(folder, [](ListEntry& e) {
    // The check needs "/" as separator: "..\a.png" is seen as "../a.png" and refused. A result
    // ending in "/" is a folder, not a file.
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::string safe = SafeEntryPath(name);
    if (safe.empty() || safe.back() == '/') return false;
    e.name = SafeEntryPath(e.name);
    return true;
  });
  int32_t count;
  {
    qx::MutexLock lock(doc_.DocumentMutex());
    zipContext = savedContext;
    zipNumber = savedNumber;
    count = doc_.itemCount;
  }
  if (count == before) DeleteZipWorkFolder(folder);
  return count;
}

ZipWriteResult ZipFolders::BuildZipFolder(const std::string& destination, const ZipWriteProgress& progress) {
  std::vector<ZipSourceFile> files;
  std::string list;
  {
    // One hold of the lock covers both loops, so names[i] still belongs to item i. With "a.png"
    // and "A.png" listed, the second becomes "A_1.png" both in the zip and in its list.
    qx::MutexLock lock(doc_.DocumentMutex());
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(doc_.itemCount));
    for (int32_t i = 0; i < doc_.itemCount; ++i) names.push_back(GetFileNamePartStatic(doc_.items[i].path));
    names = UniqueZipNames(names);
    for (int32_t i = 0; i < doc_.itemCount; ++i) {
      const std::string& name = names[static_cast<size_t>(i)];
      files.push_back({doc_.items[i].path, name});
      list += name + "\r\n";
      doc_.ListFiles().WriteListEntryOverride(&list, i);
    }
  }
  return WriteNewZip(destination, files, kFolderListName, list, progress);
}

ZipFolders::ZipItem ZipFolders::ZipItemOf(int32_t index) const {
  qx::MutexLock lock(doc_.DocumentMutex());
  if (!doc_.ValidIndex(index)) return {};
  return {doc_.items[index].path, doc_.items[index].zipContext, doc_.items[index].zipIndex, true};
}

int32_t ZipFolders::WriteBackZipItem(int32_t index) {
  const ZipItem z = ZipItemOf(index);
  if (!z.valid) return 0;
  if (z.n < 0 || z.zipPath.empty()) return 1;
  if (!IsInZipRoot(z.path, z.n)) return -1;
  // The bare file name is the entry's full name only at the zip's root, which the check above
  // ensures.
  return ReplaceZipEntry(z.zipPath, GetFileNamePartStatic(z.path), z.path);
}

int32_t ZipFolders::DeleteZipItemFile(int32_t index) {
  const ZipItem z = ZipItemOf(index);
  const std::string& path = z.path;
  const std::string& zipPath = z.zipPath;
  const int32_t n = z.n;
  // The trailing "/" keeps folder "Zip1" from matching a path in "Zip12". Sub-folders are accepted
  // here: "Zip1/sub/a.png" gives the entry "sub/a.png".
  const std::string folder = ZipFolder(n) + "/";
  if (!z.valid || n < 0 || zipPath.empty() || path.compare(0, folder.size(), folder) != 0) return 0;
  const std::string name = path.substr(folder.size());
  // The entry moves out into a staging folder of its own, which goes again.
  const std::string staging = doc_.NewTempFilePath();
  if (::mkdir(staging.c_str(), 0700) != 0) return 0;
  const int32_t moved = DeleteFromZip(zipPath, name, staging);
  DeleteZipWorkFolder(staging);
  if (moved != 1) return 0;
  // The result is not passed on: 1 tells the caller only that the entry left the zip.
  RemoveListEntry(zipPath, n, name);
  return 1;
}

std::string ZipFolders::ZipFolder(int32_t n) const {
  return GetParentFolder(doc_.Environment().SpillFile(0)) + "Zip" + std::to_string(n);
}

int32_t ZipFolders::RemoveListEntry(const std::string& zipPath, int32_t zipNumber, const std::string& name) {
  const std::string folder = ZipFolder(zipNumber);
  if (!::qx::picture::RemoveListEntry(folder, name)) return 0;
  if (zipPath.empty()) return 1;
  // The new list replaces the old one inside the zip file in one commit,
  // under the name the zip file gave it.
  const std::string list = FindFolderList(folder);
  return !list.empty() && ReplaceZipEntry(zipPath, list.substr(folder.size() + 1), list) ? 1 : 0;
}

}  // namespace qx::picture
