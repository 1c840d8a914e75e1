// The tolerant scan behind CMovieFile::Repair: a flat walk over every chunk
// header of a RIFF AVI file, "AVIX" parts included, that records the video
// and audio data chunks in a table and stops at the end of the file or at the
// first damaged header chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct RiffChunk;

// One data chunk found by the scan.
struct RepairChunk {
  int32_t stream;  // the chunk id's second digit
  int32_t video;   // 1 for "db"/"dc", 0 for "wb"
  int32_t key;     // 1 for "db" and "wb", 0 for "dc"
  int64_t offset;  // file offset of the chunk's data
  int32_t size;    // payload size from the chunk header
};

// The state of one scan: its table and the caller's abort flag and
// progress (0..50 % while scanning). Scans of different files may run at once.
struct RepairScan {
  std::vector<RepairChunk> table;
  const std::atomic<int32_t>* abort = nullptr;
  std::atomic<int32_t>* progress = nullptr;

  void AddRepairChunk(int32_t stream, int32_t video, int32_t key, int64_t offset, int32_t size);
  bool Aborted() const { return abort && abort->load(std::memory_order_relaxed) != 0; }
};

// Scans an open file from its start: chunks before "RIFF" are stepped over,
// then the "RIFF" "AVI " list is walked flat. Returns a tree root holding the
// "RIFF" node with the header chunks found, or null when the file holds no
// "RIFF" "AVI " list.
RiffChunk* ScanRiffFile(int fd, RepairScan* scan);
// The flat walk from the current file position to the end of the file:
// lists are entered, header chunks added to riff, data chunks entered into
// the table. 0 at the end of the file or on abort, -1 at a damaged "avih" or
// "strh".
int32_t ScanRiffChunks(int fd, RiffChunk* riff, int64_t fileSize, RepairScan* scan);
