// Live reading: a QXV recording read while its writer still appends to it.
// The file on the disk holds the headers of the moment the recording began;
// the indexes come from copies of the writer's header tree, whose standard
// index chunks are kept whole in memory until the writer closes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/media/qxv/riff_chunk.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/lib_movie_reader.h"

namespace qx::player {

namespace {

// The standard index chunks of a header tree served as the bytes of the
// file they will be written to: each chunk's 8-byte head and its data at
// its offset. Only what a node holds is served.
class TreeIndexSource {
 public:
  explicit TreeIndexSource(RiffChunk* tree) { Collect(tree); }

  // Whether [offset, offset + bytes) lies within one served chunk.
  const RiffChunk* Holding(int64_t offset, uint64_t bytes) const {
    for (const RiffChunk* c : chunks_) {
      const int64_t end = c->offset + 8 + int64_t(c->size);
      if (offset >= c->offset && offset <= end && bytes <= uint64_t(end - offset)) return c;
    }
    return nullptr;
  }

  RiffSource Source() {
    RiffSource s;
    s.arg = this;
    s.readAt = &TreeIndexSource::ReadAt;
    s.size = end_;
    return s;
  }

 private:
  void Collect(RiffChunk* node) {
    if (!node) return;
    if ((node->fourcc == kFccIx00 || node->fourcc == kFccIx01) && node->data && node->offset >= 0 &&
        node->offset <= INT64_MAX / 2) {
      chunks_.push_back(node);
      end_ = std::max(end_, node->offset + 8 + int64_t(node->size));
    }
    for (RiffChunk* c : node->children) Collect(c);
  }

  static bool ReadAt(void* arg, int64_t offset, void* dst, size_t n) {
    auto* self = static_cast<TreeIndexSource*>(arg);
    const RiffChunk* c = self->Holding(offset, n);
    if (!c) return false;
    uint8_t head[8];
    std::memcpy(head, &c->fourcc, 4);
    std::memcpy(head + 4, &c->size, 4);
    auto* out = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) {
      const int64_t at = offset + int64_t(i) - c->offset;
      out[i] = at < 8 ? head[at] : c->data[at - 8];
    }
    return true;
  }

  std::vector<const RiffChunk*> chunks_;
  int64_t end_ = 0;
};

// Cuts each stream's super index before the first entry whose standard
// index chunk the source does not hold whole.
void CutSuperIndexes(RiffChunk* tree, int32_t streams, const TreeIndexSource& source) {
  for (int32_t s = 0; s < streams; ++s) {
    RiffChunk* indx = StreamHeaderChunk(tree, s, kFccIndx);
    if (!indx || !indx->data || indx->size < 24) continue;
    uint32_t inUse;
    std::memcpy(&inUse, indx->data + 4, 4);
    const uint32_t room = (indx->size - 24) / 16;
    uint32_t kept = 0;
    while (kept < inUse && kept < room) {
      uint64_t offset;
      uint32_t bytes;
      std::memcpy(&offset, indx->data + 24 + 16 * kept, 8);
      std::memcpy(&bytes, indx->data + 24 + 16 * kept + 8, 4);
      if (offset > uint64_t(INT64_MAX / 2) || !source.Holding(int64_t(offset), bytes)) break;
      ++kept;
    }
    if (kept < inUse && kept < room) std::memcpy(indx->data + 4, &kept, 4);
  }
}

}  // namespace

int32_t CLibMovieReader::OpenLiveRead(const char* path) {
  Close();
  if (!path) return kOpenItemFailed;
  CLibItem file;
  if (!file.SetPath(path)) return kOpenItemFailed;
  return Open(&file);
}

void CLibMovieReader::ReloadLiveIndex(RiffChunk* copy) {
  qx::MutexLock l(lock);
  if (!isOpen) {
    RiffChunk::Free(copy);
    return;
  }
  RiffChunk::Free(tree);
  tree = copy;
  index_.Clear();
  frameCount = audioChunkCount = 0;
  // A tree of other streams than the file's is none of this movie's.
  if (!tree || FindVideoStream() != videoStream || FindAudioStream() != audioStream) return;
  RiffChunk* avih = tree->Find(kFccAvih, 1);
  if (!avih || !avih->data || avih->size < sizeof(AviMainHeader)) return;
  AviMainHeader main;
  std::memcpy(&main, avih->data, sizeof main);
  const int32_t streams = static_cast<int32_t>(std::min<uint32_t>(main.dwStreams, kMaxMovieStreams));
  bool openDml = tree->Find(kFccOdml, 1) != nullptr;
  for (int32_t s = 0; openDml && s < streams; ++s) {
    const RiffChunk* indx = StreamHeaderChunk(tree, s, kFccIndx);
    openDml = indx && indx->data;
  }
  TreeIndexSource source(tree);
  if (openDml) CutSuperIndexes(tree, streams, source);
  if (index_.Load(tree, openDml, source.Source()) != kMovieOpenOk) {
    index_.Clear();
    return;
  }
  frameCount = GetChunkCount(videoStream);
  audioChunkCount = GetChunkCount(audioStream);
  RiffChunk* dmlh = tree->Find(kFccDmlh, 1);
  totalFrames_ = main.dwTotalFrames;
  if (dmlh && dmlh->data && dmlh->size >= 4) std::memcpy(&totalFrames_, dmlh->data, 4);
}

}  // namespace qx::player
