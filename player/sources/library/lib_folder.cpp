/*
 * Keeps the listing of one open folder, local or on a peer, and what is known of each entry: movie
 * kind, thumbnail, playback settings. Opening a folder first reads its info file, then scans the
 * real children, carries the known facts over to files that kept their name and size, and drops
 * entries no longer found. Names identify entries throughout, so lookups, replacement and updates
 * go through a search by name. Indexes handed in by callers refer to the current order and stop
 * being valid once the listing is scanned, sorted or cleared. At the root item the known servers
 * are listed ahead of the ordinary children.
 */
#include "player/sources/library/lib_folder.h"

#include <algorithm>

#include "platform/text.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/playback/lib_movie_reader.h"

namespace qx::player {

namespace {

// The path has to end exactly 14 bytes after the start of the peer mark; one that runs on past
// that point does not count as a root.
bool IsPeerRoot(const CLibEntry& e) {
  if (!e.item || e.item->IsLocal()) return false;
  const size_t mark = FindPeerMark(e.item->libraryPath);
  return mark != std::string::npos && mark + 14 == e.item->libraryPath.size();
}

// The item decides when there is one; the stored flag counts only for an entry without an item.
bool IsFolderEntry(const CLibEntry& e) {
  if (!e.item) return e.isFolder != 0;
  return e.item->IsLocal() ? e.item->localPath->IsFolder() : e.item->isFolder != 0;
}

// Names compared as UTF-16 code units (a prefix first); names that are no
// UTF-8 and read alike then by their bytes.
int32_t CompareNames(const std::string& a, const std::string& b) {
  const std::u16string ua = Utf8ToUtf16(a), ub = Utf8ToUtf16(b);
  if (ua != ub) return ua < ub ? -1 : 1;
  return a == b ? 0 : a < b ? -1 : 1;
}

}  // namespace

// Makes deep copies, so both entries own their item and thumbnail. o must be another entry, since
// item is reset before o.item is read.
void CLibEntry::Assign(const CLibEntry& o) {
  name = o.name;
  item.reset();
  if (o.item) {
    item = std::make_unique<CLibItem>();
    item->CopyFrom(*o.item);
  }
  isFolder = o.isFolder;
  size = o.size;
  seen = o.seen;
  TakeKnown(o);
}

// Leaves name, item, size, isFolder and seen alone, so a freshly scanned entry can inherit from
// its predecessor. Here too o must be another entry: the thumbnail is reset first.
void CLibEntry::TakeKnown(const CLibEntry& o) {
  movieKind = o.movieKind;
  thumbnail.reset();
  if (o.thumbnail) {
    thumbnail = std::make_unique<CThumbImage>();
    thumbnail->CopyFrom(*o.thumbnail);
  }
  thumbWidth = o.thumbWidth;
  thumbHeight = o.thumbHeight;
  thumbTime = o.thumbTime;
  resumeTime = o.resumeTime;
  equaliserOn = o.equaliserOn;
  equaliserPreset = o.equaliserPreset;
  equaliserGains = o.equaliserGains;
  videoSettings = o.videoSettings;
  autoVolume = o.autoVolume;
  pseudoStereo = o.pseudoStereo;
  volumePercent = o.volumePercent;
  mute = o.mute;
}

namespace {

// Null gives null, so the constructor accepts missing pictures.
std::unique_ptr<CThumbImage> CopyOf(const CThumbImage* picture) {
  if (!picture) return nullptr;
  auto copy = std::make_unique<CThumbImage>();
  copy->CopyFrom(*picture);
  return copy;
}

}  // namespace

CLibFolder::CLibFolder() = default;

// Each picture is held twice; GetEntryThumbnail hands out the Work copies, which leaves the first
// ones untouched by its callers.
CLibFolder::CLibFolder(const CThumbImage* folder, const CThumbImage* online, const CThumbImage* offline)
    : folderPicture(CopyOf(folder)),
      folderPictureWork(CopyOf(folder)),
      onlinePeerPicture(CopyOf(online)),
      onlinePeerPictureWork(CopyOf(online)),
      offlinePeerPicture(CopyOf(offline)),
      offlinePeerPictureWork(CopyOf(offline)) {}

int32_t CLibFolder::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// The path already open is left as it is; a fresh listing of it needs Reload. currentFolder is set
// before the info file is read because the scan works on it.
void CLibFolder::Open(const std::string& path) {
  if (currentFolder && currentFolder->GetPath() == path) return;
  Clear();
  currentFolder = std::make_unique<CLibItem>();
  currentFolder->SetPath(path);
  // A peer's folder may not answer at once: up to 10 attempts.
  const int32_t attempts = currentFolder->IsLocal() ? 1 : 10;
  bool read = false;
  for (int32_t i = 0; i < attempts && !read; ++i) read = LoadInfoFile() != 0;
  // Without a stored order the scan sorts.
  changed = 0;
  // With a stored order the scan does not sort: known entries keep their places and new ones
  // follow at the end.
  Scan(!read);
  if (changed) SaveInfoFile();
}

// The path is copied out first because Clear destroys currentFolder. Without Clear, Open would
// find the same path and return at once.
void CLibFolder::Reload() {
  if (!currentFolder) return;
  const std::string path = currentFolder->GetPath();
  Clear();
  Open(path);
}

void CLibFolder::Clear() {
  entries.clear();
  currentFolder.reset();
}

// An entry of the same name is replaced in its place, which preserves the stored order. The
// replaced entry is destroyed, so references to it end here.
void CLibFolder::AddEntry(std::unique_ptr<CLibEntry> entry, int32_t seen) {
  entry->seen = seen;
  const int32_t at = IndexOf(entry->name);
  if (at >= 0) {
    entries[size_t(at)] = std::move(entry);
  } else {
    entries.push_back(std::move(entry));
  }
}

void CLibFolder::DropUnseen() {
  const size_t before = entries.size();
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e->seen == 0; }),
                entries.end());
  if (entries.size() != before) changed = 1;
}

