#include "picture/capture/resource_icons.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "common/picture_io/picture_io.h"
#include "picture/core/icon/icon_file.h"
#include "picture/core/util/resize.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace qx::picture {
namespace {

constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtGroupIcon = 14;
constexpr size_t kGroupEntryBytes = 14;
constexpr size_t kIcoEntryBytes = 16;

// A view of the file with checked reads: every access names its span.
struct Bytes {
  const uint8_t* data;
  size_t size;
  bool Has(uint64_t offset, uint64_t n) const { return offset <= size && n <= size - offset; }
};

struct Section {
  uint32_t virtualAddress, rawSize, rawOffset;
};

// The PE image's sections and its resource directory, as file offsets.
class PeImage {
 public:
  explicit PeImage(Bytes b) : b_(b) {}

  bool Parse() {
    if (!b_.Has(0, 64) || b_.data[0] != 'M' || b_.data[1] != 'Z') return false;
    const uint32_t pe = Le32(b_.data + 0x3C);
    if (!b_.Has(pe, 24) || std::memcmp(b_.data + pe, "PE\0\0", 4) != 0) return false;
    const uint8_t* coff = b_.data + pe + 4;
    const uint32_t sections = Le16(coff + 2);
    const uint32_t optionalBytes = Le16(coff + 16);
    const uint64_t optional = uint64_t(pe) + 24;
    if (!b_.Has(optional, optionalBytes) || optionalBytes < 2) return false;
    const uint16_t magic = Le16(b_.data + optional);
    uint32_t countAt, directoriesAt;
    if (magic == 0x10B) {
      countAt = 92;
      directoriesAt = 96;
    } else if (magic == 0x20B) {
      countAt = 108;
      directoriesAt = 112;
    } else {
      return false;
    }
    // Data directory 2 (resources) inside the optional header and named by
    // its directory count.
    if (optionalBytes < directoriesAt + 3 * 8) return false;
    if (Le32(b_.data + optional + countAt) < 3) return false;
    const uint32_t resourceRva = Le32(b_.data + optional + directoriesAt + 16);
    const uint32_t resourceSize = Le32(b_.data + optional + directoriesAt + 20);
    if (resourceRva == 0 || resourceSize == 0) return false;
    const uint64_t table = optional + optionalBytes;
    if (!b_.Has(table, uint64_t(sections) * 40)) return false;
    for (uint32_t i = 0; i < sections; ++i) {
      const uint8_t* s = b_.data + table + uint64_t(i) * 40;
      sections_.push_back({Le32(s + 12), Le32(s + 16), Le32(s + 20)});
    }
    return Map(resourceRva, 16, &resourceBase_, &resourceLimit_);
  }

