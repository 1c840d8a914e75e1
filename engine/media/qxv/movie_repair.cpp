// Repair of an interrupted recording (MovieFileRepair): the data chunks of
// the damaged file, found by a tolerant scan, are copied unchanged and in
// their order into a new movie of the same coding and sound, which gets fresh
// headers and indexes.
#include "engine/media/qxv/movie_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/file.h"

namespace {

// A negative size is refused before the cast would turn it into a huge one.
bool ReadFullAt(int fd, void* buffer, int64_t size, int64_t offset) {
  return size >= 0 && qx::PreadFull(fd, buffer, static_cast<size_t>(size), offset);
}

// Stream digit, video flag and key flag of a data chunk id, or false.
bool DataChunkId(uint32_t fcc, int32_t* stream, int32_t* video, int32_t* key) {
  // The id is loaded little-endian, so its first character sits in the lowest byte. "01wb" gives
  // stream 1, video 0, key 1, and "00dc" gives stream 0, video 1, key 0.
  const char c0 = static_cast<char>(fcc & 0xFF), c1 = static_cast<char>(fcc >> 8 & 0xFF);
  const char c2 = static_cast<char>(fcc >> 16 & 0xFF), c3 = static_cast<char>(fcc >> 24 & 0xFF);
  // Only streams 0 and 1 are recognised, which is why ReadSourceLayout refuses a movie whose
  // streams have higher numbers.
  if (c0 != '0' || (c1 != '0' && c1 != '1')) return false;
  *stream = c1 - '0';
  if (c2 == 'd' && (c3 == 'b' || c3 == 'c')) {
    *video = 1;
    *key = c3 == 'b' ? 1 : 0;
    return true;
  }
  if (c2 == 'w' && c3 == 'b') {
    *video = 0;
    *key = 1;
    return true;
  }
  return false;
}

// Stores only changes, so a call per chunk costs little. Callers start last at -1, so that a first
// value of 0 is published too. Relaxed order is enough, as no other data depends on the number.
void SetProgress(std::atomic<int32_t>* progress, int32_t value, int32_t* last) {
  if (value == *last) return;
  *last = value;
  if (progress) progress->store(value, std::memory_order_relaxed);
}

// Whether two paths name the same file (when both exist).
bool SameFile(const char* a, const char* b) {
  // Equal strings match even when the path cannot be examined. Device and inode catch links and
  // other spellings of one file, which creating the destination would otherwise overwrite while it
  // is the source.
  if (strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void RepairScan::AddRepairChunk(int32_t stream, int32_t video, int32_t key, int64_t offset, int32_t size) {
  if (table.capacity() == 0) table.reserve(1000);
  table.push_back({stream, video, key, offset, size});
}

// Walks the chunks in one flat pass from the descriptor's current position. Lists are entered
// without tracking where they end, so list sizes left wrong by an interruption do no harm, and
// every node hangs directly under riff. Data chunks go into the scan table, the others into the
// tree.
int32_t ScanRiffChunks(int fd, RiffChunk* riff, int64_t fileSize, RepairScan* scan) {
  int64_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return 0;
  int32_t percent = -1;
  while (!scan->Aborted()) {
    if (fileSize > 0) {
      // The scan takes the first half of the progress: 300 of 1000 bytes gives 30 / 2 = 15. The
      // position is capped because a damaged chunk size can carry it past the end.
      SetProgress(scan->progress, static_cast<int32_t>(std::min(pos, fileSize) * 100 / fileSize / 2), &percent);
    }
    uint32_t head[3];
    // Running out of file is the normal end of the scan.
    if (!ReadFullAt(fd, head, 8, pos)) return 0;
    const uint32_t fcc = head[0], size = head[1];
    if (fcc == kFccList || fcc == kFccRiff) {
      // Lists are entered: their children follow the 12-byte header.
      if (!ReadFullAt(fd, &head[2], 4, pos + 8)) return 0;
      RiffChunk* list = riff->AddChild(RiffChunk::NewList(fcc, head[2]));
      list->size = size;
      list->offset = pos;
      pos += 12;
      continue;
    }
    // A header of another size ends the scan, but the chunks recorded so far stay in the table.
    if ((fcc == kFccAvih || fcc == kFccStrh) && size != 56) return -1;
    int32_t stream, video, key;
    if (DataChunkId(fcc, &stream, &video, &key)) {
      // The recorded offset is that of the payload, behind the 8-byte header. A size beyond
      // int32_t cannot be recorded, but the chunk is still stepped over below.
      if (size <= INT32_MAX) scan->AddRepairChunk(stream, video, key, pos + 8, static_cast<int32_t>(size));
    } else {
      RiffChunk* node = riff->AddChild(RiffChunk::NewChunk(fcc, size, false));
      node->offset = pos;
    }
    // RIFF pads chunks to an even length: a size of 5 advances by 8 + 5 + 1 = 14. The 64-bit sum
    // keeps large sizes from wrapping.
    pos += 8 + int64_t(size) + (size & 1);
  }
  return 0;
}

// Returns a tree the caller must free, or null if no "RIFF" list of type AVI is found or the scan
// is aborted before it.
RiffChunk* ScanRiffFile(int fd, RepairScan* scan) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  const int64_t fileSize = st.st_size;
  int64_t pos = 0;
  uint32_t head[3];
  // Chunks before the "RIFF" list are stepped over.
  for (;;) {
    if (scan->Aborted() || !ReadFullAt(fd, head, 4, pos)) return nullptr;
    if (head[0] == kFccRiff) break;
    if (!ReadFullAt(fd, &head[1], 4, pos + 4)) return nullptr;
    pos += 8 + int64_t(head[1]);
  }
  if (!ReadFullAt(fd, &head[1], 8, pos + 4) || head[2] != kFccAvi) return nullptr;
  RiffChunk* root = RiffChunk::NewRoot();
  RiffChunk* riff = root->AddChild(RiffChunk::NewList(kFccRiff, kFccAvi));
  riff->size = head[1];
  riff->offset = pos;
  // ScanRiffChunks takes its starting point from the descriptor's position, here just behind the
  // 12-byte list header.
  if (lseek(fd, pos + 12, SEEK_SET) < 0) {
    RiffChunk::Free(root);
    return nullptr;
  }
  // The result is not needed: wherever the scan ended, the chunks found before are worth copying.
  ScanRiffChunks(fd, riff, fileSize, scan);
  return root;
}

void MovieFileRepair::SetProgress(int32_t value) {
  ::SetProgress(progress_, value, &percent_);
}

bool MovieFileRepair::ReadSourceLayout(const char* source) {
  MovieInfo* info = ReadMovieInfo(source);
  if (!info) return false;
  info_ = *info;
  FreeMovieInfo(info);
  const MovieInfo& mi = info_;
  // A video stream is required, while sound is optional.
  if (mi.videoStream < 0 || mi.videoStream > 1) return false;

  // Coding, size and frame rate of the video.
  const uint32_t fcc = mi.videoFormat.biCompression;
  codec_ = QxvCodecForReading(fcc);
  width_ = mi.videoFormat.biWidth;
  // INT32_MIN cannot be negated, so it stays negative and fails the height check below.
  height_ = mi.videoFormat.biHeight < 0 && mi.videoFormat.biHeight != INT32_MIN ? -mi.videoFormat.biHeight
                                                                                : mi.videoFormat.biHeight;
  fps_ = 0;
  // The stream header's fraction is preferred as the more exact: 30000 / 1001 gives about 29.97.
  // Otherwise the frame duration serves, 40000 us giving 25.
  if (mi.videoHeader.dwRate && mi.videoHeader.dwScale) {
    fps_ = double(mi.videoHeader.dwRate) / mi.videoHeader.dwScale;
  } else if (mi.mainHeader.dwMicroSecPerFrame) {
    fps_ = 1000000.0 / mi.mainHeader.dwMicroSecPerFrame;
  }
  // Written as a negation so that a NaN rate would be refused too.
  if (codec_ < 0 || width_ < 1 || height_ < 1 || !(fps_ > 0)) return false;

  // Sound: PCM or QX-ADPCM (which is 16-bit sound coded).
  rate_ = channels_ = bits_ = qxAdpcm_ = 0;
  if (mi.audioStream >= 0) {
    if (mi.audioStream > 1) return false;
    WaveFormatEx wf;
    memcpy(&wf, mi.audioFormat, sizeof wf);
    qxAdpcm_ = IsQxAdpcmFormat(mi.audioFormat, sizeof mi.audioFormat) ? 1 : 0;
    rate_ = static_cast<int32_t>(wf.nSamplesPerSec);
    channels_ = wf.nChannels;
    bits_ = qxAdpcm_ ? 16 : wf.wBitsPerSample;
    if (!qxAdpcm_ && wf.wFormatTag != kWaveFormatPcm) return false;
    if (rate_ <= 0) return false;
  }
  return true;
}

// Needs the tree built by CreateQxv, which received the rate only as a double. Putting the
// source's own numbers back keeps rounding from altering the timing.
void MovieFileRepair::KeepSourceTiming() {
  RiffChunk* tree = engine_.GetTree();
  auto* avih = reinterpret_cast<AviMainHeader*>(tree->Find(kFccAvih, 1)->data);
  // Find counts occurrences from 1, so stream 0 has the first stream header.
  auto* vh = reinterpret_cast<AviStreamHeader*>(tree->Find(kFccStrh, engine_.VideoStream() + 1)->data);
  if (info_.videoHeader.dwRate && info_.videoHeader.dwScale) {
    vh->dwRate = info_.videoHeader.dwRate;
    vh->dwScale = info_.videoHeader.dwScale;
  }
  if (info_.mainHeader.dwMicroSecPerFrame) avih->dwMicroSecPerFrame = info_.mainHeader.dwMicroSecPerFrame;
}

// Returns false only on an abort or a failed write. Stopping at a damaged tail counts as success.
bool MovieFileRepair::CopyChunks(int fd, int64_t fileSize, const RepairScan& scan) {
  std::vector<uint8_t> data;
  const size_t count = scan.table.size();
  for (size_t i = 0; i < count; ++i) {
    // The copy fills the second half: chunk 100 of 400 gives 50 + 25 / 2 = 62. An empty table
    // never gets here, so count is not 0.
    SetProgress(static_cast<int32_t>(50 + (i * 100 / count) / 2));
    if (abort_ && abort_->load(std::memory_order_relaxed)) return false;
    const RepairChunk& c = scan.table[i];
    // Chunks of streams the headers do not describe are left out.
    if (c.stream != (c.video ? info_.videoStream : info_.audioStream)) continue;
    // The new movie may number its streams differently, so the number is looked up by kind.
    const int32_t stream = c.video ? engine_.VideoStream() : engine_.AudioStream();
    if (c.size > 0) {
      // The damaged tail ends the copy: every complete chunk before it stays.
      if (c.offset > fileSize || c.size > fileSize - c.offset) break;
      data.resize(static_cast<size_t>(c.size));
      if (!ReadFullAt(fd, data.data(), c.size, c.offset)) break;
    }
    // Empty chunks are written as well, because leaving one out would shift all later frames in
    // time.
    if (!engine_.Writer().WriteChunk(stream, c.key, c.size, c.size > 0 ? data.data() : nullptr)) return false;
  }
  return true;
}

int32_t MovieFileRepair::Repair(const char* source, const char* destination, const std::atomic<int32_t>* abort,
                                std::atomic<int32_t>* progress) {
  abort_ = abort;
  progress_ = progress;
  percent_ = -1;
  SetProgress(0);
  // Checked before anything is created, so a refused call leaves the destination untouched.
  if (!source || !destination || SameFile(source, destination)) return 0;
  if (!ReadSourceLayout(source)) return 0;

  int fd = qx::OpenRegularFile(source);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return 0;
  }
  const int64_t fileSize = st.st_size;
  RepairScan scan;
  scan.abort = abort;
  scan.progress = progress;
  RiffChunk* root = ScanRiffFile(fd, &scan);
  // An aborted scan can still return a tree with a partial table, so the abort flag is asked
  // separately.
  const bool scanned = root && !scan.Aborted();
  // The tree only shows that a movie was found; the copy works from the scan table alone.
  RiffChunk::Free(root);
  if (!scanned) {
    close(fd);
    return 0;
  }
  SetProgress(50);

  if (!engine_.Writer().CreateQxv(destination, width_, height_, codec_, 0, rate_, channels_, bits_, qxAdpcm_, 0, 1,
                                  fps_)) {
    close(fd);
    return 0;
  }
  KeepSourceTiming();
  const bool copied = CopyChunks(fd, fileSize, scan);
  close(fd);
  // The new movie is closed even after a failed copy, and the encoder is freed before either
  // result is judged.
  int32_t closed = engine_.Close();
  engine_.Writer().FreeEncoder(1);
  if (!copied || !closed) return 0;
  SetProgress(100);
  return 1;
}
