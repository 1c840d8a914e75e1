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

namespace {

// Every video format the reader could take appears in the bytes as a "strf"
// chunk; inputs asking for large pictures are left out, since a header may
// ask for any size up to the decoder's limit and the buffers follow it.
bool SmallPictures(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 24 <= size; ++i) {
    if (memcmp(data + i, "strf", 4) != 0) continue;
    int32_t w, h;
    memcpy(&w, data + i + 12, 4);
    memcpy(&h, data + i + 16, 4);
    int64_t pixels = int64_t(w < 0 ? -int64_t(w) : w) * (h < 0 ? -int64_t(h) : h);
    if (pixels > 256 * 256) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!SmallPictures(data, size)) return 0;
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