  // The file offset of the rva, with n bytes there inside one section's raw
  // data and the file; *limit is where that section's data ends.
  bool Map(uint32_t rva, uint64_t n, uint64_t* offset, uint64_t* limit = nullptr) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress) continue;
      const uint64_t into = rva - s.virtualAddress;
      // Only the raw data is in the file (the rest of the section is zeros
      // made at load time).
      const uint64_t span = s.rawSize;
      if (into >= span || n > span - into) continue;
      const uint64_t at = uint64_t(s.rawOffset) + into;
      if (!b_.Has(at, n)) return false;
      *offset = at;
      if (limit) *limit = std::min<uint64_t>(uint64_t(s.rawOffset) + span, b_.size);
      return true;
    }
    return false;
  }

  // One directory level: its entries in directory order (named ones first,
  // then ids ascending, as the file stores them). An entry is (name or id,
  // high bit set for a name; offset, high bit set for a subdirectory).
  struct Entry {
    uint32_t name, target;
  };
  bool Directory(uint32_t at, std::vector<Entry>* out) {
    out->clear();
    const uint64_t offset = resourceBase_ + at;
    if (offset + 16 > resourceLimit_ || !b_.Has(offset, 16)) return false;
    // A directory met twice is a loop (or a shared subtree a real file never
    // has): refused.
    if (!seen_.insert(at).second) return false;
    const uint64_t count = uint64_t(Le16(b_.data + offset + 12)) + Le16(b_.data + offset + 14);
    if (offset + 16 + count * 8 > resourceLimit_ || !b_.Has(offset + 16, count * 8)) return false;
    out->reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* e = b_.data + offset + 16 + i * 8;
      out->push_back({Le32(e), Le32(e + 4)});
    }
    return true;
  }

  // The data of a resource entry under a name or id entry: the first
  // language's data entry, mapped into the file.
  bool FirstLanguageData(uint32_t target, uint64_t* at, uint32_t* size) {
    if (!(target & 0x80000000u)) return false;
    std::vector<Entry> languages;
    if (!Directory(target & 0x7FFFFFFFu, &languages) || languages.empty()) return false;
    const uint32_t leaf = languages.front().target;
    if (leaf & 0x80000000u) return false;
    const uint64_t offset = resourceBase_ + leaf;
    if (offset + 16 > resourceLimit_ || !b_.Has(offset, 16)) return false;
    const uint32_t rva = Le32(b_.data + offset);
    const uint32_t bytes = Le32(b_.data + offset + 4);
    if (bytes == 0 || !Map(rva, bytes, at)) return false;
    *size = bytes;
    return true;
  }

  // The name or id entries of a resource type, in directory order.
  bool TypeEntries(uint32_t type, std::vector<Entry>* out) {
    out->clear();
    std::vector<Entry> types;
    if (!Directory(0, &types)) return false;
    for (const Entry& t : types) {
      if ((t.name & 0x80000000u) || t.name != type) continue;
      if (!(t.target & 0x80000000u)) return false;
      return Directory(t.target & 0x7FFFFFFFu, out);
    }
    return true;
  }

  // A fresh walk: the loop guard only spans one lookup.
  void ForgetDirectories() { seen_.clear(); }

 private:
  Bytes b_;
  std::vector<Section> sections_;
  uint64_t resourceBase_ = 0, resourceLimit_ = 0;
  std::set<uint32_t> seen_;
};

