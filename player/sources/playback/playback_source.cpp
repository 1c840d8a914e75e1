#include "player/sources/playback/playback_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/av/reader_common.h"
#include "engine/media/av/windows_media.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/sources/playback/program_clock.h"
#include "player/sources/playback/sound_narrow.h"

namespace qx::player {

namespace {

// How long a feeder waits for a free record before it looks at the slot again.
constexpr uint32_t kRecordWaitMs = 50;
// How long the sound feeder waits for room in the view's ring.
constexpr uint32_t kRingWriteMs = 100;
}  // namespace

CPlaybackSource::CPlaybackSource() {
  reader.frameQueue = &freeFrames;
}

CPlaybackSource::~CPlaybackSource() {
  Pause();
  Close();
  FreeFrameRecords();
  // The reader closes itself again as it goes, after the free queue (a
  // later member) and, in the program, after the view whose frame queue it
  // fed: it must reach neither.
  reader.frameQueue = nullptr;
  reader.outputQueue = nullptr;
}

void CPlaybackSource::AddFrameRecords() {
  FreeFrameRecords();
  for (int i = 0; i < 2; ++i) freeFrames.Push(NewPresenterFrame(&freeFrames));
}

void CPlaybackSource::FreeFrameRecords() {
  FreeQueuedFrames(&freeFrames);
}

int32_t CPlaybackSource::PictureWidth() const {
  return videoFormat ? videoFormat->biWidth : 0;
}

int32_t CPlaybackSource::PictureHeight() const {
  const BitmapInfoHeader* f = videoFormat.get();
  return f ? static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t(f->biHeight)), INT32_MAX)) : 0;
}

int32_t CPlaybackSource::Open(const CLibItem* source) {
  return OpenItem(source, false);
}

int32_t CPlaybackSource::OpenForInfo(const CLibItem* source) {
  return OpenItem(source, true);
}

int32_t CPlaybackSource::OpenItem(const CLibItem* source, bool forInfo) {
  if (item) Close();
  soughtTo_ = -1;
  isLocalQxv = 0;
  isWindowsMedia = 0;
  hasVideo = hasAudio = 0;
  if (!source) return -1;

  // A peer's movie that the peer transcodes: any movie but QXV, and QXV
  // too when the settings ask (else the reader reads it through the peer).
  if (!source->IsLocal()) {
    const int32_t kind = source->GetMovieKind();
    if (kind == 2 || (kind == 1 && peer_.transcode.qxvToo)) return peer_.Open(source, forInfo);
  }

  // A QXV movie: the library reader, through the item (local, or a
  // peer's file read through the peer).
  bool qxv = false;
  if (MovieInfo* info = ReadLibMovieInfo(source)) {
    qxv = info->videoStream >= 0 && IsQxvCompression(info->videoFormat.biCompression);
    FreeMovieInfo(info);
  }
  if (qxv) {
    reader.frameQueue = forInfo ? nullptr : &freeFrames;
    const int32_t r = forInfo ? reader.OpenHeader(source) : reader.Open(source);
    reader.frameQueue = &freeFrames;
    if (r != 0) {
      reader.Close();
      return -1;
    }
    frameDurationUs = reader.frameDurationUs > 0 ? reader.frameDurationUs : kDefaultFrameUs;
    if (const WaveFormatEx* wf = reader.AudioFormat())
      audioFormat = std::make_unique<WaveFormatEx>(SoundNarrower::Delivered(*wf));
    if (const BitmapInfoHeader* vf = reader.VideoFormat()) videoFormat = std::make_unique<BitmapInfoHeader>(*vf);
    hasVideo = videoFormat ? 1 : 0;
    hasAudio = audioFormat ? 1 : 0;
    mode = 0;
    isLocalQxv = 1;
    item = std::make_unique<CLibItem>();
    item->CopyFrom(*source);
    return 0;
  }

  // Any other movie: a media source slot over the local file (a peer's
  // movie plays through the peer, which the library client brings).
  if (!source->IsLocal()) return -1;
  const std::string path = source->GetPath();
  const double frameSeconds = CMediaHub::GetFrameDuration(path);
  frameDurationUs = static_cast<int32_t>(frameSeconds * 1e6);
  if (frameDurationUs <= 0) frameDurationUs = kDefaultFrameUs;
  isWindowsMedia = IsWindowsMediaFile(path.c_str());
  int32_t key = -1;
  const int32_t flags = hub.OpenSource(path, &key);
  if (flags < 0) {
    isWindowsMedia = 0;
    return -1;
  }
  sourceKey = key;
  mode = 1;
  hasVideo = flags & 1;
  hasAudio = (flags >> 1) & 1;
  if (hasAudio) {
    int32_t tag = 0;
    hub.GetAudioFormat(key, &sourceSound_, &tag);
    // The view's sound thread takes 8 or 16 bits, mono or stereo.
    WaveFormatEx out = SoundNarrower::Delivered(sourceSound_);
    out.wFormatTag = static_cast<uint16_t>(tag);
    audioFormat = std::make_unique<WaveFormatEx>(out);
  }
  BitmapInfoHeader vf{};
  uint32_t fourcc = 0;
  hub.GetVideoFormat(key, &vf, &fourcc);
  videoFormat = std::make_unique<BitmapInfoHeader>(vf);
  if (!forInfo) AddFrameRecords();
  item = std::make_unique<CLibItem>();
  item->CopyFrom(*source);
  return 0;
}

