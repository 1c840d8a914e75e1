/*
 * Reads, unpacks and edits zip archives through libzip. Both extraction functions open an archive
 * and pass it to ExtractArchive, which decodes each name, reduces it to a relative path and
 * creates files relative to open folder descriptors. The editing functions queue their changes on
 * a ZipHandle and write them with Commit; leaving before that discards the queue. Source files and
 * buffers are read during Commit, so they must stay in place until it returns.
 */
#include "picture/core/zip/zip_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/file.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

// Discards instead of closing, since zip_close would write the queued changes when a function
// returns early.
struct ZipCloser {
  void operator()(zip_t* za) const {
    if (za) zip_discard(za);
  }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};

// Sole owner of a file descriptor; -1 means none.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swapping hands the old descriptor to the source object, which closes it when it is destroyed.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
};

constexpr size_t kCopyChunk = 1u << 20;

// Commits the changes; on a failure the archive is discarded and the file
// on disk stays as it was.
bool Commit(ZipHandle* za) {
  if (zip_close(za->get()) != 0) return false;  // the handle is still open: the closer discards it
  // A successful zip_close has already freed the archive, so the closer must not see it again.
  za->release();
  return true;
}

// The index of the entry whose name reads as name (ExtractZip's rule, "\"
// as "/"), or -1.
zip_int64_t FindEntry(zip_t* za, const std::string& name) {
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // Entries whose name cannot be read are passed over.
    if (!raw) continue;
    // The strict reading converts names not marked as UTF-8 from code page 437. If it equals the
    // raw bytes, the name is marked or plain ASCII, and both can be read as UTF-8.
    const char* strict = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
    std::string decoded = ZipEntryName(raw, strict && std::strcmp(raw, strict) == 0);
    if (decoded == name) return i;
  }
  return -1;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the entry's data to fd: exactly its declared size, check sum
// verified by libzip at the end. 1 done, 0 the entry is damaged, -1 the
// file could not be written.
int CopyEntry(zip_t* za, zip_uint64_t index, zip_uint64_t size, int fd, std::vector<char>* buffer) {
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za, index, 0));
  if (!f) return 0;
  zip_uint64_t done = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(f.get(), buffer->data(), buffer->size());
    if (got < 0) return 0;
    if (got == 0) break;
    done += static_cast<zip_uint64_t>(got);
    // Checked before writing, so data that unpacks to more than the declared size never reaches
    // the disk beyond it.
    if (done > size) return 0;
    if (!qx::WriteFull(fd, buffer->data(), static_cast<size_t>(got))) return -1;
  }
  return done == size ? 1 : 0;
}

// A failure to make a file or folder that ends the whole extraction (the
// disk or the folder refuses writing); any other (a name too long, a file
// of that name in the way) refuses the entry alone.
bool FolderRefusesWriting(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS || error == EACCES || error == EPERM || error == EIO ||
         error == EFBIG;
}