// The pictures of a DIB image as the system hands an icon over: the colours
// as stored (an icon's XOR colours under a set mask bit included); alpha as
// stored when some pixel has any, else from the AND mask: opaque where it is
// clear, transparent where it is set. False for an image that is no DIB of
// this size.
bool DibIconPixels(const uint8_t* e, size_t size, int32_t width, int32_t height, std::vector<uint32_t>* out) {
  if (size < 40) return false;
  const uint32_t headerSize = Le32(e);
  const int32_t storedHeight = static_cast<int32_t>(Le32(e + 8));
  const int32_t depth = Le16(e + 14);
  const uint32_t clrUsed = Le32(e + 32);
  if (headerSize < 40 || headerSize > size || storedHeight == INT32_MIN || depth <= 0 || depth > 32) return false;
  const bool topDown = storedHeight < 0;
  const uint64_t palette = depth <= 8 ? (clrUsed == 0 ? (uint64_t{1} << depth) : clrUsed) : clrUsed;
  const uint64_t xorStart = headerSize + palette * 4;
  const uint64_t xorStride = (uint64_t(width) * depth + 31) / 32 * 4;
  const uint64_t andStride = (uint64_t(width) + 31) / 32 * 4;
  const uint64_t andStart = xorStart + xorStride * height;
  const bool hasMask = andStart + andStride * height <= size;
  if (xorStart + xorStride * height > size) return false;
  DecodedPicture pic;
  if (DecodeDib(e, size, height, &pic) != kPictureOk || pic.width != width || pic.height != height) return false;
  out->assign(size_t(width) * height, 0);
  std::memcpy(out->data(), pic.pixels.get(), pic.Bytes());
  auto stored = [&](int32_t y) { return uint64_t(topDown ? y : height - 1 - y); };
  bool anyAlpha = false;
  if (depth == 32)
    for (int32_t y = 0; y < height && !anyAlpha; ++y)
      for (int32_t x = 0; x < width && !anyAlpha; ++x) anyAlpha = e[xorStart + stored(y) * xorStride + x * 4 + 3];
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t a;
      if (anyAlpha)
        a = e[xorStart + stored(y) * xorStride + uint64_t(x) * 4 + 3];
      else
        a = hasMask && ((e[andStart + stored(y) * andStride + x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
      uint32_t& p = (*out)[size_t(y) * width + x];
      p = (p & 0xFFFFFFu) | a << 24;
    }
  return true;
}

void AppendImage(ResourceIcon* icon, const ResourceIconImage& image) {
  for (const ResourceIconImage& held : icon->images)
    if (held.offset == image.offset && held.size == image.size) return;
  icon->images.push_back(image);
}

}  // namespace

bool ResourceIconSet::Read(const uint8_t* data, size_t size) {
  icons_.clear();
  bytes_.clear();
  if (!data || size < 6) return false;
  bytes_.assign(data, data + std::min(size, kMaxResourceFileBytes));
  if (bytes_[0] == 'M' && bytes_[1] == 'Z')
    ReadPe();
  else
    ReadIco();
  return !icons_.empty();
}

bool ResourceIconSet::ReadFile(const std::string& path) {
  icons_.clear();
  std::string bytes;
  if (!qx::ReadFileHead(path, kMaxResourceFileBytes, &bytes)) return false;
  return Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void ResourceIconSet::ReadPe() {
  PeImage pe(Bytes{bytes_.data(), bytes_.size()});
  if (!pe.Parse()) return;
  std::vector<PeImage::Entry> groups, images;
  if (!pe.TypeEntries(kRtGroupIcon, &groups) || groups.empty()) return;
  pe.ForgetDirectories();
  if (!pe.TypeEntries(kRtIcon, &images)) return;
  // The icon images by id; the first entry of an id counts.
  std::map<uint32_t, uint32_t> imageById;
  for (const PeImage::Entry& e : images)
    if (!(e.name & 0x80000000u)) imageById.emplace(e.name, e.target);
  for (const PeImage::Entry& g : groups) {
    pe.ForgetDirectories();
    uint64_t at = 0;
    uint32_t groupBytes = 0;
    if (!pe.FirstLanguageData(g.target, &at, &groupBytes) || groupBytes < 6) continue;
    const uint8_t* group = bytes_.data() + at;
    if (Le16(group) != 0 || Le16(group + 2) != 1) continue;
    // The count is bounded by the bytes its records need.
    const uint32_t count = std::min<uint32_t>(Le16(group + 4), (groupBytes - 6) / kGroupEntryBytes);
    ResourceIcon icon;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* r = group + 6 + size_t(i) * kGroupEntryBytes;
      const auto found = imageById.find(Le16(r + 12));
      if (found == imageById.end()) continue;
      pe.ForgetDirectories();
      uint64_t imageAt = 0;
      uint32_t imageBytes = 0;
      if (!pe.FirstLanguageData(found->second, &imageAt, &imageBytes)) continue;
      ResourceIconImage image;
      image.width = r[0];
      image.height = r[1];
      image.colorCount = r[2];
      image.planes = Le16(r + 4);
      image.bitCount = Le16(r + 6);
      image.offset = static_cast<size_t>(imageAt);
      image.size = imageBytes;
      AppendImage(&icon, image);
    }
    if (!icon.images.empty()) icons_.push_back(std::move(icon));
  }
}

void ResourceIconSet::ReadIco() {
  const Bytes b{bytes_.data(), bytes_.size()};
  if (Le16(b.data) != 0 || Le16(b.data + 2) != 1) return;
  const uint64_t count = std::min<uint64_t>(Le16(b.data + 4), (b.size - 6) / kIcoEntryBytes);
  ResourceIcon icon;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = b.data + 6 + i * kIcoEntryBytes;
    const uint32_t size = Le32(e + 8), offset = Le32(e + 12);
    if (size == 0 || !b.Has(offset, size)) continue;
    ResourceIconImage image;
    image.width = e[0];
    image.height = e[1];
    image.colorCount = e[2];
    image.planes = Le16(e + 4);
    image.bitCount = Le16(e + 6);
    image.offset = offset;
    image.size = size;
    AppendImage(&icon, image);
  }
  if (!icon.images.empty()) icons_.push_back(std::move(icon));
}