bool CPlaybackSource::FollowsClock() {
  if (!item) return false;
  if (mode == 0) return true;
  return mode == 1 && hub.SourceFollowsClock(sourceKey);
}

int32_t CPlaybackSource::Start(CQue* queue, CRingBuffer* ring, qx::PlaybackClock* clock) {
  if (!item) return 0;
  frameQueue = queue;
  audioRing = ring;
  soughtTo_ = -1;
  if (!clock) ownClock_.Restart(GetPosition(), speed.load(), false);
  clock_ = clock ? clock : &ownClock_;
  if (mode == 2) {
    peer_.Start();
    return 1;
  }
  if (mode == 0) {
    reader.speed = speed.load();
    reader.Start(queue, ring, clock_);
    return 1;
  }
  ended = 0;
  streamEnded = 0;
  // A sound that starts after the picture keeps its place (and one that
  // starts before it loses what comes before the picture's first frame):
  // both count from where this playback starts.
  soundLead_ = 0;
  if (hasAudio && hasVideo) {
    double videoStart = 0, audioStart = 0;
    hub.GetSourceStartTimes(sourceKey, &videoStart, &audioStart);
    const double at = hub.GetSourcePosition(sourceKey);
    soundLead_ = std::max(audioStart, at) - std::max(videoStart, at);
  }
  videoFeederRunning = 1;
  // A source whose picture cannot follow a clock plays on its own time (a
  // clock of its own from now, never held).
  if (!FollowsClock() && !clock_->Started()) clock_->Release();
  hub.PlaySource(sourceKey, FollowsClock() ? clock_ : nullptr);
  if (!videoThread_.Start(&CPlaybackSource::VideoEntry, this, qx::ThreadPriority::Normal)) videoFeederRunning = 0;
  if (hasAudio && audioRing) {
    audioFeederRunning = 1;
    if (!audioThread_.Start(&CPlaybackSource::AudioEntry, this, qx::ThreadPriority::Normal)) audioFeederRunning = 0;
  }
  return 1;
}

void CPlaybackSource::Pause(bool keepPlace) {
  if (!item) return;
  soughtTo_ = -1;
  if (mode == 0) {
    if (!reader.running.load()) return;
    reader.Stop();
    // Play goes on at the frame the view would have got next, sought in
    // its middle: its time in whole milliseconds, or in whole microseconds
    // per frame, can lie just before the index's time of it and land a
    // frame back, which would be shown twice.
    const double t = (reader.nextFrame.load() + 0.5) * reader.frameDurationUs * 1e-6;
    reader.Seek(t);
    return;
  }
  if (mode == 2) {
    peer_.Pause();
    return;
  }
  hub.StopSource(sourceKey, keepPlace);
  if (videoThread_.Started()) videoThread_.Wait(qx::kInfinite);
  if (audioThread_.Started()) audioThread_.Wait(qx::kInfinite);
}

void CPlaybackSource::Close() {
  if (!item) return;
  if (mode == 1) {
    savedPosition = hub.GetSourcePosition(sourceKey);
    hub.CloseSource(sourceKey);
    FreeFrameRecords();
  } else if (mode == 2) {
    savedPosition = peer_.remotePosition.load();
    hub.ReleaseDctDecoder();
    item->AskRemoteSource(ReqCloseSource, static_cast<uint32_t>(sourceKey), nullptr, nullptr);
    FreeFrameRecords();
  } else {
    reader.Close();
  }
  item.reset();
  audioFormat.reset();
  videoFormat.reset();
}

void CPlaybackSource::Seek(double seconds) {
  if (!item) return;
  // Sought there already, and nothing played since.
  if (seconds == soughtTo_) return;
  soughtTo_ = seconds;
  if (mode == 0) {
    reader.Seek(seconds);
  } else if (mode == 2) {
    item->SeekRemoteSource(static_cast<uint32_t>(sourceKey), seconds);
    peer_.remotePosition = seconds;
  } else {
    hub.SeekSource(sourceKey, seconds);
  }
}

