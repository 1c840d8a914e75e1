// The live flush of a movie being recorded (MovieFileWriter): a second
// engine's writer opened on the same file finishes a copy of the recording's
// header tree, so that readers see every chunk written so far while the
// recording goes on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/que.h"

namespace {

constexpr int64_t kFlushBufferBytes = 16777216;  // 16 MB, as a recording's

}  // namespace

int32_t MovieFileWriter::OpenWriteExisting(const char* path, double fps) {
  if (flushThread_.Started()) flushThread_.Wait(qx::kInfinite);
  movie_.Close();
  if (!path) return 0;
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  shared_.fd = fd;
  if (!StartWriter(bufferBytes_ > 0 ? bufferBytes_ : kFlushBufferBytes)) {
    close(fd);
    shared_.fd = -1;
    return 0;
  }
  fps_ = fps;
  writePos_ = 0;
  busy_.store(0);
  flushResult_.store(0);
  writing_ = true;
  return 1;
}

void MovieFileWriter::CopyChunkTree(const RiffChunk* source, RiffChunk* destination) {
  for (RiffChunk* c : destination->children) RiffChunk::Free(c);
  destination->children.clear();
  free(destination->data);
  destination->data = nullptr;
  destination->fourcc = source->fourcc;
  destination->listType = source->listType;
  destination->size = source->size;
  destination->offset = source->offset;
  if (source->data) destination->SetData(source->data, source->size);
  destination->children.reserve(source->children.size());
  for (const RiffChunk* child : source->children) {
    RiffChunk* copy = destination->AddChild(new RiffChunk());
    CopyChunkTree(child, copy);
  }
}

RiffChunk* MovieFileWriter::CopyLiveTree() {
  qx::MutexLock file(shared_.fileMutex);
  if (!writing_ || !shared_.tree) return nullptr;
  FlushWriteBuffer();  // the chunks the copy's indexes name are on the disk
  RiffChunk* copy = RiffChunk::NewRoot();
  CopyChunkTree(shared_.tree, copy);
  return copy;
}

void MovieFileWriter::AdoptTree(RiffChunk* copy, const MovieFileWriter& source) {
  RiffChunk::Free(shared_.tree);
  shared_.tree = copy;
  shared_.streams = source.shared_.streams;
  audioFirst_ = source.audioFirst_;
  shared_.videoStream = source.shared_.videoStream;
  shared_.audioStream = source.shared_.audioStream;
  part_ = source.part_;
  shared_.avih = shared_.tree->Find(kFccAvih, 1);
  shared_.dmlh = shared_.tree->Find(kFccDmlh, 1);
  shared_.movi = shared_.tree->Find(kFccMovi, part_ + 1);
  streamState_.reset(new StreamState[2]);
  for (int32_t s = 0; s < shared_.streams; ++s) {
    const StreamState& from = source.streamState_[s];
    StreamState& st = streamState_[s];
    st.video = from.video;
    st.strh = shared_.tree->Find(kFccStrh, s + 1);
    st.indx = shared_.tree->Find(kFccIndx, s + 1);
    st.stdIndexCount = from.stdIndexCount;
    st.largest = from.largest;
    st.stdIndex = nullptr;
    for (RiffChunk* c : shared_.movi->children) {
      if (c->offset == from.stdIndex->offset && c->fourcc == from.stdIndex->fourcc) st.stdIndex = c;
    }
  }
  free(audioFormat_);
  audioFormat_ = nullptr;
  audioFormatSize_ = 0;
  if (shared_.audioStream >= 0) {
    if (RiffChunk* strf = shared_.tree->Find(kFccStrf, shared_.audioStream + 1); strf && strf->data) {
      audioFormat_ = static_cast<uint8_t*>(malloc(strf->size));
      if (audioFormat_) {
        memcpy(audioFormat_, strf->data, strf->size);
        audioFormatSize_ = strf->size;
      }
    }
  }
}

int32_t MovieFileWriter::StartFlush(MovieFileWriter* flush) {
  if (!flush || flush == this || !flush->writing_ || flush->shared_.tree || flush->FlushBusy()) return 0;
  // No frame enters the pipeline while the flush holds the encoder side.
  qx::MutexLock encode(encodeMutex_);
  if (!writing_ || !shared_.tree) return 0;
  if (!synchronous_ && freeJobs_) {
    // Every frame handed over is encoded and in the write buffer once each
    // worker has given its job back.
    while (freeJobs_->GetCount() < workers_) jobsBack_.Wait(100);
  }
  qx::MutexLock audio(audioMutex_);
  qx::MutexLock file(shared_.fileMutex);
  FlushWriteBuffer();  // every chunk so far is on the disk

  RiffChunk* copy = RiffChunk::NewRoot();
  CopyChunkTree(shared_.tree, copy);
  flush->AdoptTree(copy, *this);

  if (part_ == 0) {
    // The flush's close puts the legacy index right behind the data written
    // so far; the recording goes on behind that room.
    const int64_t bytes = LegacyIndexBytes();
    RiffChunk* junk = shared_.movi->AddChild(RiffChunk::NewChunk(kFccJunk, static_cast<uint32_t>(bytes), false));
    junk->offset = shared_.movi->offset + 8 + shared_.movi->size;
    shared_.movi->size += static_cast<uint32_t>(8 + bytes);
  }

  flush->busy_.store(1, std::memory_order_release);
  if (!flush->flushThread_.Start(&MovieFileWriter::FlushThreadProc, flush, qx::ThreadPriority::Normal)) {
    FlushThreadProc(flush);
  }
  return 1;
}

void MovieFileWriter::WaitFlush() {
  if (flushThread_.Started()) flushThread_.Wait(qx::kInfinite);
}

uint32_t MovieFileWriter::FlushThreadProc(void* writer) {
  auto* self = static_cast<MovieFileWriter*>(writer);
  if (self->shared_.avih && self->shared_.avih->data) {
    // Headers written while the recording went on.
    reinterpret_cast<AviMainHeader*>(self->shared_.avih->data)->dwReserved[0] = 1;
  }
  const int32_t ok = self->Close();
  self->flushResult_.store(ok, std::memory_order_release);
  self->busy_.store(0, std::memory_order_release);
  return 0;
}
