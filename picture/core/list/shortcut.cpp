/*
 * Reads a shell link from memory and finds the file it points to. ParseShellLink checks the fixed
 * header, then walks the optional parts in file order with one running offset, so each part must
 * be read or skipped before the next can be found. Reads go through Bytes, which refuses to go
 * past the end. ResolveShortcut loads the file, parses it and tries the stored paths against the
 * file system.
 */
#include "picture/core/list/shortcut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "picture/core/util/utility.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Header flags. All but kIsUnicode announce an optional part; kIsUnicode sets the character width
// of the counted strings.
enum : uint32_t {
  kHasLinkTargetIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;

// A view that does not own its bytes: they must outlive it. Offsets count from the start of the
// view.
class Bytes {
 public:
  Bytes(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool U16(size_t at, uint32_t* v) const {
    // Comparing the bytes left, rather than at + 2, keeps a huge offset from wrapping round and
    // passing.
    if (at > n_ || n_ - at < 2) return false;
    *v = d_[at] | (d_[at + 1] << 8);
    return true;
  }
  bool U32(size_t at, uint32_t* v) const {
    if (at > n_ || n_ - at < 4) return false;
    *v = static_cast<uint32_t>(d_[at]) | (static_cast<uint32_t>(d_[at + 1]) << 8) |
         (static_cast<uint32_t>(d_[at + 2]) << 16) | (static_cast<uint32_t>(d_[at + 3]) << 24);
    return true;
  }
  // A zero-terminated string of 8-bit or 16-bit units within [at, end).
  bool CString(size_t at, size_t end, bool wide, std::string* out) const {
    end = std::min(end, n_);
    if (at >= end) return false;
    if (!wide) {
      const uint8_t* z = static_cast<const uint8_t*>(std::memchr(d_ + at, 0, end - at));
      if (!z) return false;
      *out = AnsiToWide(std::string_view(reinterpret_cast<const char*>(d_ + at), z - (d_ + at)));
      return true;
    }
    std::u16string s;
    // Stops before an odd last byte, which is no whole unit. Text without a terminator before end
    // fails and leaves *out alone.
    for (size_t p = at; p + 1 < end; p += 2) {
      const char16_t c = static_cast<char16_t>(d_[p] | (d_[p + 1] << 8));
      if (c == 0) {
        *out = Utf16ToUtf8(s);
        return true;
      }
      s.push_back(c);
    }
    return false;
  }
  const uint8_t* data() const { return d_; }
  size_t size() const { return n_; }

 private:
  const uint8_t* d_;
  size_t n_;
};

// A StringData field: a count of characters, then the characters.
bool ReadCountedString(const Bytes& b, size_t* at, bool unicode, std::string* out) {
  uint32_t count = 0;
  if (!b.U16(*at, &count)) return false;
  *at += 2;
  // The count is in characters and no terminator is stored: 5 characters take 2 + 10 bytes in
  // Unicode, 2 + 5 otherwise.
  const size_t bytes = static_cast<size_t>(count) * (unicode ? 2 : 1);
  if (*at > b.size() || b.size() - *at < bytes) return false;
  const uint8_t* p = b.data() + *at;
  if (unicode) {
    std::u16string s(count, u'\0');
    for (uint32_t i = 0; i < count; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    *out = Utf16ToUtf8(s);
  } else {
    *out = AnsiToWide(std::string_view(reinterpret_cast<const char*>(p), bytes));
  }
  *at += bytes;
  return true;
}

// Reads the LinkInfo block at offset at. *next is set before the path is looked at, so a block
// without a local path still succeeds and lets the caller move on, with localBasePath unchanged.
bool ReadLinkInfo(const Bytes& b, size_t at, size_t* next, std::string* localBasePath) {
  uint32_t size = 0, headerSize = 0, flags = 0, localOffset = 0, suffixOffset = 0;
  if (!b.U32(at, &size) || size < 0x1C || size > b.size() - at) return false;
  if (!b.U32(at + 4, &headerSize) || headerSize < 0x1C || headerSize > size) return false;
  if (!b.U32(at + 8, &flags) || !b.U32(at + 16, &localOffset) || !b.U32(at + 24, &suffixOffset)) return false;
  *next = at + size;
  if (!(flags & kVolumeIdAndLocalBasePath)) return true;
  // The string offsets count from the start of the block, and this view also keeps them from
  // reaching beyond it.
  const Bytes info(b.data() + at, size);
  std::string base, suffix;
  uint32_t localUnicode = 0, suffixUnicode = 0;
  // Only a header of 0x24 bytes or more has the two Unicode offsets; when the first is set, they
  // replace the 8-bit strings.
  if (headerSize >= 0x24 && info.U32(28, &localUnicode) && info.U32(32, &suffixUnicode) && localUnicode != 0) {
    if (!info.CString(localUnicode, size, true, &base)) return false;
    if (suffixUnicode != 0) info.CString(suffixUnicode, size, true, &suffix);
  } else {
    if (localOffset < headerSize || !info.CString(localOffset, size, false, &base)) return false;
    // The suffix is optional: if it cannot be read it stays empty and the base path is used alone,
    // whereas an unreadable base fails the block.
    if (suffixOffset >= headerSize) info.CString(suffixOffset, size, false, &suffix);
  }
  if (!suffix.empty() && !base.empty() && base.back() != '\\') base += '\\';
  *localBasePath = base + suffix;
  return true;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

bool ParseShellLink(const uint8_t* data, size_t size, ShellLinkData* out) {
  const Bytes b(data, size);
  uint32_t headerSize = 0, flags = 0;
  // From here on the whole header is known to be present, so the compare and the flags read below
  // stay within the data.
  if (!b.U32(0, &headerSize) || headerSize != kHeaderSize || size < kHeaderSize) return false;
  if (std::memcmp(data + 4, kLinkClsid, sizeof kLinkClsid) != 0) return false;
  b.U32(20, &flags);
  ShellLinkData r;
  size_t at = kHeaderSize;
  if (flags & kHasLinkTargetIdList) {
    uint32_t idListSize = 0;
    // U16 has succeeded, so at + 2 is within size and the subtraction cannot wrap.
    if (!b.U16(at, &idListSize) || size - at - 2 < idListSize) return false;
    // The item list is skipped unread: one of 100 bytes moves the offset from 76 to 178.
    at += 2 + idListSize;
  }
  if (flags & kHasLinkInfo) {
    size_t next = at;
    if (!ReadLinkInfo(b, at, &next, &r.localBasePath)) return false;
    at = next;
  }
  const bool unicode = (flags & kIsUnicode) != 0;
  std::string ignored;
  // These strings follow one another in this order, so even the unused ones are read to check that
  // they fit. *out is written only after all succeed.
  if ((flags & kHasName) && !ReadCountedString(b, &at, unicode, &r.name)) return false;
  if ((flags & kHasRelativePath) && !ReadCountedString(b, &at, unicode, &r.relativePath)) return false;
  if ((flags & kHasWorkingDir) && !ReadCountedString(b, &at, unicode, &r.workingDir)) return false;
  if ((flags & kHasArguments) && !ReadCountedString(b, &at, unicode, &ignored)) return false;
  if ((flags & kHasIconLocation) && !ReadCountedString(b, &at, unicode, &ignored)) return false;
  *out = std::move(r);
  return true;
}

// Returns -1 when the file cannot be read, -2 when it is not a valid link and -3 when neither path
// names an existing regular file.
int32_t ResolveShortcut(const std::string& linkPath, std::string* target, std::string* description) {
  std::string bytes;
  if (!ReadFileHead(linkPath, kMaxShellLinkBytes, &bytes)) return -1;
  ShellLinkData link;
  if (!ParseShellLink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &link)) return -2;
  std::string found;
  if (!link.relativePath.empty()) {
    const std::string relative = Slashes(link.relativePath);
    // A leading slash makes the path absolute. Dot segments are resolved in the text alone, so
    // "/pics/lists/../a.png" becomes "/pics/a.png" before the file is looked up.
    const std::string candidate =
        std::filesystem::path(relative.front() == '/' ? relative : GetParentFolder(linkPath) + relative)
            .lexically_normal()
            .string();
    if (IsFile(candidate)) found = candidate;
  }
  if (found.empty() && !link.localBasePath.empty()) {
    const std::string candidate = Slashes(link.localBasePath);
    if (IsFile(candidate)) found = candidate;
  }
  if (found.empty()) return -3;
  *target = found;
  // The caller may pass null for the description; a link without one sets it to an empty string.
  if (description) *description = link.name;
  return 0;
}

bool IsShortcutPath(const std::string& path) {
  return GetExtensionUpper(path) == "LNK";
}

}  // namespace qx::picture