void CPlaybackSource::SeekToKeyFrame(double seconds) {
  if (!item) return;
  soughtTo_ = -1;
  if (mode == 1) {
    hub.SeekSource(sourceKey, seconds);
    return;
  }
  if (mode == 2) {
    // The next start seeks the peer to the position again: it is the one
    // sought.
    item->SeekRemoteSource(static_cast<uint32_t>(sourceKey), seconds);
    peer_.remotePosition = seconds;
    return;
  }
  double chunkTime = 0;
  const int32_t v = reader.TimeToIndex(reader.videoStream, seconds, 1, &chunkTime);
  if (v < 0) {
    reader.nextFrame = std::max(reader.frameCount - 1, 0);
    reader.nextAudioChunk = std::max(reader.audioChunkCount - 1, 0);
    return;
  }
  reader.nextFrame = v;
  if (reader.audioStream >= 0) {
    const int32_t a = reader.TimeToIndex(reader.audioStream, seconds, 0, &chunkTime);
    reader.nextAudioChunk = a >= 0 ? a : std::max(reader.audioChunkCount - 1, 0);
  }
}

int32_t CPlaybackSource::GetFrame(uint32_t* pixels) {
  if (!item || !pixels) return 0;
  if (mode == 0) return reader.DecodeCurrentFrame(reinterpret_cast<uint8_t*>(pixels), 1);
  if (mode == 2) {
    // The peer's picture, fitted by the peer to the size asked; decoded
    // only when it is that size (the caller's buffer is).
    const int32_t w = PictureWidth(), h = PictureHeight();
    const std::vector<uint8_t> ask = WriteU32Fields({uint32_t(sourceKey), uint32_t(w), uint32_t(h)});
    std::vector<uint8_t> reply;
    if (item->AskRemoteSource(ReqGetFramePicture, 0, &ask, nullptr, &reply, kMaxMessageBytes) && !reply.empty()) {
      CThumbImage thumb;
      thumb.FromCompressed(w, h, reply.data(), reply.size());
      if (thumb.storedWidth == w && thumb.storedHeight == h) thumb.DecodeTo(reinterpret_cast<uint8_t*>(pixels));
    }
    return 1;
  }
  return hub.GetSourcePicture(sourceKey, pixels);
}

int32_t CPlaybackSource::GetAudioLevels(int32_t* left, int32_t* right) {
  *left = *right = 0;
  if (!item) return 0;
  if (mode == 0) return reader.GetAudioLevels(left, right);
  if (mode == 2) {
    std::vector<uint8_t> reply;
    uint32_t levels[2];
    if (!item->AskRemoteSource(ReqGetSourceAudioLevels, uint32_t(sourceKey), nullptr, nullptr, &reply, 64) ||
        reply.size() < 8 || !ReadU32Fields(reply.data(), 8, 2, levels))
      return 0;
    *left = std::clamp(static_cast<int32_t>(levels[0]), 0, 100);
    *right = std::clamp(static_cast<int32_t>(levels[1]), 0, 100);
    return 1;
  }
  return hub.GetSourceLevels(sourceKey, left, right);
}

double CPlaybackSource::GetPosition() {
  if (!item) return mode == 0 ? 0 : savedPosition;
  if (mode == 0)
    return static_cast<int32_t>(double(reader.nextFrame.load()) * 1000 * reader.frameDurationUs * 1e-6) * 0.001;
  if (mode == 2) return peer_.remotePosition.load();
  return hub.GetSourcePosition(sourceKey);
}

double CPlaybackSource::GetDuration() {
  if (!item) return 0;
  if (mode == 0) return reader.GetDuration();
  if (mode == 2) return peer_.remoteDuration.load();
  return hub.GetSourceDuration(sourceKey);
}

uint32_t CPlaybackSource::VideoEntry(void* self) {
  static_cast<CPlaybackSource*>(self)->SlotVideoFeeder();
  return 0;
}

uint32_t CPlaybackSource::AudioEntry(void* self) {
  static_cast<CPlaybackSource*>(self)->SlotAudioFeeder();
  return 0;
}

