// Reads arbitrary bytes as a RIFF file: the chunk tree with and without
// descending into "movi", and the header summary, must never read out of
// bounds or allocate what the file cannot hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/media/qxv/riff_chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("riff", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  for (bool descend : {false, true}) {
    lseek(fd, 0, SEEK_SET);
    RiffChunk* tree = ReadRiffTree(fd, descend);
    if (tree) {
      tree->Find(kFccStrh, 2);
      tree->UpdateLayout(-12);
    }
    RiffChunk::Free(tree);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  FreeMovieInfo(ReadMovieInfo(path.c_str()));
  IsQxvFile(path.c_str());
  close(fd);
  return 0;
}
