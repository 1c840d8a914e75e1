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

CMovieFile::CMovieFile() = default;

// The writer's pending flush is waited for before Close, which then ends whichever side is open,
// reading or writing.
CMovieFile::~CMovieFile() {
  writer_.WaitFlush();
  Close();
}

// The reading flag decides which side is closed. Closing a reader gives 1, while for a writer the
// result of its own Close is passed on, and MovieFileRepair counts 0 from it as a failed repair.
int32_t CMovieFile::Close() {
  if (shared_.reading) {
    CloseRead();
    return 1;
  }
  return writer_.Close();
}

int32_t CMovieFile::FindVideoStream() const {
  return shared_.tree && shared_.avih ? FindMovieStream(shared_.tree, kFccVids) : -1;
}

int32_t CMovieFile::FindAudioStream() const {
  return shared_.tree && shared_.avih ? FindMovieStream(shared_.tree, kFccAuds) : -1;
}

const BitmapInfoHeader* CMovieFile::VideoFormat() const {
  return videoFormat_ ? reinterpret_cast<const BitmapInfoHeader*>(videoFormat_.get()) : nullptr;
}

const WaveFormatEx* CMovieFile::AudioFormat() const {
  return readAudioFormat_ ? reinterpret_cast<const WaveFormatEx*>(readAudioFormat_.get()) : nullptr;
}

// The descriptor stays owned by this object. The lock covers only the lookup, so the caller may
// use the number only until CloseRead closes it.
int CMovieFile::ReadFd() const {
  qx::MutexLock lock(shared_.fileMutex);
  return shared_.reading && shared_.fd >= 0 ? shared_.fd : -1;
}

// The lock is held through the read, so CloseRead cannot close the descriptor in the middle of it.
// A size of 0 is valid even with a null buffer.
int32_t CMovieFile::ReadAt(int64_t offset, int32_t size, void* buffer) {
  if (size < 0 || offset < 0 || (size > 0 && !buffer)) return 0;
  qx::MutexLock lock(shared_.fileMutex);
  if (shared_.fd < 0 || !shared_.reading) return 0;
  return qx::PreadFull(shared_.fd, buffer, static_cast<size_t>(size), offset) ? 1 : 0;
}

int32_t CMovieFile::OpenRead(double start, double length, const char* fileName, int32_t outputFormat,
                             uint32_t background) {
  // Whatever is open, a reader or a writer, is closed first, so one object can open several movies
  // in turn.
  Close();
  int32_t r = OpenReadFile(start, length, fileName, outputFormat, background);
  // A movie that fails to open leaves nothing open.
  if (r != kMovieOpenOk) CloseRead();
  return r;
}

// Does the opening in the order its steps depend on: tree, streams, formats, index, decoder, start
// position. Once the descriptor is stored, a failure simply returns, and OpenRead cleans up
// through CloseRead.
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
  shared_.fd = fd;
  fileSize_ = st.st_size;
  // Set before the index is used, because TimeToIndex and GetChunkCount answer -1 and 0 while this
  // is false.
  shared_.reading = true;
  // A start that is negative, infinite or NaN becomes 0. An unusable length becomes -1, which
  // means up to the end of the movie.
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
  // shared_ owns the tree from here on. The avih, movi and dmlh pointers point into it and die
  // with it in CloseRead.
  shared_.tree = tree;
  shared_.avih = tree->Find(kFccAvih, 1);
  AviMainHeader main = LoadLe<AviMainHeader>(shared_.avih->data);
  // The count is capped while still unsigned, so a huge value in a damaged header cannot turn
  // negative in the cast.
  shared_.streams = static_cast<int32_t>(std::min<uint32_t>(main.dwStreams, kMaxMovieStreams));
  openDml_ = openDml;
  shared_.movi = tree->Find(kFccMovi, 1);
  shared_.dmlh = tree->Find(kFccDmlh, 1);
  usPerFrame_ = main.dwMicroSecPerFrame;

  // Both searches need tree and avih to be set already, otherwise they answer -1.
  shared_.videoStream = FindVideoStream();
  shared_.audioStream = FindAudioStream();
  // Formats: the video's BITMAPINFOHEADER; the audio's WAVEFORMATEX, which
  // describes the decoded PCM when the stream is QX-ADPCM.
  if (shared_.audioStream >= 0) {
    // Zeroed and sized for the extensible form, so fields that a shorter format does not fill read
    // as 0.
    readAudioFormat_.reset(new uint8_t[sizeof(WaveFormatExtensible)]());
    bool qxAdpcm = false;
    int32_t r =
        DecodedAudioFormat(StreamHeaderChunk(tree, shared_.audioStream, kFccStrf), readAudioFormat_.get(), &qxAdpcm);
    qxAdpcm_ = qxAdpcm;
    if (r != kMovieOpenOk) return r;
  }
  if (shared_.videoStream >= 0) {
    RiffChunk* strf = StreamHeaderChunk(tree, shared_.videoStream, kFccStrf);
    // A longer format chunk is accepted, but only its leading BitmapInfoHeader is kept.
    if (!strf || !strf->data || strf->size < sizeof(BitmapInfoHeader)) return kMovieOpenBadFormat;
    videoFormat_.reset(new uint8_t[sizeof(BitmapInfoHeader)]);
    memcpy(videoFormat_.get(), strf->data, sizeof(BitmapInfoHeader));
    const BitmapInfoHeader* bih = VideoFormat();
    shared_.codecType = QxvCodecForReading(bih->biCompression);
    shared_.width = bih->biWidth;
    // A negative height marks rows stored top down, so -1080 gives 1080. INT32_MIN has no positive
    // counterpart in 32 bits and becomes 0.
    shared_.height = bih->biHeight == INT32_MIN ? 0 : std::abs(bih->biHeight);
  }

  int32_t r = index_.Load(tree, openDml, source);
  if (r != kMovieOpenOk) return r;
  // Files that leave the main header's frame duration empty have it in the
  // video stream header.
  if (usPerFrame_ == 0 && shared_.videoStream >= 0 && index_.TimeOf(shared_.videoStream, 1) > 0) {
    // The start time of frame 1 is the length of one frame: 0.04 s gives 40000. The cap of 1e9
    // keeps the value within 32 bits.
    usPerFrame_ = static_cast<uint32_t>(std::min(1e9, std::round(1e6 * index_.TimeOf(shared_.videoStream, 1))));
  }

  // A movie in an unknown coding still opens without a decoder, so its index and sound remain
  // usable.
  if (shared_.codecType >= 0 && !indexOnly_) {
    r = SetUpDecoding();
    if (r != kMovieOpenOk) return r;
  }
  if (start_ > 0) {
    int32_t v = shared_.videoStream >= 0 ? TimeToIndex(start_, shared_.videoStream, 0, nullptr) : -1;
    videoIndex_ = v >= 0 ? v : 0;
    AlignAudioTo(start_);
  }
  return kMovieOpenOk;
}

