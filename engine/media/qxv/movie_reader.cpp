// The reading side of CMovieFile: opening a movie, loading and checking its
// indexes, locating chunks, mapping times to chunk indexes and back, and the
// audio level of the current chunk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/queue/que.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/riff_chunk.h"

namespace {

// Standard index chunks larger than this are taken for damage: the writers
// make 32800 bytes, other writers a few hundred kilobytes at most.
constexpr uint32_t kMaxStdIndexChunk = 64u << 20;
// Streams beyond this are ignored (chunk ids carry two decimal digits).
constexpr int32_t kMaxStreams = 100;
// Times are mapped to frames with this tolerance, so that a time computed
// from a frame's own index maps back to that frame.
constexpr double kFrameEpsilon = 1e-7;

// The i-th "strl" list of a tree and one of its children.
RiffChunk* StreamChild(RiffChunk* tree, int32_t i, uint32_t fcc) {
  RiffChunk* strl = tree->Find(kFccStrl, i + 1);
  if (!strl) return nullptr;
  for (RiffChunk* c : strl->children) {
    if (c->fourcc == fcc && !c->IsList()) return c;
  }
  return nullptr;
}

// Whether an idx1 or index chunk id belongs to stream s (its two digits).
bool IdMatchesStream(uint32_t ckid, int32_t s) {
  return (ckid & 0xFF) == uint32_t('0' + s / 10) && ((ckid >> 8) & 0xFF) == uint32_t('0' + s % 10);
}

}  // namespace

int32_t CMovieFile::FindStream(uint32_t type) const {
  if (!tree_ || !avih_ || !avih_->data) return -1;
  uint32_t n = LoadLe<AviMainHeader>(avih_->data).dwStreams;
  for (uint32_t i = 0; i < n && i < uint32_t(kMaxStreams); ++i) {
    RiffChunk* strh = tree_->Find(kFccStrh, int32_t(i) + 1);
    if (!strh || !strh->data || strh->size < sizeof(AviStreamHeader)) return -1;
    if (LoadLe<AviStreamHeader>(strh->data).fccType == type) return int32_t(i);
  }
  return -1;
}

int32_t CMovieFile::FindVideoStream() const {
  return FindStream(kFccVids);
}

int32_t CMovieFile::FindAudioStream() const {
  return FindStream(kFccAuds);
}

const BitmapInfoHeader* CMovieFile::VideoFormat() const {
  return videoFormat_ ? reinterpret_cast<const BitmapInfoHeader*>(videoFormat_.get()) : nullptr;
}

const WaveFormatEx* CMovieFile::AudioFormat() const {
  return readAudioFormat_ ? reinterpret_cast<const WaveFormatEx*>(readAudioFormat_.get()) : nullptr;
}

CQue* CMovieFile::OwnerQueue() {
  if (!ownerQueue_) ownerQueue_ = std::make_unique<CQue>();
  return ownerQueue_.get();
}

CRingBuffer* CMovieFile::OwnerRing() {
  if (!ownerRing_) {
    ownerRing_ = std::make_unique<CRingBuffer>();
    ownerRing_->Allocate(1048576);
    ownerRing_->Reset();
  }
  return ownerRing_.get();
}

const CMovieFile::ReadStream* CMovieFile::StreamAt(int32_t stream) const {
  if (!reading_ || stream < 0 || stream >= streams_ || !readStreams_) return nullptr;
  return &readStreams_[stream];
}