namespace {

std::vector<uint8_t> IconFileOf(const std::vector<const ResourceIconImage*>& images, const uint8_t* base) {
  std::vector<uint8_t> out(6 + kIcoEntryBytes * images.size());
  StoreLe16(out.data(), 0);
  StoreLe16(out.data() + 2, 1);
  StoreLe16(out.data() + 4, static_cast<uint32_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const ResourceIconImage& image = *images[i];
    uint8_t* e = out.data() + 6 + i * kIcoEntryBytes;
    e[0] = image.width;
    e[1] = image.height;
    e[2] = image.colorCount;
    e[3] = 0;
    StoreLe16(e + 4, image.planes);
    StoreLe16(e + 6, image.bitCount);
    StoreLe32(e + 8, image.size);
    StoreLe32(e + 12, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), base + image.offset, base + image.offset + image.size);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> ResourceIconSet::IconFileBytes(int32_t index) const {
  if (index < 0 || index >= Count()) return {};
  std::vector<const ResourceIconImage*> images;
  for (const ResourceIconImage& image : icons_[size_t(index)].images) images.push_back(&image);
  return IconFileOf(images, bytes_.data());
}

bool ResourceIconSet::IconToPixels(int32_t index, int32_t side, IconPixels* out) const {
  if (index < 0 || index >= Count() || side < 1) return false;
  // Each image by itself, keeping only the best so far: of one size the
  // most bits; the exact side, else the smallest larger one, else the
  // largest.
  IconImage best;
  const ResourceIconImage* bestSource = nullptr;
  auto better = [side](const IconImage& a, const IconImage& b) {
    const int32_t sa = std::max(a.width, a.height), sb = std::max(b.width, b.height);
    if (sa != sb) {
      const bool aFits = sa >= side, bFits = sb >= side;
      if (aFits != bFits) return aFits;
      return aFits ? sa < sb : sa > sb;
    }
    return a.depth > b.depth;
  };
  for (const ResourceIconImage& image : icons_[size_t(index)].images) {
    const std::vector<uint8_t> file = IconFileOf({&image}, bytes_.data());
    CIconFile f;
    if (f.LoadFromMemory(file.data(), file.size()) != 0 || f.images.size() != 1) continue;
    if (!bestSource || better(f.images.front(), best)) {
      best = std::move(f.images.front());
      bestSource = &image;
    }
  }
  if (!bestSource) return false;

  // PNG data as decoded; a DIB's colours and alpha as the system gives them.
  std::vector<uint32_t> pixels = std::move(best.pixels);
  const uint8_t* e = ImageBytes(*bestSource);
  const bool png = bestSource->size >= 8 && std::memcmp(e, "\x89PNG", 4) == 0;
  if (!png && !DibIconPixels(e, bestSource->size, best.width, best.height, &pixels)) return false;
  out->width = side;
  out->height = side;
  if (best.width == side && best.height == side) {
    out->pixels = std::move(pixels);
    return true;
  }
  out->pixels.assign(size_t(side) * side, 0);
  return ResizePixels(pixels.data(), best.width, best.height, out->pixels.data(), side, side, 0) == 1;
}

}  // namespace qx::picture