int32_t CMovieFile::GetChunkCount(int32_t stream) const {
  return shared_.reading ? index_.Count(stream) : 0;
}

// The count runs from the start of the file, not from start_, because the playback loops compare
// it with absolute chunk indexes. With start 2 and length 3, if chunk 125 holds second 5, the
// result is 125 and chunk 124 is the last one played. An end time past the stream leaves the full
// count.
int32_t CMovieFile::GetPlayableCount(int32_t stream) {
  int32_t count = GetChunkCount(stream);
  if (length_ >= 0) {
    int32_t n = TimeToIndex(length_ + start_, stream, 0, nullptr);
    if (n >= 0) return std::min(n, count);
  }
  return count;
}

int32_t CMovieFile::GetChunkLocation(int32_t stream, int32_t n, int64_t* offset, uint32_t* size) const {
  return shared_.reading ? index_.Locate(stream, n, offset, size) : 0;
}

int32_t CMovieFile::TimeToIndex(double t, int32_t stream, int32_t backToKey, double* chunkStart) const {
  return shared_.reading ? index_.TimeToIndex(t, stream, backToKey, chunkStart) : -1;
}

// Takes and returns times relative to start_, while TimeToIndex works in file time. With start 10,
// a chunk beginning at 9.5 is reported as -0.5. chunkStart stays untouched when nothing is found.
int32_t CMovieFile::LocateTime(double t, int32_t stream, int32_t backToKey, double* chunkStart) const {
  double at = 0;
  int32_t n = TimeToIndex(t + start_, stream, backToKey, &at);
  if (n >= 0 && chunkStart) *chunkStart = at - start_;
  return n;
}

// Reading the skip also clears it, so it shortens only the first chunk after a seek and not the
// ones that follow.
double CMovieFile::TakeAudioSkip() {
  const double skip = audioSkip_.load();
  if (skip > 0) audioSkip_ = 0;
  return skip;
}

// The position is in file time, with start_ already included.
void CMovieFile::AlignAudioTo(double position) {
  if (shared_.audioStream < 0) return;
  double at = 0;
  int32_t n = TimeToIndex(position, shared_.audioStream, 0, &at);
  if (n < 0) {
    // Past the end of the sound: nothing more to play.
    audioIndex_ = GetChunkCount(shared_.audioStream);
    // With the index at the chunk count, the playback loops see the sound as ended. A skip left
    // over from an earlier seek must not survive to a later chunk.
    audioSkip_ = 0;
    return;
  }
  audioIndex_ = n;
  // Playback starts inside the chunk: position 5.25 in a chunk from 5.0 leaves 0.25 s, which
  // DropAudioSkip turns into 44100 bytes for 16-bit stereo at 44100 Hz.
  audioSkip_ = std::max(0.0, position - at);
}

