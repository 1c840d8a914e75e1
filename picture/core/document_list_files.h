// The document's list files and folders: a folder opened (its QXList.txt
// when it has one, else a scan of its pictures), a ".qxl" list read at the
// insertion point, and the list written back as ".qxl" text. The items go
// into the document's list under its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/core/list/folder_scan.h"
#include "picture/core/list/list_file.h"

namespace qx::picture {

class PictureDocument;

class DocumentListFiles {
 public:
  explicit DocumentListFiles(PictureDocument& doc) : doc_(doc) {}
  DocumentListFiles(const DocumentListFiles&) = delete;
  DocumentListFiles& operator=(const DocumentListFiles&) = delete;

  // A folder: its QXList.txt when it has one, else a scan (folderDepth
  // deep, probed, sorted by sortOrder). Each entry of the list goes through
  // take when one is given, which may change its name; false leaves it out.
  int32_t OpenFolder(const std::string& folder, const std::function<bool(ListEntry&)>& take = {});
  int32_t ScanFolder(const std::string& folder);
  int32_t AddScannedFiles();
  // A ".qxl" list at the insertion point; the item count.
  int32_t ReadListFile(const std::string& path);
  // The override and mask lines of an item that has its own step.
  void WriteListEntryOverride(std::string* out, int32_t index) const;
  // The ".qxl" text of the list: items that are temporary or live in a zip
  // working folder are left out.
  std::string FormatItemList() const;

  // The scan of OpenFolder.
  std::vector<ScanRecord> scanRecords;

 private:
  // The entries at the insertion point, each with its step: a folder list's
  // names under folder, a list file's (folder empty) as they stand. The
  // caller holds the document's mutex.
  void InsertEntries(const std::vector<ListEntry>& entries, const std::string& folder);

  PictureDocument& doc_;
};

}  // namespace qx::picture
