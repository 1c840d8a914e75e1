// CLibServer's media sources: requests 528 to 752 on the server's own
// CMediaHub, and the media jobs that send a source's sound (609) and its
// transcoded frames (625).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/pixel/scale.h"
#include "platform/time.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/net/lib_server.h"
#include "player/sources/playback/slot_transcoder.h"

namespace qx::player {

namespace {

// A picture side the server makes for 720.
constexpr uint32_t kMaxPictureSide = 4096;
// The pause before a source pauses (672).
constexpr uint32_t kPauseDelayMs = 100;
// A source's pictures no larger than this a side are fetched for 720.
constexpr int32_t kMaxSourceSide = 16384;

}  // namespace

// StartMediaJob fills the plain fields before the thread starts, and the thread only reads them,
// so they need no lock; done and sending are atomic because other threads look at them while the
// job runs. The thread works on this record by pointer, so the record may only be destroyed after
// the thread has been joined.
struct CLibServer::MediaJob {
  CLibServer* server = nullptr;
  PeerDesc peer;
  int32_t key = 0;
  bool video = false;
  uint32_t count = 0;  // sound bytes, or the frame buffer's size
  // The value 1 asks for ADPCM sound, anything else for plain PCM; picture jobs pass 0.
  uint32_t coded = 0;
  uint64_t requestedMs = 0;  // program clock when the request was taken: the wait counts from there
  std::atomic<bool> done{false};
  // Set once the message goes: the peer may ask again from then on.
  std::atomic<bool> sending{false};
  qx::Thread thread;
};

// Peers are told apart by address and port alone, the player number is not compared. The function
// takes the media mutex itself, so it is called before that mutex is locked.
int32_t CLibServer::OwnKey(uint32_t key, const PeerDesc& peer) {
  qx::MutexLock lock(mediaMutex_);
  const auto it = sourceOwners_.find(static_cast<int32_t>(key));
  if (it != sourceOwners_.end() && it->second.address == peer.address && it->second.port == peer.port)
    return static_cast<int32_t>(key);
  // A key that no slot of this hub ever has: one below every key handed out
  // is never reached again.
  return INT32_MIN;
}

void CLibServer::OnMedia(const PeerDesc& from, uint32_t code, int32_t value, const std::vector<uint8_t>& payload,
                         bool hasPayload) {
  const uint8_t* p = payload.data();
  const size_t n = payload.size();
  // Requests that pass their key as the argument carry no payload.
  const int32_t argKey = hasPayload ? INT32_MIN : OwnKey(static_cast<uint32_t>(value), from);
  switch (code) {
    case ReqOpenSource: {
      std::string path;
      LocalPath local;
      OpenSourceReply reply;
      int hold = -1;
      if (DecodeWirePath(p, n, &path) && MakeLocalPath(path, true, &local)) {
        const std::string name = MovieName(local, &hold);
        int32_t key = 0;
        if (!name.empty()) reply.result = media_.OpenForPeer(name, &key);
        if (reply.result >= 0) reply.key = static_cast<uint32_t>(key);
      }
      {
        qx::MutexLock lock(mediaMutex_);
        // Slots the hub took over for newer ones are forgotten.
        for (auto it = sourceOwners_.begin(); it != sourceOwners_.end();) {
          // A slot taken over never passes through ReqCloseSource, so its held file is closed here
          // along with its entry.
          if (media_.SlotIndex(it->first) < 0) {
            if (it->second.hold >= 0) close(it->second.hold);
            it = sourceOwners_.erase(it);
          } else {
            ++it;
          }
        }
        // On success the map entry takes over the held descriptor, and -1 keeps the close below
        // from closing it under the playing movie. After a failed open it stays with this function
        // and is closed there.
        if (reply.result >= 0) {
          sourceOwners_[static_cast<int32_t>(reply.key)] = SourceOwner{from.address, from.port, hold};
          hold = -1;
        }
      }
      if (hold >= 0) close(hold);
      ReplyBytes(from, code + 1, reply.Write());
      break;
    }
    case ReqGetAudioFormat: {
      // With a payload, value is a length and not a key, so the request goes unanswered; the other
      // requests that carry a bare key do the same.
      if (hasPayload) break;
      WaveFormatEx format{};
      int32_t tag = 0;
      media_.GetAudioFormat(argKey, &format, &tag);
      ReplyBytes(from, code + 1, WriteAudioFormatReply(tag, format));
      break;
    }
    case ReqGetVideoFormat: {
      if (hasPayload) break;
      BitmapInfoHeader format{};
      uint32_t fourcc = 0;
      media_.GetVideoFormat(argKey, &format, &fourcc);
      ReplyBytes(from, code + 1, WriteVideoFormatReply(fourcc, format));
      break;
    }
    case ReqStartSource:
      if (hasPayload) break;
      media_.PlaySource(argKey);
      audioCounter_.store(0);
      Reply(from, code + 1, 1);
      break;
    case ReqReadAudio: {
      uint32_t f[3];
      if (!ReadU32Fields(p, n, 3, f)) break;
      // No reply is sent from here: the job's own message is the answer, so the request thread
      // does not wait for the sound.
      StartMediaJob(from, OwnKey(f[0], from), false, f[1], f[2]);
      break;
    }
    case ReqReadVideoFrame: {
      uint32_t f[2];
      if (!ReadU32Fields(p, n, 2, f)) break;
      StartMediaJob(from, OwnKey(f[0], from), true, f[1], 0);
      break;
    }
    case ReqGetSourceDuration:
    case ReqGetSourcePosition: {
      if (hasPayload) break;
      const double seconds =
          code == ReqGetSourceDuration ? media_.GetSourceDuration(argKey) : media_.GetSourcePosition(argKey);
      // The reply is whole milliseconds: 2.5 seconds gives 2500, and NaN or infinity gives 0. The
      // clamp comes before the cast because converting a double outside the int32 range is
      // undefined.
      const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, double(INT32_MAX)) : 0.0;
      Reply(from, code + 1, static_cast<int32_t>(ms));
      break;
    }
    case ReqPauseSource:
      if (hasPayload) break;
      qx::ClockSleep(kPauseDelayMs);
      media_.StopSource(argKey);
      Reply(from, code + 1, 0);
      break;
    case ReqSeekSource: {
      uint32_t f[2];
      if (!ReadU32Fields(p, n, 2, f)) break;
      // The peer sends milliseconds; dividing by a double keeps the fraction, so 1500 seeks to 1.5
      // seconds.
      media_.SeekSource(OwnKey(f[0], from), f[1] / 1000.0);
      Reply(from, code + 1, 0);
      break;
    }
    case ReqCloseSource: {
      if (hasPayload) break;
      // The source is closed before its held descriptor, so the file stays open for as long as the
      // hub may use it. A key the peer does not own arrives as INT32_MIN, which finds no entry, so
      // another peer's source is left alone.
      media_.CloseSource(argKey);
      {
        qx::MutexLock lock(mediaMutex_);
        const auto it = sourceOwners_.find(argKey);
        if (it != sourceOwners_.end()) {
          if (it->second.hold >= 0) close(it->second.hold);
          sourceOwners_.erase(it);
        }
      }
      ReapMediaJobs(false);
      Reply(from, code + 1, 0);
      break;
    }
    case ReqGetFramePicture: {
      uint32_t f[3];
      if (!ReadU32Fields(p, n, 3, f)) break;
      const int32_t key = OwnKey(f[0], from);
      const uint32_t w = f[1], h = f[2];
      std::vector<uint8_t> thumbBytes;
      BitmapInfoHeader format{};
      uint32_t fourcc = 0;
      media_.GetVideoFormat(key, &format, &fourcc);
      // A bitmap header marks top-down rows with a negative height, hence the absolute value.
      const int32_t sw = format.biWidth, sh = std::abs(format.biHeight);
      // Both sizes are bounded before anything is allocated: the fitted picture takes at most 4096
      // x 4096 x 4 bytes, 64 MiB. When a check or the fetch fails, thumbBytes stays empty and the
      // reply still goes out with no picture.
      if (w >= 1 && w <= kMaxPictureSide && h >= 1 && h <= kMaxPictureSide && sw > 0 && sh > 0 &&
          sw <= kMaxSourceSide && sh <= kMaxSourceSide) {
        std::vector<uint32_t> frame(size_t(sw) * size_t(sh));
        if (media_.GetSourcePicture(key, frame.data())) {
          std::vector<uint8_t> fitted(size_t(w) * h * 4);
          ResizeRgb32(reinterpret_cast<const uint8_t*>(frame.data()), sw, sh, fitted.data(), int32_t(w), int32_t(h));
          // Opaque, as every thumbnail.
          for (size_t i = 3; i < fitted.size(); i += 4) fitted[i] = 0xFF;
          CThumbImage thumb;
          thumb.SetPixels(fitted.data(), int32_t(w), int32_t(h));
          thumb.Compress();
          thumbBytes = thumb.compressed;
        }
      }
      ReplyBytes(from, code + 1, thumbBytes);
      break;
    }
    case ReqGetSourceAudioLevels: {
      if (hasPayload) break;
      int32_t left = 0, right = 0;
      media_.GetSourceLevels(argKey, &left, &right);
      ReplyBytes(from, code + 1, WriteU32Fields({uint32_t(left), uint32_t(right)}));
      break;
    }
    case ReqStartTranscode: {
      uint32_t f[4];
      if (!ReadU32Fields(p, n, 4, f)) break;
      const int32_t type = TranscodeCodecType(f[1]);
      // Type 6 takes the first quality and is answered with 1; any other type takes the second and
      // is answered with 0.
      const bool dct = type == 6;
      media_.StartTranscoder(OwnKey(f[0], from), type, dct ? qualityDct_ : qualityDctPlus_, TranscodeHeight(f[2]),
                             TranscodeRate(f[3]));
      Reply(from, code + 1, dct ? 1 : 0);
      break;
    }
    default: break;
  }
}