// The time is relative to start_, and negative values mean the start. Sound is aligned to the
// requested time itself, not to the start of the frame found. If the video has no frame there, its
// index stays and the result is 0, though the sound has moved.
int32_t CMovieFile::Seek(double t) {
  if (!shared_.reading || !std::isfinite(t)) return 0;
  double position = std::max(0.0, t) + start_;
  int32_t v = shared_.videoStream >= 0 ? TimeToIndex(position, shared_.videoStream, 0, nullptr) : -1;
  if (v >= 0) videoIndex_ = v;
  AlignAudioTo(position);
  return v >= 0 || shared_.videoStream < 0 ? 1 : 0;
}

double CMovieFile::VideoTimeOf(int32_t index) const {
  const double t = shared_.reading ? index_.TimeOf(shared_.videoStream, index) : -1;
  // Where the index gives no time, the constant frame duration stands in.
  if (t >= 0) return t;
  return double(index) * usPerFrame_ * 1e-6;
}

double CMovieFile::GetFileDuration() const {
  // While writing, WriteChunk counts frames into the headers under the file
  // mutex; another thread may ask for the duration meanwhile.
  qx::MutexLock lock(shared_.fileMutex);
  if (!shared_.tree) return 0;
  uint32_t frames = 0;
  // The extended header's count comes first, since in OpenDML files the main header counts only
  // the frames of the first RIFF list.
  if (shared_.dmlh && shared_.dmlh->data && shared_.dmlh->size >= 4) {
    frames = LoadLe<uint32_t>(shared_.dmlh->data);
  } else if (shared_.avih && shared_.avih->data) {
    frames = LoadLe<AviMainHeader>(shared_.avih->data).dwTotalFrames;
  }
  // A reader uses usPerFrame_, which may have been filled in from the video stream when the main
  // header had 0.
  uint32_t us = shared_.reading                      ? usPerFrame_
                : shared_.avih && shared_.avih->data ? LoadLe<AviMainHeader>(shared_.avih->data).dwMicroSecPerFrame
                                                     : 0;
  return double(frames) * us * 1e-6;
}

double CMovieFile::GetDuration() const {
  if (length_ >= 0) return length_;
  return std::max(0.0, GetFileDuration() - start_);
}

// Cut to whole milliseconds and relative to start_: frame 100 at 33367 us lies at 3336.7 ms and
// gives 3.336 s.
double CMovieFile::GetCurrentTime() const {
  double ms = std::trunc(double(VideoIndex()) * 1000.0 * usPerFrame_ * 1e-6);
  return ms * 0.001 - start_;
}

// Returns the number of PCM bytes placed in pcm, or -1 on failure. raw is only used for QX-ADPCM
// input. Both buffers belong to the caller, so a loop can reuse their memory from chunk to chunk.
int32_t CMovieFile::ReadAudioChunk(int32_t n, std::vector<uint8_t>* raw, std::vector<uint8_t>* pcm) {
  int64_t offset;
  uint32_t size;
  if (!GetChunkLocation(shared_.audioStream, n, &offset, &size)) return -1;
  // The size word also carries the delta flag, which must go before the value serves as a length.
  size &= ~kIndexDeltaBit;
  // The offset is checked first, so the subtraction cannot go negative, and no sum is formed that
  // could overflow.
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

// Measures the current chunk without advancing the index. Without sound the levels are 0 and the
// call succeeds; a failed read also gives levels of 0, but returns 0.
int32_t CMovieFile::GetAudioLevel(int32_t* left, int32_t* right) {
  int32_t l = 0, r = 0;
  int32_t result = 1;
  if (shared_.reading && shared_.audioStream >= 0) {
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
  // Playback stops first, because its thread uses the decoder and index released below, and
  // StopPlayback itself still aligns the sound through the index. The workers likewise end before
  // the decoder goes.
  playback_.StopPlayback();
  StopDecodeWorkers();
  decoder_.reset();
  index_.Clear();
  videoFormat_.reset();
  readAudioFormat_.reset();
  qxAdpcm_ = false;
  RiffChunk::Free(shared_.tree);
  shared_.tree = nullptr;
  shared_.avih = shared_.dmlh = shared_.movi = nullptr;
  {
    // Clearing the descriptor under the lock makes a later ReadAt fail, instead of reading from a
    // number the system may have given to another file.
    qx::MutexLock lock(shared_.fileMutex);
    if (shared_.fd >= 0) close(shared_.fd);
    shared_.fd = -1;
    shared_.reading = false;
  }
  openDml_ = false;
  shared_.streams = 0;
  shared_.videoStream = shared_.audioStream = -1;
  shared_.codecType = -1;
  shared_.width = shared_.height = 0;
  usPerFrame_ = 0;
  start_ = 0;
  length_ = -1;
  videoIndex_ = 0;
  audioIndex_ = 0;
  audioSkip_ = 0;
}
