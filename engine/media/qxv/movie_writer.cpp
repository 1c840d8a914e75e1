// The container side of the writer part (MovieFileWriter): header tree, data
// chunks with their standard and super indexes, "AVIX" continuation parts,
// the legacy "idx1" and the double write buffer that the writer thread
// drains to disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/media/qxv/chunk_interleave.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/que.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/time.h"

namespace {

constexpr int64_t kSmallBuffer = 16777216;  // 16 MB
constexpr int64_t kLargeBuffer = 67108864;  // 64 MB

// The units a sound chunk of `size` bytes adds to its stream's length and
// its super index entry: the chunk's bytes in whole samples of the header's
// sample size, a part sample counted whole. So a QX-ADPCM stream (sample
// size one block) counts one a block, its last block too when that is
// short (a sound that ends inside a block is written as it is, not padded);
// whole PCM frames count as before. A stream of variable-size blocks
// (sample size 0) counts each chunk as one.
uint32_t SoundChunkUnits(uint32_t size, uint32_t sampleSize) {
  return sampleSize ? size / sampleSize + (size % sampleSize != 0 ? 1 : 0) : 1;
}

constexpr intptr_t kWriterExit = 100;

// Data chunks are not kept one node each: consecutive chunks of a "movi"
// share one node without data whose size covers them, so a recording of
// millions of frames keeps a small tree. The id never reaches the file.
constexpr uint32_t kFccDataRun = MakeFourCC("qxdr");

AviSuperIndex* SuperOf(RiffChunk* indx) {
  return reinterpret_cast<AviSuperIndex*>(indx->data);
}
AviStdIndex* StdOf(const RiffChunk* ix) {
  return reinterpret_cast<AviStdIndex*>(ix->data);
}

uint32_t DataId(int32_t stream, uint32_t kind) {
  // kind: "db", "dc" or "wb" as the upper two characters.
  return static_cast<uint32_t>('0') | static_cast<uint32_t>('0' + stream) << 8 | kind << 16;
}
constexpr uint32_t kKindDb = 'd' | 'b' << 8;
constexpr uint32_t kKindDc = 'd' | 'c' << 8;
constexpr uint32_t kKindWb = 'w' | 'b' << 8;

void CopyFromTemplate(const RiffChunk* templ, uint32_t name, int32_t occurrence, RiffChunk* node) {
  RiffChunk* src = templ ? const_cast<RiffChunk*>(templ)->Find(name, occurrence) : nullptr;
  if (!src || !src->data) return;
  if (src->size > node->size) {
    node->SetData(src->data, src->size);
  } else {
    memcpy(node->data, src->data, src->size);
  }
}

}  // namespace

