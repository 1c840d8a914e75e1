/*
 * Reads, writes and edits text lists of picture names, where a line starting with a space belongs
 * to the name line above it and carries that entry's effect step or mask name. ListLineReader cuts
 * the bytes into converted lines, TakeEntries groups those into entries, and ParseStepLine turns
 * an override line into a step. The Format functions produce the same layout, so both directions
 * must keep the same order of values and the same rule for the mask line. RemoveListEntry works on
 * lines instead of entries and rewrites the folder's list.
 */
#include "picture/core/list/list_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "picture/core/util/utility.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9 count
// as one character.
int32_t CountChars(std::string_view utf8) {
  int32_t n = 0;
  for (const char c : utf8)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The first `chars` characters of UTF-8 text.
std::string FirstChars(std::string_view utf8, int32_t chars) {
  size_t i = 0;
  int32_t n = 0;
  for (; i < utf8.size(); ++i) {
    if ((static_cast<uint8_t>(utf8[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of the first character too many, so the cut never splits a
      // multi-byte sequence.
      if (n == chars) break;
      ++n;
    }
  }
  return std::string(utf8.substr(0, i));
}

// Takes the leading decimal number and ignores what follows it: "12ab" gives 12. Text without a
// number, or a number beyond int32_t, gives 0.
int32_t ParseValue(std::string_view token) {
  int32_t v = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  return r.ec == std::errc() ? v : 0;
}

uint8_t ByteValue(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Lines of a list with one line of look-ahead.
class EntryLines {
 public:
  explicit EntryLines(ListLineReader* reader) : reader_(reader) {}
  bool Next(std::string* line) {
    if (held_) {
      held_ = false;
      *line = std::move(heldLine_);
      return true;
    }
    return reader_->ReadListLine(line) >= 0;
  }
  // There is one slot: a second PutBack before Next would overwrite the held line.
  void PutBack(std::string line) {
    heldLine_ = std::move(line);
    held_ = true;
  }

 private:
  ListLineReader* reader_;
  std::string heldLine_;
  bool held_ = false;
};

bool IsOwnedLine(const std::string& line) {
  return !line.empty() && line[0] == ' ';
}

// Takes entries until `limit` name lines have been taken (-1: no limit); the
// lines that belong to the last entry are taken with it.
void TakeEntries(ListLineReader* reader, int32_t limit, std::vector<ListEntry>* out) {
  EntryLines lines(reader);
  std::string line;
  int32_t taken = 0;
  while (lines.Next(&line)) {
    if (!IsOwnedLine(line)) {
      // Checked at the next name line, not right after the last one, so the override and mask
      // lines of the last entry are still taken.
      if (limit >= 0 && taken == limit) break;
      ListEntry e;
      e.name = line;
      out->push_back(std::move(e));
      ++taken;
      continue;
    }
    // With nothing taken yet, out->back() below could be called on an empty vector.
    if (taken == 0) continue;  // an override line before the first name
    ListEntry& e = out->back();
    e.hasStep = true;
    e.step = ParseStepLine(line, kStepValueCount);
    if (e.step.maskOn == 0) continue;
    // The mask line; a name line in its place (a hand-edited list) stays a
    // name line.
    std::string mask;
    if (!lines.Next(&mask)) break;
    if (!IsOwnedLine(mask)) {
      lines.PutBack(std::move(mask));
      continue;
    }
    // Drops the leading space that marks the line as owned, then limits the name by characters,
    // not bytes.
    WriteTextField(e.step.maskName, sizeof e.step.maskName,
                   FirstChars(std::string_view(mask).substr(1), kMaxMaskNameChars));
  }
}

// Compares with ASCII case ignored and both slashes equal, so "A\B.JPG" matches "a/b.jpg". Other
// bytes must match exactly.
bool SameListName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool ListLineReader::Open(const std::string& path) {
  std::string bytes;
  if (!ReadFileHead(path, kMaxListFileBytes, &bytes)) return false;
  bytes_ = std::move(bytes);
  pos_ = 0;
  ended_ = false;
  return true;
}

int32_t ListLineReader::ReadListLine(std::string* line) {
  if (ended_ || pos_ >= bytes_.size()) return -1;
  // 0xFF ends the reading only where a line would start; inside a line it just closes that line,
  // as '\n' does.
  if (static_cast<uint8_t>(bytes_[pos_]) == 0xFF) {
    ++pos_;
    return -1;
  }
  std::string raw;
  while (pos_ < bytes_.size()) {
    const uint8_t c = static_cast<uint8_t>(bytes_[pos_++]);
    if (c == '\n' || c == 0xFF) break;
    if (c != '\r') raw.push_back(static_cast<char>(c));
  }
  std::string text = AnsiToWide(raw);
  const int32_t chars = CountChars(text);
  if (chars > kMaxListLineChars) {
    // An overlong line ends the list for good: each later call returns -1 until Open succeeds
    // again.
    ended_ = true;
    return -1;
  }
  *line = std::move(text);
  return chars;
}

// The order here must match the indexes in ParseStepLine. The leading space is what makes
// IsOwnedLine accept the line.
std::string FormatStepLine(const SlideEffectStep& s) {
  const int32_t values[kStepValueCount] = {
      s.displayMs,      s.zoomOn,       s.zoomCenterX, s.zoomCenterY,      s.zoomStart, s.zoomEnd,
      s.panOn,          s.panStartX,    s.panStartY,   s.panEndX,          s.panEndY,   s.transitionMs,
      s.transitionType, s.singleAction, s.maskOn,      s.reloadBackground, s.keepResult};
  std::string line = " ";
  for (const int32_t v : values) {
    line += std::to_string(v);
    line += ' ';
  }
  return line;
}

std::string FormatListEntryOverride(const SlideEffectStep& step) {
  std::string out = FormatStepLine(step) + "\r\n";
  // Written only when maskOn is set, because TakeEntries expects a mask line only then and would
  // parse a stray one as another step. An empty mask name still gives a line with its space, so it
  // stays an owned line.
  if (step.maskOn != 0) out += " " + ReadTextField(step.maskName, sizeof step.maskName) + "\r\n";
  return out;
}

std::string FormatListEntry(const ListEntry& entry) {
  std::string out = entry.name + "\r\n";
  if (entry.hasStep) out += FormatListEntryOverride(entry.step);
  return out;
}

std::string FormatListFile(const std::vector<ListEntry>& entries) {
  std::string out = std::string(kListFileHeader) + "\r\n";
  for (const ListEntry& e : entries) out += FormatListEntry(e);
  return out;
}

SlideEffectStep ParseStepLine(std::string_view line, int32_t maxValues) {
  int32_t v[kStepValueCount] = {};
  // Keeps the writes within v, whatever limit the caller passes.
  maxValues = std::clamp(maxValues, 0, kStepValueCount);
  // Removes the marker character without checking it. Values missing at the end stay 0: " 3000 1"
  // sets displayMs to 3000, zoomOn to 1 and the rest to 0.
  if (!line.empty()) line.remove_prefix(1);
  int32_t n = 0;
  size_t i = 0;
  while (n < maxValues) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    v[n++] = ParseValue(line.substr(i, end - i));
    i = end;
  }
  SlideEffectStep s{};
  s.displayMs = v[0];
  s.zoomOn = v[1];
  s.zoomCenterX = v[2];
  s.zoomCenterY = v[3];
  s.zoomStart = v[4];
  s.zoomEnd = v[5];
  s.panOn = v[6];
  s.panStartX = v[7];
  s.panStartY = v[8];
  s.panEndX = v[9];
  s.panEndY = v[10];
  s.transitionMs = v[11];
  s.transitionType = v[12];
  // The byte fields are clamped instead of truncated: 300 becomes 255, where a plain cast would
  // give 44.
  s.singleAction = ByteValue(v[13]);
  s.maskOn = v[14];
  s.reloadBackground = ByteValue(v[15]);
  s.keepResult = ByteValue(v[16]);
  return s;
}

bool ParseListFile(std::string bytes, std::vector<ListEntry>* out) {
  out->clear();
  std::string line;
  {
    ListLineReader counter(bytes);
    if (counter.ReadListLine(&line) < 0 || line != kListFileHeader) return false;
  }
  // First pass: the name lines up to the first empty line.
  ListLineReader counter(bytes);
  counter.ReadListLine(&line);
  int32_t names = 0;
  while (counter.ReadListLine(&line) >= 0) {
    if (line.empty()) break;
    if (!IsOwnedLine(line)) ++names;
  }
  // The second pass starts again from the header and stops by the count of names, which puts its
  // end at the empty line that ended the first pass. The bytes can be moved now, as the readers
  // before this one are already built.
  ListLineReader reader(std::move(bytes));
  reader.ReadListLine(&line);
  TakeEntries(&reader, names, out);
  return true;
}

// Unlike ParseListFile, this needs no header and does not stop at an empty line.
void ParseFolderList(std::string bytes, std::vector<ListEntry>* out) {
  out->clear();
  ListLineReader reader(std::move(bytes));
  TakeEntries(&reader, -1, out);
}

bool ReadListFile(const std::string& path, std::vector<ListEntry>* out) {
  std::string bytes;
  out->clear();
  if (!ReadFileHead(path, kMaxListFileBytes, &bytes)) return false;
  return ParseListFile(std::move(bytes), out);
}

bool ReadFolderList(const std::string& path, std::vector<ListEntry>* out) {
  std::string bytes;
  out->clear();
  if (!ReadFileHead(path, kMaxListFileBytes, &bytes)) return false;
  ParseFolderList(std::move(bytes), out);
  return true;
}

std::string FolderListItemPath(const std::string& folder, const std::string& name) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '\\', '/');
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + n;
}

std::string FindFolderList(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string exact = FolderListItemPath(folder, kFolderListName);
  // The exact spelling is tried first, so it wins over a name differing in case and usually saves
  // walking the folder.
  if (fs::is_regular_file(exact, ec)) return exact;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (SameListName(name, kFolderListName) && it->is_regular_file(ec)) return it->path().string();
  }
  return {};
}

// Removes every entry whose name matches, together with its owned lines. A result of 1 means the
// file was replaced, even if no name matched; 0 means no list was found, or reading or replacing
// it failed.
int32_t RemoveListEntry(const std::string& folder, const std::string& name) {
  const std::string path = FindFolderList(folder);
  if (path.empty()) return 0;
  ListLineReader reader;
  if (!reader.Open(path)) return 0;
  std::string kept, line;
  bool skipping = false;
  while (reader.ReadListLine(&line) >= 0) {
    if (skipping && IsOwnedLine(line)) continue;
    // Any line that is not owned ends the skipping, so a following entry is kept unless its own
    // name matches too.
    skipping = false;
    if (SameListName(line, name)) {
      skipping = true;
      continue;
    }
    kept += line + "\r\n";
  }
  return ReplaceFile(path, kept.data(), kept.size()) ? 1 : 0;
}

}  // namespace qx::picture