void CLibServer::StartMediaJob(const PeerDesc& from, int32_t key, bool video, uint32_t count, uint32_t coded) {
  // Reaping locks the media mutex itself, so it comes before the lock below. That lock is then
  // held from the duplicate check until the thread has started, so no other thread can add a twin
  // or reap the half-started job.
  ReapMediaJobs(false);
  qx::MutexLock lock(mediaMutex_);
  // One job of each kind per slot: the client never asks again while it
  // waits, so a second request of the kind is a flood and is dropped.
  for (const auto& j : mediaJobs_) {
    // A job already sending no longer counts, since the peer may ask for its next block as soon as
    // the message arrives, before the thread has ended.
    if (!j->sending.load() && j->key == key && j->video == video && j->peer.address == from.address &&
        j->peer.port == from.port)
      return;
  }
  auto job = std::make_unique<MediaJob>();
  job->server = this;
  job->peer = from;
  job->key = key;
  job->video = video;
  job->count = count;
  job->coded = coded;
  job->requestedMs = qx::ClockMs();
  MediaJob* raw = job.get();
  mediaJobs_.push_back(std::move(job));
  jobsStarted_.fetch_add(1);
  const int32_t running = jobsRunning_.fetch_add(1) + 1;
  int32_t peak = jobsPeak_.load();
  // A failed exchange reloads peak. With running 3 and peak 2 it stores 3; if another thread
  // stored 4 meanwhile, 3 > 4 ends the loop.
  while (running > peak && !jobsPeak_.compare_exchange_weak(peak, running)) {
  }
  if (!raw->thread.Start(&CLibServer::MediaJobMain, raw)) {
    jobsRunning_.fetch_sub(1);
    // The mutex has been held since the push, so the last entry is still this job.
    mediaJobs_.pop_back();
  }
}

