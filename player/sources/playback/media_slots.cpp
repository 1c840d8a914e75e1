// CMediaHub's media source slots: the table, the choice of backend and the
// playback of a slot into its queue and ring.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/av/windows_media.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/dct/dct_codec.h"
#include "engine/pixel/scale.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/time.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/native_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/sources/playback/slot_transcoder.h"

namespace qx::player {

namespace {

// The pictures the slots play: 32-bit pixels, rows top-down.
constexpr int32_t kMfTopDown = 0;
constexpr int32_t kGrabberTopDown = 3;
// What the readers give a transcoder: planar 4:2:0, codec YUV, top-down.
constexpr int32_t kMfPlanar = 1;
constexpr int32_t kGrabberPlanar = 1;
// How long a waiting fetch or pull looks again without a wake-up.
constexpr uint32_t kGuardMs = 10;
// The Media Foundation reader's sound kept ahead, in its blocks (0.19 s at
// 44.1 kHz), while its picture follows the view's sound: beyond what the
// slot's sound feeder keeps ahead of the clock (CPlaybackSource::kSoundLead).
constexpr double kFollowedSoundBlocks = 4.0;
constexpr double kDefaultFrameSeconds = 1.0 / 29.97;

// A fetch, pull or take counted in one of a slot's counters while it lasts;
// its end wakes whoever waits for the slot's calls to leave.
class Stay {
 public:
  Stay(std::atomic<int32_t>& n, qx::Event& left) : n_(n), left_(left) { n_.fetch_add(1); }
  ~Stay() {
    n_.fetch_sub(1);
    left_.Set();
  }
  Stay(const Stay&) = delete;
  Stay& operator=(const Stay&) = delete;

 private:
  std::atomic<int32_t>& n_;
  qx::Event& left_;
};

void FreeFrames(CQue* queue) {
  while (queue->GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(queue->Pop(0)));
}

// Converts a planar (codec YUV) picture to 32-bit and fits it to w x h;
// the MF and DirectShow readers of a peer's slot keep planar pictures.
bool FitPicture(const uint8_t* pixels, bool planar, int32_t sw, int32_t sh, int32_t w, int32_t h, uint32_t* out) {
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return false;
  std::vector<uint8_t> rgb;
  const uint8_t* src = pixels;
  if (planar) {
    rgb.resize(size_t(sw) * size_t(sh) * 4);
    const uint8_t* u = pixels + size_t(sw) * size_t(sh);
    const uint8_t* v = u + size_t(sw / 2) * size_t(sh / 2);
    ConvertPlanar420ToRgb32Banded(pixels, u, v, rgb.data(), sw, sh, sw, sh, 0);
    src = rgb.data();
  }
  if (sw == w && sh == h)
    std::memcpy(out, src, size_t(w) * size_t(h) * 4);
  else
    ResizeRgb32(src, sw, sh, reinterpret_cast<uint8_t*>(out), w, h);
  return true;
}

}  // namespace

// What a slot owns for one file; deleted whole when the slot is freed.
struct CMediaHub::Backends {
  CQue queue;
  CRingBuffer ring;
  CNativeSource native;
  CMfReader mf;
  CDShowReader dshow;
  // A peer's slot: the transcoder of the Media Foundation or DirectShow
  // reader (the native reader keeps its own) and whether its thread starts
  // again with the next play.
  int32_t peer = 0;
  std::unique_ptr<SlotTranscoder> transcoder;
  int32_t transcoderPending = 0;

