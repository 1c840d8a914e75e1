// The reading side of CMovieFile: opening a movie, loading and checking its
// indexes, locating chunks, mapping times to chunk indexes and back, and the
// audio level of the current chunk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/file.h"

int32_t CMovieFile::FindVideoStream() const {
  return tree_ && avih_ ? FindMovieStream(tree_, kFccVids) : -1;
}

int32_t CMovieFile::FindAudioStream() const {
  return tree_ && avih_ ? FindMovieStream(tree_, kFccAuds) : -1;
}

const BitmapInfoHeader* CMovieFile::VideoFormat() const {
  return videoFormat_ ? reinterpret_cast<const BitmapInfoHeader*>(videoFormat_.get()) : nullptr;
}

const WaveFormatEx* CMovieFile::AudioFormat() const {
  return readAudioFormat_ ? reinterpret_cast<const WaveFormatEx*>(readAudioFormat_.get()) : nullptr;
}

int32_t CMovieFile::ReadAt(int64_t offset, int32_t size, void* buffer) {
  if (size < 0 || offset < 0 || (size > 0 && !buffer)) return 0;
  qx::MutexLock lock(fileMutex_);
  if (fd_ < 0 || !reading_) return 0;
  return qx::PreadFull(fd_, buffer, static_cast<size_t>(size), offset) ? 1 : 0;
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
  int fd = qx::OpenRegularFile(fileName);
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

  const RiffSource source = RiffSource::ForFd(fd);
  RiffChunk* tree = nullptr;
  bool openDml = false;
  int32_t opened = ReadMovieTree(source, &tree, &openDml);
  if (opened != kMovieOpenOk) return opened;
  tree_ = tree;
  avih_ = tree->Find(kFccAvih, 1);
  AviMainHeader main = LoadLe<AviMainHeader>(avih_->data);
  streams_ = static_cast<int32_t>(std::min<uint32_t>(main.dwStreams, kMaxMovieStreams));
  openDml_ = openDml;
  movi_ = tree->Find(kFccMovi, 1);
  dmlh_ = tree->Find(kFccDmlh, 1);
  usPerFrame_ = main.dwMicroSecPerFrame;

  videoStream_ = FindVideoStream();
  audioStream_ = FindAudioStream();
  // Formats: the video's BITMAPINFOHEADER; the audio's WAVEFORMATEX, which
  // describes the decoded PCM when the stream is QX-ADPCM.
  if (audioStream_ >= 0) {
    readAudioFormat_.reset(new uint8_t[sizeof(WaveFormatExtensible)]());
    bool qxAdpcm = false;
    int32_t r = DecodedAudioFormat(StreamHeaderChunk(tree, audioStream_, kFccStrf), readAudioFormat_.get(), &qxAdpcm);
    qxAdpcm_ = qxAdpcm;
    if (r != kMovieOpenOk) return r;
  }
  if (videoStream_ >= 0) {
    RiffChunk* strf = StreamHeaderChunk(tree, videoStream_, kFccStrf);
    if (!strf || !strf->data || strf->size < sizeof(BitmapInfoHeader)) return kMovieOpenBadFormat;
    videoFormat_.reset(new uint8_t[sizeof(BitmapInfoHeader)]);
    memcpy(videoFormat_.get(), strf->data, sizeof(BitmapInfoHeader));
    const BitmapInfoHeader* bih = VideoFormat();
    codecType_ = QxvCodecForReading(bih->biCompression);
    width_ = bih->biWidth;
    height_ = bih->biHeight == INT32_MIN ? 0 : std::abs(bih->biHeight);
  }

  int32_t r = index_.Load(tree, openDml, source);
  if (r != kMovieOpenOk) return r;
  // Files that leave the main header's frame duration empty have it in the
  // video stream header.
  if (usPerFrame_ == 0 && videoStream_ >= 0 && index_.TimeOf(videoStream_, 1) > 0) {
    usPerFrame_ = static_cast<uint32_t>(std::min(1e9, std::round(1e6 * index_.TimeOf(videoStream_, 1))));
  }

  if (codecType_ >= 0 && !indexOnly_) {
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

int32_t CMovieFile::GetChunkCount(int32_t stream) const {
  return reading_ ? index_.Count(stream) : 0;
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
  return reading_ ? index_.Locate(stream, n, offset, size) : 0;
}

int32_t CMovieFile::TimeToIndex(double t, int32_t stream, int32_t backToKey, double* chunkStart) const {
  return reading_ ? index_.TimeToIndex(t, stream, backToKey, chunkStart) : -1;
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
  const double t = reading_ ? index_.TimeOf(videoStream_, index) : -1;
  if (t >= 0) return t;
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
  // One block decodes to four PCM bytes per code byte; a block larger than
  // this is damage.
  if (size > (64u << 20)) return -1;
  raw->resize(size);
  if (size && !ReadAt(offset, int32_t(size), raw->data())) return -1;
  const int32_t channels = AudioFormat()->nChannels;
  pcm->resize(static_cast<size_t>(std::max<int64_t>(AudioChunkPcmBytes(size, true, channels), 0)));
  return static_cast<int32_t>(AudioChunkToPcm(raw->data(), size, true, channels, pcm->data()));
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
    } else {
      PcmPeakLevels(pcm.data(), bytes, wf->wBitsPerSample, wf->nChannels, &l, &r);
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
  index_.Clear();
  videoFormat_.reset();
  readAudioFormat_.reset();
  qxAdpcm_ = false;
  RiffChunk::Free(tree_);
  tree_ = nullptr;
  avih_ = dmlh_ = movi_ = nullptr;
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
