/*
 * Runs the cutter's list, its playback and its export jobs behind one session object. For
 * playback, SelectItemAt opens the reader of the item at a time, SeekReader places it, and
 * PreparePlayback and StartSoundAndReader set it going; PlaybackStep then reports what the timer
 * should do next. Frames pass through the frame queue and sound through the audio ring, from which
 * FillAudio feeds the player. Work on the reader here is mostly done under frameLock_, which
 * export jobs also receive.
 */
#include "cutter/core/session/cut_session.h"

#include <utility>

#include "cutter/export/audio_export.h"
#include "cutter/export/audio_track_mixer.h"
#include "cutter/export/item_reader.h"
#include "cutter/export/lossless_export.h"
#include "cutter/export/qxv_export.h"
#include "cutter/export/reverse_export.h"
#include "engine/queue/grabbed_frame.h"

namespace qx::cutter {

CutSession::CutSession(CutSessionHost* host, JobHost* jobHost, CSound::SinkFactory sinks)
    : host_(host), player_(std::move(sinks)), job_(jobHost) {
  audioRing_.Allocate(kAudioRingBytes);
  audioRing_.Reset();
  // The job gets a pointer to the setting itself, not its value, so the host's settings must
  // outlive the job.
  if (CutterSettings* s = host_->Settings()) job_.limitLevel = &s->config.performanceLimit;
}

CutSession::~CutSession() {
  // The export threads use job_ and may hold a pointer to frameLock_, so they must have ended
  // before the members go. Frames still queued are freed last.
  job_.abort = 1;
  WaitExportThreads(job_);
  DrainFrameQueue(0);
}

// ---- the cut list ---------------------------------------------------------------

bool CutSession::InsertTransition(const TransitionRequest& request) {
  if (!list_.InsertTransition(request)) return false;
  // An edit can shift the indices. Setting current to -1 makes the next SelectItemAt open its item
  // afresh instead of taking an equal index for the same item. During playback it is left alone.
  if (playState_ != kPlaying) list_.current = -1;
  return true;
}

bool CutSession::RemoveItem(int index) {
  if (!list_.RemoveItem(index)) return false;
  if (playState_ != kPlaying) list_.current = -1;
  return true;
}

void CutSession::ClearItems() {
  // The reader belongs to an item that is going away, so both are dropped under the lock.
  qx::MutexLock lock(frameLock_);
  list_.ClearItems();
  reader_ = nullptr;
}

CutRange CutSession::GetCutRange() const {
  const ControlBarState& bar = host_->Bar();
  // Held across both reads so that the two marks belong together.
  qx::MutexLock lock(bar.GetMutex());
  return list_.GetCutRange(bar.StartMark(), bar.EndMark());
}

void CutSession::Marks(double* startMark, double* endMark) const {
  const ControlBarState& bar = host_->Bar();
  qx::MutexLock lock(bar.GetMutex());
  *startMark = bar.StartMark();
  *endMark = bar.EndMark();
}

// ---- playback ------------------------------------------------------------------------

int CutSession::SelectItemAt(double t) {
  // Returns -1 without an item or settings, 0 when the item is already current, and 1 after a
  // switch. A switch closes the old movie and reader before the new one opens. It returns 1 even
  // if no reader could be had; CanPlay tells the difference.
  const CutterSettings* s = host_->Settings();
  const int i = list_.ItemAt(t);
  if (i < 0 || !s) return -1;
  if (i == list_.current) return 0;
  const CutterConfig& c = s->config;
  qx::MutexLock lock(frameLock_);
  host_->CloseMovie();
  if (reader_) reader_->Close();
  const CutItem& item = list_.At(i);
  reader_ = host_->ReaderFor(item.kind);
  if (reader_)
    reader_->Open(item, &frameQueue_, ReaderRing(), c.backgroundColor);
  else  // a transition (any kind outside 1 .. 5), made from its neighbours
    reader_ = host_->OpenTransition(list_, i);
  if (reader_) {
    // Set after opening because the crop goes to the new reader, bounded by this item's own size.
    const TrimWindow w = BoundedTrimming(c, item.width, item.height);
    reader_->SetCrop(w.on, w.left, w.top, w.right, w.bottom);
  }
  list_.current = i;
  return 1;
}

// Readers count time from the start of their item: t = 12.5 in an item starting at 10 seeks to
// 2.5. The item must already be selected. keepAudio leaves the mix where it is.
int CutSession::SeekReader(double t, int keepAudio) {
  int result = 0;
  {
    qx::MutexLock lock(frameLock_);
    if (reader_) result = reader_->Seek(t - list_.At(list_.current).listStart);
  }
  // The mix plays the list time less whole loop lengths.
  if (!keepAudio)
    if (CAudioTrackMixer* mixer = TrackMixer()) mixer->Seek(LoopPosition(t, loopLength_));
  return result;
}

// PreparePlayback and StartSoundAndReader use the current item, the settings and the reader
// without checking them, so this must hold before they are called.
bool CutSession::CanPlay() const {
  return host_->Settings() && list_.current >= 0 && list_.current < list_.Count() && reader_;
}

void CutSession::PreparePlayback(int keepAudio) {
  DrainFrameQueue(keepAudio);
  playingLength_ = list_.At(list_.current).ListLength();
}

void CutSession::StartSoundAndReader(int keepAudio) {
  // With keepAudio the running sound output and mix stay untouched and only the reader starts,
  // which lets sound carry on across items. Otherwise the format comes from the mix in audio track
  // mode, or from the reader.
  const CutterSettings* s = host_->Settings();
  const CutItem& item = list_.At(list_.current);
  soundOnly_ = !(item.streams & kStreamVideo);
  CAudioTrackMixer* tracks = TrackMixer();
  if (!keepAudio) {
    int rate = 0, channels = 0, bits = 0;
    bool sound;
    if (tracks) {
      rate = tracks->OutputRate();
      channels = tracks->OutputChannels();
      bits = tracks->OutputBits();
      sound = true;
      loopIndex_ = LoopIndex(host_->Bar().Position(), loopLength_);
    } else {
      sound = reader_->SoundFormat(&rate, &channels, &bits);
    }
    soundStarted_ = sound && sound_.Start(&audioRing_, rate, channels, bits, s);
    if (soundStarted_) {
      audioRing_.Reset();
      sound_.stop = 0;
      // Two channels whatever the source has, since Fill delivers stereo. sound_ must be ready
      // before this, as the player calls FillAudio for its data.
      player_.Start(2, rate, bits, this, &CutSession::FillAudio);
    }
  }
  {
    qx::MutexLock lock(frameLock_);
    const CutterConfig2& c2 = s->config2;
    // Only items of kind kKindQxv get the audio offset here; the mix receives its own below.
    reader_->StartPlayback(&frameQueue_, ReaderRing(), item.kind == kKindQxv ? c2.audioOffsetOn.Get() : 0,
                           c2.audioOffset);
  }
  if (!keepAudio && tracks) {
    tracks->audioOffsetOn = s->config2.audioOffsetOn;
    tracks->audioOffset = s->config2.audioOffset;
    tracks->Start(-1, -1, -1);
  }
  playState_ = kPlaying;
}

void CutSession::StopReaderAndSound(int keepAudio) {
  {
    // The reader stops before the sound. After that the order matters: the flag releases a waiting
    // fill, the player stops, and only then does sound_.Stop free what a fill uses. playState_ is
    // not changed here.
    qx::MutexLock lock(frameLock_);
    if (reader_) reader_->StopPlayback();
  }
  if (!keepAudio) {
    if (CAudioTrackMixer* tracks = TrackMixer()) tracks->Stop();
    sound_.stop = 1;  // a fill waiting for sound returns at once
    player_.Stop();
    audioRing_.Reset();
    sound_.Stop();
    soundStarted_ = false;
  }
}

bool CutSession::PlaybackStep(TimerDecision* decision, int* keepAudio) {
  // Only reports the decision and leaves acting on it to the caller. On false, neither output has
  // been written.
  if (playState_ != kPlaying || !reader_) return false;
  const CutterSettings* s = host_->Settings();
  if (!s) return false;
  // Audio track mode: the mix starts again at each loop of the list; the
  // sound runs on across the items.
  CAudioTrackMixer* tracks = TrackMixer();
  const ControlBarState& bar = host_->Bar();
  if (tracks) {
    const double p = bar.Position();
    const int32_t k = LoopIndex(p, loopLength_);
    // The position has entered another pass of the loop, so the mix restarts from the matching
    // place. With a loop length of 60, position 125 maps to 5.
    if (k != loopIndex_) {
      tracks->Stop();
      tracks->Seek(LoopPosition(p, loopLength_));
      tracks->Start(-1, -1, -1);
      loopIndex_ = k;
    }
  }
  double c;
  {
    qx::MutexLock lock(frameLock_);
    c = reader_->PlaybackTime();
  }
  // Without a sound device nothing drains the ring: the switch does not wait;
  // nor before a transition, which takes the sound on from where it is; nor
  // in audio track mode, whose sound goes on.
  const int next = list_.current + 1;
  const bool transitionNext = next < list_.Count() && list_.At(next).kind == kKindTransition;
  const bool noWait = !soundStarted_ || !player_.DeviceOpen() || transitionNext || tracks;
  *decision = DecidePlaybackTimer(list_, c, s->config.loopPlayback != 0, bar.EndMark(), audioRing_.GetUsed(),
                                  player_.bufferSize, noWait);
  *keepAudio = tracks ? 1 : 0;
  return true;
}

void CutSession::DrainFrameQueue(int keepAudio) {
  // The queue holds bare pointers, so each frame taken out must be freed here. A pop that yields
  // nothing is skipped and the count is looked at again.
  while (frameQueue_.GetCount() > 0) {
    if (void* p = frameQueue_.Pop(100)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(p));
  }
  if (!keepAudio) audioRing_.Reset();
}

int CutSession::FillAudio(void* user, uint8_t* buffer, int* length) {
  // The player hands back the session pointer given at its start. For items without video the host
  // is told at each fill, on the thread that runs the callback.
  auto* session = static_cast<CutSession*>(user);
  if (session->soundOnly_) session->host_->OnSoundOnlyFill();
  return session->sound_.Fill(buffer, length);
}

void CutSession::SetAudioTrackMode(bool on, const std::string& title, double loopLength) {
  audioTrackMode_ = on;
  audioTrackTitle_ = on ? title : std::string();
  loopLength_ = loopLength;
  loopIndex_ = 0;
}

// ---- the export job ------------------------------------------------------------------

std::shared_ptr<ExportInputs> CutSession::MakeExportInputs(double* startMark, double* endMark) {
  // Gives null when the host cannot fill the inputs. The job shares the session's frame lock,
  // which is why the destructor waits for the export threads.
  auto in = std::make_shared<ExportInputs>();
  if (!host_->FillExportInputs(in.get())) return nullptr;
  in->list = list_;
  in->compose.frameLock = &frameLock_;
  // The tracks' mix is the sound only in audio track mode.
  if (CAudioTrackMixer* tracks = TrackMixer()) in->audioTracks = tracks->Specs();
  Marks(startMark, endMark);
  return in;
}

int CutSession::StartExportJob(const std::string& path, int type, ExportStarter start) {
  double startMark = -1, endMark = -1;
  std::shared_ptr<ExportInputs> in = JobRunning() ? nullptr : MakeExportInputs(&startMark, &endMark);
  if (!in) return -1;
  // Until the job begins on its thread the commands treat it as running.
  jobStarting_ = true;
  // The flag is raised before this call because the job's thread may begin before start returns.
  // Any result other than 1 means no job began, so the flag is taken back.
  const int r = start(job_, std::move(in), path, type, startMark, endMark);
  if (r != 1) jobStarting_ = false;
  return r;
}

int CutSession::StartEncodeCut(const std::string& path, int type) {
  // The qualified name is needed: inside the class, the plain name would find this member and not
  // the free function.
  return StartExportJob(path, type, qx::cutter::StartEncodeCut);
}

int CutSession::StartReverseExport(const std::string& path, int type) {
  return StartExportJob(path, type, qx::cutter::StartReverseExport);
}

int CutSession::StartSoundExport(const std::string& path, int kind) {
  return StartExportJob(path, kind, qx::cutter::StartAudioExport);
}

int CutSession::StartLosslessCut(const std::string& path) {
  // Fills its own kind of inputs, so it cannot go through StartExportJob, but it follows the same
  // rules: -1 while a job runs, and the starting flag withdrawn on failure.
  const CutterSettings* s = host_->Settings();
  if (!s || JobRunning()) return -1;
  auto in = std::make_shared<LosslessInputs>();
  in->list = list_;
  Marks(&in->startMark, &in->endMark);
  in->path = path;
  in->workWmv = host_->LosslessWorkFile();
  in->wmvCompatible = s->config.wmvCompatibleCut;
  in->qxvQuality = s->config.qxvQuality;
  in->audioOffsetOn = s->config2.audioOffsetOn;
  in->audioOffsetLossless = s->config2.audioOffsetLossless;
  in->audioOffset = s->config2.audioOffset;
  // Until the job begins on its thread the commands treat it as running.
  jobStarting_ = true;
  const int r = qx::cutter::StartLosslessCut(job_, std::move(in));
  if (r != 1) jobStarting_ = false;
  return r;
}

}  // namespace qx::cutter