void CLibFolder::Scan(bool sort) {
  if (!currentFolder) return;
  // Entries of an earlier listing count as unseen until this one finds them.
  for (auto& e : entries) e->seen = 0;
  std::vector<std::unique_ptr<CLibItem>> children;
  currentFolder->ListChildren(&children);
  // Peer roots go in front of the children. refreshServerList runs after they were collected, so
  // this listing shows the servers known before the call.
  if (rootItem && currentFolder->GetPath() == rootItem->GetPath()) {
    std::vector<std::unique_ptr<CLibItem>> roots;
    ListPeerRoots(&roots);
    for (auto& child : children) roots.push_back(std::move(child));
    children = std::move(roots);
    if (refreshServerList) refreshServerList();
  }
  for (auto& child : children) {
    auto entry = std::make_unique<CLibEntry>();
    // Name and size are read before the item takes child over; IsFolderEntry then needs the item
    // in place.
    entry->name = child->GetFileName();
    entry->size = child->GetSize();
    entry->item = std::move(child);
    if (IsFolderEntry(*entry)) {
      entry->isFolder = 1;
      AddEntry(std::move(entry), 1);
      continue;
    }
    // Name and size together stand for the same file. One that grew from 5000 to 5200 bytes
    // inherits nothing, and its kind is determined anew.
    const int32_t known = IndexOf(entry->name);
    if (known >= 0 && entries[size_t(known)]->size == entry->size) {
      // The same file as before: what was known of it stays.
      CLibEntry& old = *entries[size_t(known)];
      entry->TakeKnown(old);
      if (entry->thumbnail) KeepThumbnailInBox(&old, entry.get());
    }
    if (entry->movieKind < 0) entry->movieKind = entry->item->GetMovieKind();
    // Kind 0 is not listed. An earlier entry of that name stays unseen, and DropUnseen removes it
    // below.
    if (entry->movieKind == 0) continue;
    AddEntry(std::move(entry), 1);
  }
  if (sort) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return CompareEntries(*a, *b) < 0; });
  }
  DropUnseen();
}

// A server the client finds gives its current record. Otherwise the record is built from the saved
// entry, and serverEntry is set, which GetEntryThumbnail takes as the sign for the offline
// picture.
void CLibFolder::ListPeerRoots(std::vector<std::unique_ptr<CLibItem>>* roots) {
  CLibClient* client = ProcessLibClient();
  for (const ServerListEntry& entry : KnownServers()) {
    auto item = std::make_unique<CLibItem>();
    PeerDesc record;
    if (client && client->FindServerAt(entry.Address, &record)) {
      item->peer = record;
    } else {
      item->serverEntry = std::make_unique<ServerListEntry>(entry);
      item->peer.address = entry.Address;
      item->peer.port = static_cast<uint16_t>(entry.Port);
      item->peer.name = entry.Name;
      if (item->peer.name.empty()) item->peer.name = qx::net::Ipv4Text(entry.Address);
    }
    // Cleaned before the next two lines, as both the shown name and the path are formatted from
    // the peer record.
    item->peer.name = SanitizePeerName(item->peer.name);
    item->name = FormatPeerName(item->peer);
    item->libraryPath = FormatPeerRootPath(item->peer);
    item->size = 0;
    item->isFolder = 1;
    roots->push_back(std::move(item));
  }
}