int32_t CMovieFile::ReadAt(int64_t offset, int32_t size, void* buffer) {
  if (size < 0 || offset < 0 || (size > 0 && !buffer)) return 0;
  qx::MutexLock lock(fileMutex_);
  if (fd_ < 0 || !reading_) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t left = size;
  while (left > 0) {
    ssize_t r = pread(fd_, p, static_cast<size_t>(left), offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    p += r;
    offset += r;
    left -= r;
  }
  return 1;
}

int32_t CMovieFile::OpenRead(double start, double length, const char* fileName, int32_t outputFormat,
                             uint32_t background) {
  Close();
  int32_t r = OpenReadFile(start, length, fileName, outputFormat, background);
  // A movie that fails to open leaves nothing open.
  if (r != kMovieOpenOk) CloseRead();
  return r;
}

int32_t CMovieFile::OpenReadFile(double start, double length, const char* fileName, int32_t outputFormat,
                                 uint32_t background) {
  if (!fileName || outputFormat < 0 || outputFormat > 4) return kMovieOpenFailed;
  int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kMovieOpenFailed;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kMovieOpenFailed;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  fileSize_ = st.st_size;
  reading_ = true;
  start_ = std::isfinite(start) && start > 0 ? start : 0;
  length_ = std::isfinite(length) && length > 0 ? length : -1;
  // COLORREF 0x00BBGGRR -> pixel 0x00RRGGBB.
  backgroundPixel_ = (background & 0x0000FF00u) | (background & 0xFFu) << 16 | (background >> 16 & 0xFFu);
  outputFormat_ = outputFormat;
  videoIndex_ = 0;
  audioIndex_ = 0;
  audioSkip_ = 0;

  RiffChunk* tree = ReadRiffTree(fd, false);
  if (!tree || tree->children.empty()) {
    RiffChunk::Free(tree);
    return kMovieOpenNoIndex;
  }
  bool openDml = tree->Find(kFccOdml, 1) != nullptr;
  auto readDescending = [&]() {
    RiffChunk::Free(tree);
    lseek(fd, 0, SEEK_SET);
    tree = ReadRiffTree(fd, true);
    return tree && tree->Find(kFccIdx1, 1);
  };
  tree_ = tree;
  avih_ = tree->Find(kFccAvih, 1);
  if (!avih_ || !avih_->data) return kMovieOpenNoHeader;
  AviMainHeader main = LoadLe<AviMainHeader>(avih_->data);
  streams_ = static_cast<int32_t>(std::min<uint32_t>(main.dwStreams, kMaxStreams));
  // OpenDML needs a super index for every stream it plays; otherwise the
  // legacy index serves, as in files without "odml".
  if (openDml) {
    for (int32_t s = 0; s < streams_; ++s) {
      RiffChunk* indx = StreamChild(tree, s, kFccIndx);
      if (!indx || !indx->data) openDml = false;
    }
  }
  if (!openDml) {
    tree_ = nullptr;
    if (!readDescending()) {
      RiffChunk::Free(tree);
      return kMovieOpenNoIndex;
    }
    tree_ = tree;
    avih_ = tree->Find(kFccAvih, 1);
    if (!avih_ || !avih_->data) return kMovieOpenNoHeader;
  }
  openDml_ = openDml;
  movi_ = tree->Find(kFccMovi, 1);
  dmlh_ = tree->Find(kFccDmlh, 1);
  usPerFrame_ = main.dwMicroSecPerFrame;

  videoStream_ = FindVideoStream();
  audioStream_ = FindAudioStream();
  readStreams_.reset(new ReadStream[std::max(streams_, 1)]);
  for (int32_t s = 0; s < streams_; ++s) {
    RiffChunk* strh = tree->Find(kFccStrh, s + 1);
    if (!strh || !strh->data) continue;
    AviStreamHeader h = LoadLe<AviStreamHeader>(strh->data);
    readStreams_[s].video = s == videoStream_;
    readStreams_[s].scale = h.dwScale;
    readStreams_[s].rate = h.dwRate;
    readStreams_[s].sampleSize = h.dwSampleSize;
  }
  // Files that leave the main header's frame duration empty have it in the
  // video stream header.
  if (usPerFrame_ == 0 && videoStream_ >= 0 && readStreams_[videoStream_].rate) {
    const ReadStream& v = readStreams_[videoStream_];
    usPerFrame_ = static_cast<uint32_t>(std::min(1e9, std::round(1e6 * v.scale / v.rate)));
  }

  // Formats: the video's BITMAPINFOHEADER; the audio's WAVEFORMATEX, which
  // describes the decoded PCM when the stream is QX-ADPCM.
  if (audioStream_ >= 0) {
    RiffChunk* strf = StreamChild(tree, audioStream_, kFccStrf);
    if (!strf || !strf->data || strf->size < 16) return kMovieOpenBadFormat;
    readAudioFormat_.reset(new uint8_t[sizeof(WaveFormatExtensible)]());
    memcpy(readAudioFormat_.get(), strf->data, std::min<uint32_t>(strf->size, sizeof(WaveFormatExtensible)));
    qxAdpcm_ = IsQxAdpcmFormat(strf->data, strf->size);
    auto* wf = reinterpret_cast<WaveFormatEx*>(readAudioFormat_.get());
    if (strf->size < 18) wf->cbSize = 0;
    if (qxAdpcm_) {
      if (wf->nChannels < 1 || wf->nChannels > 2) return kMovieOpenBadFormat;
      wf->wBitsPerSample = 16;
      wf->nBlockAlign = static_cast<uint16_t>(2 * wf->nChannels);
      wf->nAvgBytesPerSec = wf->nSamplesPerSec * wf->nBlockAlign;
    }
  }
  if (videoStream_ >= 0) {
    RiffChunk* strf = StreamChild(tree, videoStream_, kFccStrf);
    if (!strf || !strf->data || strf->size < sizeof(BitmapInfoHeader)) return kMovieOpenBadFormat;
    videoFormat_.reset(new uint8_t[sizeof(BitmapInfoHeader)]);
    memcpy(videoFormat_.get(), strf->data, sizeof(BitmapInfoHeader));
    const BitmapInfoHeader* bih = VideoFormat();
    codecType_ = QxvCodecForReading(bih->biCompression);
    width_ = bih->biWidth;
    height_ = bih->biHeight == INT32_MIN ? 0 : std::abs(bih->biHeight);
  }

  int32_t r = LoadIndexes(tree, openDml);
  if (r != kMovieOpenOk) return r;
  if (codecType_ >= 0) {
    r = SetUpDecoding();
    if (r != kMovieOpenOk) return r;
  }
  if (start_ > 0) {
    int32_t v = videoStream_ >= 0 ? TimeToIndex(start_, videoStream_, 0, nullptr) : -1;
    videoIndex_ = v >= 0 ? v : 0;
    AlignAudioTo(start_);
  }
  return kMovieOpenOk;
}

int32_t CMovieFile::LoadIndexes(RiffChunk* tree, bool openDml) {
  RiffChunk* idx1 = openDml ? nullptr : tree->Find(kFccIdx1, 1);
  const uint8_t* entries = idx1 ? idx1->data : nullptr;
  const int64_t entryCount = entries ? idx1->size / 16 : 0;
  // idx1 offsets are absolute when the first entry lies past the "movi" list.
  bool absolute = false;
  if (entryCount > 0 && movi_) absolute = movi_->offset < int64_t(LoadLe<AviIdx1Entry>(entries).dwChunkOffset);
  if (!openDml && !absolute && !movi_) return kMovieOpenNoIndex;

  // Standard indexes are chunks of their own, so together they never hold
  // more bytes than the file: super index entries that point at the same
  // chunk again and again cannot make us load it again and again.
  uint64_t indexBytes = 0;
  for (int32_t s = 0; s < streams_; ++s) {
    ReadStream& rs = readStreams_[s];
    int64_t total = 0;
    if (openDml) {
      RiffChunk* indx = StreamChild(tree, s, kFccIndx);
      if (indx->size < 24) return kMovieOpenBadIndex;
      AviSuperIndex head;
      memcpy(&head, indx->data, 24);
      const uint64_t room = (indx->size - 24) / 16;
      if (head.wLongsPerEntry != 4 || head.bIndexType != 0 || head.nEntriesInUse > room) return kMovieOpenBadIndex;
      for (uint32_t i = 0; i < head.nEntriesInUse; ++i) {
        AviSuperIndexEntry e = LoadLe<AviSuperIndexEntry>(indx->data + 24 + 16 * i);
        if (e.dwSize < 8 + 24 || e.dwSize > kMaxStdIndexChunk || e.qwOffset > uint64_t(fileSize_) ||
            e.dwSize > uint64_t(fileSize_) - e.qwOffset) {
          return kMovieOpenBadIndex;
        }
        indexBytes += e.dwSize;
        if (indexBytes > uint64_t(fileSize_)) return kMovieOpenBadIndex;
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[e.dwSize]);
        if (!chunk || !ReadAt(int64_t(e.qwOffset), int32_t(e.dwSize), chunk.get())) return kMovieOpenBadIndex;
        uint32_t dataSize = LoadLe<uint32_t>(chunk.get() + 4);
        if (dataSize < 24 || dataSize > e.dwSize - 8) return kMovieOpenBadIndex;
        const uint8_t* d = chunk.get() + 8;
        uint16_t longs = LoadLe<uint16_t>(d);
        uint8_t type = d[3];
        uint32_t inUse = LoadLe<uint32_t>(d + 4);
        if (longs != 2 || type != 1 || inUse > (dataSize - 24) / 8) return kMovieOpenBadIndex;
        rs.firstEntry.push_back(total);
        rs.stdIndexes.push_back(std::move(chunk));
        total += inUse;
      }
    } else {
      for (int64_t i = 0; i < entryCount; ++i) {
        if (IdMatchesStream(LoadLe<uint32_t>(entries + 16 * i), s)) {
          if (total >= INT32_MAX) break;
          rs.idx1Entries.push_back(static_cast<int32_t>(i));
          ++total;
        }
      }
    }
    rs.count = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  }
  idx1Absolute_ = absolute;
  idx1_ = idx1;
  // Running byte ends of the audio chunks, for mapping times.
  if (audioStream_ >= 0) {
    ReadStream& rs = readStreams_[audioStream_];
    rs.byteEnds.resize(static_cast<size_t>(rs.count));
    int64_t end = 0;
    for (int32_t n = 0; n < rs.count; ++n) {
      int64_t offset;
      uint32_t size = 0;
      GetChunkLocation(audioStream_, n, &offset, &size);
      end += size & ~kIndexDeltaBit;
      rs.byteEnds[static_cast<size_t>(n)] = end;
    }
  }
  return kMovieOpenOk;
}

