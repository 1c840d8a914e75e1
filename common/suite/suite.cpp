/*
 * Finds the suite's folders, programs and data files, parses the small files that configure them,
 * keeps a bounded table of monitor rectangles and claims the single-instance event. The parsers
 * work on bytes and the "From" functions on given folders; thin wrappers feed them file contents
 * or the running program's own folder. Program folders must end with "/" because names are
 * appended to them directly. Failed lookups and reads show as an empty string, an empty list,
 * false or a fallback path.
 */
#include "common/suite/suite.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace qx {

namespace {

// A line without its line break (LF, CR LF or a lone CR at its end).
std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The UTF-8 text cut to at most maxUnits UTF-16 code units, whole characters only.
std::string CutToUnits(const std::string& text, size_t maxUnits) {
  if (Utf16Length(text) <= maxUnits) return text;
  std::u16string wide = Utf8ToUtf16(text);
  size_t n = maxUnits;
  // A high surrogate in the last kept place would lose its other half, so it goes too: with a
  // limit of 259 and a pair at indexes 258 and 259, 258 units remain. maxUnits must be at least 1,
  // as n - 1 is used as an index.
  if (wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  wide.resize(n);
  return Utf16ToUtf8(wide);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds the given one (both with a trailing "/"): the
// install prefix of a program in <prefix>/bin/. The program folder comes
// from /proc/self/exe, with no "." or ".." and no link in it.
std::string ParentFolder(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  // "/opt/qx/bin/" has lost its last "/" by now, so the cut after the remaining last one gives
  // "/opt/qx/". For "/" itself the result is "/".
  const size_t slash = f.rfind('/');
  return slash == std::string::npos ? std::string("/") : f.substr(0, slash + 1);
}

// Enough for any first line that can be used, and far beyond.
constexpr size_t kFolderDefReadLimit = 64 * 1024;
constexpr size_t kHideCodecReadLimit = 1024 * 1024;

}  // namespace

std::string ParseFolderDef(std::string_view fileBytes) {
  const size_t lf = fileBytes.find('\n');
  std::string_view line = TrimLineEnd(lf == std::string_view::npos ? fileBytes : fileBytes.substr(0, lf));
  std::string folder = LegacyTextToUtf8(line);
  if (folder.empty()) return std::string();
  // Separators are replaced only after decoding, because in CP932 the byte of "\" can also be the
  // second half of a two-byte character.
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (folder.back() != '/') folder += '/';
  return folder.size() <= kMaxPathBytes ? folder : std::string();
}

std::string SuiteFolderFrom(const std::string& programFolder, const std::string& documentsFolder) {
  std::string bytes;
  std::string folder;
  if (ReadFileHead(programFolder + "QXFolderDef.txt", kFolderDefReadLimit, &bytes)) folder = ParseFolderDef(bytes);
  // A failed read and an unusable first line both leave folder empty, so they share this default.
  if (folder.empty()) folder = documentsFolder + "/Dreampaintbox/";
  MakeFolders(folder);
  return folder;
}

std::string SuiteFolder() {
  return SuiteFolderFrom(ProgramFolder(), DocumentsFolder());
}

std::string SuiteSubfolder(const std::string& name) {
  // SuiteFolder reads the definition file again at each call; nothing is cached here.
  const std::string folder = SuiteFolder() + name + "/";
  MakeFolders(folder);
  return folder;
}

std::vector<std::string> ParseHiddenCodecList(std::string_view fileBytes) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < fileBytes.size()) {
    const size_t lf = fileBytes.find('\n', start);
    const size_t end = lf == std::string_view::npos ? fileBytes.size() : lf;
    const std::string_view line = TrimLineEnd(fileBytes.substr(start, end - start));
    // A line holding only a CR is empty after trimming and ends the list as well. Blank lines must
    // not become names, since IsHiddenCodec would find an empty name at the start of every codec
    // name.
    if (line.empty()) break;
    names.push_back(CutToUnits(LegacyTextToUtf8(line), kMaxCodecNameUnits));
    // Without a final LF, end is the file size, so start passes it and the loop stops.
    start = end + 1;
  }
  return names;
}

std::vector<std::string> ReadHiddenCodecList(const std::string& path) {
  std::string bytes;
  if (!ReadFileHead(path, kHideCodecReadLimit, &bytes)) return {};
  return ParseHiddenCodecList(bytes);
}

bool IsHiddenCodec(const std::vector<std::string>& hidden, std::string_view codecName) {
  for (const std::string& name : hidden) {
    // substr stops at the end of codecName, so a codec name shorter than the listed one compares
    // unequal instead of reading too far.
    if (codecName.substr(0, name.size()) == name) return true;
  }
  return false;
}

bool MonitorTable::Add(const MonitorRect& r) {
  if (count_ >= kCapacity) return false;
  rects_[count_++] = r;
  return true;
}

void MonitorTable::Fill(const MonitorRect* monitors, int32_t count, int32_t primary) {
  Clear();
  // Adding the primary first keeps it even when there are more monitors than places. Three
  // monitors with primary 2 are stored as 2, 0, 1; with a primary out of range, such as -1, the
  // loop takes them all in their given order.
  if (primary >= 0 && primary < count) Add(monitors[primary]);
  for (int32_t i = 0; i < count && count_ < kCapacity; ++i) {
    if (i != primary) Add(monitors[i]);
  }
}