// entry must have a thumbnail, as Scan checks. Its picture is resized; old only gets the new
// numbers.
void CLibFolder::KeepThumbnailInBox(CLibEntry* old, CLibEntry* entry) const {
  const int32_t w = old->thumbWidth, h = old->thumbHeight;
  const int32_t bw = thumbBoxWidth, bh = thumbBoxHeight;
  // Without a box, or without a size to fit (-1 asks for a new thumbnail),
  // the picture stays as it is.
  if (bw < 1 || bh < 1 || w < 1 || h < 1) return;
  // Already at the box's measure on its longer side: 160 x 90 in a 160 x 120 box stays.
  if ((w == bw && w >= h) || (h == bh && h >= w)) return;
  int32_t nw, nh;
  // The longer side takes the box's measure and the other follows in proportion. In a 160 x 120
  // box, 80 x 45 becomes 160 x 90 and 60 x 80 becomes 90 x 120.
  if (h < w) {
    nw = bw;
    nh = static_cast<int32_t>(h * (double(bw) / w));
  } else {
    nw = static_cast<int32_t>(w * (double(bh) / h));
    nh = bh;
  }
  entry->thumbnail->Resize(nw, nh);
  old->thumbWidth = entry->thumbWidth = nw;
  old->thumbHeight = entry->thumbHeight = nh;
}

// Negative when a goes first. Peer roots precede other folders, folders precede files, and within
// a group the shorter name wins before letters count: "b.mp4" precedes "aa.mp4". The length bonus
// of 1000 is too small to lift a file over a folder.
int32_t CLibFolder::CompareEntries(const CLibEntry& a, const CLibEntry& b) {
  const std::string fa = a.item ? a.item->GetFileName() : a.name;
  const std::string fb = b.item ? b.item->GetFileName() : b.name;
  const size_t la = Utf16Length(fa), lb = Utf16Length(fb);
  auto key = [](const CLibEntry& e, bool shorter) {
    return (IsPeerRoot(e) ? -20000 : 0) + (IsFolderEntry(e) ? -10000 : 0) + (shorter ? -1000 : 0);
  };
  const int32_t ka = key(a, la < lb), kb = key(b, lb < la);
  if (ka != kb) return ka - kb;
  return CompareNames(a.name, b.name);
}

// Unlike CompareEntries this orders by name without regard to length. Descending reverses inside
// each group, so folders A, B and files c, d become B, A, d, c.
void CLibFolder::Sort(bool descending) {
  std::vector<std::unique_ptr<CLibEntry>> groups[3];
  for (auto& e : entries) {
    const int g = IsPeerRoot(*e) ? 0 : e->isFolder ? 1 : 2;
    groups[g].push_back(std::move(e));
  }
  entries.clear();
  for (auto& group : groups) {
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return CompareNames(a->name, b->name) < 0; });
    if (descending) std::reverse(group.begin(), group.end());
    for (auto& e : group) entries.push_back(std::move(e));
  }
}

// Compares the file name alone, not the path, so the item should belong to the open folder.
int32_t CLibFolder::FindItem(const CLibItem& item) const {
  return IndexOf(item.GetFileName());
}

void CLibFolder::SetEntrySettings(int32_t index, const PlayerSettings& s) {
  if (index < 0 || index >= Count()) return;
  CLibEntry& e = *entries[size_t(index)];
  // The slot order must match the reads in GetEntrySettings; slot 0 is written as 0 and not read
  // back there.
  e.videoSettings = {0,          s.ZoomMode,     s.AspectMode, s.BrightnessOn, s.Brightness, s.ContrastOn,
                     s.Contrast, s.SaturationOn, s.Saturation, s.ColourTempOn, s.ColourTemp};
  e.equaliserOn = s.EqualiserOn;
  e.equaliserPreset = s.EqualiserPreset;
  // Gains are kept as whole thousandths, 1.5 as 1500, with finer digits cut off. Slot 10 belongs
  // to the boost, so the bands have to stay below it.
  for (size_t i = 0; i < kEqualiserBands; ++i) e.equaliserGains[i] = static_cast<int32_t>(s.EqualiserGains[i] * 1000);
  e.equaliserGains[10] = static_cast<int32_t>(s.EqualiserBoost * 1000);
  e.autoVolume = s.AutoVolume;
  e.pseudoStereo = s.PseudoStereoOn;
  e.volumePercent = static_cast<int32_t>(s.Volume * 100);
  e.mute = s.Mute;
  SaveInfoFile();
}