int32_t CMovieFile::GetChunkCount(int32_t stream) const {
  const ReadStream* rs = StreamAt(stream);
  return rs ? rs->count : 0;
}

int32_t CMovieFile::GetPlayableCount(int32_t stream) {
  int32_t count = GetChunkCount(stream);
  if (length_ >= 0) {
    int32_t n = TimeToIndex(length_ + start_, stream, 0, nullptr);
    if (n >= 0) return std::min(n, count);
  }
  return count;
}

int32_t CMovieFile::GetChunkLocation(int32_t stream, int32_t n, int64_t* offset, uint32_t* size) const {
  const ReadStream* rs = StreamAt(stream);
  if (!rs || n < 0 || n >= rs->count) return 0;
  if (openDml_) {
    // The standard index holding entry n: the last whose first entry is <= n.
    auto it = std::upper_bound(rs->firstEntry.begin(), rs->firstEntry.end(), int64_t(n));
    size_t k = static_cast<size_t>(it - rs->firstEntry.begin()) - 1;
    const uint8_t* d = rs->stdIndexes[k].get() + 8;
    int64_t i = n - rs->firstEntry[k];
    uint64_t base = LoadLe<uint64_t>(d + 12);
    AviStdIndexEntry e = LoadLe<AviStdIndexEntry>(d + 24 + 8 * i);
    if (offset) *offset = static_cast<int64_t>(base + e.dwOffset);
    if (size) *size = e.dwSize;
    return 1;
  }
  const uint8_t* entry = idx1_->data + 16 * int64_t(rs->idx1Entries[static_cast<size_t>(n)]);
  AviIdx1Entry e = LoadLe<AviIdx1Entry>(entry);
  int64_t at = idx1Absolute_ ? int64_t(e.dwChunkOffset) + 8 : movi_->offset + 16 + int64_t(e.dwChunkOffset);
  uint32_t s = e.dwChunkLength & ~kIndexDeltaBit;
  if (rs->video && !(e.dwFlags & kIdx1KeyFrame)) s |= kIndexDeltaBit;
  if (offset) *offset = at;
  if (size) *size = s;
  return 1;
}