uint32_t CLibServer::MediaJobMain(void* p) {
  auto* job = static_cast<MediaJob*>(p);
  if (job->video)
    job->server->VideoJob(*job);
  else
    job->server->AudioJob(*job);
  job->server->jobsRunning_.fetch_sub(1);
  // Stored last: a reaper that sees done has almost nothing left to wait for when it joins.
  job->done.store(true);
  return 0;
}

// Jobs are moved out under the mutex but joined after it is released, so a slow job does not block
// other users of the mutex. The records are destroyed on return, after their joins. With all set
// the wait has no limit, so the sources must be closed first.
void CLibServer::ReapMediaJobs(bool all) {
  std::list<std::unique_ptr<MediaJob>> ended;
  {
    qx::MutexLock lock(mediaMutex_);
    for (auto it = mediaJobs_.begin(); it != mediaJobs_.end();) {
      if (all || (*it)->done.load()) {
        ended.push_back(std::move(*it));
        it = mediaJobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& j : ended) j->thread.Wait(qx::kInfinite);
}

void CLibServer::CloseMediaSources() {
  std::map<int32_t, SourceOwner> owners;
  {
    qx::MutexLock lock(mediaMutex_);
    // After the swap no peer owns a key, and each held descriptor belongs to this function alone
    // and is closed once.
    owners.swap(sourceOwners_);
  }
  // Closing ends the jobs' waits.
  for (const auto& [key, owner] : owners) {
    media_.CloseSource(key);
    if (owner.hold >= 0) close(owner.hold);
  }
  ReapMediaJobs(true);
}

void CLibServer::SendJobMessage(MediaJob& job, const void* payload, uint32_t bytes) {
  PeerDesc to = job.peer;
  to.player = job.video ? 2 : 1;
  // Set before the send, because the peer's next request can arrive before Send returns and would
  // otherwise be dropped as a duplicate.
  job.sending.store(true);
  Send(to.player, to, job.video ? MsgVideoFrame : MsgAudioData, bytes, bytes ? payload : nullptr);
}

void CLibServer::AudioJob(MediaJob& job) {
  // Whole stereo frames the slot's ring can hold.
  const uint32_t count = job.count;
  std::vector<uint8_t> pcm;
  int32_t got = kSourceFailed;
  // A stereo frame of 16-bit samples is 4 bytes: 4096 is 1024 frames, while 4098 would split one
  // and is refused, as is 0.
  if (count >= 4 && count % 4 == 0 && count < static_cast<uint32_t>(CMediaHub::kSlotRingBytes)) {
    pcm.resize(count);
    got = media_.PullSourceAudio(job.key, pcm.data(), static_cast<int32_t>(count));
  }
  // Sound goes out in full or not at all; a short or failed pull is answered with an empty
  // message, so the waiting peer still hears back.
  if (got != static_cast<int32_t>(count)) {
    SendJobMessage(job, nullptr, 0);
    return;
  }
  std::vector<uint8_t> body;
  body.reserve(8 + count);
  // The body opens with 8 bytes: the block's number, then 1 for ADPCM or 0 for PCM. Empty answers
  // use up no number.
  qx::AppendLe32(&body, audioCounter_.fetch_add(1));
  qx::AppendLe32(&body, job.coded == 1 ? 1 : 0);
  if (job.coded == 1) {
    QxAdpcmState state = kQxAdpcmInitialState;
    // The encoder continues from where the slot's previous block ended, so its state is fetched
    // from the hub and put back afterwards. It is back before sending is set, so the next job for
    // the slot finds it updated.
    media_.AdpcmState(job.key, &state);
    const size_t at = body.size();
    // Room is made for a quarter of the PCM size plus 8, so 4096 bytes reserve 1032, then cut to
    // what was written. A negative result counts as 0 and leaves just the header.
    body.resize(at + count / 4 + 8);
    const int coded = QxAdpcmEncodeBlock(&state, pcm.data(), static_cast<int>(count), 2, body.data() + at);
    body.resize(at + static_cast<size_t>(std::max(coded, 0)));
    media_.SetAdpcmState(job.key, state);
  } else {
    body.insert(body.end(), pcm.begin(), pcm.end());
  }
  SendJobMessage(job, body.data(), static_cast<uint32_t>(body.size()));
}

// Each path sends exactly one message, empty when there is no block or it exceeds the peer's
// buffer.
void CLibServer::VideoJob(MediaJob& job) {
  EncodedFrameBlock* block = nullptr;
  if (media_.TakeEncodedBlock(job.key, &block, job.requestedMs) == 1 && block) {
    const uint32_t wire = static_cast<uint32_t>(block->wireBytes);
    if (wire <= job.count) {
      SendJobMessage(job, block->Wire(), wire);
    } else {
      // A block is never cut: none goes, and the next one is a key frame
      // so that the peer's pictures recover.
      media_.RequestKeyFrame(job.key);
      SendJobMessage(job, nullptr, 0);
    }
    // The job owns the block it took, and the payload points into it, so it is freed only after
    // the send, whether or not it fitted.
    FreeEncodedFrameBlock(block);
    return;
  }
  SendJobMessage(job, nullptr, 0);
}

}  // namespace qx::player
