// The library folder model behind the library list: the entries of the one
// open folder in display order, each with its item, kind, size, thumbnail,
// resume position and the settings kept for that file. Opening a folder
// reads its info file (".QXVPlayerFolderInfo.dat"), scans it, keeps folders
// and movies only (files that are not movies never appear) and keeps what
// the info file knew of files whose size did not change. A folder with an
// info file keeps its stored order, new files after it; one without is
// sorted: peer roots, then folders, then files; within each shorter names
// first (2.qxv before 10.qxv), then by UTF-16 code units.
//
// The info file (all integers little-endian): "qxv0", u16 entry count, then
// per entry u16 L, the name in L bytes of UTF-8 (at most 255), and records
// {byte tag, u32 length, value} up to tag 0: 1 thumbnail time, 2 resume
// time, 3 equaliser (byte on, u16 P, P bytes of preset, 11 x i32 gains), 11
// the compressed thumbnail, 4 and 5 its stored width and height, 9 the file
// size (u64), 10 the movie kind, 7 the video settings (11 x i32, its length
// field says 40), 8 the sound settings (4 x i32). Unknown tags are skipped by
// their length; a record that runs past the end ends the reading.
//
// The library root lists the known servers first, one peer root each: online
// when the library client has the server's player 0, else offline (its item
// carries a copy of the server-list entry and lists nothing). No lock of its
// own: the list window's mutex serialises its callers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/sources/library/lib_item.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/player_settings.h"

namespace qx::player {

struct CLibEntry {
  std::string name;  // the item's file name: what the list shows and the entry's key
  std::unique_ptr<CLibItem> item;
  int32_t isFolder = 0;
  int32_t movieKind = -1;  // -1 not yet known, 0 no movie, 1 QXV, 2 other
  std::unique_ptr<CThumbImage> thumbnail;
  // The thumbnail's size as fitted; -1 x -1 asks for a new one.
  int32_t thumbWidth = 0, thumbHeight = 0;
  uint64_t size = 0;  // of the link target for a local link
  int32_t seen = 0;   // found by the last scan
  int32_t thumbTime = -1;
  int32_t resumeTime = -1;  // milliseconds; -1 none
  int32_t equaliserOn = 0;
  std::string equaliserPreset = "----";
  std::array<int32_t, 11> equaliserGains{};  // ten bands and the booster, thousandths of a dB
  std::array<int32_t, 11> videoSettings{};   // the word before ZoomMode, then ZoomMode .. ColourTemp
  int32_t autoVolume = 0, pseudoStereo = 0;
  int32_t volumePercent = 100;
  int32_t mute = 0;

  // Copies every field, the item as a new copy.
  void Assign(const CLibEntry& other);
  // Takes what another entry knows of its file: kind, a copy of its
  // thumbnail with its size and time, resume time and the per-file settings.
  void TakeKnown(const CLibEntry& other);
};

class CLibFolder {
 public:
  static constexpr const char* kInfoFileName = ".QXVPlayerFolderInfo.dat";
  // The info file is written whole under this name first, then moved over.
  static constexpr const char* kInfoTempName = ".QXVPlayerFolderInfo.dat.tmp";
  // A larger info file is no usable file.
  static constexpr uint64_t kInfoFileLimit = 16u << 20;

  CLibFolder();
  // Keeps two copies of each picture (null: none): the source and the
  // working copy the list window scales to its box.
  CLibFolder(const CThumbImage* folderPicture, const CThumbImage* onlinePeerPicture,
             const CThumbImage* offlinePeerPicture);

  // Loads a folder; nothing when it is the one open.
  void Open(const std::string& path);
  // Opens the open folder again from scratch.
  void Reload();
  void Clear();
  // The user's sort command: peer roots, folders, files, each group by
  // name in code-unit order (no shorter-first rule), reversed within each
  // group when descending.
  void Sort(bool descending);
  // Index of the entry whose name is the item's file name; -1.
  int32_t FindItem(const CLibItem& item) const;
  // The entry's settings from and into the player settings record; nothing
  // for an index out of range. Setting them writes the info file.
  void SetEntrySettings(int32_t index, const PlayerSettings& settings);
  void GetEntrySettings(int32_t index, PlayerSettings* settings) const;
  // The entry of the same name takes the given one's values (1), or a copy
  // of it is appended, marked seen (0).
  int32_t UpdateEntry(const CLibEntry& entry);
  // The entry's name; a peer root shows its peer name (the name up to its
  // "<"). Empty for an index out of range.
  std::string GetEntryName(int32_t index) const;
  // Puts the entry in place of the one of the same name, else appends it.
  void AddEntry(std::unique_ptr<CLibEntry> entry, int32_t seen);
  // Frees the entries the last scan did not find; changed when any went.
  void DropUnseen();
  // Lists the open folder into the entries (keeping what an entry of the
  // same name and size knew, its thumbnail fitted to the box), sorted with
  // CompareEntries when asked.
  void Scan(bool sort);
  // The entry's thumbnail; a folder's: the folder picture; null when none
  // or out of range.
  CThumbImage* GetEntryThumbnail(int32_t index);
  // An entry without thumbnail gets the picture (32-bit, top-down) fitted
  // into the box.
  void SetEntryThumbnail(int32_t index, const uint8_t* pixels, int32_t width, int32_t height);
  // True when the entry is a QXV movie that needs repair: its headers give
  // no duration or carry the repair mark.
  bool ProbeEntryMovie(int32_t index) const;

  // ---- the info file ----
  // Replaces the entries by those of the open folder's info file, each not
  // seen: 1 read, 0 no usable file.
  int32_t LoadInfoFile();
  // Writes the entries into the open folder's info file, replacing the old
  // one only once the new one is written whole; an empty list deletes it.
  void SaveInfoFile();
  // The info file's bytes for the entries (thumbnails compressed first).
  std::vector<uint8_t> BuildInfoFile();
  // Reads info file bytes into the entries (not seen); false when they are
  // no info file. Entries up to one that runs past the end are kept.
  bool ParseInfoFile(const uint8_t* bytes, size_t size);
  // The listing order: negative when a comes first.
  static int32_t CompareEntries(const CLibEntry& a, const CLibEntry& b);

  int32_t Count() const { return static_cast<int32_t>(entries.size()); }

  std::vector<std::unique_ptr<CLibEntry>> entries;
  std::unique_ptr<CLibItem> rootItem;       // the library root, set by the list window
  std::unique_ptr<CLibItem> currentFolder;  // the open folder
  // The box every entry thumbnail is fitted into; 0 x 0 until the list
  // window sets it (thumbnails are then kept at their size).
  int32_t thumbBoxWidth = 0, thumbBoxHeight = 0;
  // Folder, online-peer and offline-peer pictures, each with its working copy.
  std::unique_ptr<CThumbImage> folderPicture, folderPictureWork;
  std::unique_ptr<CThumbImage> onlinePeerPicture, onlinePeerPictureWork;
  std::unique_ptr<CThumbImage> offlinePeerPicture, offlinePeerPictureWork;
  int32_t changed = 0;
  // What the application does after the root's scan listed the known
  // servers: refresh its server list from the connected peers.
  std::function<void()> refreshServerList;

 private:
  // The peer roots of the library root, in the server list's order.
  void ListPeerRoots(std::vector<std::unique_ptr<CLibItem>>* roots);
  int32_t IndexOf(const std::string& name) const;
  // The scan's rule for a kept thumbnail: one that does not fill the box on
  // its longer side is rescaled to fit it, and both entries record the size.
  void KeepThumbnailInBox(CLibEntry* old, CLibEntry* entry) const;
};

}  // namespace qx::player
