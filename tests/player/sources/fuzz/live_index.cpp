// Hands arbitrary bytes, read as a header tree the way a file stores one,
// to the live reader as a copy of its writer's tree: the indexes rebuilt
// from its standard index chunks, then every chunk located, the times
// mapped and frames decoded through the small recording the reader has
// open. Nothing may read or write out of bounds, hang or allocate what the
// tree cannot justify.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/que.h"
#include "player/sources/playback/lib_movie_reader.h"

using namespace qx::player;

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  static bool Read(void* arg, int64_t offset, void* dst, size_t n) {
    auto* b = static_cast<Bytes*>(arg);
    if (offset < 0 || uint64_t(offset) > b->size || n > b->size - size_t(offset)) return false;
    std::memcpy(dst, b->data + offset, n);
    return true;
  }
};

// A small recording of two standard indexes a stream, in memory, and a
// reader open on it.
struct Recording {
  CQue free;
  CLibMovieReader reader;
  bool ok = false;
  Recording() {
    const int fd = memfd_create("recording", 0);
    if (fd < 0) return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CMovieFile writer;
    writer.Writer().SetPartSizeLimit(4000);
    if (!writer.Writer().CreateQxv(path.c_str(), 16, 16, 6, 80, 8000, 2, 16, 0, 0, 1, 10)) return;
    std::vector<uint8_t> picture(16 * 16 * 4), sound(800 * 4);
    for (int i = 0; i < 24; ++i) {
      for (size_t k = 0; k < picture.size(); ++k) picture[k] = uint8_t(k * 7 + i * 13);
      for (size_t k = 0; k < sound.size(); ++k) sound[k] = uint8_t(k + i);
      writer.Writer().WriteVideoFrame(i % 5 == 3 ? nullptr : picture.data(), i % 8 == 0);
      writer.Writer().WriteAudio(sound.data(), int32_t(sound.size()));
    }
    writer.Close();
    reader.frameQueue = &free;
    ok = reader.OpenLiveRead(path.c_str()) == 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Recording* recording = new Recording;
  if (!recording->ok) return 0;
  CLibMovieReader& r = recording->reader;
  Bytes bytes{data, size};
  RiffSource source;
  source.arg = &bytes;
  source.readAt = &Bytes::Read;
  source.size = int64_t(size);
  r.ReloadLiveIndex(ReadRiffTree(source, 0, true));
  std::vector<uint8_t> out(size_t(r.Width()) * r.Height() * 4 + 64);
  for (int32_t s = -1; s < 3; ++s) {
    const int32_t count = r.GetChunkCount(s);
    for (int32_t n : {0, 1, count / 2, count - 1, count, -1}) {
      int64_t offset;
      uint32_t word;
      r.GetChunkLocation(s, n, &offset, &word);
    }
    double at = 0;
    r.TimeToIndex(s, 0.15, 1, &at);
    r.TimeToIndex(s, 1e12, 0, &at);
  }
  const int32_t frames = r.GetChunkCount(r.videoStream);
  for (int32_t i : {0, 1, 2, frames - 1, frames / 2, frames + 3}) {
    r.nextFrame = i;
    r.DecodeCurrentFrame(out.data(), i % 2 == 0 ? 1 : 0);
  }
  int32_t left, right;
  r.GetAudioLevels(&left, &right);
  r.GetDuration();
  return 0;
}
