// Zip files as picture folders, over libzip. A zip folder is extracted into
// a working folder whose files the list's items point at; a changed file at
// its root is written back, a deleted one taken out, and a new zip folder
// is written from a list's files.
//
// Every change of a zip file is one libzip commit: the new archive is
// written under a temporary name beside the old one and renamed over it
// only when complete, so a failure (or a stop) leaves the old file as it
// was.
//
// Zips come from outside: extraction skips names with "..", absolute names,
// drive letters, links and devices, writes nothing outside the destination
// and follows no link; an entry whose data does not match its declared size
// and check sum, or whose declared size does not fit in the free space, is
// left out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx::picture {

// The end record of an empty archive: "PK", 5, 6 and 18 zero bytes.
inline constexpr unsigned char kEmptyZipBytes[22] = {'P', 'K', 5, 6};

// Writes the empty archive (libzip writes no file for one); the file is
// replaced whole. 1, or 0 when it cannot be written.
int32_t CreateEmptyZip(const std::string& zipPath);

// What an extraction did.
struct ExtractReport {
  int32_t files = 0;    // files written
  int32_t skipped = 0;  // entries refused (names, kinds, sizes, damaged data)
};

// Extracts the zip into the existing folder destination. An entry's name is
// UTF-8 when its flag says so or its bytes are valid UTF-8, else CP932; "\"
// reads as "/". 1, or 0 when the zip cannot be read or a file cannot be
// written (a full disk): what was written then stays for the caller to
// remove.
int32_t ExtractZip(const std::string& zipPath, const std::string& destination, ExtractReport* report = nullptr);

// The same over zip bytes in memory (the fuzz target).
int32_t ExtractZipBytes(const void* data, size_t size, const std::string& destination, ExtractReport* report = nullptr);

// The name an entry's raw name reads as (the rule of ExtractZip); utf8Flag:
// the entry says its name is UTF-8.
std::string ZipEntryName(const std::string& raw, bool utf8Flag);

// The folder-relative path an entry name is extracted to, or "" when the
// name is refused ("..", absolute, a drive letter, empty). A trailing "/"
// (a folder) is kept.
std::string SafeEntryPath(const std::string& name);

// Adds the file to the zip (made when missing) as the root entry of its own
// file name, replacing an entry of that name; one commit. 1 or 0.
int32_t AddFileToZip(const std::string& zipPath, const std::string& filePath);
// Adds every regular file directly in the folder as a root entry, in name
// order; one commit. 1 or 0.
int32_t AddAllToZip(const std::string& zipPath, const std::string& folder);
// Replaces (or adds) the entry of that name, given relative to the zip's
// root with "/", by the file's bytes, in one commit; the other entries are
// copied as they are. 1 or 0 (the zip then unchanged).
int32_t ReplaceZipEntry(const std::string& zipPath, const std::string& entryName, const std::string& filePath);
// Moves the entry out of the zip into the staging folder (under its own
// file name) and removes it from the zip in one commit. 1 when the entry
// left the zip, else 0 (the zip unchanged).
int32_t DeleteFromZip(const std::string& zipPath, const std::string& entryName, const std::string& stagingFolder);

// One file of a new zip: the file's path and its name in the zip.
struct ZipSourceFile {
  std::string path;
  std::string name;
};
// How a new zip reports and stops: position 0 .. count of the files written
// so far, and a stop asked for.
struct ZipWriteProgress {
  std::function<void(int32_t)> setPos;
  std::function<bool()> stopRequested;
};
enum class ZipWriteResult { kDone, kStopped, kFailed };
// Writes a new zip of the files (and the text as the entry textName when
// textName is not empty) to zipPath, under a temporary name beside it
// renamed over it at the end; a stop or a failure leaves an existing file
// as it was and no temporary one.
ZipWriteResult WriteNewZip(const std::string& zipPath, const std::vector<ZipSourceFile>& files,
                           const std::string& textName, const std::string& text, const ZipWriteProgress& progress);

// The name with "_k" before its last '.', or appended when it has none.
std::string MakeNumberedName(const std::string& name, int32_t k);
// 1 when both names have the same length and the same characters after
// each is upper-cased alone (UTF-16 units), else 0.
int32_t NamesEqualNoCase(const std::string& a, const std::string& b);
// Names for a new zip: each name equal (NamesEqualNoCase) to one given
// before becomes MakeNumberedName(name, k) for the first k from 1 that
// equals no name given before.
std::vector<std::string> UniqueZipNames(const std::vector<std::string>& names);
// 1 when the path lies directly in the working folder (not in a sub-folder).
int32_t IsInZipRoot(const std::string& path, const std::string& workFolder);
// Removes the working folder with everything in it; links are removed,
// never followed.
void DeleteZipWorkFolder(const std::string& workFolder);

}  // namespace qx::picture
