// The undo history of one list item. Each step is a raw pixel file
// Bin<n>.bin in the temporary folder, never held in memory: entries
// 0 .. undoTop - 1 are recorded, those before undoPos lead back from the
// current state, those from undoPos on are redo steps. Entry 0 is the base,
// the picture before the first recorded change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "picture/core/codec/picture_load.h"
#include "picture/core/store/raw_writer.h"

namespace qx::picture {

// The largest maxUndo (256) + 2.
inline constexpr int32_t kUndoSlots = 258;

struct UndoEntry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t binNumber = -1;  // the n of Bin<n>.bin
};

// The kUndoSlots entries of one history. A history that never recorded a
// step holds no storage (a list of many files costs no entries); the slots
// are allocated, all empty, when one is first written. Reading a slot of a
// history without storage gives an empty entry. Moved, never copied.
class UndoSlots {
 public:
  UndoSlots() = default;
  UndoSlots(UndoSlots&&) noexcept = default;
  UndoSlots& operator=(UndoSlots&&) noexcept = default;

  const UndoEntry& operator[](int32_t i) const { return slots_ ? slots_[i] : kNone; }
  UndoEntry& operator[](int32_t i) {
    if (!slots_) slots_ = std::make_unique<UndoEntry[]>(kUndoSlots);
    return slots_[i];
  }
  bool HasStorage() const { return slots_ != nullptr; }

 private:
  static inline const UndoEntry kNone{};
  std::unique_ptr<UndoEntry[]> slots_;
};

struct UndoHistory {
  UndoSlots undo;
  int32_t undoPos = 0;
  int32_t undoTop = 0;
  int32_t undoTruncated = 0;
};

// Where undo files live: the application's numbered Bin files.
class UndoFileNames {
 public:
  virtual ~UndoFileNames() = default;
  // The next number (never reused).
  virtual int32_t NewUndoNumber() = 0;
  // The raw file of a number (".bin" included).
  virtual std::string UndoFile(int32_t n) const = 0;
};

// Gives the entry a new number and size and writes the pixels: 1, or 0 when
// the (direct) write failed; the entry is then left as it was and
// *failedPath (when given) names the file.
int32_t StoreUndoImage(UndoEntry* entry, const uint32_t* pixels, int32_t width, int32_t height, RawFileStore& store,
                       UndoFileNames& names, std::string* failedPath = nullptr);
// Reads the entry's file into buffer, reusing it when its size matches and
// allocating it otherwise. 1 when read; 0 when the file is missing or short
// or no buffer could be had (a buffer of the entry's size may then hold
// part of the file; one of another size is left as it was).
int32_t LoadUndoImage(const UndoEntry& entry, PictureRecord* buffer, RawFileStore& store, UndoFileNames& names);
void DeleteUndoImage(const UndoEntry& entry, RawFileStore& store, UndoFileNames& names);

// Records the pixels as the next step: the redo steps' files go; a full
// history (undoPos == undoLimit) drops entry 1 (the base stays) and sets
// undoTruncated; the new undoPos is returned. With noUndoSave nothing
// happens. When the step cannot be written nothing changes and *failedPath
// (when given) names the file; it is left empty otherwise.
int32_t PushUndo(UndoHistory* history, int32_t undoLimit, int32_t noUndoSave, const uint32_t* pixels, int32_t width,
                 int32_t height, RawFileStore& store, UndoFileNames& names, std::string* failedPath = nullptr);

// Deletes the files of entries 0 .. undoTop - 1 and empties the history.
void ClearUndoHistory(UndoHistory* history, RawFileStore& store, UndoFileNames& names);

}  // namespace qx::picture
