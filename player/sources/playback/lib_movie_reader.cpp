#include "player/sources/playback/lib_movie_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/pixel/dct/dct_codec.h"
#include "engine/queue/que.h"
#include "platform/system.h"
#include "platform/time.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/sources/playback/program_clock.h"
#include "player/sources/playback/sound_narrow.h"

namespace qx::player {

namespace {

// The largest sound chunk read: a chunk the view's ring could never take is
// damage.
constexpr int64_t kMaxAudioChunk = 64 << 20;
// A frame duration for movies that give none.
constexpr int32_t kFallbackFrameUs = 33367;
// Video feeder: how far ahead it looks for a key frame to jump to.
constexpr int32_t kKeySearch = 9999;
// Both feeders resynchronise after a pause of the clock this long.
constexpr uint64_t kResyncMs = 5000;
// Real-time bound of a wait for a free frame record, so a stop is seen.
constexpr uint32_t kRecordWaitMs = 20;

template <typename T>
T LoadLe(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// A feeder's side of the pause hand-shake, at the top of each pass: 1
// while the owner asks for the pause (the acknowledgement set, the index
// left alone, a millisecond slept on the clock, which counts as a pass);
// -1 on the first pass after it (the acknowledgement cleared: the chunk
// count is taken again); 0 otherwise.
int32_t PauseStep(const std::atomic<int32_t>& request, std::atomic<int32_t>* ack, uint64_t* previousPass) {
  if (request.load()) {
    *ack = 1;
    *previousPass = qx::ClockMs();
    qx::ClockSleep(1);
    return 1;
  }
  if (!ack->load()) return 0;
  *ack = 0;
  return -1;
}

// The item as the header walk and the index loader read it.
struct ItemSource {
  CLibMovieReader* reader;

  static bool ReadAt(void* arg, int64_t offset, void* dst, size_t n) {
    auto* self = static_cast<ItemSource*>(arg);
    return n <= size_t(INT32_MAX) && self->reader->ReadAt(offset, int32_t(n), dst, 0);
  }
  static bool ReadRanges(void* arg, const RiffRange* ranges, int32_t count, void* dst) {
    auto* self = static_cast<ItemSource*>(arg);
    std::vector<uint8_t> list(size_t(count) * kRangeEntryBytes);
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t offset = uint64_t(ranges[i].offset);
      memcpy(&list[size_t(i) * kRangeEntryBytes], &offset, 8);
      memcpy(&list[size_t(i) * kRangeEntryBytes + 8], &ranges[i].bytes, 4);
      total += ranges[i].bytes;
    }
    if (list.size() > size_t(INT32_MAX)) return false;
    qx::MutexLock lock(self->reader->lock);
    CLibItem* item = self->reader->item.get();
    return item && item->ReadRanges(list.data(), int32_t(list.size()), dst, total) == total;
  }
  RiffSource Source() {
    RiffSource s;
    s.arg = this;
    s.readAt = &ItemSource::ReadAt;
    s.readRanges = &ItemSource::ReadRanges;
    s.size = static_cast<int64_t>(std::min<uint64_t>(reader->item->GetSize(), uint64_t(INT64_MAX)));
    return s;
  }
};

}  // namespace

// ---------------------------------------------------------------- opening

CLibMovieReader::CLibMovieReader() = default;

CLibMovieReader::~CLibMovieReader() {
  Close();
}

const WaveFormatEx* CLibMovieReader::AudioFormat() const {
  return hasAudioFormat_ ? reinterpret_cast<const WaveFormatEx*>(audioFormat_) : nullptr;
}

int32_t CLibMovieReader::FindVideoStream() const {
  return FindMovieStream(tree, kFccVids);
}

int32_t CLibMovieReader::FindAudioStream() const {
  return FindMovieStream(tree, kFccAuds);
}

int32_t CLibMovieReader::OpenItem(const CLibItem* source, bool descend) {
  Close();
  if (!source) return kOpenItemFailed;
  item = std::make_unique<CLibItem>();
  item->CopyFrom(*source);
  if (!item->OpenRead()) {
    item.reset();
    return kOpenItemFailed;
  }
  ItemSource reading{this};
  const RiffSource riff = reading.Source();
  bool openDml = false;
  int32_t r = kMovieOpenOk;
  if (descend) {
    r = ReadMovieTree(riff, &tree, &openDml);
  } else {
    // Headers only: one walk without "movi".
    tree = ReadRiffTree(riff, 0, false);
    openDml = true;
    if (!tree || tree->children.empty()) r = kMovieOpenNoIndex;
  }
  if (r == kMovieOpenOk) r = ReadFormats();
  if (r == kMovieOpenOk && descend) {
    isOpenDml = openDml ? 1 : 0;
    r = index_.Load(tree, openDml, riff);
  }
  if (r != kMovieOpenOk) Close();
  return r;
}

int32_t CLibMovieReader::ReadFormats() {
  RiffChunk* avih = tree->Find(kFccAvih, 1);
  if (!avih || !avih->data) return kMovieOpenNoHeader;
  const AviMainHeader main = LoadLe<AviMainHeader>(avih->data);
  streamCount = static_cast<int32_t>(std::min<uint32_t>(main.dwStreams, kMaxMovieStreams));
  repairMark = main.dwReserved[0] == 1 ? 1 : 0;
  RiffChunk* dmlh = tree->Find(kFccDmlh, 1);
  totalFrames_ = dmlh && dmlh->data && dmlh->size >= 4 ? LoadLe<uint32_t>(dmlh->data) : main.dwTotalFrames;

  audioStream = FindAudioStream();
  if (audioStream >= 0) {
    bool qx = false;
    const int32_t r = DecodedAudioFormat(StreamHeaderChunk(tree, audioStream, kFccStrf), audioFormat_, &qx);
    if (r != kMovieOpenOk) return r;
    hasAudioFormat_ = true;
    qxAdpcm_ = qx;
  }
  videoStream = FindVideoStream();
  if (videoStream >= 0) {
    RiffChunk* strf = StreamHeaderChunk(tree, videoStream, kFccStrf);
    if (!strf || !strf->data || strf->size < sizeof(BitmapInfoHeader)) return kMovieOpenBadFormat;
    memcpy(&videoFormatCopy_, strf->data, sizeof videoFormatCopy_);
    videoFormat = true;
    fourcc_ = videoFormatCopy_.biCompression;
    codec_ = IsQxvCompression(fourcc_) ? QxvCodecForReading(fourcc_) : -1;
    width_ = videoFormatCopy_.biWidth;
    height_ = videoFormatCopy_.biHeight == INT32_MIN ? 0 : std::abs(videoFormatCopy_.biHeight);
  }
  // Files that leave the main header's frame duration empty have it in the
  // video stream header.
  frameDurationUs = static_cast<int32_t>(std::min<uint32_t>(main.dwMicroSecPerFrame, INT32_MAX));
  if (frameDurationUs == 0 && videoStream >= 0) {
    RiffChunk* strh = StreamHeaderChunk(tree, videoStream, kFccStrh);
    if (strh && strh->data && strh->size >= sizeof(AviStreamHeader)) {
      const AviStreamHeader h = LoadLe<AviStreamHeader>(strh->data);
      if (h.dwRate) frameDurationUs = static_cast<int32_t>(std::min(1e9, std::round(1e6 * h.dwScale / h.dwRate)));
    }
  }
  if (frameDurationUs <= 0) frameDurationUs = kFallbackFrameUs;
  isOpen = 1;
  return kMovieOpenOk;
}

int32_t CLibMovieReader::SetUpDecoding() {
  if (codec_ < 0) return kMovieOpenOk;
  if (width_ < 1 || height_ < 1 || width_ > CDctCodec::kMaxSide || height_ > CDctCodec::kMaxSide) {
    return kMovieOpenBadFormat;
  }
  if (IsDct()) {
    if (!hub.InitDctDecoder(width_, height_)) return kMovieOpenNoMemory;
  } else {
    const int64_t reference = CMediaHub::RawReferenceBytes(fourcc_, width_, height_);
    if (reference <= 0) return kMovieOpenBadFormat;
    workBuffer_ = static_cast<uint8_t*>(qx::AlignedAlloc(static_cast<size_t>(reference) + 64, 64));
    if (!workBuffer_) return kMovieOpenNoMemory;
  }
  maxPayload_ = hub.MaxPayloadBytes(fourcc_, width_, height_);
  return kMovieOpenOk;
}

int32_t CLibMovieReader::Open(const CLibItem* source) {
  int32_t r = OpenItem(source, true);
  if (r != kMovieOpenOk) return r;
  r = SetUpDecoding();
  if (r != kMovieOpenOk) {
    Close();
    return r;
  }
  nextFrame = 0;
  nextAudioChunk = 0;
  frameCount = GetChunkCount(videoStream);
  audioChunkCount = GetChunkCount(audioStream);
  if (frameQueue) {
    frameQueue->Push(NewPresenterFrame(frameQueue));
    frameQueue->Push(NewPresenterFrame(frameQueue));
  }
  lastDecoded = -1;
  return kMovieOpenOk;
}

int32_t CLibMovieReader::OpenHeader(const CLibItem* source) {
  return OpenItem(source, false);
}

void CLibMovieReader::Close() {
  Stop();
  // Closed already (an owner's Close before the destructor's, or a failed
  // open's): the queues, which the owner may have ended since, are not
  // touched again.
  if (!item && !tree && !isOpen) return;
  if (item) item->Close();
  index_.Clear();
  hub.ReleaseDctDecoder();
  qx::AlignedFree(chunkBuffer_);
  chunkBuffer_ = nullptr;
  chunkBytes_ = 0;
  qx::AlignedFree(workBuffer_);
  workBuffer_ = nullptr;
  RiffChunk::Free(tree);
  tree = nullptr;
  FreeQueuedFrames(frameQueue);
  FreeQueuedFrames(outputQueue);
  // The output queue and ring were the last playback's.
  outputQueue = nullptr;
  outputRing = nullptr;
  item.reset();
  isOpen = 0;
  isOpenDml = 0;
  streamCount = 0;
  repairMark = 0;
  videoStream = audioStream = -1;
  frameCount = audioChunkCount = 0;
  frameDurationUs = 0;
  videoFormat = false;
  hasAudioFormat_ = false;
  qxAdpcm_ = false;
  totalFrames_ = 0;
  fourcc_ = 0;
  codec_ = -1;
  width_ = height_ = 0;
  maxPayload_ = 0;
  lastDecoded = -1;
  nextFrame = 0;
  nextAudioChunk = 0;
  position = 0;
  readError = 0;
}

// ---------------------------------------------------------------- chunks and time

int32_t CLibMovieReader::ReadAt(int64_t offset, int32_t bytes, void* buffer, int32_t readAhead) {
  if (offset < 0 || bytes < 0) return 0;
  qx::MutexLock l(lock);
  if (!item) return 0;
  if (bytes == 0) return 1;
  // A peer's file is read at the offset through the client's cache, which
  // asks the next 2 MB ahead for video chunks.
  if (!item->IsLocal()) return item->ReadAt(offset, buffer, bytes, readAhead != 0) == bytes ? 1 : 0;
  if (item->position != offset) {
    if (!item->Seek(offset)) return 0;
  }
  return item->Read(buffer, bytes) == bytes ? 1 : 0;
}

int32_t CLibMovieReader::GetChunkCount(int32_t stream) const {
  return index_.Count(stream);
}

int32_t CLibMovieReader::GetChunkLocation(int32_t stream, int32_t index, int64_t* offset, uint32_t* size) const {
  return index_.Locate(stream, index, offset, size);
}

int32_t CLibMovieReader::TimeToIndex(int32_t stream, double seconds, int32_t backToKey, double* chunkTime) const {
  return index_.TimeToIndex(seconds, stream, backToKey, chunkTime);
}

void CLibMovieReader::Seek(double seconds) {
  const int32_t v = TimeToIndex(videoStream, seconds, 0, nullptr);
  const int32_t a = audioStream >= 0 ? TimeToIndex(audioStream, seconds, 0, nullptr) : 0;
  if (v < 0) {
    nextFrame = std::max(frameCount - 1, 0);
    nextAudioChunk = std::max(audioChunkCount - 1, 0);
    return;
  }
  nextFrame = v;
  nextAudioChunk = a;
}

double CLibMovieReader::GetDuration() const {
  return double(frameDurationUs) * totalFrames_ * 1e-6;
}

// ---------------------------------------------------------------- frames

int32_t CLibMovieReader::DecodeChunk(int32_t n, bool key, uint8_t* out) {
  int64_t offset;
  uint32_t word;
  if (!GetChunkLocation(videoStream, n, &offset, &word)) {
    readError = 1;
    return 0;
  }
  const int64_t size = word & ~kIndexDeltaBit;
  if (size > maxPayload_) {
    readError = 1;
    return 0;
  }
  if (size > chunkBytes_) {
    uint8_t* bigger = static_cast<uint8_t*>(qx::AlignedAlloc(static_cast<size_t>(size) + 64, 64));
    if (!bigger) {
      readError = 1;
      return 0;
    }
    qx::AlignedFree(chunkBuffer_);
    chunkBuffer_ = bigger;
    chunkBytes_ = size;
  }
  if (size && !ReadAt(offset, static_cast<int32_t>(size), chunkBuffer_, 1)) {
    readError = 1;
    return 0;
  }
  const int32_t ok =
      IsDct() ? hub.DecodeDctFrame(key, chunkBuffer_, size, out, fourcc_)
              : hub.DecodeRawFrame(fourcc_, key, chunkBuffer_, size, workBuffer_, out, width_, height_, out != nullptr);
  if (!ok) readError = 1;
  return ok;
}

int32_t CLibMovieReader::DecodeCurrentFrame(uint8_t* pixels, int32_t convert) {
  if (!isOpen || codec_ < 0 || frameCount <= 0 || (convert && !pixels)) return 0;
  const int32_t b = std::clamp(nextFrame.load(), 0, frameCount - 1);
  uint8_t* out = convert ? pixels : nullptr;
  uint32_t word;
  if (!GetChunkLocation(videoStream, b, nullptr, &word)) {
    readError = 1;
    return 0;
  }
  const int32_t last = lastDecoded;
  // From here on a failure leaves the reference undefined: the next frame
  // then decodes from its key frame.
  lastDecoded = -1;
  if (!(word & kIndexDeltaBit)) {
    if (!DecodeChunk(b, true, out)) return 0;
    lastDecoded = b;
    return 1;
  }
  if (last >= 0 && b == last + 1) {
    if (word == kIndexDeltaBit) {
      lastDecoded = b;  // a repeat: nothing new to show
      return 0;
    }
    if (!DecodeChunk(b, false, out)) return 0;
    lastDecoded = b;
    return 1;
  }
  // Any other delta: from the key frame before it, converting only the
  // last frame that carries a picture.
  int32_t key = b;
  while (key > 0 && GetChunkLocation(videoStream, key, nullptr, &word) && (word & kIndexDeltaBit)) --key;
  if (!GetChunkLocation(videoStream, key, nullptr, &word) || (word & kIndexDeltaBit)) return 0;
  int32_t target = b;
  while (target > key && GetChunkLocation(videoStream, target, nullptr, &word) && word == kIndexDeltaBit) --target;
  for (int32_t j = key; j <= target; ++j) {
    if (!GetChunkLocation(videoStream, j, nullptr, &word)) return 0;
    if (j > key && word == kIndexDeltaBit) continue;
    if (!DecodeChunk(j, j == key, j == target ? out : nullptr)) return 0;
  }
  lastDecoded = b;
  return 1;
}

// ---------------------------------------------------------------- sound

int64_t CLibMovieReader::ReadAudioPcm(int32_t n, std::unique_ptr<uint8_t[]>* chunk, int64_t* chunkBytes,
                                      std::unique_ptr<uint8_t[]>* pcm, int64_t* pcmBytes) {
  int64_t offset;
  uint32_t word;
  if (!GetChunkLocation(audioStream, n, &offset, &word)) return -1;
  const uint32_t size = word & ~kIndexDeltaBit;
  const int32_t channels = AudioFormat()->nChannels;
  const int64_t bytes = AudioChunkPcmBytes(size, qxAdpcm_, channels);
  if (size > kMaxAudioChunk || bytes < 0) return -1;
  auto grow = [](std::unique_ptr<uint8_t[]>* buffer, int64_t* capacity, int64_t want) {
    if (want <= *capacity) return;
    buffer->reset(new uint8_t[size_t(want)]);
    *capacity = want;
  };
  grow(chunk, chunkBytes, size);
  grow(pcm, pcmBytes, bytes);
  if (size && !ReadAt(offset, int32_t(size), chunk->get(), 0)) return -1;
  return AudioChunkToPcm(chunk->get(), size, qxAdpcm_, channels, pcm->get());
}

int32_t CLibMovieReader::GetAudioLevels(int32_t* left, int32_t* right) {
  *left = *right = 0;
  const WaveFormatEx* wf = AudioFormat();
  if (!isOpen || !wf) return 1;
  // The audio feeder moves the chunk on meanwhile.
  const int32_t n = nextAudioChunk;
  uint32_t word;
  if (!GetChunkLocation(audioStream, n, nullptr, &word) || (word & ~kIndexDeltaBit) == 0) return 0;
  // Only PCM and QX-ADPCM are sound this reader knows.
  if (wf->wFormatTag == kWaveFormatExtensible && !qxAdpcm_) return 0;
  std::unique_ptr<uint8_t[]> chunk, pcm;
  int64_t chunkBytes = 0, pcmBytes = 0;
  const int64_t bytes = ReadAudioPcm(n, &chunk, &chunkBytes, &pcm, &pcmBytes);
  if (bytes < 0) return 0;
  PcmPeakLevels(pcm.get(), bytes, wf->wBitsPerSample, wf->nChannels, left, right);
  return 1;
}

// ---------------------------------------------------------------- feeders

int32_t CLibMovieReader::Start(CQue* output, CRingBuffer* ring, const qx::PlaybackClock* clock) {
  if (!isOpen || running.load()) return 0;
  outputQueue = output;
  outputRing = ring;
  videoStop = 0;
  audioStop = 0;
  videoPaused = 0;
  audioPaused = 0;
  readError = 0;
  running = 1;
  // Play time 0 is the frame the reader stands at now: the video feeder moves
  // nextFrame on as soon as it runs, which may be before the audio feeder
  // looks.
  playStart_ = nextFrame.load();
  if (!clock) ownClock_.Restart(double(playStart_.load()) * frameDurationUs * 1e-6, speed.load(), false);
  clock_ = clock ? clock : &ownClock_;
  videoThread_.Start(&CLibMovieReader::VideoEntry, this, qx::ThreadPriority::AboveNormal);
  audioThread_.Start(&CLibMovieReader::AudioEntry, this, qx::ThreadPriority::AboveNormal);
  return 1;
}

void CLibMovieReader::Stop() {
  if (!running.load()) return;
  videoStop = 1;
  audioStop = 1;
  if (videoThread_.Started()) videoThread_.Wait(qx::kInfinite);
  if (audioThread_.Started()) audioThread_.Wait(qx::kInfinite);
  playStart_ = -1;
  running = 0;
}

int32_t CLibMovieReader::PlayStartFrame() const {
  const int32_t first = playStart_.load();
  return first >= 0 ? first : nextFrame.load();
}

uint32_t CLibMovieReader::VideoEntry(void* self) {
  static_cast<CLibMovieReader*>(self)->VideoFeeder();
  return 0;
}

uint32_t CLibMovieReader::AudioEntry(void* self) {
  static_cast<CLibMovieReader*>(self)->AudioFeeder();
  return 0;
}

PresenterFrame* CLibMovieReader::TakeFreeFrame() {
  while (!videoStop.load()) {
    if (auto* frame = static_cast<PresenterFrame*>(frameQueue->Pop(kRecordWaitMs))) return frame;
  }
  return nullptr;
}

int32_t CLibMovieReader::KeyFrameUpTo(int32_t from, int64_t due) const {
  int32_t found = -1;
  for (int32_t j = from; j <= from + kKeySearch; ++j) {
    uint32_t word;
    if (!GetChunkLocation(videoStream, j, nullptr, &word)) break;
    if (word & kIndexDeltaBit) continue;
    if (j > due) break;
    found = j;
  }
  return found;
}

void CLibMovieReader::VideoFeeder() {
  const bool own = clock_ == &ownClock_;
  int32_t c = GetChunkCount(videoStream);
  const double dur = frameDurationUs * 1e-6;  // seconds a frame
  const int32_t first = PlayStartFrame();     // the frame at play time 0
  // A feeder run without Start (by hand) starts its own clock now.
  if (own && ownClock_.Generation() == 0) ownClock_.Restart(first * dur, speed.load(), false);
  const qx::PlaybackClock& clock = *clock_;
  qx::LatePictures late;
  uint64_t previous = clock.NowMs();
  while (!videoStop.load() && frameQueue && outputQueue) {
    if (const int32_t pause = PauseStep(pauseRequest, &videoPaused, &previous)) {
      if (pause > 0) continue;
      c = GetChunkCount(videoStream);
    }
    const uint64_t now = clock.NowMs();
    const int32_t f = nextFrame;
    // A clock of its own that stood still (a suspend) starts over from the
    // frame reached.
    if (own && now - previous > kResyncMs) ownClock_.Place(double(f - first) * dur, double(now));
    previous = now;
    if (f < 0 || f >= c) {
      // The end (or a live file not grown yet): looked at again.
      qx::ClockSleep(static_cast<uint32_t>(std::clamp(dur * 1000, 1.0, 50.0)));
      continue;
    }
    const double t = double(f - first) * dur;
    double wait = 0;
    const qx::PictureCall call = clock.Judge(t, dur, &late, &wait);
    if (call == qx::PictureCall::kWait) {
      // Held: looked at every millisecond, the stop at least every
      // FeederLookMs(); else asleep until the frame is due.
      const double most = clock.Started() ? 50.0 : double(FeederLookMs());
      qx::ClockSleep(static_cast<uint32_t>(std::clamp(std::ceil(wait), 1.0, most)));
      continue;
    }
    const bool show = call == qx::PictureCall::kShow;
    PresenterFrame* record = TakeFreeFrame();
    if (!record) break;
    if (record->width != width_ || record->height != height_) SizePresenterFrame(record, width_, height_);
    if (decodeHook_) decodeHook_(decodeHookArg_, f, show ? 1 : 0);
    if (!show) {
      // Skipped: decoded into the reference only.
      DecodeCurrentFrame(record->pixels, 0);
      frameQueue->Push(record);
    } else if (record->pixels && DecodeCurrentFrame(record->pixels, 1)) {
      record->time = dur * f;
      outputQueue->Push(record);
    } else {
      frameQueue->Push(record);
    }
    // The frame due when it was judged (the one handled, while the clock is
    // held).
    const double played = late.judgedAt;
    const int64_t due = std::isfinite(played) ? first + static_cast<int64_t>(std::floor(played / dur + 1e-9)) : f;
    position = double(std::max<int64_t>(due, f)) * dur;
    int32_t next = f + 1;
    if (qx::PlaybackClock::JumpDue(t, late)) {
      // Far behind: the last key frame due by now, when one lies ahead.
      const int32_t found = KeyFrameUpTo(f + 1, due);
      if (found > f) {
        next = found;
        qx::PlaybackClock::Jumped(&late);
      }
    }
    nextFrame = std::min(next, c);
    if (clock.Speed() > 2) qx::ClockSleep(10);
  }
  videoStop = 0;
}

void CLibMovieReader::AudioFeeder() {
  if (audioStartHook_) audioStartHook_(audioStartHookArg_);
  const bool own = clock_ == &ownClock_;
  const int32_t first = PlayStartFrame();
  if (own && ownClock_.Generation() == 0)
    ownClock_.Restart(double(first) * frameDurationUs * 1e-6, speed.load(), false);
  const qx::PlaybackClock& clock = *clock_;
  const WaveFormatEx* wf = AudioFormat();
  int32_t c = wf ? GetChunkCount(audioStream) : 0;
  std::unique_ptr<uint8_t[]> chunk, pcm;
  int64_t chunkBytes = 0, pcmBytes = 0;
  // Sound of more than 16 bits or two channels reaches the view narrowed.
  std::unique_ptr<SoundNarrower> narrow = wf ? std::make_unique<SoundNarrower>(*wf) : nullptr;
  const double perSecond = wf ? double(wf->nChannels) * wf->nSamplesPerSec * wf->wBitsPerSample / 8 : 0;
  // The movie time of play time 0, and a0 the movie time of the first byte
  // pushed since then (or since the sound last met the clock).
  const double p0 = std::trunc(double(frameDurationUs) * first * 0.001) * 0.001;
  double a0 = p0;
  uint64_t previous = clock.NowMs();
  int64_t pushed = 0;
  int64_t skipBytes = 0;  // of the next chunk, before the clock's time
  const int64_t pcmFrame = wf ? std::max<int64_t>(1, int64_t(wf->nChannels) * wf->wBitsPerSample / 8) : 1;
  // The chunk that holds the movie time v, and what of it comes before v
  // (skipBytes): the sound goes on from v.
  auto soundFrom = [&](double v) {
    double start = v;
    const int32_t at = TimeToIndex(audioStream, v, 0, &start);
    const double into = at >= 0 && std::isfinite(start) && start <= v ? v - start : 0;
    skipBytes = std::llround(into * perSecond) / pcmFrame * pcmFrame;
    return at;
  };
  if (c > 0 && perSecond > 0) {
    // The sound's blocks need not begin on a frame: a play that starts
    // inside one (after a seek or a pause) starts its sound at the first
    // picture's time, as the clock the sound places counts from there.
    const int32_t at = soundFrom(p0);
    if (at >= 0) nextAudioChunk = at;
  }
  while (!audioStop.load()) {
    if (const int32_t pause = PauseStep(pauseRequest, &audioPaused, &previous)) {
      if (pause > 0) continue;
      c = wf ? GetChunkCount(audioStream) : 0;
    }
    previous = clock.NowMs();
    // How long to nap after this round: until there is something to do,
    // looking at least every FeederLookMs() whether to stop.
    const double look = FeederLookMs();
    double nap = look;
    if (c > 0 && outputRing && perSecond > 0) {
      const double s = std::max(clock.Speed(), 0.01);
      // The movie time the clock has reached; before it starts (held) the
      // sound is read its lead ahead of the start.
      const double played = clock.Now();
      const double v = (std::isfinite(played) ? played : 0) + p0;
      const double a = double(pushed) / perSecond + a0;
      // The lead is real time: at a speed, that much more (or less) of the
      // movie. Ahead by it: asleep until the sound has played down to it.
      const double lead = kAudioLead * s;
      nap = std::ceil((a - lead - v) / s * 1000);
      if (a < v + lead && outputRing->GetUsed() > 0) {
        nap = 1;  // due, but the output has not taken the last chunk yet
      } else if (a < v + lead) {
        nap = look;  // unless a chunk goes out below (none left: the end)
        if (own && std::fabs(v - a) > lead) {
          // Its own clock: the sound fell behind the clock (or ran ahead of
          // it) and goes on from the clock's time, the chunk holding it cut
          // to it. A followed clock is the sound's own: never met this way.
          nextAudioChunk = soundFrom(v);
          a0 = v;
          pushed = 0;
        }
        const int32_t i = nextAudioChunk;
        if (i >= 0 && i < c) {
          uint32_t word = 0;
          GetChunkLocation(audioStream, i, nullptr, &word);
          const int64_t bytes = AudioChunkPcmBytes(word & ~kIndexDeltaBit, qxAdpcm_, wf->nChannels);
          const int32_t room = outputRing->GetSize() - 1;
          if (bytes < 0 || bytes >= room) {
            // A chunk the ring can never take is damage: past it.
            readError = 1;
            nextAudioChunk = i + 1;
            nap = 1;
          } else {
            const int64_t got = ReadAudioPcm(i, &chunk, &chunkBytes, &pcm, &pcmBytes);
            if (got < 0) {
              readError = 1;
            } else if (got > 0) {
              const int64_t skip = std::min(skipBytes, got);
              skipBytes -= skip;
              int64_t out = 0;
              const uint8_t* data = narrow->Apply(pcm.get() + skip, got - skip, &out);
              if (out > 0) outputRing->Write(data, int32_t(out), qxAdpcm_ ? 100 : 10);
              pushed += got - skip;
            }
            nextAudioChunk = i + 1;
            nap = 1;  // more may be due at once
          }
        }
        nextAudioChunk = std::min(nextAudioChunk.load(), c);
      }
    }
    qx::ClockSleep(static_cast<uint32_t>(std::clamp(nap, 1.0, look)));
  }
  audioStop = 0;
}

MovieInfo* ReadLibMovieInfo(const CLibItem* source) {
  if (!source) return nullptr;
  CLibMovieReader reader;
  reader.item = std::make_unique<CLibItem>();
  reader.item->CopyFrom(*source);
  if (!reader.item->OpenRead()) return nullptr;
  ItemSource reading{&reader};
  MovieInfo* info = ReadMovieInfo(reading.Source());
  reader.item->Close();
  return info;
}

}  // namespace qx::player