int32_t CMovieFile::TimeToIndex(double t, int32_t stream, int32_t backToKey, double* chunkStart) const {
  const ReadStream* rs = StreamAt(stream);
  if (!rs || !std::isfinite(t) || t < 0) return -1;
  if (rs->video || stream != audioStream_) {
    if (rs->scale == 0 || rs->rate == 0) return -1;
    double f = std::floor(double(rs->rate) * t / double(rs->scale) + kFrameEpsilon);
    if (f >= double(rs->count)) return -1;
    auto n = static_cast<int32_t>(f);
    if (backToKey) {
      uint32_t size = 0;
      while (n >= 0 && GetChunkLocation(stream, n, nullptr, &size) && (size & kIndexDeltaBit)) --n;
      if (n < 0) return -1;
    }
    if (chunkStart) *chunkStart = double(n) * rs->scale / rs->rate;
    return n;
  }
  // Audio: bytes per second from the stream header, then the chunk that
  // holds the byte at the time.
  if (rs->scale == 0) return -1;
  auto perSecond = static_cast<int64_t>(uint64_t(rs->sampleSize) * rs->rate / rs->scale);
  if (perSecond <= 0) return -1;
  double target = std::floor(double(perSecond) * t);
  if (rs->byteEnds.empty() || target >= double(rs->byteEnds.back())) return -1;
  auto want = static_cast<int64_t>(target);
  auto it = std::upper_bound(rs->byteEnds.begin(), rs->byteEnds.end(), want);
  auto n = static_cast<int32_t>(it - rs->byteEnds.begin());
  int64_t before = n > 0 ? rs->byteEnds[static_cast<size_t>(n) - 1] : 0;
  if (chunkStart) *chunkStart = double(before) / double(perSecond);
  return n;
}

