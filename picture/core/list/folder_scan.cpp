#include "picture/core/list/folder_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/file.h"
#include "platform/text.h"

namespace qx::picture {

namespace fs = std::filesystem;

namespace {

int64_t Ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Adds a regular file; the times of the order are read with one stat.
void AddFile(const std::string& path, int32_t sortOrder, std::vector<ScanRecord>* out) {
  ScanRecord r;
  r.path = path;
  if (sortOrder == kSortCreated || sortOrder == kSortWritten || sortOrder == kSortAccessed) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (sortOrder == kSortCreated) {
      int64_t born = 0;
      r.created = FileBirthTime(path, &born) ? born : Ns(st.st_ctim);
    } else if (sortOrder == kSortWritten) {
      r.written = Ns(st.st_mtim);
    } else {
      r.accessed = Ns(st.st_atim);
    }
  }
  out->push_back(std::move(r));
}

int Sign(int r, bool descending) {
  return descending ? -r : r;
}

int CompareUnits(const std::u16string& a, const std::u16string& b) {
  const int c = a.compare(b);  // char16_t compares unsigned
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareTimes(int64_t a, int64_t b) {
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

// Simple upper case of one UTF-16 unit, as a case-insensitive file system
// folds names: ASCII, Latin-1, Greek, Cyrillic and the full-width letters.
char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F) ||
      (c >= 0xFF41 && c <= 0xFF5A))
    return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

struct ListedEntry {
  fs::directory_entry entry;
  std::u16string key;     // the name upper-cased
  std::u16string name16;  // the name as it is
};

struct FolderListing {
  std::vector<ListedEntry> entries;
  size_t next = 0;
};

// A folder's entries in name order, case ignored (names equal but for case
// by their own units): the order the platform the lists come from gives, so
// that "no sort" means the same on every system. False when the folder
// cannot be read; entries after a read fault are left out.
bool ReadListing(const fs::path& folder, FolderListing* out) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  while (it != fs::directory_iterator()) {
    ListedEntry e{*it, {}, Utf8ToUtf16(it->path().filename().string())};
    e.key = e.name16;
    for (char16_t& c : e.key) c = UpperUnit(c);
    out->entries.push_back(std::move(e));
    it.increment(ec);
    if (ec) break;
  }
  std::sort(out->entries.begin(), out->entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
    return a.key != b.key ? a.key < b.key : a.name16 < b.name16;
  });
  return true;
}

}  // namespace

void ScanFolder(const std::string& folder, int32_t maxDepth, int32_t sortOrder, std::vector<ScanRecord>* out) {
  // Depth-first with an explicit stack (the depth setting goes up to 9999),
  // so a sub-folder's files come where the sub-folder was met. Each folder
  // is read whole and taken in listing order.
  std::error_code ec;
  std::vector<FolderListing> stack;
  stack.emplace_back();
  if (!ReadListing(fs::path(folder), &stack.back())) return;
  while (!stack.empty()) {
    FolderListing& listing = stack.back();
    if (listing.next == listing.entries.size()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = std::move(listing.entries[listing.next++].entry);
    // The entry's own type comes from the directory listing where the file
    // system gives it, so most entries need no stat.
    std::error_code sec;
    const bool link = entry.is_symlink(sec);
    if (sec) continue;
    if (!link && entry.is_directory(sec)) {
      const int32_t depth = static_cast<int32_t>(stack.size());  // the new folder's depth
      if (depth > maxDepth) continue;
      FolderListing sub;
      if (ReadListing(entry.path(), &sub)) stack.push_back(std::move(sub));
      continue;
    }
    // A link to a folder is never followed; a link to a file is that file.
    // Pipes, sockets and devices are left out.
    const bool regular = link ? fs::is_regular_file(entry.status(sec)) : entry.is_regular_file(sec);
    if (sec || !regular) continue;
    AddFile(entry.path().string(), sortOrder, out);
  }
}

void PrepareSortKeys(ScanRecord* r) {
  r->path16 = Utf8ToUtf16(r->path);
  std::string_view name(r->path);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  r->hasNumber = false;
  r->number = 0;
  if (digits < name.size()) {
    int32_t n = 0;
    const char* first = name.data() + digits;
    const char* last = name.data() + name.size();
    const auto res = std::from_chars(first, last, n);
    if (res.ec == std::errc() && res.ptr == last && n >= 0) {
      r->hasNumber = true;
      r->number = n;
    }
  }
  r->prefix16 = r->hasNumber ? Utf8ToUtf16(name.substr(0, digits)) : r->path16;
}

int CompareScanByName(const ScanRecord& a, const ScanRecord& b, bool descending) {
  return Sign(CompareUnits(a.path16, b.path16), descending);
}

int CompareScanByNumberedName(const ScanRecord& a, const ScanRecord& b, bool descending) {
  int r = CompareUnits(a.prefix16, b.prefix16);
  if (r == 0 && a.hasNumber != b.hasNumber) r = a.hasNumber ? 1 : -1;
  if (r == 0 && a.number != b.number) r = a.number < b.number ? -1 : 1;
  if (r == 0) r = CompareUnits(a.path16, b.path16);
  return Sign(r, descending);
}

int CompareScanByCreationTime(const ScanRecord& a, const ScanRecord& b, bool descending) {
  return Sign(CompareTimes(a.created, b.created), descending);
}

int CompareScanByWriteTime(const ScanRecord& a, const ScanRecord& b, bool descending) {
  return Sign(CompareTimes(a.written, b.written), descending);
}

int CompareScanByAccessTime(const ScanRecord& a, const ScanRecord& b, bool descending) {
  return Sign(CompareTimes(a.accessed, b.accessed), descending);
}

ScanCompare ScanCompareFor(int32_t sortOrder) {
  switch (sortOrder) {
    case kSortName: return CompareScanByName;
    case kSortNumberedName: return CompareScanByNumberedName;
    case kSortCreated: return CompareScanByCreationTime;
    case kSortWritten: return CompareScanByWriteTime;
    case kSortAccessed: return CompareScanByAccessTime;
    default: return nullptr;
  }
}

void SortScanRecords(std::vector<ScanRecord*>* records, int32_t sortOrder, bool descending) {
  const ScanCompare compare = ScanCompareFor(sortOrder);
  if (!compare) return;
  if (sortOrder == kSortName || sortOrder == kSortNumberedName) {
    for (ScanRecord* r : *records)
      if (r->path16.empty() && !r->path.empty()) PrepareSortKeys(r);
  }
  std::sort(records->begin(), records->end(),
            [&](const ScanRecord* a, const ScanRecord* b) { return compare(*a, *b, descending) < 0; });
}

}  // namespace qx::picture
