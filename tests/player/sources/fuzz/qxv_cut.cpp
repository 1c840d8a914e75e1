// Cuts arbitrary bytes as a QXV movie: the input is a start and an end in
// milliseconds (two 32-bit words), then the movie. The cut reads only what
// the file holds, allocates nothing the file cannot justify and ends with a
// closed output or none.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "player/sources/convert/conversion_job.h"
#include "tests/engine/media/qxv/fuzz/small_pictures.h"

using namespace qx::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t startMs, endMs;
  std::memcpy(&startMs, data, 4);
  std::memcpy(&endMs, data + 4, 4);
  data += 8;
  size -= 8;
  if (!AsksForSmallPictures(data, size)) return 0;
  int fd = memfd_create("movie", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  char output[] = "/tmp/qxv_cut_fuzz_XXXXXX";
  const int out = mkstemp(output);
  if (out < 0) {
    close(fd);
    return 0;
  }
  close(out);
  {
    CQXVEncode job;
    job.SourcePath = "/proc/self/fd/" + std::to_string(fd);
    job.OutputPath = output;
    // At most ten minutes of range: the cut follows the file, not the words.
    job.CutStart = (startMs % 600000) / 1000.0;
    job.CutEnd = (endMs % 600000) / 1000.0;
    job.Running = 1;
    RunQxvCutJob(&job);
  }
  qx::RemoveRegularFile(output);
  close(fd);
  return 0;
}
