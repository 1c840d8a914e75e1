// The repair of an interrupted QXV recording (MovieFileRepair) and its
// tolerant scan: a flat walk over every chunk header of a RIFF AVI file,
// "AVIX" parts included, that records the video and audio data chunks in a
// table and stops at the end of the file or at the first damaged header
// chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/media/qxv/riff_chunk.h"

class CMovieFile;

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

// Rebuilds an interrupted QXV recording (a file whose indexes and headers were
// never finished: a killed recording) into a new movie with a movie engine's
// writer: the coding, size, frame timing and sound come from the old headers,
// a tolerant scan finds every video and sound chunk, and the whole ones are
// copied unchanged and in their order, so that the new file gets fresh
// headers and indexes. One object runs one repair at a time; the engine is
// closed again when Repair returns.
class MovieFileRepair {
 public:
  explicit MovieFileRepair(CMovieFile& engine) : engine_(engine) {}
  MovieFileRepair(const MovieFileRepair&) = delete;
  MovieFileRepair& operator=(const MovieFileRepair&) = delete;

  // Rebuilds the chunks of the recording at source into a new movie at
  // destination (never the source itself). abort (may be null) is polled
  // before every chunk; progress (may be null) goes 0..50 for the scan and
  // 50..100 for the copy. Returns 1, or 0 on failure or abort.
  int32_t Repair(const char* source, const char* destination, const std::atomic<int32_t>* abort,
                 std::atomic<int32_t>* progress);

 private:
  // The coding, size, frame rate and sound of the source from its headers;
  // false for a source the engine cannot write again.
  bool ReadSourceLayout(const char* source);
  // The new movie's headers keep the source's exact frame timing.
  void KeepSourceTiming();
  // Copies the scanned chunks of the streams the headers describe, up to
  // the damaged tail. False on abort or when the engine fails to write.
  bool CopyChunks(int fd, int64_t fileSize, const RepairScan& scan);
  void SetProgress(int32_t value);

  CMovieFile& engine_;
  const std::atomic<int32_t>* abort_ = nullptr;
  std::atomic<int32_t>* progress_ = nullptr;
  int32_t percent_ = -1;  // the progress last reported
  // The source as its headers describe it.
  MovieInfo info_{};
  int32_t codec_ = -1, width_ = 0, height_ = 0;
  double fps_ = 0;
  int32_t rate_ = 0, channels_ = 0, bits_ = 0, qxAdpcm_ = 0;
};
