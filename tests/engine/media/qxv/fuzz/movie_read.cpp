// Opens arbitrary bytes as a movie and decodes a few frames in every way
// the reader visits them (forwards, one step back, a jump, a trimming
// window), maps times, seeks and measures the sound: nothing may read or
// write out of bounds, hang or allocate what the file cannot justify.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "tests/engine/media/qxv/fuzz/small_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!AsksForSmallPictures(data, size)) return 0;
  int fd = memfd_create("movie", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int32_t format = size % 5;
  CMovieFile m;
  m.SetDecodeWorkers(size % 7 == 0 ? 2 : 0);
  if (m.OpenRead(size % 3 == 0 ? 0.1 : 0, -1, path.c_str(), format, size % 2 ? 0x00FFFFFF : 0) == 0) {
    std::vector<uint8_t> out(size_t(m.Width()) * m.Height() * 4 + 64);
    const int32_t count = m.GetChunkCount(m.VideoStream());
    for (int32_t i : {0, 1, 2, 1, count - 1, count / 2, 7}) {
      m.SetVideoIndex(i);
      m.GetFrame(out.data());
    }
    if (m.SetTrimming(1, 0, 1, m.Width() + 2, 3)) {
      std::vector<uint8_t> window(size_t(m.Width() + 3) * 3 * 4);
      m.SetVideoIndex(1);
      m.GetFrame(window.data());
    }
    double at = 0;
    for (int32_t s = 0; s < m.StreamCount(); ++s) {
      m.TimeToIndex(0.05, s, 1, &at);
      m.TimeToIndex(1e12, s, 0, &at);
      m.GetPlayableCount(s);
    }
    m.Seek(0.2);
    int32_t l, r;
    m.GetAudioLevel(&l, &r);
    m.GetDuration();
    m.GetCurrentTime();
    m.Close();
  }
  close(fd);
  return 0;
}
