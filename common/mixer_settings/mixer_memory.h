// The publication protocol both mixer settings memories share. One writer
// (a settings program) and readers in other processes that poll without a
// lock: the writer marks the busy word while it writes (0 at rest) and raises
// the change counter after the records; a reader copies the memory only when
// the mark was clear and the counter stood still around its copy, retrying a
// few times otherwise. Counter 0 means "nothing published yet"; running 0
// means the writer has ended and the reader lets go of the memory.
//
// The memories differ only in name, signature, size and where the three
// words lie; the records themselves are the callers' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ipc.h"

namespace qx {

struct MixerMemoryLayout {
  const char* name;       // the shared memory's name
  const char* signature;  // 16 bytes at offset 0
  uint32_t bytes;         // the whole memory
  size_t counterOffset;   // the change counter
  size_t busyOffset;      // the writer's busy mark (the stored "reserved" word)
  size_t runningOffset;   // 1 while the writer runs
};

class MixerMemoryWriter {
 public:
  explicit MixerMemoryWriter(const MixerMemoryLayout& layout) : layout_(layout) {}
  ~MixerMemoryWriter() { End(); }
  MixerMemoryWriter(const MixerMemoryWriter&) = delete;
  MixerMemoryWriter& operator=(const MixerMemoryWriter&) = delete;

  // Creates the memory (mode 0600) with the signature, counter 0, busy 0 and
  // running 1. False when it cannot be made or a live writer holds it.
  bool Create();
  // Marks the memory busy; the caller then writes its records with
  // mixer_words::StoreBytes/Word and ends with EndPublish, which raises the
  // counter and clears the mark. Nothing happens without a view.
  uint8_t* BeginPublish();
  void EndPublish();
  // running = 0, then lets go of the memory.
  void End();
  uint8_t* View() const { return view_; }
  uint32_t Counter() const { return counter_; }

 private:
  MixerMemoryLayout layout_;
  SharedMemory memory_;
  uint8_t* view_ = nullptr;
  uint32_t counter_ = 0;
};

class MixerMemoryReader {
 public:
  explicit MixerMemoryReader(const MixerMemoryLayout& layout) : layout_(layout) {}
  ~MixerMemoryReader() { Close(); }
  MixerMemoryReader(const MixerMemoryReader&) = delete;
  MixerMemoryReader& operator=(const MixerMemoryReader&) = delete;

  // Opens the memory when no view is open (missing, short or another
  // signature: nothing, tried again next time); running 0 closes the view.
  // True with a whole copy of the memory in *copy when the counter differs
  // from the last one seen and is not 0. The counter counts as seen even when
  // the caller then finds the records out of range.
  bool PollCopy(std::vector<uint8_t>* copy);
  bool IsOpen() const { return view_ != nullptr; }
  void Close();

 private:
  MixerMemoryLayout layout_;
  SharedMemory memory_;
  uint8_t* view_ = nullptr;
  int64_t lastCounter_ = -1;
};

}  // namespace qx