RiffChunk* MovieFileWriter::BuildHeaderTree(const RiffChunk* templ, int32_t extensibleAudio) {
  RiffChunk* root = RiffChunk::NewRoot();
  RiffChunk* riff = root->AddChild(RiffChunk::NewList(kFccRiff, kFccAvi));
  RiffChunk* hdrl = riff->AddChild(RiffChunk::NewList(kFccList, kFccHdrl));
  RiffChunk* avih = hdrl->AddChild(RiffChunk::NewChunk(kFccAvih, sizeof(AviMainHeader)));
  CopyFromTemplate(templ, kFccAvih, 1, avih);
  for (int32_t s = 0; s < shared_.streams; ++s) {
    bool audio = s == shared_.audioStream;
    RiffChunk* strl = hdrl->AddChild(RiffChunk::NewList(kFccList, kFccStrl));
    RiffChunk* strh = strl->AddChild(RiffChunk::NewChunk(kFccStrh, sizeof(AviStreamHeader)));
    uint32_t fmtSize = audio ? (extensibleAudio ? 40 : 18) : 40;
    RiffChunk* strf = strl->AddChild(RiffChunk::NewChunk(kFccStrf, fmtSize));
    CopyFromTemplate(templ, kFccStrh, s + 1, strh);
    CopyFromTemplate(templ, kFccStrf, s + 1, strf);
    strl->AddChild(RiffChunk::NewChunk(kFccIndx, kIndexChunkData));
  }
  RiffChunk* odml = hdrl->AddChild(RiffChunk::NewList(kFccList, kFccOdml));
  RiffChunk* dmlh = odml->AddChild(RiffChunk::NewChunk(kFccDmlh, sizeof(OdmlHeader)));
  CopyFromTemplate(templ, kFccDmlh, 1, dmlh);
  RiffChunk* movi = riff->AddChild(RiffChunk::NewList(kFccList, kFccMovi));
  for (int32_t s = 0; s < shared_.streams; ++s)
    movi->AddChild(RiffChunk::NewChunk(s == 0 ? kFccIx00 : kFccIx01, kIndexChunkData));
  root->UpdateLayout(-12);

  auto* main = reinterpret_cast<AviMainHeader*>(avih->data);
  main->dwStreams = static_cast<uint32_t>(shared_.streams);
  main->dwPaddingGranularity = 0;
  main->dwFlags = kAvihFlags;
  main->dwTotalFrames = 0;
  reinterpret_cast<OdmlHeader*>(dmlh->data)->dwTotalFrames = 0;
  for (int32_t s = 0; s < shared_.streams; ++s) {
    reinterpret_cast<AviStreamHeader*>(root->Find(kFccStrh, s + 1)->data)->dwLength = 0;
    uint32_t id = DataId(s, s == shared_.audioStream ? kKindWb : kKindDb);
    RiffChunk* ix = movi->children[s];
    AviSuperIndex* super = SuperOf(root->Find(kFccIndx, s + 1));
    memset(super, 0, sizeof *super);
    super->wLongsPerEntry = 4;
    super->nEntriesInUse = 1;
    super->dwChunkId = id;
    super->aIndex[0] = {static_cast<uint64_t>(ix->offset), kStdIndexChunkBytes, 0};
    AviStdIndex* std = StdOf(ix);
    std->wLongsPerEntry = 2;
    std->bIndexType = 1;
    std->nEntriesInUse = 0;
    std->dwChunkId = id;
    std->qwBaseOffset = static_cast<uint64_t>(ix->offset);
  }
  return root;
}

void MovieFileWriter::ResetStreams() {
  streamState_.reset(new StreamState[2]);
  shared_.avih = shared_.tree->Find(kFccAvih, 1);
  shared_.dmlh = shared_.tree->Find(kFccDmlh, 1);
  shared_.movi = shared_.tree->Find(kFccMovi, 1);
  part_ = 0;
  for (int32_t s = 0; s < shared_.streams; ++s) {
    StreamState& st = streamState_[s];
    st.video = s == shared_.videoStream;
    st.strh = shared_.tree->Find(kFccStrh, s + 1);
    st.indx = shared_.tree->Find(kFccIndx, s + 1);
    st.stdIndex = shared_.movi->children[s];
    st.stdIndexCount = 1;
    st.largest = 0;
  }
}

void MovieFileWriter::SetError(int32_t error) {
  int32_t expected = kMovieWriteOk;
  writeError_.compare_exchange_strong(expected, error, std::memory_order_acq_rel);
}