// Opens (making it when missing) the folder name inside dir, never through
// a link.
int OpenSubFolder(int dir, const std::string& name) {
  // An existing name is accepted here, since several entries can share a folder; the open below
  // then decides whether it really is one.
  if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Returns 0 when the run has to end, leaving the files already extracted in place, and 1
// otherwise, even if entries were skipped. The counts are added to whatever the report already
// holds.
int32_t ExtractArchive(zip_t* za, const std::string& destination, ExtractReport* report) {
  ExtractReport local;
  ExtractReport& r = report ? *report : local;
  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return 0;
  struct statvfs vfs {};
  // If the free space cannot be read, no limit applies.
  uint64_t room = UINT64_MAX;
  if (::fstatvfs(root.fd, &vfs) == 0) room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  std::vector<char> buffer(kCopyChunk);
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
    zip_stat_t st;
    // The size must be known, because it is compared with the free space and later with the data
    // actually unpacked.
    if (!raw || zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      ++r.skipped;
      continue;
    }
    const std::string path = SafeEntryPath(ZipEntryName(raw, strict && std::strcmp(raw, strict) == 0));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    bool folder = !path.empty() && path.back() == '/';
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) {
      if (opsys == ZIP_OPSYS_UNIX) {
        // Unix writers keep the file mode in the upper 16 bits: 0x81A40000 gives 0100644, a
        // regular file. A type of 0 means none was recorded, and the name's trailing slash
        // decides.
        const mode_t mode = attributes >> 16;
        const mode_t type = mode & S_IFMT;
        // Links, devices, pipes and sockets are never made.
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
          ++r.skipped;
          continue;
        }
        folder = folder || type == S_IFDIR;
      } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
        // 0x10 is the DOS directory attribute.
        folder = folder || (attributes & 0x10) != 0;
      }
    }
    // An entry too large for the remaining room is skipped before any folder is made for it;
    // smaller ones after it can still fit.
    if (path.empty() || (!folder && st.size > room)) {
      ++r.skipped;
      continue;
    }
    // Walk the folders below the destination, never through a link.
    std::vector<std::string> parts;
    // "a/b/c.png" gives a, b and c.png. For a file the last part is the leaf, so two folders are
    // opened; for a folder entry every part is one.
    for (size_t at = 0; at < path.size();) {
      const size_t slash = path.find('/', at);
      const size_t end = slash == std::string::npos ? path.size() : slash;
      if (end > at) parts.push_back(path.substr(at, end - at));
      at = end + 1;
    }
    if (parts.empty()) continue;
    const size_t folders = folder ? parts.size() : parts.size() - 1;
    // A duplicate is walked so that root stays open for the next entry.
    Fd dir(::dup(root.fd));
    bool reached = dir.fd >= 0;
    for (size_t k = 0; k < folders && reached; ++k) {
      Fd next(OpenSubFolder(dir.fd, parts[k]));
      reached = next.fd >= 0;
      // After the swap next holds the parent folder and closes it at the end of this round.
      dir = std::move(next);
    }
    if (!reached) {
      if (FolderRefusesWriting(errno)) return 0;
      ++r.skipped;  // a file of that name stands in the way
      continue;
    }
    if (folder) continue;
    const std::string& leaf = parts.back();
    // O_EXCL leaves any file already there untouched, whether it came from an earlier entry or was
    // present before the extraction.
    Fd out(::openat(dir.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.fd < 0) {
      if (FolderRefusesWriting(errno)) return 0;
      ++r.skipped;  // the same name twice (the first stays), a name too long
      continue;
    }
    const int copied = CopyEntry(za, index, st.size, out.fd, &buffer);
    // The incomplete file is removed in either case; a write failure then ends the run, while a
    // damaged entry only counts as skipped.
    if (copied != 1) {
      ::unlinkat(dir.fd, leaf.c_str(), 0);
      if (copied < 0) return 0;
      ++r.skipped;
      continue;
    }
    // Only finished files use up room: with 1000 bytes free, a 600-byte file leaves 400, so a
    // 500-byte one is skipped and a 300-byte one still extracted.
    room -= std::min(room, static_cast<uint64_t>(st.size));
    ++r.files;
  }
  return 1;
}

// Upper case of one UTF-16 unit: ASCII, Latin-1, Greek, Cyrillic and the
// full-width Latin letters.
char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  // 0xF7 is the division sign, which would otherwise turn into the multiplication sign at 0xD7.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  // 0x3C2 is the final sigma; 32 below it no letter is assigned.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  // This Cyrillic block has its capitals 80 lower: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}

// Handed to libzip's callbacks as their user pointer, so it has to outlive the commit.
struct WriteState {
  const ZipWriteProgress* progress;
  int32_t count;
};

}  // namespace

int32_t CreateEmptyZip(const std::string& zipPath) {
  return qx::ReplaceFile(zipPath, kEmptyZipBytes, sizeof kEmptyZipBytes) ? 1 : 0;
}

std::string ZipEntryName(const std::string& raw, bool utf8Flag) {
  std::string name;
  // Valid UTF-8 wins whatever the flag says; the flag only decides how other bytes are read.
  if (qx::IsValidUtf8(raw)) {
    name = raw;
  } else if (utf8Flag) {
    name = qx::Utf16ToUtf8(qx::Utf8ToUtf16(raw));  // malformed bytes become U+FFFD
  } else {
    name = qx::LegacyTextToUtf8(raw);
  }
  // Done after decoding, because in encodings such as Shift-JIS the byte of "\" can be the second
  // half of a character.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Gives a relative path with empty and "." parts removed, or an empty string when the name is
// refused: "./a//b/" becomes "a/b/". Only "/" separates parts, so the name has to come through
// ZipEntryName first.
std::string SafeEntryPath(const std::string& name) {
  if (name.empty() || name[0] == '/') return {};
  // A drive letter ("C:", "C:/...").
  if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) return {};
  std::string out;
  size_t at = 0;
  while (at <= name.size()) {
    const size_t slash = name.find('/', at);
    const size_t end = slash == std::string::npos ? name.size() : slash;
    const std::string part = name.substr(at, end - at);
    // One ".." refuses the whole name, even where it would stay inside, as in "a/../b".
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string::npos) break;
    at = end + 1;
  }
  if (out.empty()) return {};
  // The trailing slash is kept because ExtractArchive recognises folders by it.
  if (name.back() == '/') out += '/';
  return out;
}

