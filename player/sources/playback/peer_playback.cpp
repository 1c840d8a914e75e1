/*
 * Plays a movie that another player opens and transcodes, by asking it for blocks and decoding
 * them into the view's queue and ring. For picture and sound alike, a requester thread fills a
 * receive ring and starts a receiver thread that empties it, so waiting for the peer does not hold
 * up decoding. The video receiver sets the pace: it times frames on the playback clock and
 * publishes remoteClock, which the sound receiver follows. Start needs a successful Open, whose
 * item and formats the threads use. Pause raises the stop flags and waits for the requesters,
 * which wait for their receivers.
 */
#include "player/sources/playback/peer_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "platform/time.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/sources/playback/program_clock.h"
#include "player/sources/playback/remote_blocks.h"

namespace qx::player {

namespace {

// How long the video receiver waits for a free record before it looks at
// the stop flag again.
constexpr uint32_t kRecordWaitMs = 50;
// The receivers' waits for a block's head and for the rest of it, and the
// sound receiver's wait for room in the view's ring.
constexpr uint32_t kRemoteHeadMs = 100;
constexpr uint32_t kRemoteFrameBodyMs = 2000;
constexpr uint32_t kRemoteSoundBodyMs = 1000;
constexpr uint32_t kRemoteRingWriteMs = 1000;

}  // namespace

PeerPlayback::PeerPlayback(CPlaybackSource& source) : source_(source) {
  remoteVideoRing.Allocate(kRemoteVideoRingBytes);
  remoteVideoRing.Reset();
  remoteAudioRing.Allocate(kRemoteAudioRingBytes);
  remoteAudioRing.Reset();
}

// With forInfo set, only formats, durations and position are read: no transcoding is asked for, no
// decoder is set up and no frame records are added. Returns 0, or -1 with the source's formats and
// key cleared once the peer had opened it.
int32_t PeerPlayback::Open(const CLibItem* item, bool forInfo) {
  CPlaybackSource& s = source_;
  uint32_t key = 0;
  const int32_t flags = item->OpenRemoteSource(&key);
  if (flags < 0) return -1;
  // Whatever fails from here closes the peer's source again.
  auto fail = [&] {
    item->AskRemoteSource(ReqCloseSource, key, nullptr, nullptr);
    if (!forInfo) s.hub.ReleaseDctDecoder();
    s.audioFormat.reset();
    s.videoFormat.reset();
    s.hasVideo = s.hasAudio = 0;
    s.sourceKey = -1;
    return -1;
  };
  // A source with neither picture nor sound has nothing to play.
  if ((flags & 3) == 0) return fail();
  s.sourceKey = static_cast<int32_t>(key);
  transcodeChoice = -1;
  if (!forInfo) {
    const std::vector<uint8_t> ask = WriteU32Fields(
        {key, uint32_t(transcode.format), uint32_t(transcode.resolution), uint32_t(transcode.frameRate)});
    // A request that fails leaves transcodeChoice at -1, and RemoteFourCC then goes by the format
    // that was asked for.
    int32_t choice = -1;
    if (item->AskRemoteSource(ReqStartTranscode, 0, &ask, &choice)) transcodeChoice = choice;
  }
  s.hasVideo = flags & 1;
  s.hasAudio = (flags >> 1) & 1;
  // No answer gives -1 s; a duration the receivers cannot pace by counts
  // as none.
  const double us = item->GetRemoteFrameDuration() * 1e6;
  // An answer of 0.04 s gives 40000, while -1 falls below the range and takes the default. The
  // range is tested before the cast, so a huge value or a NaN does not reach the conversion to
  // int32_t.
  s.frameDurationUs = us >= 1 && us <= 1e9 ? static_cast<int32_t>(us) : CPlaybackSource::kDefaultFrameUs;
  if (s.hasAudio) {
    WaveFormatEx wf{};
    int32_t tag = 0;
    item->GetRemoteAudioFormat(key, &wf, &tag);
    // Tested before it is stored, because the sound receiver divides by the format's byte rate and
    // sizes its buffer from it.
    if (!RemoteSoundFormatFits(wf)) return fail();
    wf.wFormatTag = static_cast<uint16_t>(tag);
    s.audioFormat = std::make_unique<WaveFormatEx>(wf);
  }
  BitmapInfoHeader vf{};
  uint32_t fourcc = 0;
  item->GetRemoteVideoFormat(key, &vf, &fourcc);
  vf.biCompression = fourcc;
  s.videoFormat = std::make_unique<BitmapInfoHeader>(vf);
  const int32_t w = s.PictureWidth(), h = s.PictureHeight();
  // The size comes from the peer and later sets the video receiver's buffer and the amount asked
  // for per block, so it is bounded first.
  if (!RemotePictureSizeFits(w, h)) return fail();
  if (!forInfo && !s.hub.InitDctDecoder(w, h)) return fail();
  remoteDuration = item->GetRemoteSourceDuration(key);
  remotePosition = item->GetRemoteSourcePosition(key);
  // Nothing after this point can call fail, which does not take frame records back.
  if (!forInfo) s.AddFrameRecords();
  s.mode = 2;
  s.item = std::make_unique<CLibItem>();
  s.item->CopyFrom(*item);
  return 0;
}

// The peer's answer goes before the setting: the coding follows from transcode.format only when
// the answer is neither 1 nor 0.
uint32_t PeerPlayback::RemoteFourCC() const {
  if (transcodeChoice == 1) return QxvFourCC(6);
  if (transcodeChoice == 0) return QxvFourCC(7);
  return QxvFourCC(TranscodeCodecType(uint32_t(transcode.format)));
}

void PeerPlayback::Start() {
  CPlaybackSource& s = source_;
  s.ended = 0;
  s.streamEnded = 0;
  remoteVideoDone_ = 0;
  const auto key = static_cast<uint32_t>(s.sourceKey);
  // After a pause this resumes at the last frame handled; a negative position from the peer counts
  // as 0.
  s.item->SeekRemoteSource(key, std::max(remotePosition.load(), 0.0));
  // The flags are cleared before the threads run, so a pause right after
  // the start finds them set.
  stopRemoteVideo = 0;
  stopRemoteAudio = 0;
  audioStarving = 0;
  s.item->AskRemoteSource(ReqStartSource, key, nullptr, nullptr);
  // The sound receiver counts what it has fed from 0 at each start, so the clock must restart too.
  // A value left from the last run would let the sound run far ahead of the picture.
  remoteClock = 0;
  // Raised before the thread exists; raised afterwards, it could overwrite the 0 that a quickly
  // ending thread leaves.
  remoteVideoRequesterRunning = 1;
  if (!videoRequester_.Start(&PeerPlayback::VideoRequesterEntry, this, qx::ThreadPriority::Normal))
    remoteVideoRequesterRunning = 0;
  if (s.hasAudio && s.audioRing && s.audioFormat) {
    remoteAudioRequesterRunning = 1;
    if (!audioRequester_.Start(&PeerPlayback::AudioRequesterEntry, this, qx::ThreadPriority::Normal))
      remoteAudioRequesterRunning = 0;
  }
}

void PeerPlayback::Pause() {
  // The flags go up before the peer is told, because the threads look at them before they treat a
  // failed read or request as the end of playback.
  stopRemoteVideo = 1;
  stopRemoteAudio = 1;
  source_.item->AskRemoteSource(ReqPauseSource, static_cast<uint32_t>(source_.sourceKey), nullptr, nullptr);
  // Each requester ends after its receiver.
  if (videoRequester_.Started()) videoRequester_.Wait(qx::kInfinite);
  if (audioRequester_.Started()) audioRequester_.Wait(qx::kInfinite);
}

uint32_t PeerPlayback::VideoRequesterEntry(void* self) {
  static_cast<PeerPlayback*>(self)->RemoteVideoRequester();
  return 0;
}

uint32_t PeerPlayback::VideoReceiverEntry(void* self) {
  static_cast<PeerPlayback*>(self)->RemoteVideoReceiver();
  return 0;
}

uint32_t PeerPlayback::AudioRequesterEntry(void* self) {
  static_cast<PeerPlayback*>(self)->RemoteAudioRequester();
  return 0;
}

uint32_t PeerPlayback::AudioReceiverEntry(void* self) {
  static_cast<PeerPlayback*>(self)->RemoteAudioReceiver();
  return 0;
}

void PeerPlayback::RemoteVideoRequester() {
  CPlaybackSource& s = source_;
  // Emptied before the receiver starts, so that bytes of an earlier run are not read as the head
  // of a block.
  remoteVideoRing.Reset();
  remoteVideoReceiverRunning = 1;
  if (!videoReceiver_.Start(&PeerPlayback::VideoReceiverEntry, this, qx::ThreadPriority::Normal)) {
    remoteVideoReceiverRunning = 0;
    // Without a receiver nothing would empty the ring, so playback ends here.
    s.ended = 1;
    remoteVideoRequesterRunning = 0;
    return;
  }
  const int32_t w = s.PictureWidth(), h = s.PictureHeight();
  // Room for the largest frame the receiver decodes.
  const uint32_t asked = uint32_t(w) * uint32_t(h) * 4;
  // The amount asked for equals the receiver's payload buffer, 1228800 bytes for 640 by 480;
  // change the two together.
  const std::vector<uint8_t> request = WriteU32Fields({uint32_t(s.sourceKey), asked});
  CLibClient* client = ProcessLibClient();
  while (!stopRemoteVideo.load()) {
    // Picture requests also pause while the sound receiver reports starving, which lets the sound
    // requests go first.
    if (remoteVideoRing.GetFree() < kRemoteVideoRoom || audioStarving.load()) {
      qx::ClockSleep(10);
      continue;
    }
    // Above 0 a block came, 0 means the picture is at its end, and below 0, also without a client,
    // is a failure.
    const int32_t r = client ? client->RequestStreamBlock(s.item->peer, true, request, asked, &remoteVideoRing) : -1;
    if (r > 0) {
      qx::ClockSleep(1);
      continue;
    }
    if (r == 0) {
      // The peer has no more frames: nothing more to ask for.
      remoteVideoDone_ = 1;
    } else if (!stopRemoteVideo.load()) {
      s.ended = 1;
    }
    break;
  }
  // The receiver still has to show what is in the ring and leaves only on the stop flag or an
  // error, so after the last frame this wait normally lasts until Pause.
  videoReceiver_.Wait(qx::kInfinite);
  remoteVideoRequesterRunning = 0;
}

void PeerPlayback::RemoteVideoReceiver() {
  CPlaybackSource& s = source_;
  const int32_t w = s.PictureWidth(), h = s.PictureHeight();
  std::vector<uint8_t> payload(size_t(w) * size_t(h) * 4);
  const uint32_t fourcc = RemoteFourCC();
  // The picture's clock, the playback's (its own: nothing holds it), play
  // time 0 at the first frame received.
  const qx::PlaybackClock& clock = *s.clock_;
  const double frame = s.frameDurationUs > 0 ? s.frameDurationUs * 1e-6 : 1.0 / 30;
  bool haveFirst = false;
  uint32_t firstMs = 0;
  qx::LatePictures late;
  while (!stopRemoteVideo.load()) {
    RemoteFrameBlock block;
    const int32_t r = ReadRemoteFrameBlock(&remoteVideoRing, &payload, &block, kRemoteHeadMs, kRemoteFrameBodyMs);
    // No block began within the head wait. That is the end only if the requester has set
    // remoteVideoDone_ and the ring is empty; otherwise the peer is just slow. The loop keeps
    // running in both cases.
    if (r == 0) {
      // Every frame the peer had has been handed on.
      if (remoteVideoDone_.load() && remoteVideoRing.GetUsed() == 0) s.streamEnded.fetch_or(kPictureEnded);
      continue;
    }
    if (r < 0) {
      if (!stopRemoteVideo.load()) s.ended = 1;
      break;
    }
    // From here this thread owns the record, and each path must push it either to the view's queue
    // or back to freeFrames, or the pool shrinks by one.
    PresenterFrame* record = nullptr;
    while (!record && !stopRemoteVideo.load()) record = static_cast<PresenterFrame*>(s.freeFrames.Pop(kRecordWaitMs));
    if (!record) break;
    if (!SizePresenterFrame(record, w, h)) {
      s.freeFrames.Push(record);
      s.ended = 1;
      break;
    }
    if (!s.hub.DecodeDctFrame(block.key ? 1 : 0, payload.data(), block.bytes, record->pixels, fourcc)) {
      // Not a picture: nothing is shown for it.
      remoteFramesBroken.fetch_add(1);
      s.freeFrames.Push(record);
      continue;
    }
    remoteFramesDecoded.fetch_add(1);
    // Time 0 is the first frame that decoded; broken ones before it do not count. With a first
    // frame at 5000 ms, one at 5040 is due at 0.04 s, while remotePosition becomes 5.04.
    if (!haveFirst) {
      haveFirst = true;
      firstMs = block.timeMs;
    }
    // Its media time from the first frame on the playback's clock, by the
    // rule for a late picture.
    const int64_t d = int64_t(block.timeMs) - int64_t(firstMs);
    qx::PictureCall call = qx::PictureCall::kWait;
    for (;;) {
      double waitMs = 0;
      call = clock.Judge(double(d) / 1000.0, frame, &late, &waitMs);
      if (call != qx::PictureCall::kWait || stopRemoteVideo.load()) break;
      // Sleeps in short steps to notice a stop soon: 3.2 ms becomes 4, and 25 ms becomes 10 before
      // the frame is judged again.
      qx::ClockSleep(static_cast<uint32_t>(std::clamp(std::ceil(waitMs), 1.0, 10.0)));
    }
    // Frames that are dropped move the position and the clock as well; otherwise the sound, which
    // waits on remoteClock, would stall with them.
    remotePosition = block.timeMs / 1000.0;
    remoteClock = d / 1000.0;
    if (call == qx::PictureCall::kShow) {
      record->time = block.timeMs / 1000.0;
      remoteFramesShown.fetch_add(1);
      s.frameQueue->Push(record);
    } else {
      // Taken for a frame judged too late and for one still waiting when the stop came.
      s.freeFrames.Push(record);
      qx::ClockSleep(1);
    }
  }
  remoteVideoRing.Reset();
  remoteVideoReceiverRunning = 0;
}

void PeerPlayback::RemoteAudioRequester() {
  CPlaybackSource& s = source_;
  remoteAudioRing.Reset();
  remoteAudioReceiverRunning = 1;
  if (!audioReceiver_.Start(&PeerPlayback::AudioReceiverEntry, this, qx::ThreadPriority::Normal)) {
    remoteAudioReceiverRunning = 0;
    s.ended = 1;
    remoteAudioRequesterRunning = 0;
    return;
  }
  const uint32_t coded = transcode.format < 2 ? 1 : 0;
  const auto transfer = static_cast<uint32_t>(RemoteTransferBytes(*s.audioFormat));
  const std::vector<uint8_t> request = WriteU32Fields({uint32_t(s.sourceKey), transfer, coded});
  CLibClient* client = ProcessLibClient();
  while (!stopRemoteAudio.load()) {
    if (remoteAudioRing.GetFree() < kRemoteAudioRoom) {
      qx::ClockSleep(10);
      continue;
    }
    const int32_t r =
        client ? client->RequestStreamBlock(s.item->peer, false, request, transfer, &remoteAudioRing) : -1;
    if (r == 0) continue;  // none this time: asked again
    if (r > 0) {
      qx::ClockSleep(1);
      continue;
    }
    if (!stopRemoteAudio.load()) s.ended = 1;
    break;
  }
  audioReceiver_.Wait(qx::kInfinite);
  remoteAudioRequesterRunning = 0;
}

void PeerPlayback::RemoteAudioReceiver() {
  CPlaybackSource& s = source_;
  const WaveFormatEx& f = *s.audioFormat;
  const int32_t transfer = RemoteTransferBytes(f);
  // A transfer of 17640 bytes at 44100 Hz, 16 bits and 2 channels is 17640 / 176400 = 0.1 s.
  const double blockSeconds = double(transfer) / (double(f.nSamplesPerSec) * (f.wBitsPerSample / 8 * f.nChannels));
  std::vector<uint8_t> pcm(static_cast<size_t>(transfer));
  std::vector<uint8_t> scratch;
  // The state carries over from block to block, so each start has to begin from the initial one.
  adpcmState = kQxAdpcmInitialState;
  audioStarving = 0;
  double fed = 0;
  while (!stopRemoteAudio.load()) {
    // The sound stays at most two blocks ahead of the picture.
    if (fed > 2 * blockSeconds + remoteClock.load()) {
      qx::ClockSleep(1);
      continue;
    }
    // Reads once the view has used up its ring and a quarter of a transfer plus 12 bytes has
    // arrived, 4422 bytes for a transfer of 17640. ReadRemoteSoundBlock waits for whatever is
    // still to come.
    if (remoteAudioRing.GetUsed() >= transfer / 4 + 12 && s.audioRing->GetUsed() == 0) {
      const int32_t r = ReadRemoteSoundBlock(&remoteAudioRing, transfer, &adpcmState, pcm.data(), &scratch,
                                             kRemoteHeadMs, kRemoteSoundBodyMs);
      if (r != 1) {
        // Holds back the video requester until a sound block gets through.
        audioStarving = 1;
        continue;
      }
      s.audioRing->Write(pcm.data(), transfer, kRemoteRingWriteMs);
      audioStarving = 0;
      // The lead is tested before a block is added: with 0.1 s blocks and the clock at 0, blocks
      // go in at 0, 0.1 and 0.2, and at 0.3 the loop waits for the picture.
      fed += blockSeconds;
      continue;
    }
    qx::ClockSleep(1);
  }
  remoteAudioReceiverRunning = 0;
}

}  // namespace qx::player
