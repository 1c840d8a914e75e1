// The library folder model behind the library list: the entries of the one
// open folder in display order, each with its item, kind, size and the
// settings kept for that file. Opening a folder scans it, keeps folders and
// movies only (files that are not movies never appear), and sorts it: peer
// roots, then folders, then files; within each shorter names first (2.qxv
// before 10.qxv), then by UTF-16 code units.
//
// This build reads local folders only; the folder info file, thumbnails and
// the peers of the library root join it later. No lock of its own: the list
// window's mutex serialises its callers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/sources/library/lib_item.h"
#include "player/sources/player_settings.h"

namespace qx::player {

struct CLibEntry {
  std::string name;  // the item's file name: what the list shows and the entry's key
  std::unique_ptr<CLibItem> item;
  int32_t isFolder = 0;
  int32_t movieKind = -1;  // -1 not yet known, 0 no movie, 1 QXV, 2 other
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
  // Takes what another entry knows of its file: kind, thumbnail size and
  // time, resume time and the per-file settings.
  void TakeKnown(const CLibEntry& other);
};

class CLibFolder {
 public:
  static constexpr const char* kInfoFileName = ".QXVPlayerFolderInfo.dat";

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
  // for an index out of range.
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
  // same name and size knew), sorted with CompareEntries when asked.
  void Scan(bool sort);
  // The listing order: negative when a comes first.
  static int32_t CompareEntries(const CLibEntry& a, const CLibEntry& b);

  int32_t Count() const { return static_cast<int32_t>(entries.size()); }

  std::vector<std::unique_ptr<CLibEntry>> entries;
  std::unique_ptr<CLibItem> rootItem;       // the library root, set by the list window
  std::unique_ptr<CLibItem> currentFolder;  // the open folder
  int32_t thumbBoxWidth = 0, thumbBoxHeight = 0;
  int32_t changed = 0;

 private:
  int32_t IndexOf(const std::string& name) const;
};

}  // namespace qx::player
