// Scans arbitrary bytes the way Repair walks a damaged recording: the walk
// must end at the end of the file whatever the chunk sizes say, and every
// chunk it records must lie where the file said it does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "engine/media/qxv/movie_repair.h"
#include "engine/media/qxv/riff_chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("scan", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  RepairScan scan;
  std::atomic<int32_t> progress{0};
  scan.progress = &progress;
  RiffChunk* root = ScanRiffFile(fd, &scan);
  if (root) root->UpdateLayout(-12);
  RiffChunk::Free(root);
  for (const RepairChunk& c : scan.table) {
    if (c.offset < 8 || c.offset > int64_t(size) || c.size < 0 || (c.stream != 0 && c.stream != 1)) abort();
  }
  if (progress.load() < 0 || progress.load() > 50) abort();
  close(fd);
  return 0;
}