int32_t CMovieFile::LocateTime(double t, int32_t stream, int32_t backToKey, double* chunkStart) const {
  double at = 0;
  int32_t n = TimeToIndex(t + start_, stream, backToKey, &at);
  if (n >= 0 && chunkStart) *chunkStart = at - start_;
  return n;
}

void CMovieFile::AlignAudioTo(double position) {
  if (audioStream_ < 0) return;
  double at = 0;
  int32_t n = TimeToIndex(position, audioStream_, 0, &at);
  if (n < 0) {
    // Past the end of the sound: nothing more to play.
    audioIndex_ = GetChunkCount(audioStream_);
    audioSkip_ = 0;
    return;
  }
  audioIndex_ = n;
  audioSkip_ = std::max(0.0, position - at);
}

int32_t CMovieFile::Seek(double t) {
  if (!reading_ || !std::isfinite(t)) return 0;
  double position = std::max(0.0, t) + start_;
  int32_t v = videoStream_ >= 0 ? TimeToIndex(position, videoStream_, 0, nullptr) : -1;
  if (v >= 0) videoIndex_ = v;
  AlignAudioTo(position);
  return v >= 0 || videoStream_ < 0 ? 1 : 0;
}

double CMovieFile::VideoTimeOf(int32_t index) const {
  const ReadStream* rs = StreamAt(videoStream_);
  if (rs && rs->scale && rs->rate) return double(index) * rs->scale / rs->rate;
  return double(index) * usPerFrame_ * 1e-6;
}

double CMovieFile::GetFileDuration() const {
  // While writing, WriteChunk counts frames into the headers under the file
  // mutex; another thread may ask for the duration meanwhile.
  qx::MutexLock lock(fileMutex_);
  if (!tree_) return 0;
  uint32_t frames = 0;
  if (dmlh_ && dmlh_->data && dmlh_->size >= 4) {
    frames = LoadLe<uint32_t>(dmlh_->data);
  } else if (avih_ && avih_->data) {
    frames = LoadLe<AviMainHeader>(avih_->data).dwTotalFrames;
  }
  uint32_t us = reading_               ? usPerFrame_
                : avih_ && avih_->data ? LoadLe<AviMainHeader>(avih_->data).dwMicroSecPerFrame
                                       : 0;
  return double(frames) * us * 1e-6;
}