int32_t ExtractZip(const std::string& zipPath, const std::string& destination, ExtractReport* report) {
  if (!qx::IsRegularFile(zipPath)) return 0;
  int error = 0;
  ZipHandle za(zip_open(zipPath.c_str(), ZIP_RDONLY, &error));
  if (!za) return 0;
  return ExtractArchive(za.get(), destination, report);
}

int32_t ExtractZipBytes(const void* data, size_t size, const std::string& destination, ExtractReport* report) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes with the caller, who must keep them until the extraction returns.
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  zip_error_fini(&error);
  if (!source) return 0;
  zip_error_init(&error);
  ZipHandle za(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!za) {
    // The archive takes over the source only when opening succeeds, so it is freed here and not
    // after the extraction.
    zip_source_free(source);
    return 0;
  }
  return ExtractArchive(za.get(), destination, report);
}

int32_t ReplaceZipEntry(const std::string& zipPath, const std::string& entryName, const std::string& filePath) {
  int error = 0;
  ZipHandle za(zip_open(zipPath.c_str(), ZIP_CREATE, &error));
  if (!za || !qx::IsRegularFile(filePath)) return 0;
  // The length -1 takes the file to its end.
  zip_source_t* source = zip_source_file(za.get(), filePath.c_str(), 0, -1);
  if (!source) return 0;
  const zip_int64_t index = FindEntry(za.get(), entryName);
  if (index >= 0) {
    if (zip_file_replace(za.get(), static_cast<zip_uint64_t>(index), source, 0) != 0) {
      // Ownership passes to the archive only on success; after a failure the source is still ours
      // to free.
      zip_source_free(source);
      return 0;
    }
  } else if (zip_file_add(za.get(), entryName.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    return 0;
  }
  return Commit(&za) ? 1 : 0;
}

int32_t AddFileToZip(const std::string& zipPath, const std::string& filePath) {
  // The folder part is dropped, so "/x/a.png" replaces an existing entry "a.png".
  return ReplaceZipEntry(zipPath, FileNameOf(filePath), filePath);
}

int32_t AddAllToZip(const std::string& zipPath, const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Only the folder's own regular files are taken, without subfolders or links.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && !e.is_symlink(ec)) names.push_back(e.path().filename().string());
  if (ec) return 0;
  // Sorting makes the order of added entries independent of the order in which the folder is
  // listed.
  std::sort(names.begin(), names.end());
  int error = 0;
  ZipHandle za(zip_open(zipPath.c_str(), ZIP_CREATE, &error));
  if (!za) return 0;
  for (const std::string& name : names) {
    zip_source_t* source = zip_source_file(za.get(), (folder + "/" + name).c_str(), 0, -1);
    if (!source) return 0;
    // An entry of the same name is replaced. A failure at any file returns without Commit, so none
    // of them is added.
    if (zip_file_add(za.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
      return 0;
    }
  }
  return Commit(&za) ? 1 : 0;
}

// Moves an entry out: its data is first copied to the staging folder under its bare file name, and
// the archive changes only once that copy is complete.
int32_t DeleteFromZip(const std::string& zipPath, const std::string& entryName, const std::string& stagingFolder) {
  int error = 0;
  if (!qx::IsRegularFile(zipPath)) return 0;
  ZipHandle za(zip_open(zipPath.c_str(), 0, &error));
  if (!za) return 0;
  const zip_int64_t index = FindEntry(za.get(), entryName);
  zip_stat_t st;
  if (index < 0 || zip_stat_index(za.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
  const std::string staged = stagingFolder + "/" + FileNameOf(entryName);
  {
    Fd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.fd < 0) return 0;
    std::vector<char> buffer(kCopyChunk);
    if (CopyEntry(za.get(), static_cast<zip_uint64_t>(index), st.size, out.fd, &buffer) != 1) return 0;
  }
  if (zip_get_num_entries(za.get(), 0) == 1) {
    // libzip removes an archive left without entries; the zip file stays,
    // empty.
    return CreateEmptyZip(zipPath);
  }
  if (zip_delete(za.get(), static_cast<zip_uint64_t>(index)) != 0) return 0;
  return Commit(&za) ? 1 : 0;
}

ZipWriteResult WriteNewZip(const std::string& zipPath, const std::vector<ZipSourceFile>& files,
                           const std::string& textName, const std::string& text, const ZipWriteProgress& progress) {
  // A stop requested this early leaves an existing file untouched.
  if (progress.stopRequested && progress.stopRequested()) return ZipWriteResult::kStopped;
  int error = 0;
  // ZIP_TRUNCATE ignores the old contents, yet the file on disk is replaced only when Commit
  // succeeds.
  ZipHandle za(zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!za) return ZipWriteResult::kFailed;
  for (const ZipSourceFile& f : files) {
    if (!qx::IsRegularFile(f.path)) return ZipWriteResult::kFailed;
    zip_source_t* source = zip_source_file(za.get(), f.path.c_str(), 0, -1);
    if (!source) return ZipWriteResult::kFailed;
    // Without the overwrite flag a repeated name makes the whole write fail, so names should be
    // made distinct first, as UniqueZipNames does.
    if (zip_file_add(za.get(), f.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      return ZipWriteResult::kFailed;
    }
  }
  if (!textName.empty()) {
    // The buffer is read when the archive is written, below.
    zip_source_t* source = zip_source_buffer(za.get(), text.data(), text.size(), 0);
    if (!source) return ZipWriteResult::kFailed;
    if (zip_file_add(za.get(), textName.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      return ZipWriteResult::kFailed;
    }
  }
  WriteState state{&progress, static_cast<int32_t>(files.size())};
  if (progress.setPos) {
    // libzip calls back during Commit, at steps of at least a thousandth of the work.
    zip_register_progress_callback_with_state(
        za.get(), 0.001,
        [](zip_t*, double done, void* ud) {
          auto* s = static_cast<WriteState*>(ud);
          // The fraction done is scaled to the number of files: 0.5 of 200 files reports 100.
          s->progress->setPos(static_cast<int32_t>(done * s->count));
        },
        nullptr, &state);
  }
  if (progress.stopRequested) {
    zip_register_cancel_callback_with_state(
        za.get(), [](zip_t*, void* ud) { return static_cast<WriteState*>(ud)->progress->stopRequested() ? 1 : 0; },
        nullptr, &state);
  }
  if (Commit(&za)) return ZipWriteResult::kDone;
  // A cancelled close and a failed one look alike, so the stop request is asked again and must
  // still answer true.
  return progress.stopRequested && progress.stopRequested() ? ZipWriteResult::kStopped : ZipWriteResult::kFailed;
}

// The number goes before the last dot: "a.b.png" with 2 gives "a.b_2.png", and a name without a
// dot gets it at the end.
std::string MakeNumberedName(const std::string& name, int32_t k) {
  const std::string suffix = "_" + std::to_string(k);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Compares unit by unit, so letters whose capital form has another length do not match.
int32_t NamesEqualNoCase(const std::string& a, const std::string& b) {
  const std::u16string x = qx::Utf8ToUtf16(a), y = qx::Utf8ToUtf16(b);
  if (x.size() != y.size()) return 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (UpperUnit(x[i]) != UpperUnit(y[i])) return 0;
  return 1;
}

std::vector<std::string> UniqueZipNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  auto taken = [&out](const std::string& name) {
    return std::any_of(out.begin(), out.end(), [&](const std::string& o) { return NamesEqualNoCase(o, name) != 0; });
  };
  for (const std::string& name : names) {
    std::string given = name;
    // Numbered names are checked against the results too: "a.png", "A.png", "a_1.png" become
    // "a.png", "A_1.png", "a_1_1.png".
    for (int32_t k = 1; taken(given) && k < 999999; ++k) given = MakeNumberedName(name, k);
    out.push_back(given);
  }
  return out;
}

int32_t IsInZipRoot(const std::string& path, const std::string& workFolder) {
  std::string folder = workFolder;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // The slash test keeps "/w2/a.png" out of "/w", and the length test excludes the folder itself.
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
    return 0;
  // Another slash means a subfolder: "/w/a.png" gives 1, "/w/x/a.png" gives 0.
  return path.find('/', folder.size() + 1) == std::string::npos ? 1 : 0;
}

void DeleteZipWorkFolder(const std::string& workFolder) {
  // remove_all removes a link itself and never what it points at.
  std::error_code ec;
  // Errors are not reported; a missing folder is simply nothing to delete.
  std::filesystem::remove_all(workFolder, ec);
}

}  // namespace qx::picture
