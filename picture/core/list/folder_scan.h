// Folder scans of the picture list: the files of a folder (and of its
// sub-folders down to a depth) with the times the five orders need, and the
// comparisons of those orders.
//
// A scan never descends into a symbolic link to a directory (a link can lead
// back up the tree), and it takes regular files only (a pipe or a device
// would block the load probe). "Created" is the file's birth time where the
// file system keeps one, else the time of its last status change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::picture {

// Sort orders of the settings' sortOrder.
enum ScanSortOrder : int32_t {
  kSortNone = 0,
  kSortName = 1,
  kSortNumberedName = 2,
  kSortCreated = 3,
  kSortWritten = 4,
  kSortAccessed = 5,
};

struct ScanRecord {
  std::string path;      // full path, "/" separated
  int64_t created = 0;   // ns since 1970, filled for kSortCreated
  int64_t written = 0;   // filled for kSortWritten
  int64_t accessed = 0;  // filled for kSortAccessed
  int32_t loadable = 0;  // 1 when the load probe accepted the file

  // Keys of the name orders, made by PrepareSortKeys: the path in UTF-16
  // code units, and the numbered-name split (prefix, number).
  std::u16string path16;
  std::u16string prefix16;
  int32_t number = 0;
  bool hasNumber = false;
};

// Appends the files of the folder to *out in name order with case ignored
// (names equal but for case by their own UTF-16 units), whatever order the
// directory returns them in; a sub-folder's files come where the sub-folder
// was met, when
// its depth (1 for the folder's own sub-folders) is at most maxDepth. The
// times of sortOrder are filled. A folder that cannot be read adds nothing.
void ScanFolder(const std::string& folder, int32_t maxDepth, int32_t sortOrder, std::vector<ScanRecord>* out);

// Fills the name keys of a record (after its path is set).
void PrepareSortKeys(ScanRecord* record);

// The comparisons: negative, 0 or positive, negated when descending. They
// are strict weak orderings, so std::sort may use them.
//  - name: the paths as unsigned UTF-16 code units; a prefix sorts first.
//  - numbered name: the file name without its last extension is split into
//    a prefix and the decimal number at its end. A name without such a
//    number has its whole path as its prefix. The prefixes are compared in
//    full (a prefix sorts first), then a side without a number comes first,
//    then the numbers, then the whole paths.
//  - times: the 64-bit values.
int CompareScanByName(const ScanRecord& a, const ScanRecord& b, bool descending);
int CompareScanByNumberedName(const ScanRecord& a, const ScanRecord& b, bool descending);
int CompareScanByCreationTime(const ScanRecord& a, const ScanRecord& b, bool descending);
int CompareScanByWriteTime(const ScanRecord& a, const ScanRecord& b, bool descending);
int CompareScanByAccessTime(const ScanRecord& a, const ScanRecord& b, bool descending);

// The comparison of an order (null for kSortNone and unknown orders).
using ScanCompare = int (*)(const ScanRecord&, const ScanRecord&, bool);
ScanCompare ScanCompareFor(int32_t sortOrder);

// Sorts the pointers by the order (kSortNone and unknown orders keep them as
// they are). Records that compare equal keep no particular order.
void SortScanRecords(std::vector<ScanRecord*>* records, int32_t sortOrder, bool descending);

}  // namespace qx::picture