double CMovieFile::GetDuration() const {
  if (length_ >= 0) return length_;
  return std::max(0.0, GetFileDuration() - start_);
}

double CMovieFile::GetCurrentTime() const {
  double ms = std::trunc(double(VideoIndex()) * 1000.0 * usPerFrame_ * 1e-6);
  return ms * 0.001 - start_;
}

int32_t CMovieFile::ReadAudioChunk(int32_t n, std::vector<uint8_t>* raw, std::vector<uint8_t>* pcm) {
  int64_t offset;
  uint32_t size;
  if (!GetChunkLocation(audioStream_, n, &offset, &size)) return -1;
  size &= ~kIndexDeltaBit;
  if (offset < 0 || offset > fileSize_ || size > fileSize_ - offset) return -1;
  if (!qxAdpcm_) {
    pcm->resize(size);
    return size == 0 || ReadAt(offset, int32_t(size), pcm->data()) ? int32_t(size) : -1;
  }
  const int32_t channels = AudioFormat()->nChannels;
  // One block decodes to four PCM bytes per code byte; a block larger than
  // this is damage.
  if (size > (64u << 20)) return -1;
  raw->resize(size);
  if (size && !ReadAt(offset, int32_t(size), raw->data())) return -1;
  if (size <= uint32_t(4 * channels)) return 0;
  pcm->resize((size_t(size) - 4 * channels) * 4);
  QxAdpcmState state = kQxAdpcmInitialState;
  return QxAdpcmDecodeBlock(&state, raw->data(), int32_t(size), channels, pcm->data());
}

int32_t CMovieFile::GetAudioLevel(int32_t* left, int32_t* right) {
  int32_t l = 0, r = 0;
  int32_t result = 1;
  if (reading_ && audioStream_ >= 0) {
    std::vector<uint8_t> raw, pcm;
    int32_t bytes = ReadAudioChunk(AudioIndex(), &raw, &pcm);
    const WaveFormatEx* wf = AudioFormat();
    if (bytes < 0) {
      result = 0;
    } else if (wf->wBitsPerSample == 8 || wf->wBitsPerSample == 16) {
      const bool stereo = wf->nChannels == 2;
      int32_t peak[2] = {0, 0};
      if (wf->wBitsPerSample == 8) {
        for (int32_t i = 0; i < bytes; ++i) {
          int32_t v = std::abs(int32_t(pcm[size_t(i)]) - 128);
          int32_t& p = peak[stereo ? i & 1 : 0];
          p = std::max(p, v);
        }
        l = peak[0] * 100 / 128;
        r = (stereo ? peak[1] : peak[0]) * 100 / 128;
      } else {
        for (int32_t i = 0; i + 1 < bytes; i += 2) {
          int32_t v = std::abs(int32_t(LoadLe<int16_t>(&pcm[size_t(i)])));
          int32_t& p = peak[stereo ? (i / 2) & 1 : 0];
          p = std::max(p, v);
        }
        l = peak[0] * 100 / 32768;
        r = (stereo ? peak[1] : peak[0]) * 100 / 32768;
      }
    }
  }
  if (left) *left = l;
  if (right) *right = r;
  return result;
}

void CMovieFile::CloseRead() {
  StopPlayback();
  StopDecodeWorkers();
  decoder_.reset();
  readStreams_.reset();
  videoFormat_.reset();
  readAudioFormat_.reset();
  qxAdpcm_ = false;
  if (ownerRing_) ownerRing_->Reset();
  RiffChunk::Free(tree_);
  tree_ = nullptr;
  avih_ = dmlh_ = movi_ = idx1_ = nullptr;
  {
    qx::MutexLock lock(fileMutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    reading_ = false;
  }
  openDml_ = false;
  streams_ = 0;
  videoStream_ = audioStream_ = -1;
  codecType_ = -1;
  width_ = height_ = 0;
  usPerFrame_ = 0;
  start_ = 0;
  length_ = -1;
  videoIndex_ = 0;
  audioIndex_ = 0;
  audioSkip_ = 0;
}