void CPlaybackSource::SlotVideoFeeder() {
  const int32_t w = videoFormat ? videoFormat->biWidth : 0;
  const int32_t h = videoFormat ? std::abs(videoFormat->biHeight) : 0;
  for (;;) {
    auto* record = static_cast<PresenterFrame*>(freeFrames.Pop(kRecordWaitMs));
    if (!record) {
      // The view holds both records: look whether the slot still plays.
      if (!hub.IsSourcePlaying(sourceKey)) break;
      continue;
    }
    double time = 0;
    GrabbedFrame* picture = nullptr;
    const int32_t r = hub.TakeSourceFrame(sourceKey, &picture, &time);
    if (r == 1) {
      // A 32-bit top-down picture with a presenter record's room becomes
      // the record's pixels; others are copied.
      const int64_t room = int64_t(w + kPresenterMargin) * (h + kPresenterMargin) * 4;
      if (picture->Format() == FrameFormat::kRgb32TopDown && picture->width == w && picture->height == h &&
          int64_t(GrabbedFrameCapacity(picture)) >= room) {
        HoldGrabbedFrame(record, picture);
      } else {
        const bool sized = SizePresenterFrame(record, w, h);
        const int64_t bytes = int64_t(picture->width) * picture->height * 4;
        if (sized && bytes > 0 && bytes <= room) std::memcpy(record->pixels, picture->Pixels(), size_t(bytes));
        FreeGrabbedFrame(picture);
        if (!sized) {
          freeFrames.Push(record);
          ended = 1;
          break;
        }
      }
      record->time = time;
      frameQueue->Push(record);
      continue;
    }
    freeFrames.Push(record);
    // No picture for a while because the clock holds them for the first
    // heard sound (a sound server may take a new stream only at its next
    // round, seconds on): the source waits for its time, it has not
    // failed. The sound ends the hold, or lets the pictures go without it.
    if (r == kSourceFailed && clock_ && !clock_->Started() && hub.IsSourcePlaying(sourceKey)) continue;
    if (r == kSourceFailed) ended = 1;
    if (r == kSourceEnded) streamEnded.fetch_or(kPictureEnded);
    break;
  }
  videoFeederRunning = 0;
}

void CPlaybackSource::SlotAudioFeeder() {
  const WaveFormatEx& in = sourceSound_;
  const int32_t frameBytes = in.nChannels * in.wBitsPerSample / 8;
  const int32_t rate = static_cast<int32_t>(in.nSamplesPerSec);
  if (frameBytes <= 0 || rate <= 0) {
    ended = 1;
    audioFeederRunning = 0;
    return;
  }
  const int32_t block = 1 << FftOrderForRate(rate);
  const int32_t transfer = 2 * block * frameBytes;
  std::vector<uint8_t> buffer(static_cast<size_t>(transfer));
  SoundNarrower narrow(in);
  // The slot's clock; its sound is read its lead ahead of the clock (ahead
  // of its start while the clock waits for its first heard sound).
  const qx::PlaybackClock& clock = *clock_;
  double fed = 0;
  int64_t silenceFrames = soundLead_ > 0 ? std::llround(soundLead_ * rate) : 0;
  int64_t dropFrames = soundLead_ < 0 ? std::llround(-soundLead_ * rate) : 0;
  for (;;) {
    if (!hub.IsSourcePlaying(sourceKey)) break;
    const double now = clock.Now();
    const double played = std::isfinite(now) && now > 0 ? now : 0;
    const double pace = std::max(clock.Speed(), 0.01);
    if (fed > played + kSoundLead * pace) {
      // Asleep until the sound has played down to the lead, looking at the
      // slot at least every FeederLookMs().
      const double wait = ((fed - played) / pace - kSoundLead) * 1000;
      qx::ClockSleep(static_cast<uint32_t>(std::clamp(std::ceil(wait), 1.0, double(FeederLookMs()))));
      continue;
    }
    int32_t n = 0, skip = 0;
    if (silenceFrames > 0) {
      // The silence before a late sound, in the source's own format.
      const int32_t frames = static_cast<int32_t>(std::min<int64_t>(silenceFrames, transfer / frameBytes));
      std::memset(buffer.data(), in.wBitsPerSample == 8 ? 0x80 : 0, size_t(frames) * frameBytes);
      silenceFrames -= frames;
      n = frames * frameBytes;
    } else {
      n = hub.PullSourceAudio(sourceKey, buffer.data(), transfer);
      if (n == kSourceFailed) {
        ended = 1;
        break;
      }
      if (n == kSourceEnded) {
        streamEnded.fetch_or(kSoundEnded);
        break;
      }
      if (n < 0) break;  // stopped
      n -= n % frameBytes;
      if (dropFrames > 0) {
        skip = static_cast<int32_t>(std::min<int64_t>(dropFrames, n / frameBytes)) * frameBytes;
        dropFrames -= skip / frameBytes;
        n -= skip;
      }
    }
    int64_t bytes = 0;
    const uint8_t* data = narrow.Apply(buffer.data() + skip, n, &bytes);
    if (bytes > 0) audioRing->Write(data, static_cast<int32_t>(bytes), kRingWriteMs);
    fed += double(n) / frameBytes / rate;
  }
  audioFeederRunning = 0;
}

}  // namespace qx::player