  Backends() {
    ring.Allocate(kSlotRingBytes);
    ring.Reset();
  }
  ~Backends() {
    // Blocks are freed as blocks while the transcoder is still known.
    FreeQueued();
    StopReaderTranscoder();
    mf.Close();
    dshow.Stop();
    dshow.ReleaseGraph();
    native.Close();
    FreeFrames(&queue);
  }
  // The transcoder of whichever backend has one.
  SlotTranscoder* Transcoder() const { return transcoder ? transcoder.get() : native.Transcoder(); }
  // The slot queue holds encoded blocks once a transcoder exists.
  void FreeQueued() {
    if (Transcoder())
      FreeEncodedFrameBlocks(&queue);
    else
      FreeFrames(&queue);
  }
  // Ends the reader's transcoder thread (the grabber's pacing released
  // first, so that a hand-off gives up) and deletes it.
  void StopReaderTranscoder() {
    if (!transcoder) return;
    dshow.videoCallback->blocking = 0;
    dshow.audioCallback->blocking = 0;
    transcoder->Stop();
    dshow.videoCallback->encoderQueue = nullptr;
    FreeEncodedFrameBlocks(&queue);
    transcoder.reset();
    transcoderPending = 0;
  }
};

struct CMediaHub::Slot {
  SourceSlot entry;
  std::unique_ptr<Backends> backends;
  std::atomic<int32_t> playing{0};
  std::atomic<int32_t> inside{0};       // fetches and pulls in progress
  std::atomic<int32_t> users{0};        // calls holding the backends
  std::atomic<int32_t> closing{0};      // being freed: waits for blocks end
  std::atomic<int32_t> taking{0};       // waits for a transcoder's block
  std::atomic<int32_t> retiring{0};     // the transcoder is replaced: those waits end
  qx::Event videoWake{qx::kAutoReset};  // a frame was queued, or a stop
  qx::Event audioWake{qx::kAutoReset};  // sound was written, or a stop
  qx::Event left{qx::kAutoReset};       // a call left the slot

  // Waits until the calls counted in n have left the slot.
  void WaitUntilLeft(const std::atomic<int32_t>& n) {
    while (n.load() > 0) left.Wait(kGuardMs);
  }