bool MonitorTable::IsOnAnyMonitor(int32_t x, int32_t y, int32_t width) const {
  // The sum is made in 64 bits so that a large x plus width can't overflow. With x = -50 and width
  // = 200, x2 is 150, which lies on a monitor spanning 0 to 1920 although x does not.
  const int64_t x2 = int64_t{x} + width;
  for (int32_t i = 0; i < count_; ++i) {
    const MonitorRect& r = rects_[i];
    if (y < r.top || y >= r.bottom) continue;
    if ((x >= r.left && x < r.right) || (x2 >= r.left && x2 < r.right)) return true;
  }
  return false;
}

int32_t MonitorTable::MonitorHolding(int32_t x, int32_t y) const {
  for (int32_t i = 0; i < count_; ++i) {
    const MonitorRect& r = rects_[i];
    // A point on the common edge of two adjoining monitors matches both, and the lower index wins.
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return i;
  }
  return -1;
}

// Writes *path only after every check has passed, so on false the caller's string is unchanged.
bool ParseProgramPath(std::string_view fileBytes, std::string* path) {
  if (fileBytes.size() < 4) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(fileBytes.data());
  // Building the number from bytes makes it independent of the host's byte order and the buffer's
  // alignment. A value with the top bit set turns negative and fails the range check below, which
  // must come before n is used as a size.
  const int32_t n =
      static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  if (n < 1 || n > kMaxProgramPathUnits) return false;
  // The path's n units must all be there; the NUL after them is assumed.
  if (fileBytes.size() < 4 + size_t(n) * 2) return false;
  std::string p = ReadUtf16Field(b + 4, size_t(n));
  if (p.empty()) return false;
  *path = std::move(p);
  return true;
}

bool ReadProgramPathFile(const std::string& file, std::string* path) {
  std::string bytes;
  // The limit is the largest valid file: 4 + 260 * 2 = 524 bytes.
  if (!ReadFileHead(file, 4 + (kMaxProgramPathUnits + 1) * 2, &bytes)) return false;
  return ParseProgramPath(bytes, path);
}

bool WriteProgramPathFile(const std::string& file, const std::string& path) {
  const size_t n = Utf16Length(path);
  if (n < 1 || n > size_t(kMaxProgramPathUnits)) return false;
  // The vector starts zeroed, and n is at most 259, so two length bytes are enough and the upper
  // two stay 0: 259 is stored as 3, 1, 0, 0.
  std::vector<uint8_t> bytes(4 + (n + 1) * 2);
  bytes[0] = static_cast<uint8_t>(n);
  bytes[1] = static_cast<uint8_t>(n >> 8);
  WriteUtf16Field(bytes.data() + 4, n + 1, path);
  return ReplaceFile(file, bytes.data(), bytes.size());
}

std::string InstallBinFolder() {
  std::string folder = QX_INSTALL_BINDIR;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string ProgramDataFileFrom(const std::string& programFolder, const std::string& program, const std::string& name) {
  const std::string installed = ParentFolder(programFolder) + "share/" + program + "/" + name;
  if (IsRegularFile(installed)) return installed;
  const std::string beside = programFolder + name;
  // With neither file present the installed path is returned, so a result does not prove that the
  // file exists.
  return IsRegularFile(beside) ? beside : installed;
}

std::string ProgramDataFile(const std::string& program, const std::string& name) {
  return ProgramDataFileFrom(ProgramFolder(), program, name);
}

std::string SuiteModuleFolderFrom(const std::string& programFolder) {
  const std::string installed = ParentFolder(programFolder) + kSuiteModuleDir + "/";
  return IsFolder(installed) ? installed : programFolder;
}

std::string SuiteModuleFolder() {
  return SuiteModuleFolderFrom(ProgramFolder());
}

std::string FindProgramIn(const std::string& name, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    const std::string candidate = folder + name;
    // This test is needed besides fopen, which on Linux can open a folder for reading.
    if (!IsRegularFile(candidate)) continue;
    if (std::FILE* f = std::fopen(candidate.c_str(), "rb")) {
      std::fclose(f);
      return candidate;
    }
  }
  return std::string();
}

std::string FindSuiteProgram(const std::string& name) {
  return FindProgramIn(name, {ProgramFolder(), InstallBinFolder()});
}

// ---- Single instance ------------------------------------------------------

SingleInstance::Result SingleInstance::Claim(const std::string& eventName) {
  const int r = event_.Create(eventName);
  if (r == kIpcFailed) return kFailed;
  if (r == kIpcOpened) {
    // The later start only sets the owner's event and lets go of its handle, so its own TakeSignal
    // gives false from then on.
    event_.Set();
    event_.Close();
    return kSignalled;
  }
  return kFirst;
}

bool SingleInstance::TakeSignal() {
  // A zero wait polls without blocking, and only the owner gets as far as waiting.
  return event_.IsOpen() && event_.IsOwner() && event_.Wait(0);
}

}  // namespace qx