// An index out of range leaves s unchanged.
void CLibFolder::GetEntrySettings(int32_t index, PlayerSettings* s) const {
  if (index < 0 || index >= Count()) return;
  const CLibEntry& e = *entries[size_t(index)];
  const auto& v = e.videoSettings;
  s->ZoomMode = v[1];
  s->AspectMode = v[2];
  s->BrightnessOn = v[3];
  s->Brightness = v[4];
  s->ContrastOn = v[5];
  s->Contrast = v[6];
  s->SaturationOn = v[7];
  s->Saturation = v[8];
  s->ColourTempOn = v[9];
  s->ColourTemp = v[10];
  s->EqualiserOn = e.equaliserOn;
  s->EqualiserPreset = e.equaliserPreset;
  for (size_t i = 0; i < kEqualiserBands; ++i) s->EqualiserGains[i] = e.equaliserGains[i] * 0.001;
  s->EqualiserBoost = e.equaliserGains[10] * 0.001;
  s->AutoVolume = e.autoVolume;
  s->PseudoStereoOn = e.pseudoStereo;
  s->Volume = e.volumePercent * 0.01;
  s->Mute = e.mute;
  // Values from a file of another version keep to their ranges.
  ClampPlayerSettings(s);
}

// Returns 1 when a known entry was updated, 0 when a copy was appended. A known entry keeps its
// own item and place; nothing is saved here.
int32_t CLibFolder::UpdateEntry(const CLibEntry& entry) {
  const int32_t at = IndexOf(entry.name);
  if (at < 0) {
    auto copy = std::make_unique<CLibEntry>();
    copy->Assign(entry);
    copy->seen = 1;
    entries.push_back(std::move(copy));
    return 0;
  }
  CLibEntry& e = *entries[size_t(at)];
  e.isFolder = entry.isFolder;
  e.size = entry.size;
  e.TakeKnown(entry);
  return 1;
}

std::string CLibFolder::GetEntryName(int32_t index) const {
  if (index < 0 || index >= Count()) return std::string();
  const CLibEntry& e = *entries[size_t(index)];
  // A peer's name is shown up to its first '<'; without one, find gives npos and the whole name is
  // returned.
  return IsPeerRoot(e) ? e.name.substr(0, e.name.find('<')) : e.name;
}

// The folder keeps ownership of the picture. Peer roots are tested first because they count as
// folders too.
CThumbImage* CLibFolder::GetEntryThumbnail(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  const CLibEntry& e = *entries[size_t(index)];
  if (IsPeerRoot(e)) return e.item->serverEntry ? offlinePeerPictureWork.get() : onlinePeerPictureWork.get();
  if (IsFolderEntry(e)) return folderPictureWork.get();
  return e.thumbnail.get();
}

void CLibFolder::SetEntryThumbnail(int32_t index, const uint8_t* pixels, int32_t width, int32_t height) {
  if (index < 0 || index >= Count() || !pixels) return;
  CLibEntry& e = *entries[size_t(index)];
  // The first thumbnail stays. When SetFitted fails the entry is unchanged, so a later call can
  // try again.
  if (e.thumbnail) return;
  auto thumb = std::make_unique<CThumbImage>();
  if (!thumb->SetFitted(pixels, width, height, thumbBoxWidth, thumbBoxHeight)) return;
  e.thumbWidth = thumb->width;
  e.thumbHeight = thumb->height;
  e.thumbnail = std::move(thumb);
}

// Only entries of kind 1 with an item are opened; for others the answer is false.
bool CLibFolder::ProbeEntryMovie(int32_t index) const {
  if (index < 0 || index >= Count()) return false;
  const CLibEntry& e = *entries[size_t(index)];
  if (e.movieKind != 1 || !e.item) return false;
  CLibMovieReader reader;
  const int32_t r = reader.OpenHeader(e.item.get());
  // A file that cannot be read at all is not one a repair can mend; headers
  // without an index, without a duration or with the repair mark are.
  const bool repair =
      r != CLibMovieReader::kOpenItemFailed && (r != 0 || reader.GetDuration() == 0.0 || reader.repairMark != 0);
  reader.Close();
  return repair;
}

}  // namespace qx::player
