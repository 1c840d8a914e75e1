// The document's zip folders: a zip file opened into a working folder
// (Zip<n> beside the spill files) whose files join the list, a new zip
// folder written from the list, and the changes of an opened one (a saved
// picture at its root, a deleted file) written back into its zip file. The
// zip work itself is picture/core/zip. The document's mutex guards the
// context below.
#pragma once

#include <cstdint>
#include <string>

#include "picture/core/zip/zip_folder.h"

namespace qx::picture {

class PictureDocument;

class ZipFolders {
 public:
  explicit ZipFolders(PictureDocument& doc) : doc_(doc) {}
  ZipFolders(const ZipFolders&) = delete;
  ZipFolders& operator=(const ZipFolders&) = delete;

  // Extracts the zip into a new working folder and adds its files at the
  // insertion point: those its QXList.txt names (any letter case) with
  // their steps, else the folder's scan. Each item keeps the zip's path
  // and the folder's number. When nothing was added the working folder
  // goes again; a zip that cannot be read (or a full disk) is reported
  // (*reported set when given). The item count.
  int32_t OpenZipFolder(const std::string& zipPath, bool* reported = nullptr);
  // Writes a new zip folder of the list's files at destination, with a
  // QXList.txt of their names (a name met before gets "_k") and steps.
  ZipWriteResult BuildZipFolder(const std::string& destination, const ZipWriteProgress& progress);
  // After item index's file was saved: 1 when it is in no zip folder or was
  // written back into its zip file, 0 when writing back failed, -1 when it
  // lies below the zip folder's root (never written back).
  int32_t WriteBackZipItem(int32_t index);
  // Takes item index's file out of its zip file and its name out of the
  // zip folder's list; 1 when the entry left the zip file. The caller
  // removes the item.
  int32_t DeleteZipItemFile(int32_t index);
  // 1 when item path lies directly in working folder zipNumber.
  int32_t IsInZipRoot(const std::string& path, int32_t zipNumber) const;
  // Rewrites the list of zip working folder n without the entry name, and
  // puts the new list into the zip file (when zipPath is not empty). 1 when
  // both were done, else 0.
  int32_t RemoveListEntry(const std::string& zipPath, int32_t zipNumber, const std::string& name);
  // The working folder of zip folder n (Zip<n> beside the spill files).
  std::string ZipFolder(int32_t n) const;

  // The zip file whose working folder's files are being added, and that
  // folder's number; empty and -1 otherwise. New items take them.
  std::string zipContext;
  int32_t zipNumber = -1;

 private:
  // An item's file, zip file and working folder number, read under the
  // lock; valid false for an index outside the list.
  struct ZipItem {
    std::string path, zipPath;
    int32_t n = -1;
    bool valid = false;
  };
  ZipItem ZipItemOf(int32_t index) const;

  PictureDocument& doc_;
};

}  // namespace qx::picture
