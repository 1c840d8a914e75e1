// Opens arbitrary bytes as a movie through a library item and plays the
// owner's part: decodes frames in every way the feeders visit them (in
// order, skipped, a repeat, a jump back and far ahead), maps times, seeks
// and reads the levels; also the headers alone and the summary. Nothing may
// read or write out of bounds, hang or allocate what the file cannot
// justify.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/que.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "tests/engine/media/qxv/fuzz/small_pictures.h"

using namespace qx::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!AsksForSmallPictures(data, size)) return 0;
  int fd = memfd_create("movie", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  CLibItem item;
  item.SetPath("/proc/self/fd/" + std::to_string(fd));
  FreeMovieInfo(ReadLibMovieInfo(&item));
  {
    CLibMovieReader header;
    header.OpenHeader(&item);
    header.GetDuration();
  }
  CQue free;
  CLibMovieReader reader;
  reader.frameQueue = &free;
  reader.hub.StartHuffmanWorkers(size % 3 == 0 ? 2 : 0, true);
  if (reader.Open(&item) == 0) {
    std::vector<uint8_t> out(size_t(reader.Width()) * reader.Height() * 4 + 64);
    const int32_t count = reader.frameCount;
    for (int32_t i : {0, 1, 2, 2, 1, count - 1, count / 2, 7, count + 5, -3}) {
      reader.nextFrame = i;
      reader.DecodeCurrentFrame(out.data(), i % 2 == 0 ? 1 : 0);
    }
    double at = 0;
    for (int32_t s = 0; s < reader.streamCount; ++s) {
      reader.TimeToIndex(s, 0.05, 1, &at);
      reader.TimeToIndex(s, 1e12, 0, &at);
      reader.GetChunkCount(s);
    }
    int32_t l, r;
    for (double t : {0.0, 0.2, 1e9}) {
      reader.Seek(t);
      reader.GetAudioLevels(&l, &r);
    }
    reader.GetDuration();
    reader.Close();
  }
  close(fd);
  return 0;
}
