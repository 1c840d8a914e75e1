// The folder info file of CLibFolder: read and written whole through the
// folder's item, so a peer's folder keeps one as a local folder does.
#include <unistd.h>

#include <cstring>

#include "platform/file.h"
#include "platform/text.h"
#include "player/sources/library/lib_folder.h"

namespace qx::player {

namespace {

constexpr char kMagic[4] = {'q', 'x', 'v', '0'};
constexpr int32_t kTextBytes = 256;  // the writer's UTF-8 buffers: 255 bytes and a NUL
constexpr int32_t kRecordHead = 5;   // byte tag, u32 length
constexpr int32_t kVideoWords = 11;
constexpr int32_t kGainWords = 11;

enum Tag : uint8_t {
  kTagEnd = 0,
  kTagThumbTime = 1,
  kTagResumeTime = 2,
  kTagEqualiser = 3,
  kTagThumbWidth = 4,
  kTagThumbHeight = 5,
  kTagVideo = 7,
  kTagSound = 8,
  kTagSize = 9,
  kTagKind = 10,
  kTagThumbnail = 11,
};

class Writer {
 public:
  std::vector<uint8_t> bytes;
  void Byte(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void I32(int32_t v) { Raw(&v, 4); }
  void U64(uint64_t v) { Raw(&v, 8); }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void Head(uint8_t tag, uint32_t length) {
    Byte(tag);
    U32(length);
  }
  void Int(uint8_t tag, int32_t v) {
    Head(tag, 4);
    I32(v);
  }
};

// Names and presets as the writer's 256-byte buffers hold them: at most 255
// bytes, never part of a character.
std::string Cut(const std::string& text) {
  char buffer[kTextBytes];
  const size_t n = WriteTextField(buffer, sizeof buffer, text);
  return std::string(buffer, n);
}

// Reads little-endian values from the file's bytes, each only when it lies
// wholly before the end.
class Reader {
 public:
  Reader(const uint8_t* p, size_t size) : p_(p), size_(size) {}
  bool Has(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
  uint16_t U16(size_t at) const {
    uint16_t v;
    memcpy(&v, p_ + at, 2);
    return v;
  }
  uint32_t U32(size_t at) const {
    uint32_t v;
    memcpy(&v, p_ + at, 4);
    return v;
  }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  uint64_t U64(size_t at) const {
    uint64_t v;
    memcpy(&v, p_ + at, 8);
    return v;
  }
  const uint8_t* At(size_t at) const { return p_ + at; }
  std::string Text(size_t at, size_t n) const { return Cut(std::string(reinterpret_cast<const char*>(p_ + at), n)); }

 private:
  const uint8_t* p_;
  size_t size_;
};

// One entry's records from at on into e; the offset after its end record,
// or 0 when a record runs past the end.
size_t ReadRecords(const Reader& in, size_t at, int32_t boxWidth, int32_t boxHeight, CLibEntry* e) {
  for (;;) {
    if (!in.Has(at, kRecordHead)) return 0;
    const uint8_t tag = in.At(at)[0];
    const uint32_t length = in.U32(at + 1);
    const size_t value = at + kRecordHead;
    switch (tag) {
      case kTagEnd: return value;
      case kTagThumbTime:
      case kTagResumeTime:
      case kTagThumbWidth:
      case kTagThumbHeight:
      case kTagKind: {
        if (!in.Has(value, 4)) return 0;
        const int32_t v = in.I32(value);
        if (tag == kTagThumbTime) e->thumbTime = v;
        if (tag == kTagResumeTime) e->resumeTime = v;
        if (tag == kTagThumbWidth) e->thumbWidth = v;
        if (tag == kTagThumbHeight) e->thumbHeight = v;
        if (tag == kTagKind) e->movieKind = v;
        at = value + 4;
        break;
      }
      case kTagSize:
        if (!in.Has(value, 8)) return 0;
        e->size = in.U64(value);
        at = value + 8;
        break;
      case kTagEqualiser: {
        // Its own layout, whatever its length field says.
        if (!in.Has(value, 3)) return 0;
        const size_t p = in.U16(value + 1);
        if (!in.Has(value + 3, p + 4 * kGainWords)) return 0;
        e->equaliserOn = in.At(value)[0] != 0 ? 1 : 0;
        e->equaliserPreset = in.Text(value + 3, p);
        for (int32_t i = 0; i < kGainWords; ++i) e->equaliserGains[size_t(i)] = in.I32(value + 3 + p + 4 * size_t(i));
        at = value + 3 + p + 4 * kGainWords;
        break;
      }
      case kTagVideo:
        // The length field says 40; the value is 44 bytes long.
        if (!in.Has(value, 4 * kVideoWords)) return 0;
        for (int32_t i = 0; i < kVideoWords; ++i) {
          int32_t v = in.I32(value + 4 * size_t(i));
          if (i == 3 || i == 5 || i == 7 || i == 9) v = v != 0 ? 1 : 0;
          e->videoSettings[size_t(i)] = v;
        }
        at = value + 4 * kVideoWords;
        break;
      case kTagSound:
        if (!in.Has(value, 16)) return 0;
        e->autoVolume = in.I32(value) != 0 ? 1 : 0;
        e->pseudoStereo = in.I32(value + 4) != 0 ? 1 : 0;
        e->mute = in.I32(value + 8) != 0 ? 1 : 0;
        e->volumePercent = in.I32(value + 12);
        at = value + 16;
        break;
      case kTagThumbnail:
        if (!in.Has(value, length)) return 0;
        e->thumbnail = std::make_unique<CThumbImage>();
        e->thumbnail->FromCompressed(boxWidth, boxHeight, in.At(value), length);
        at = value + length;
        break;
      default:
        // Tags of other versions: skipped by their length.
        if (!in.Has(value, length)) return 0;
        at = value + length;
        break;
    }
  }
}

}  // namespace

std::vector<uint8_t> CLibFolder::BuildInfoFile() {
  Writer w;
  w.Raw(kMagic, 4);
  w.U16(static_cast<uint16_t>(entries.size()));
  for (const auto& entry : entries) {
    CLibEntry& e = *entry;
    const std::string name = Cut(e.name);
    w.U16(static_cast<uint16_t>(name.size()));
    w.Raw(name.data(), name.size());
    w.Int(kTagThumbTime, e.thumbTime);
    w.Int(kTagResumeTime, e.resumeTime);
    const std::string preset = Cut(e.equaliserPreset);
    w.Head(kTagEqualiser, uint32_t(preset.size() + 3 + 4 * kGainWords));
    w.Byte(e.equaliserOn != 0 ? 1 : 0);
    w.U16(static_cast<uint16_t>(preset.size()));
    w.Raw(preset.data(), preset.size());
    for (int32_t g : e.equaliserGains) w.I32(g);
    if (e.thumbnail) {
      e.thumbnail->Compress();
      if (e.thumbnail->HasCompressed()) {
        w.Head(kTagThumbnail, uint32_t(e.thumbnail->compressed.size()));
        w.Raw(e.thumbnail->compressed.data(), e.thumbnail->compressed.size());
        w.Int(kTagThumbWidth, e.thumbnail->storedWidth);
        w.Int(kTagThumbHeight, e.thumbnail->storedHeight);
      }
    }
    w.Head(kTagSize, 8);
    w.U64(e.size);
    w.Int(kTagKind, e.movieKind);
    w.Head(kTagVideo, 40);
    for (int32_t i = 0; i < kVideoWords; ++i) {
      const int32_t v = e.videoSettings[size_t(i)];
      w.I32(i == 3 || i == 5 || i == 7 || i == 9 ? (v != 0 ? 1 : 0) : v);
    }
    w.Head(kTagSound, 16);
    w.I32(e.autoVolume != 0 ? 1 : 0);
    w.I32(e.pseudoStereo != 0 ? 1 : 0);
    w.I32(e.mute != 0 ? 1 : 0);
    w.I32(e.volumePercent);
    w.Head(kTagEnd, 0);
  }
  return std::move(w.bytes);
}

bool CLibFolder::ParseInfoFile(const uint8_t* bytes, size_t size) {
  entries.clear();
  if (!bytes || size < 6 || memcmp(bytes, kMagic, 4) != 0) return false;
  const Reader in(bytes, size);
  size_t at = 6;
  while (at < size) {
    if (!in.Has(at, 2)) break;
    const size_t length = in.U16(at);
    if (!in.Has(at + 2, length)) break;
    auto e = std::make_unique<CLibEntry>();
    e->equaliserPreset = "Flat";
    const std::string name = in.Text(at + 2, length);
    at = ReadRecords(in, at + 2 + length, thumbBoxWidth, thumbBoxHeight, e.get());
    // An entry that runs past the end ends the reading; those before stay.
    if (at == 0) break;
    e->name = name;
    AddEntry(std::move(e), 0);
  }
  return true;
}

int32_t CLibFolder::LoadInfoFile() {
  entries.clear();
  if (!currentFolder) return 0;
  CLibItem file;
  file.InitChild(*currentFolder, kInfoFileName);
  const uint64_t size = file.GetSize();
  if (size == 0 || size > kInfoFileLimit) return 0;
  if (!file.OpenRead()) return 0;
  std::vector<uint8_t> bytes(size);
  const int64_t got = file.Read(bytes.data(), int64_t(size));
  file.Close();
  if (got != int64_t(size)) return 0;
  if (!ParseInfoFile(bytes.data(), bytes.size())) {
    entries.clear();
    return 0;
  }
  return 1;
}

void CLibFolder::SaveInfoFile() {
  if (!currentFolder) return;
  const bool local = currentFolder->IsLocal();
  if (entries.empty()) {
    CLibItem gone;
    gone.InitChildReplacing(*currentFolder, kInfoFileName);
    return;
  }
  const std::vector<uint8_t> bytes = BuildInfoFile();
  // The new file is written whole beside the old one, which it replaces
  // only then: a cut write costs nothing that was stored.
  for (int32_t attempt = 0; attempt < 10; ++attempt) {
    CLibItem temp;
    temp.InitChildReplacing(*currentFolder, kInfoTempName);
    if (!temp.OpenWrite()) continue;
    bool written = temp.Write(bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size());
    // On the disk before it takes the old file's place.
    if (local && written && fdatasync(temp.openFile) != 0) written = false;
    const bool closed = temp.Close() != 0;
    if (written && closed) {
      if (local) {
        if (MoveFile(temp.GetPath(), currentFolder->GetPath() + "/" + kInfoFileName, true)) return;
      } else {
        CLibItem file;
        file.InitChildReplacing(*currentFolder, kInfoFileName);
        if (temp.MoveTo(file)) return;
      }
    }
    temp.Delete();
  }
}

}  // namespace qx::player