int32_t MovieFileWriter::OpenWrite(const MovieWriteParams& params) {
  movie_.Close();
  if (!params.fileName || params.streamCount < 1 || params.streamCount > 2) return -1;
  int fd = open(params.fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  shared_.fd = fd;
  if (!StartWriter(bufferBytes_ > 0 ? bufferBytes_ : params.largeFrames ? kLargeBuffer : kSmallBuffer)) {
    close(fd);
    shared_.fd = -1;
    return -1;
  }

  shared_.streams = params.streamCount;
  audioFirst_ = params.streamCount == 2 ? (params.audioFirst ? 1 : 0) : 0;
  shared_.videoStream = audioFirst_ ? 1 : 0;
  shared_.audioStream = shared_.streams == 2 ? 1 - shared_.videoStream : -1;
  partLimit_ = partLimit_ ? partLimit_ : kPartSizeLimit;
  writePos_ = 0;
  shared_.tree = BuildHeaderTree(params.templateTree, params.extensibleAudio);
  ResetStreams();
  writing_ = true;
  if (!WriteChunkTree(shared_.tree->children[0]) || !FlushWriteBuffer()) {
    Close();
    return -2;
  }
  if (shared_.audioStream >= 0) {
    RiffChunk* strf = shared_.tree->Find(kFccStrf, shared_.audioStream + 1);
    audioFormatSize_ = strf->size;
    audioFormat_ = static_cast<uint8_t*>(malloc(strf->size));
    memcpy(audioFormat_, strf->data, strf->size);
  }
  return 0;
}

int32_t MovieFileWriter::StartWriter(int64_t bufferBytes) {
  writeError_.store(kMovieWriteOk);
  bufferSize_ = bufferBytes;
  for (auto& b : buffers_) b = static_cast<uint8_t*>(qx::AlignedAlloc(static_cast<size_t>(bufferSize_), 4096));
  if (!buffers_[0] || !buffers_[1]) {
    for (auto& b : buffers_) qx::AlignedFree(b), b = nullptr;
    return 0;
  }
  fill_[0] = fill_[1] = 0;
  current_ = 0;
  bufferWaiting_ = false;
  diskEnd_.store(-1);
  holdWrites_.store(false);
  for (auto& e : bufferFree_) e = std::make_unique<qx::Event>(qx::kAutoReset, true);
  writerQueue_ = std::make_unique<CQue>();
  {
    qx::MutexLock l(statsMutex_);
    stats_ = MovieWriteStats();
  }
  writerThread_.Start(&MovieFileWriter::WriterThreadEntry, this, qx::ThreadPriority::Normal);
  return 1;
}

RiffChunk* MovieFileWriter::AddStdIndex(int32_t stream, RiffChunk* movi) {
  StreamState& st = streamState_[stream];
  AviSuperIndex* super = SuperOf(st.indx);
  RiffChunk* ix = movi->AddChild(RiffChunk::NewChunk(stream == 0 ? kFccIx00 : kFccIx01, kIndexChunkData));
  ix->offset = movi->offset + 8 + movi->size;
  movi->size += kStdIndexChunkBytes;
  AviStdIndex* std = StdOf(ix);
  std->wLongsPerEntry = 2;
  std->bIndexType = 1;
  std->dwChunkId = super->dwChunkId;
  std->qwBaseOffset = static_cast<uint64_t>(ix->offset);
  super->aIndex[super->nEntriesInUse++] = {static_cast<uint64_t>(ix->offset), kStdIndexChunkBytes, 0};
  st.stdIndex = ix;
  ++st.stdIndexCount;
  WriteNodeAt(ix, false);
  return ix;
}

int32_t MovieFileWriter::SeekTo(int64_t position) {
  if (position == writePos_) return 1;
  FlushWriteBuffer();
  if (lseek(shared_.fd, position, SEEK_SET) != position) {
    SetError(kMovieWriteIoFailed);
    return 0;
  }
  writePos_ = position;
  return 1;
}

int32_t MovieFileWriter::WriteNodeAt(const RiffChunk* node, bool headerOnly) {
  if (!SeekTo(node->offset)) return 0;
  if (headerOnly) {
    // Lists are rewritten with their (unchanged) type as well, so that the
    // headers of a part and its first index chunk go out in one run.
    uint32_t head[3] = {node->fourcc, node->size, node->listType};
    return WriteBytes(head, node->IsList() ? 12 : 8);
  }
  return WriteChunkTree(node);
}

int32_t MovieFileWriter::OpenPart() {
  for (int32_t s = 0; s < shared_.streams; ++s) {
    if (SuperOf(streamState_[s].indx)->nEntriesInUse >= static_cast<uint32_t>(kSuperIndexEntries)) {
      SetError(kMovieWriteIndexFull);
      return 0;
    }
  }
  if (part_ == 0) WriteLegacyIndex();
  RiffChunk* riffx = shared_.tree->AddChild(RiffChunk::NewList(kFccRiff, kFccAvix));
  RiffChunk* movi = riffx->AddChild(RiffChunk::NewList(kFccList, kFccMovi));
  shared_.tree->UpdateLayout(-12);
  if (!SeekTo(riffx->offset)) return 0;
  uint32_t heads[6] = {riffx->fourcc, riffx->size, riffx->listType, movi->fourcc, movi->size, movi->listType};
  WriteBytes(heads, sizeof heads);
  ++part_;
  shared_.movi = movi;
  for (int32_t s = 0; s < shared_.streams; ++s) AddStdIndex(s, movi);
  return GetWriteError() == kMovieWriteOk ? 1 : 0;
}

int32_t MovieFileWriter::WriteChunk(int32_t stream, int32_t key, int32_t size, const void* payload) {
  if (size > 0 && !payload) return 0;
  return PutChunk(stream, key, size, payload, -1, 0);
}

int32_t MovieFileWriter::CopyChunk(int32_t stream, int32_t key, const CMovieFile& source, int64_t offset,
                                   int32_t size) {
  const int fd = source.ReadFd();
  if (fd < 0) return -1;
  struct stat st;
  if (size < 0 || offset < 0 || fstat(fd, &st) != 0 || offset > st.st_size - size) return -1;
  return PutChunk(stream, key, size, nullptr, fd, offset);
}

int32_t MovieFileWriter::PutChunk(int32_t stream, int32_t key, int32_t size, const void* payload, int sourceFd,
                                  int64_t sourceOffset) {
  qx::MutexLock lock(shared_.fileMutex);
  if (!writing_ || stream < 0 || stream >= shared_.streams || size < 0) return 0;
  if (GetWriteError() != kMovieWriteOk) return 0;
  StreamState& st = streamState_[stream];

  if (shared_.movi->size >= partLimit_ && !OpenPart()) return 0;
  if (StdOf(st.stdIndex)->nEntriesInUse >= static_cast<uint32_t>(kStdIndexEntries)) {
    if (SuperOf(st.indx)->nEntriesInUse >= static_cast<uint32_t>(kSuperIndexEntries)) {
      SetError(kMovieWriteIndexFull);
      return 0;
    }
    AddStdIndex(stream, shared_.movi);
  }

  uint32_t usize = static_cast<uint32_t>(size);
  st.largest = std::max(st.largest, usize);
  uint32_t id;
  AviSuperIndex* super = SuperOf(st.indx);
  AviSuperIndexEntry& entry = super->aIndex[super->nEntriesInUse - 1];
  AviStreamHeader* strh = st.Header();
  if (st.video) {
    id = DataId(stream, key ? kKindDb : kKindDc);
    if (part_ == 0) ++reinterpret_cast<AviMainHeader*>(shared_.avih->data)->dwTotalFrames;
    ++reinterpret_cast<OdmlHeader*>(shared_.dmlh->data)->dwTotalFrames;
    ++strh->dwLength;
    ++entry.dwDuration;
  } else {
    id = DataId(stream, kKindWb);
    const uint32_t units = SoundChunkUnits(usize, strh->dwSampleSize);
    strh->dwLength += units;
    entry.dwDuration += units;
  }

  int64_t offset = shared_.movi->offset + 8 + shared_.movi->size;
  if (!SeekTo(offset)) return 0;
  uint32_t head[2] = {id, usize};
  WriteBytes(head, 8);
  if (sourceFd < 0) {
    if (size) WriteBytes(payload, size);
  } else if (size && !CopyPayload(sourceFd, sourceOffset, usize, offset)) {
    return 0;
  }
  if (size & 1) {
    uint8_t pad = 0;
    WriteBytes(&pad, 1);
  }
  uint32_t bytes = 8 + usize + (usize & 1);
  shared_.movi->size += bytes;
  RiffChunk* last = shared_.movi->children.empty() ? nullptr : shared_.movi->children.back();
  if (last && last->fourcc == kFccDataRun) {
    last->size += bytes;
  } else {
    RiffChunk* run = shared_.movi->AddChild(RiffChunk::NewChunk(kFccDataRun, bytes - 8, false));
    run->offset = offset;
  }

  AviStdIndex* std = StdOf(st.stdIndex);
  std->aIndex[std->nEntriesInUse++] = {static_cast<uint32_t>(offset + 8 - static_cast<int64_t>(std->qwBaseOffset)),
                                       usize | (st.video && !key ? kIndexDeltaBit : 0u)};
  // Whole chunks go to the disk by time as well.
  DrainIfDue();
  return GetWriteError() == kMovieWriteOk ? 1 : 0;
}

int32_t MovieFileWriter::CopyPayload(int sourceFd, int64_t sourceOffset, uint32_t size, int64_t chunkOffset) {
  // Through the write buffer like any other bytes: the chunks of a join go
  // out in the writer thread's large writes, not in a hand-over each.
  if (BufferBytes(nullptr, sourceFd, sourceOffset, size)) return 1;
  // A source that cannot be read: as after a failed write, the file ends
  // before this chunk; what was buffered before it goes out first.
  FlushWriteBuffer();
  int64_t none = -1;
  diskEnd_.compare_exchange_strong(none, chunkOffset);
  holdWrites_.store(true, std::memory_order_release);
  SetError(kMovieWriteIoFailed);
  return 0;
}

int64_t MovieFileWriter::LegacyIndexBytes() const {
  int64_t entries = 1;  // the leading "7Fxx" entry
  const RiffChunk* movi = shared_.tree->children[0]->Find(kFccMovi, 1);
  for (const RiffChunk* ix : movi->children) {
    if (ix->fourcc == kFccIx00 || ix->fourcc == kFccIx01) entries += StdOf(ix)->nEntriesInUse;
  }
  return 16 * entries;
}

int32_t MovieFileWriter::WriteLegacyIndex() {
  struct Item {
    int64_t offset;
    AviIdx1Entry entry;
  };
  std::vector<Item> items;
  RiffChunk* riff = shared_.tree->children[0];
  RiffChunk* movi = riff->Find(kFccMovi, 1);
  for (RiffChunk* ix : movi->children) {
    if (ix->fourcc != kFccIx00 && ix->fourcc != kFccIx01) continue;
    int32_t stream = ix->fourcc == kFccIx00 ? 0 : 1;
    const AviStdIndex* std = StdOf(ix);
    bool video = stream == shared_.videoStream;
    for (uint32_t i = 0; i < std->nEntriesInUse; ++i) {
      const AviStdIndexEntry& e = std->aIndex[i];
      bool key = !video || !(e.dwSize & kIndexDeltaBit);
      int64_t at = static_cast<int64_t>(std->qwBaseOffset) + e.dwOffset - 8;
      uint32_t id = DataId(stream, video ? (key ? kKindDb : kKindDc) : kKindWb);
      items.push_back({at, {id, key ? kIdx1KeyFrame : 0u, static_cast<uint32_t>(at), e.dwSize & ~kIndexDeltaBit}});
    }
  }
  // Each stream's entries are in file order; merge the two by offset.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.offset < b.offset; });
  uint64_t bytes = 16 * (items.size() + 1);
  RiffChunk* idx1 = RiffChunk::NewChunk(kFccIdx1, static_cast<uint32_t>(bytes));
  auto* out = reinterpret_cast<AviIdx1Entry*>(idx1->data);
  RiffChunk* ix00 = movi->Find(kFccIx00, 1);
  out[0] = {kFcc7Fxx, 0, static_cast<uint32_t>(ix00->offset), 0};
  for (size_t i = 0; i < items.size(); ++i) out[i + 1] = items[i].entry;
  riff->AddChild(idx1);
  shared_.tree->UpdateLayout(-12);
  WriteNodeAt(idx1, false);
  // The index is in the file (or in the write buffer) now; the node keeps
  // its place and size only.
  free(idx1->data);
  idx1->data = nullptr;
  return 1;
}

int32_t MovieFileWriter::FinishFile() {
  qx::MutexLock lock(shared_.fileMutex);
  if (diskEnd_.load() >= 0) return FinishAfterFailure();
  if (part_ == 0) WriteLegacyIndex();
  shared_.tree->UpdateLayout(-12);
  for (int32_t s = 0; s < shared_.streams; ++s) {
    AviStreamHeader* h = streamState_[s].Header();
    h->dwSuggestedBufferSize = std::max(h->dwSuggestedBufferSize, streamState_[s].largest);
  }
  RewriteHeaders();
  return 1;
}

int32_t MovieFileWriter::FinishAfterFailure() {
  FlushWriteBuffer();  // what was queued behind the failed write is dropped
  const int64_t end = diskEnd_.load();
  // Parts whose headers are not wholly on the disk go.
  while (shared_.tree->children.size() > 1 && shared_.tree->children.back()->offset + 24 > end) {
    RiffChunk::Free(shared_.tree->children.back());
    shared_.tree->children.pop_back();
  }
  for (RiffChunk* part : shared_.tree->children) {
    if (!part->Find(kFccMovi, 1)) return 0;
  }
  const RiffChunk* firstMovi = shared_.tree->children[0]->Find(kFccMovi, 1);
  if (firstMovi->offset + 12 > end) return 0;
  int64_t cut = firstMovi->offset + 12;
  // Each stream's index entries up to the first chunk not wholly on the
  // disk; the totals follow them.
  uint32_t framesFirstPart = 0, framesAll = 0;
  for (int32_t s = 0; s < shared_.streams; ++s) {
    StreamState& st = streamState_[s];
    AviStreamHeader* strh = st.Header();
    AviSuperIndex* super = SuperOf(st.indx);
    uint32_t kept = 0;
    uint32_t length = 0;
    bool lost = false;
    for (size_t p = 0; p < shared_.tree->children.size(); ++p) {
      RiffChunk* movi = shared_.tree->children[p]->Find(kFccMovi, 1);
      if (!movi) continue;
      for (RiffChunk* ix : movi->children) {
        if (ix->fourcc != (s == 0 ? kFccIx00 : kFccIx01) || !ix->data) continue;
        if (lost || ix->offset + int64_t(kStdIndexChunkBytes) > end) {
          lost = true;
          break;
        }
        cut = std::max(cut, ix->offset + int64_t(kStdIndexChunkBytes));
        AviStdIndex* std = StdOf(ix);
        uint32_t units = 0, n = 0;
        for (; n < std->nEntriesInUse; ++n) {
          const AviStdIndexEntry& e = std->aIndex[n];
          const uint32_t size = e.dwSize & ~kIndexDeltaBit;
          const int64_t data = static_cast<int64_t>(std->qwBaseOffset) + e.dwOffset;
          if (data + size > end) {
            lost = true;
            break;
          }
          cut = std::max(cut, data + size + (size & 1));
          units += st.video ? 1 : SoundChunkUnits(size, strh->dwSampleSize);
          if (st.video && p == 0) ++framesFirstPart;
        }
        std->nEntriesInUse = n;
        if (kept < super->nEntriesInUse) super->aIndex[kept].dwDuration = units;
        ++kept;
        length += units;
      }
    }
    super->nEntriesInUse = std::min(super->nEntriesInUse, kept);
    strh->dwLength = length;
    if (st.video) framesAll = length;
    strh->dwSuggestedBufferSize = std::max(strh->dwSuggestedBufferSize, st.largest);
  }
  reinterpret_cast<AviMainHeader*>(shared_.avih->data)->dwTotalFrames = framesFirstPart;
  reinterpret_cast<OdmlHeader*>(shared_.dmlh->data)->dwTotalFrames = framesAll;
  // Index chunks and flush rooms behind the cut are not written; a part
  // that holds nothing before the cut goes, and the last one ends there.
  while (shared_.tree->children.size() > 1 && shared_.tree->children.back()->offset + 24 > cut) {
    RiffChunk::Free(shared_.tree->children.back());
    shared_.tree->children.pop_back();
  }
  for (RiffChunk* part : shared_.tree->children) {
    for (RiffChunk* c : part->Find(kFccMovi, 1)->children) {
      if ((c->fourcc == kFccIx00 || c->fourcc == kFccIx01 || c->fourcc == kFccJunk) &&
          c->offset + 8 + int64_t(c->size) > cut) {
        free(c->data);
        c->data = nullptr;
        c->fourcc = kFccDataRun;
      }
    }
  }
  RiffChunk* last = shared_.tree->children.back();
  RiffChunk* lastMovi = last->Find(kFccMovi, 1);
  lastMovi->size = static_cast<uint32_t>(cut - lastMovi->offset - 8);
  last->size = static_cast<uint32_t>(cut - last->offset - 8);
  // The headers lie inside what is on the disk: they go out where they are.
  holdWrites_.store(false, std::memory_order_release);
  RewriteHeaders();
  FlushWriteBuffer();
  const int64_t failed = diskEnd_.load();
  holdWrites_.store(true, std::memory_order_release);
  if (ftruncate(shared_.fd, cut) != 0 && cut < failed) return 0;
  return 1;
}

void MovieFileWriter::RewriteHeaders() {
  for (RiffChunk* part : shared_.tree->children) {
    WriteNodeAt(part, true);
    if (part == shared_.tree->children[0]) WriteNodeAt(part->Find(kFccHdrl, 1), false);
    RiffChunk* movi = part->Find(kFccMovi, 1);
    if (!movi) continue;
    WriteNodeAt(movi, true);
    for (RiffChunk* c : movi->children) {
      if (c->fourcc == kFccIx00 || c->fourcc == kFccIx01) WriteNodeAt(c, false);
      // The room a live flush's legacy index took (only its header is ours).
      if (c->fourcc == kFccJunk) WriteNodeAt(c, true);
    }
  }
}

int32_t MovieFileWriter::WriteChunkTree(const RiffChunk* node) {
  if (node->children.empty()) {
    if (!node->data) return 1;
    uint32_t head[2] = {node->fourcc, node->size};
    return WriteBytes(head, 8) && WriteBytes(node->data, node->size);
  }
  uint32_t head[3] = {node->fourcc, node->size, node->listType};
  if (!WriteBytes(head, 12)) return 0;
  for (const RiffChunk* c : node->children) {
    if (!WriteChunkTree(c)) return 0;
  }
  return 1;
}

int32_t MovieFileWriter::WriteBytes(const void* bytes, int64_t count) {
  return BufferBytes(static_cast<const uint8_t*>(bytes), -1, 0, count);
}

int32_t MovieFileWriter::BufferBytes(const uint8_t* bytes, int sourceFd, int64_t sourceOffset, int64_t count) {
  writePos_ += count;
  bufferFree_[current_]->Wait(qx::kInfinite);
  bool taken = true;
  for (;;) {
    // Fill this buffer as far as it goes; when it is full and more is to
    // come, hand it to the writer thread and go on in the other one once
    // the disk has taken it.
    const int64_t n = std::min(count, bufferSize_ - fill_[current_]);
    uint8_t* to = buffers_[current_] + fill_[current_];
    if (bytes) {
      memcpy(to, bytes, static_cast<size_t>(n));
      bytes += n;
    } else if (n > 0 && !qx::PreadFull(sourceFd, to, static_cast<size_t>(n), sourceOffset)) {
      taken = false;
      break;
    }
    sourceOffset += n;
    fill_[current_] += n;
    count -= n;
    if (count == 0) break;
    HandOverCurrent();
  }
  if (fill_[current_] > 0 && !bufferWaiting_) {
    bufferWaiting_ = true;
    bufferSince_ = qx::ClockMs();
  }
  bufferFree_[current_]->Set();
  return taken ? 1 : 0;
}

int32_t MovieFileWriter::DrainIfDue() {
  if (!bufferWaiting_ || qx::ClockMs() - bufferSince_ < kDrainMs) return 0;
  bufferFree_[current_]->Wait(qx::kInfinite);
  HandOverCurrent();
  bufferFree_[current_]->Set();
  return 1;
}

void MovieFileWriter::HandOverCurrent() {
  // Called with the current buffer's event taken; returns with the other
  // buffer's taken, empty.
  writerQueue_->Push(reinterpret_cast<void*>(static_cast<intptr_t>(current_)));
  current_ ^= 1;
  bufferFree_[current_]->Wait(qx::kInfinite);
  fill_[current_] = 0;
  bufferWaiting_ = false;
}

int32_t MovieFileWriter::DrainWriteBuffer() {
  qx::MutexLock lock(shared_.fileMutex);
  if (!writing_ || !writerQueue_) return 0;
  return DrainIfDue();
}

int32_t MovieFileWriter::FlushWriteBuffer() {
  bufferFree_[current_]->Wait(qx::kInfinite);
  writerQueue_->Push(reinterpret_cast<void*>(static_cast<intptr_t>(current_)));
  bufferFree_[current_]->Wait(qx::kInfinite);
  fill_[0] = fill_[1] = 0;
  current_ = 0;
  bufferWaiting_ = false;
  bufferFree_[0]->Set();
  bufferFree_[1]->Set();
  return GetWriteError() == kMovieWriteIoFailed ? 0 : 1;
}

uint32_t MovieFileWriter::WriterThreadEntry(void* self) {
  return static_cast<MovieFileWriter*>(self)->WriterThread();
}

uint32_t MovieFileWriter::WriterThread() {
  writerRunning_.store(true);
  double last = qx::MonotonicSeconds();
  for (;;) {
    intptr_t n = reinterpret_cast<intptr_t>(writerQueue_->Pop(qx::kInfinite));
    if (n == kWriterExit) break;
    const uint8_t* p = buffers_[n];
    // After a failed write the rest would land behind a gap (or on a disk
    // that has room again): nothing goes out until the finish.
    int64_t left = holdWrites_.load(std::memory_order_acquire) ? 0 : fill_[n];
    double start = qx::MonotonicSeconds();
    while (left > 0) {
      ssize_t w = write(shared_.fd, p, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // Where the data on the disk ends (a short write moved the position).
        const off_t at = lseek(shared_.fd, 0, SEEK_CUR);
        int64_t none = -1;
        if (at >= 0) diskEnd_.compare_exchange_strong(none, static_cast<int64_t>(at));
        holdWrites_.store(true, std::memory_order_release);
        SetError(kMovieWriteIoFailed);
        break;
      }
      p += w;
      left -= w;
    }
    double end = qx::MonotonicSeconds();
    {
      qx::MutexLock l(statsMutex_);
      auto ms = static_cast<uint32_t>((end - start) * 1000.0);
      stats_.lastWriteBytes = static_cast<uint32_t>(fill_[n]);
      stats_.lastIntervalMs = static_cast<uint32_t>((start - last) * 1000.0);
      stats_.totalBytes += static_cast<uint64_t>(fill_[n]);
      stats_.totalMs += ms;
      if (ms > 0) stats_.peakBytesPerMs = std::max(stats_.peakBytesPerMs, static_cast<uint32_t>(fill_[n] / ms));
    }
    last = start;
    bufferFree_[n]->Set();
  }
  writerRunning_.store(false);
  return 0;
}

MovieWriteStats MovieFileWriter::GetWriteStats() const {
  qx::MutexLock l(statsMutex_);
  return stats_;
}

void MovieFileWriter::StopWriter() {
  if (writerThread_.Started()) {
    writerQueue_->Push(reinterpret_cast<void*>(kWriterExit));
    writerThread_.Wait(qx::kInfinite);
  }
}

int32_t MovieFileWriter::Close() {
  if (shared_.reading || (!writing_ && shared_.fd < 0)) return 1;
  StopPipeline();
  {
    // The chunks still waiting for their turn, in order.
    qx::MutexLock lock(interleaveMutex_);
    if (writing_) DrainInterleave(true);
    interleave_.reset();
  }
  if (writing_) {
    if (shared_.tree) FinishFile();  // a flush engine that never took a tree has nothing to finish
    FlushWriteBuffer();
    qx::MutexLock lock(shared_.fileMutex);
    writing_ = false;
  }
  StopWriter();
  if (shared_.fd >= 0 && close(shared_.fd) != 0) SetError(kMovieWriteIoFailed);
  shared_.fd = -1;
  for (auto& b : buffers_) {
    qx::AlignedFree(b);
    b = nullptr;
  }
  for (auto& e : bufferFree_) e.reset();
  writerQueue_.reset();
  free(audioFormat_);
  audioFormat_ = nullptr;
  audioFormatSize_ = 0;
  {
    qx::MutexLock lock(shared_.fileMutex);  // GetFileDuration may be reading the headers
    RiffChunk::Free(shared_.tree);
    shared_.tree = nullptr;
    shared_.avih = shared_.dmlh = shared_.movi = nullptr;
  }
  streamState_.reset();
  writing_ = false;
  return GetWriteError() == kMovieWriteIoFailed ? 0 : 1;
}