  // Looks until look gives a result, woken by wake or every kGuardMs, on the
  // program clock from t0. kSourceFailed when kSourceWaitMs have passed or
  // giveUp, asked with the time spent, says nothing more will come.
  template <class Look, class GiveUp>
  static int32_t WaitFor(qx::Event& wake, uint64_t t0, Look look, GiveUp giveUp) {
    for (;;) {
      if (const std::optional<int32_t> result = look()) return *result;
      const uint64_t spent = qx::ClockMs() - t0;
      if (spent >= kSourceWaitMs || giveUp(spent)) return kSourceFailed;
      wake.Wait(static_cast<uint32_t>(std::min<uint64_t>(kGuardMs, kSourceWaitMs - spent)));
    }
  }
  template <class Look>
  static int32_t WaitFor(qx::Event& wake, uint64_t t0, Look look) {
    return WaitFor(wake, t0, look, [](uint64_t) { return false; });
  }
};

// A call's hold on a slot's backends: while one exists the backends are not
// deleted.
class CMediaHub::Lease {
 public:
  Lease(const CMediaHub& hub, int32_t key) {
    qx::MutexLock lock(hub.slotMutex_);
    const int32_t i = hub.IndexOf(key);
    if (i < 0) return;
    slot = hub.slots_[size_t(i)].get();
    b = slot->backends.get();
    kind = slot->entry.kind;
    slot->users.fetch_add(1);
  }
  ~Lease() {
    if (!slot) return;
    slot->users.fetch_sub(1);
    slot->left.Set();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  explicit operator bool() const { return slot != nullptr; }

  Slot* slot = nullptr;
  Backends* b = nullptr;
  int32_t kind = kSourceNone;
};

CMediaHub::CMediaHub() : nextKey_(static_cast<int32_t>(qx::TickCount() & 0x3FFFFFFF)) {
  for (auto& s : slots_) s = std::make_unique<Slot>();
  adpcm_.fill(kQxAdpcmInitialState);
}

CMediaHub::~CMediaHub() {
  for (int32_t i = 0; i < kSlotCount; ++i) Release(i);
  ReleaseDecoding();
}

int32_t CMediaHub::IndexOf(int32_t key) const {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    const Slot& s = *slots_[size_t(i)];
    if (s.entry.inUse && s.entry.key == key && s.backends) return i;
  }
  return -1;
}

SourceSlot CMediaHub::SlotAt(int32_t index) const {
  qx::MutexLock lock(slotMutex_);
  if (index < 0 || index >= kSlotCount) return SourceSlot{};
  return slots_[size_t(index)]->entry;
}

// Takes the backends out of the table, stops their playback once no fetch
// or pull is inside and deletes them once no call holds them.
void CMediaHub::Release(int32_t index) {
  Slot& s = *slots_[size_t(index)];
  std::unique_ptr<Backends> b;
  int32_t kind;
  {
    qx::MutexLock lock(slotMutex_);
    b = std::move(s.backends);
    kind = s.entry.kind;
    s.entry.inUse = 0;
    s.entry.kind = kSourceNone;
  }
  if (!b) return;
  s.closing = 1;
  StopBackends(s, *b, kind);
  s.WaitUntilLeft(s.users);
  b.reset();
}

int32_t CMediaHub::AllocateSlot() {
  int32_t index = -1;
  {
    qx::MutexLock lock(slotMutex_);
    for (int32_t i = 0; i < kSlotCount && index < 0; ++i)
      if (!slots_[size_t(i)]->entry.inUse) index = i;
    if (index < 0) {
      // All in use: the one allocated longest ago is taken over.
      const uint32_t now = qx::TickCount();
      uint32_t oldest = 0;
      for (int32_t i = 0; i < kSlotCount; ++i) {
        const uint32_t age = now - slots_[size_t(i)]->entry.allocationTick;
        if (index < 0 || age > oldest) {
          oldest = age;
          index = i;
        }
      }
    }
  }
  Release(index);
  auto backends = std::make_unique<Backends>();
  Slot& s = *slots_[size_t(index)];
  s.playing = 0;
  s.closing = 0;
  // What the feeders take wakes a playback reader that waits for room.
  backends->queue.Watch(&s.videoWake, backends->mf.Playback().ConsumerEvent());
  backends->ring.Watch(&s.audioWake, backends->mf.Playback().ConsumerEvent());
  backends->mf.Playback().SetConsumerWakes(true);
  qx::MutexLock lock(slotMutex_);
  s.backends = std::move(backends);
  s.entry.inUse = 1;
  s.entry.key = nextKey_++;
  s.entry.allocationTick = qx::TickCount();
  s.entry.kind = kSourceNone;
  return s.entry.key;
}

void CMediaHub::FreeSlot(int32_t key) {
  int32_t i;
  {
    qx::MutexLock lock(slotMutex_);
    i = IndexOf(key);
  }
  if (i >= 0) Release(i);
}

double CMediaHub::GetFrameDuration(const std::string& path) {
  {
    CNativeSource native;
    if (native.Open(path, nullptr, nullptr, 0) && native.movie.MicroSecPerFrame() > 0)
      return native.movie.MicroSecPerFrame() / 1e6;
  }
  if (const double mf = CMfReader::ProbeFrameDuration(path.c_str()); mf > 0) return mf;
  if (IsWindowsMediaFile(path.c_str())) {
    double seconds = 0;
    if (GetWmvFileInfo(path.c_str(), &seconds, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr) &&
        seconds > 0)
      return seconds;
  } else {
    CDShowReader dshow;
    const int32_t r = dshow.Open(0, -1, path.c_str(), nullptr, nullptr, 0, 0);
    const double fps = dshow.framesPerSecond;
    dshow.ReleaseGraph();
    if ((r & 1) && fps > 0) return 1.0 / fps;
  }
  return kDefaultFrameSeconds;
}

int32_t CMediaHub::OpenSource(const std::string& path, int32_t* key) {
  *key = AllocateSlot();
  const int32_t result = OpenBackends(path, *key, 0);
  if (result < 0) FreeSlot(*key);
  return result;
}

int32_t CMediaHub::OpenForPeer(const std::string& path, int32_t* key) {
  *key = AllocateSlot();
  const int32_t result = OpenBackends(path, *key, 1);
  if (result < 0) FreeSlot(*key);
  return result;
}

// Opens the file in the slot's backends and keeps the best; -1 when none
// opens it.
int32_t CMediaHub::OpenBackends(const std::string& path, int32_t key, int32_t peer) {
  Lease l(*this, key);
  if (!l) return -1;
  Backends& b = *l.b;
  const char* p = path.c_str();
  b.peer = peer;
  // Frame records with the room a presenter record has, so that the video
  // feeder can keep them as they are. A peer's pictures go to a transcoder
  // as fast as it takes them, planar.
  b.mf.recordMargin = peer ? 0 : kPresenterMargin;
  const int32_t mfSync = peer ? 0 : 1;
  const int32_t mfFormat = peer ? kMfPlanar : kMfTopDown;
  auto openMf = [&] { return b.mf.Open(0, -1, p, &b.queue, &b.ring, mfSync, 0, mfFormat); };
  auto openNative = [&] { return b.native.Open(path, &b.queue, &b.ring, peer); };
  auto openDShow = [&] {
    // The view's seeks land where asked, picture and sound together.
    b.dshow.SetExactStart(!peer);
    return b.dshow.Open(0, -1, p, &b.queue, &b.ring, 0, peer ? kGrabberPlanar : kGrabberTopDown);
  };
  int32_t mf = 0, native = 0, dshow = 0;
  // The backends in the order of preference, stopping at the first that
  // gives both picture and sound.
  if (preferredDecoder == 1) {
    dshow = openDShow();
    if (dshow != 3) native = openNative();
    if (dshow != 3 && native != 3) mf = openMf();
  } else {
    mf = openMf();
    if (mf != 3) native = openNative();
    if (mf != 3 && native != 3) dshow = openDShow();
  }
  if (!((mf | native | dshow) & 1)) {
    mf = b.mf.OpenStill(0, -1, p, &b.queue, &b.ring, mfSync, 0, mfFormat);
  }
  int32_t kind = kSourceNone;
  if (mf == 3)
    kind = kSourceMf;
  else if (dshow == 3)
    kind = kSourceDShow;
  else if (native == 3)
    kind = kSourceNative;
  else if (preferredDecoder == 1)
    kind = native ? kSourceNative : dshow ? kSourceDShow : mf ? kSourceMf : kSourceNone;
  else
    kind = mf ? kSourceMf : dshow ? kSourceDShow : native ? kSourceNative : kSourceNone;
  // The backends not chosen let go of the file.
  if (kind != kSourceMf) b.mf.Close();
  if (kind != kSourceDShow) b.dshow.ReleaseGraph();
  if (kind != kSourceNative) b.native.Close();
  if (kind == kSourceNone) return -1;
  {
    qx::MutexLock lock(slotMutex_);
    l.slot->entry.kind = kind;
  }
  lastSourceKind = peer ? -1 : kind;
  return kind == kSourceMf ? mf : kind == kSourceDShow ? dshow : native;
}

void CMediaHub::GetAudioFormat(int32_t key, WaveFormatEx* format, int32_t* tag) {
  Lease l(*this, key);
  if (!l) return;
  switch (l.kind) {
    case kSourceMf:
      *format = l.b->mf.outputAudioFormat;
      *tag = l.b->mf.audioCodecId;
      break;
    case kSourceDShow:
      *format = l.b->dshow.audioFormat;
      *tag = l.b->dshow.sourceAudioTag ? l.b->dshow.sourceAudioTag : l.b->dshow.audioFormat.wFormatTag;
      break;
    case kSourceNative:
      *format = l.b->native.audioFormat;
      *tag = l.b->native.formatTag;
      break;
    default: break;
  }
}

void CMediaHub::GetVideoFormat(int32_t key, BitmapInfoHeader* format, uint32_t* fourcc) {
  Lease l(*this, key);
  if (!l) return;
  switch (l.kind) {
    case kSourceMf:
      *format = l.b->mf.videoHeader;
      *fourcc = l.b->mf.videoCodec;
      break;
    case kSourceDShow:
      *format = l.b->dshow.videoFormat;
      *fourcc = uint32_t(l.b->dshow.sourceFourCC);
      break;
    case kSourceNative:
      *format = l.b->native.videoFormat;
      *fourcc = l.b->native.fourcc;
      break;
    default: break;
  }
  format->biCompression = *fourcc;
  // A transcoder's frames have its output size.
  if (const SlotTranscoder* t = l.b->Transcoder()) {
    format->biWidth = t->Width();
    format->biHeight = t->Height();
    format->biSizeImage = uint32_t(t->Width()) * uint32_t(t->Height()) * 4;
  }
}

double CMediaHub::GetSourcePosition(int32_t key) {
  Lease l(*this, key);
  if (!l) return 0;
  switch (l.kind) {
    case kSourceMf: return l.b->mf.GetCurrentTime();
    case kSourceDShow: return l.b->dshow.GetPosition();
    case kSourceNative: return l.b->native.GetPosition();
    default: return 0;
  }
}

double CMediaHub::GetSourceDuration(int32_t key) {
  Lease l(*this, key);
  if (!l) return 0;
  switch (l.kind) {
    case kSourceMf: return l.b->mf.GetDuration();
    case kSourceDShow: return l.b->dshow.GetDuration();
    case kSourceNative: return l.b->native.duration;
    default: return 0;
  }
}

void CMediaHub::GetSourceStartTimes(int32_t key, double* video, double* audio) {
  *video = *audio = 0;
  Lease l(*this, key);
  if (!l) return;
  switch (l.kind) {
    case kSourceMf:
      *video = l.b->mf.videoStartTime;
      *audio = l.b->mf.audioStartTime;
      break;
    case kSourceDShow:
      *video = l.b->dshow.videoStartTime;
      *audio = l.b->dshow.audioStartTime;
      break;
    default: break;
  }
}

void CMediaHub::SeekSource(int32_t key, double seconds) {
  Lease l(*this, key);
  if (!l) return;
  switch (l.kind) {
    case kSourceMf:
      if (l.b->mf.Playback().running.load()) {
        // The playback thread owns the reader while it runs: it is stopped
        // for the seek and goes on from the new place.
        SlotTranscoder* t = l.b->transcoder.get();
        l.b->mf.Playback().StopPlayback();
        l.b->mf.Seek(seconds);
        l.b->mf.Playback().StartPlayback(t ? t->Input() : &l.b->queue, &l.b->ring, -1, -1, -1, 1.0);
      } else {
        l.b->mf.Seek(seconds);
      }
      break;
    case kSourceDShow: l.b->dshow.SeekPicture(seconds); break;
    case kSourceNative: l.b->native.movie.Seek(seconds); break;
    default: break;
  }
  // The next block a peer gets is a key frame.
  if (SlotTranscoder* t = l.b->Transcoder()) t->ResetCounter();
}

int32_t CMediaHub::GetSourcePicture(int32_t key, uint32_t* out) {
  Lease l(*this, key);
  if (!l || !out) return 0;
  Backends& b = *l.b;
  const SlotTranscoder* t = b.Transcoder();
  switch (l.kind) {
    case kSourceMf: {
      if (!b.peer) return b.mf.GetFrame(out);
      // A peer's reader keeps planar pictures; they are fitted to the
      // transcoder's size.
      const int32_t w = b.mf.videoHeader.biWidth, h = std::abs(b.mf.videoHeader.biHeight);
      std::vector<uint8_t> planar(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4);
      if (planar.empty() || !b.mf.GetFrame(reinterpret_cast<uint32_t*>(planar.data()))) return 0;
      return FitPicture(planar.data(), true, w, h, t ? t->Width() : w, t ? t->Height() : h, out) ? 1 : 0;
    }
    case kSourceDShow: {
      // The reader keeps its picture bottom-up.
      CDShowReader& d = b.dshow;
      const int32_t w = d.videoFormat.biWidth, h = std::abs(d.videoFormat.biHeight);
      if (w <= 0 || h <= 0) return 0;
      std::vector<uint32_t> picture(size_t(w) * size_t(h));
      if (!d.GetCurrentFrame(picture.data())) return 0;
      std::vector<uint32_t> topDown(picture.size());
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(topDown.data() + size_t(y) * w, picture.data() + size_t(h - 1 - y) * w, size_t(w) * 4);
      return FitPicture(reinterpret_cast<const uint8_t*>(topDown.data()), false, w, h, t ? t->Width() : w,
                        t ? t->Height() : h, out)
                 ? 1
                 : 0;
    }
    case kSourceNative: return b.native.GetPicture(out);
    default: return 0;
  }
}

int32_t CMediaHub::GetSourceLevels(int32_t key, int32_t* left, int32_t* right) {
  *left = *right = 0;
  Lease l(*this, key);
  if (!l) return 0;
  switch (l.kind) {
    case kSourceMf: return l.b->mf.GetAudioLevel(left, right);
    case kSourceDShow: return l.b->dshow.GetAudioLevels(left, right);
    case kSourceNative: return l.b->native.movie.GetAudioLevel(left, right);
    default: return 0;
  }
}

bool CMediaHub::SourceFollowsClock(int32_t key) {
  Lease l(*this, key);
  return l && (l.kind == kSourceMf || l.kind == kSourceDShow) && !l.b->transcoder;
}

void CMediaHub::PlaySource(int32_t key, const qx::PlaybackClock* clock) {
  Lease l(*this, key);
  if (!l) return;
  Backends& b = *l.b;
  b.ring.Reset();
  {
    qx::MutexLock lock(slotMutex_);
    const int32_t i = IndexOf(key);
    if (i >= 0) {
      qx::MutexLock adpcm(adpcmMutex_);
      adpcm_[size_t(i)] = kQxAdpcmInitialState;
    }
  }
  b.FreeQueued();
  l.slot->playing = 1;
  SlotTranscoder* t = b.transcoder.get();
  if (t) {
    t->ResetCounter();
    if (b.transcoderPending) {
      t->Start(&b.queue);
      b.transcoderPending = 0;
    }
  }
  switch (l.kind) {
    case kSourceMf:
      // A transcoder paces a peer's playback: no clock to follow there. A
      // picture that follows its sound's clock has the sound read further
      // ahead: a picture slow to decode never keeps it from the view.
      b.mf.Playback().clock = t ? nullptr : clock;
      b.mf.Playback().StartPlayback(t ? t->Input() : &b.queue, &b.ring, -1, -1, -1,
                                    clock && !t ? kFollowedSoundBlocks : 1.0);
      break;
    case kSourceNative:
      if (b.native.Transcoder()) b.native.Transcoder()->ResetCounter();
      b.native.Play();
      break;
    case kSourceDShow:
      b.dshow.clock = t ? nullptr : clock;
      if (t) {
        // Paced by the transcoder: no clock, each grabber waits until its
        // consumer has taken what it gave.
        b.dshow.AttachNullRenderers();
        b.dshow.ClearSyncSource();
        b.dshow.videoCallback->encoderQueue = t->Input();
      }
      b.dshow.Start(&b.queue, &b.ring, 0, -1, -1, t ? 1 : 0);
      break;
    default: break;
  }
}

void CMediaHub::StartTranscoder(int32_t key, int32_t coding, int32_t quality, int32_t height, int32_t rate) {
  Lease l(*this, key);
  if (!l) return;
  Backends& b = *l.b;
  const bool wasPlaying = l.slot->playing.load() != 0;
  if (wasPlaying) StopBackends(*l.slot, b, l.kind);
  // Waits for the old transcoder's blocks end before it goes.
  l.slot->retiring = 1;
  l.slot->videoWake.Set();
  l.slot->WaitUntilLeft(l.slot->taking);
  b.FreeQueued();
  b.StopReaderTranscoder();
  b.native.StopTranscoder();
  switch (l.kind) {
    case kSourceMf: {
      auto t = std::make_unique<SlotTranscoder>();
      if (!t->Init(b.mf.videoHeader.biWidth, std::abs(b.mf.videoHeader.biHeight), coding, quality, height,
                   b.mf.outputPictureFormat != 0 ? 1 : 0))
        break;
      t->SetRateLimit(rate);
      // The reader waits for the transcoder's takes when its input is full.
      t->Input()->WatchTakes(b.mf.Playback().ConsumerEvent());
      b.transcoder = std::move(t);
      b.transcoderPending = 1;
      break;
    }
    case kSourceDShow: {
      auto t = std::make_unique<SlotTranscoder>();
      if (!t->Init(b.dshow.videoFormat.biWidth, std::abs(b.dshow.videoFormat.biHeight), coding, quality, height,
                   b.dshow.videoCallback->outputFormat == kGrabberPlanar ? 1 : 0))
        break;
      // The grabber thins the frames by their media times instead.
      CSampleGrabberCB& v = *b.dshow.videoCallback;
      v.frameInterval = rate > 0 ? 1.0 / rate : 0.0;
      v.decimationStart = -10000.0;
      t->SetPacedFlag(&v.blocking);
      b.transcoder = std::move(t);
      b.transcoderPending = 1;
      break;
    }
    case kSourceNative: b.native.StartTranscoder(coding, quality, height, rate); break;
    default: break;
  }
  l.slot->retiring = 0;
  if (wasPlaying) PlaySource(key);
}

int32_t CMediaHub::TranscoderState(int32_t key) {
  Lease l(*this, key);
  if (!l) return -1;
  const SlotTranscoder* t = l.b->Transcoder();
  if (!t) return -1;
  return t->Stalled() ? 2 : t->Running() ? 1 : 0;
}

int64_t CMediaHub::TranscoderFramesSeen(int32_t key) {
  Lease l(*this, key);
  const SlotTranscoder* t = l ? l.b->Transcoder() : nullptr;
  return t ? t->Seen() : -1;
}

int32_t CMediaHub::TakeEncodedBlock(int32_t key, EncodedFrameBlock** block, uint64_t sinceMs) {
  *block = nullptr;
  Lease l(*this, key);
  if (!l) return kSourceFailed;
  Slot& s = *l.slot;
  Backends& b = *l.b;
  // Counted apart from the fetches and pulls: a stop leaves the wait alone
  // (a paused source's block is waited for), a new transcoder ends it.
  Stay stay(s.taking, s.left);
  SlotTranscoder* t = s.retiring.load() ? nullptr : b.Transcoder();
  if (!t || t->Stalled()) return kSourceFailed;
  // The streams lag when the picture and the sound are more than half a
  // second apart.
  auto lagging = [&] {
    double video = 0, audio = 0;
    switch (l.kind) {
      case kSourceMf:
        if (!b.mf.hasAudio || !b.mf.hasVideo) return false;
        video = b.mf.videoClock.load();
        audio = b.mf.audioClock.load();
        break;
      case kSourceDShow:
        if (!b.dshow.hasAudio || !b.dshow.hasVideo) return false;
        video = b.dshow.videoCallback->lastVideoTime.load();
        audio = b.dshow.audioCallback->lastAudioTime.load();
        break;
      default: return false;
    }
    return std::abs(video - audio) > kLagSeconds;
  };
  const uint64_t t0 = sinceMs ? std::min(sinceMs, qx::ClockMs()) : qx::ClockMs();
  return Slot::WaitFor(
      s.videoWake, t0,
      [&]() -> std::optional<int32_t> {
        if (auto* f = static_cast<EncodedFrameBlock*>(b.queue.Pop(0))) {
          *block = f;
          return 1;
        }
        if (t->Stalled() || s.closing.load() || s.retiring.load()) return kSourceFailed;
        return std::nullopt;
      },
      // After the first half second a running source that keeps its streams
      // together has nothing more to give.
      [&](uint64_t spent) { return spent >= kBlockPatienceMs && s.playing.load() && !lagging(); });
}

void CMediaHub::RequestKeyFrame(int32_t key) {
  Lease l(*this, key);
  if (!l) return;
  if (SlotTranscoder* t = l.b->Transcoder()) {
    t->ForceKeyFrame();
    // A block already waiting is an inter frame too: the peer gets the key.
    while (auto* b = static_cast<EncodedFrameBlock*>(l.b->queue.Pop(0))) {
      if (b->key) {
        l.b->queue.Push(b);
        break;
      }
      FreeEncodedFrameBlock(b);
    }
  }
}

bool CMediaHub::AdpcmState(int32_t key, QxAdpcmState* state) const {
  qx::MutexLock lock(slotMutex_);
  const int32_t i = IndexOf(key);
  if (i < 0) return false;
  qx::MutexLock adpcm(adpcmMutex_);
  *state = adpcm_[size_t(i)];
  return true;
}

void CMediaHub::SetAdpcmState(int32_t key, const QxAdpcmState& state) {
  qx::MutexLock lock(slotMutex_);
  const int32_t i = IndexOf(key);
  if (i < 0) return;
  qx::MutexLock adpcm(adpcmMutex_);
  adpcm_[size_t(i)] = state;
}

int32_t CMediaHub::SlotIndex(int32_t key) const {
  qx::MutexLock lock(slotMutex_);
  return IndexOf(key);
}

void CMediaHub::StopBackends(Slot& slot, Backends& b, int32_t kind, bool keepPlace) {
  slot.playing = 0;
  slot.videoWake.Set();
  slot.audioWake.Set();
  slot.WaitUntilLeft(slot.inside);
  switch (kind) {
    case kSourceMf: b.mf.Playback().StopPlayback(keepPlace && !slot.closing.load()); break;
    case kSourceDShow: {
      // A delivery that followed a clock has read its sound ahead: the next
      // play goes on from the last picture shown, as the others do.
      const bool followed = b.dshow.Following();
      b.dshow.Stop();
      if (followed && keepPlace && !slot.closing.load()) b.dshow.Seek(b.dshow.GetPosition());
      break;
    }
    case kSourceNative: b.native.Stop(); break;
    default: break;
  }
  // The reader's transcoder thread stops too and starts again with the
  // next play (also one that ended for want of a consumer).
  if (b.transcoder && (b.transcoder->Running() || b.transcoder->Stalled())) {
    b.transcoder->Stop();
    b.transcoderPending = 1;
  }
  // A paused source has no block to give.
  if (b.Transcoder()) FreeEncodedFrameBlocks(&b.queue);
}

void CMediaHub::StopSource(int32_t key, bool keepPlace) {
  Lease l(*this, key);
  if (l) StopBackends(*l.slot, *l.b, l.kind, keepPlace);
}

int32_t CMediaHub::IsSourcePlaying(int32_t key) {
  Lease l(*this, key);
  return l ? l.slot->playing.load() : 0;
}

int32_t CMediaHub::FetchSourceFrame(int32_t key, uint8_t* out, int64_t capacity, double* time) {
  GrabbedFrame* f = nullptr;
  int32_t result = TakeSourceFrame(key, &f, time);
  if (result == 1) {
    const int64_t bytes = int64_t(f->width) * f->height * 4;
    if (bytes > 0 && bytes <= capacity)
      std::memcpy(out, f->Pixels(), size_t(bytes));
    else
      result = kSourceFailed;
    FreeGrabbedFrame(f);
  }
  return result;
}

int32_t CMediaHub::TakeSourceFrame(int32_t key, GrabbedFrame** frame, double* time) {
  *frame = nullptr;
  Lease l(*this, key);
  if (!l) return kSourceFailed;
  Slot& s = *l.slot;
  Backends& b = *l.b;
  Stay stay(s.inside, s.left);
  auto ended = [&] {
    switch (l.kind) {
      case kSourceMf: return (b.mf.endFlags.load() & kMfVideoEnded) != 0;
      case kSourceDShow: return b.dshow.StreamEnded();
      case kSourceNative: return b.native.VideoEnded();
      default: return true;
    }
  };
  return Slot::WaitFor(s.videoWake, qx::ClockMs(), [&]() -> std::optional<int32_t> {
    if (!s.playing.load()) return kSourceStopped;
    const bool end = ended();  // before the look: a frame queued before the end is still taken
    if (auto* f = static_cast<GrabbedFrame*>(b.queue.Pop(0))) {
      *frame = f;
      if (time) *time = f->time;
      return 1;
    }
    if (end) return kSourceEnded;
    return std::nullopt;
  });
}

int32_t CMediaHub::PullSourceAudio(int32_t key, uint8_t* buffer, int32_t n) {
  Lease l(*this, key);
  if (!l) return kSourceFailed;
  Slot& s = *l.slot;
  Backends& b = *l.b;
  Stay stay(s.inside, s.left);
  auto ended = [&] {
    switch (l.kind) {
      case kSourceMf: return (b.mf.endFlags.load() & kMfAudioEnded) != 0;
      case kSourceDShow: return b.dshow.SoundEnded();
      case kSourceNative: return b.native.AudioEnded();
      default: return true;
    }
  };
  return Slot::WaitFor(s.audioWake, qx::ClockMs(), [&]() -> std::optional<int32_t> {
    if (!s.playing.load()) return kSourceStopped;
    const bool end = ended();
    const int32_t used = b.ring.GetUsed();
    if (used >= n) return b.ring.Read(buffer, n, 0);
    // The rest of the sound, then the end.
    if (end) return used > 0 ? b.ring.Read(buffer, used, 0) : kSourceEnded;
    return std::nullopt;
  });
}

void CMediaHub::CloseSource(int32_t key) {
  FreeSlot(key);
}

}  // namespace qx::player
