/*
 * Takes a connected stream's pictures and sound from client_ through callbacks, hands them to the
 * view's frame queue and sound ring, and can record them into a movie file at the same time. Live
 * playback reads that growing file back through reader_ into the same queue and ring, while
 * livePlayback keeps the real-time path off them. recordingLock_ guards the writer and the
 * reader's index reloads, and handoffMutex_ covers a real-time delivery in progress. Disconnect
 * ends live playback, then the recording, then the connection.
 */
#include "player/sources/capture/stream_source.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "player/sources/playback/presenter_frame.h"

namespace qx::player {

namespace {

// Waits for a free record or room in the ring look this often at whether
// the connection is being ended.
constexpr uint32_t kStopLookMs = 20;
// The frame the still picture of live playback is drawn into waits this
// long for the presenter to hand a record back.
constexpr uint32_t kStillRecordWaitMs = 1000;

}  // namespace

int32_t StreamRecordCodec(const StreamRecordChoice& choice) {
  // Coding 1 gives 2 and any other coding 3; high compression adds 4, so coding 1 with it gives 6.
  return (choice.coding == 1 ? 2 : 3) + (choice.highCompression ? 4 : 0);
}

bool IsRecordingFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set. Without it a name with an embedded NUL would
  // pass and be cut short by c_str() when the file is created.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string ProposedRecordingName(const qx::LocalTime& t) {
  char stamp[64];
  // 5 March 2024, 07:08:09 gives 20240305_070809.
  std::snprintf(stamp, sizeof stamp, "%4d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return std::string("ストリーム_") + stamp + ".qxv";
}

CStreamSource::CStreamSource(StreamHost* host, const qx::StreamMemoryTimeouts& timeouts)
    : host_(host), client_(frameMutex_, timeouts) {
  client_.SetConsumer(this);
}

CStreamSource::~CStreamSource() {
  // Live playback and the recording end with the connection.
  Disconnect();
  reader_.Close();
  {
    qx::MutexLock lock(recordingLock_);
    if (recording_.load()) {
      SetRecordingLocked(false);
      writer_.Close();
      writer_.Writer().FreeEncoder(1);
    }
  }
  FreeQueuedFrames(&free_);
  FreeQueuedFrames(&readerFree_);
}

int32_t CStreamSource::Connect(int32_t n, CQue* frames, CRingBuffer* ring, StreamBar* bar) {
  Disconnect();
  // The queue, ring and free records are in place before client_.Connect, since the callbacks use
  // them once the stream delivers.
  output_ = frames;
  ring_ = ring;
  bar_ = bar;
  // The two records bound the frames between this source and the view.
  free_.Push(NewPresenterFrame(&free_));
  free_.Push(NewPresenterFrame(&free_));
  livePlayback = 0;
  {
    qx::MutexLock lock(recordingLock_);
    SetRecordingLocked(false);
  }
  reader_.speed = 1.0;
  if (!client_.Connect(n)) {
    FreeQueuedFrames(&free_);
    return 0;
  }
  attached_ = true;
  serverName_ = client_.ServerName();
  slot_ = client_.Slot();
  width_ = client_.Width();
  height_ = client_.Height();
  audioBytes_ = client_.AudioBytes();
  fps_ = client_.FramesPerSecond();
  if (bar_) {
    bar_->SetStreamState(kStreamShown);
    bar_->SetTitle(serverName_);
    bar_->SetLength(0);
    bar_->SetPosition(0);
    bar_->SetSpeed(1.0);
    bar_->SetSeekEnabled(false);
  }
  return 1;
}

void CStreamSource::Disconnect() {
  if (!attached_) return;
  // Leaving live playback first clears livePlayback, so StopRecording needs neither the reader's
  // pause nor an index reload.
  LeaveLivePlayback();
  StopRecording();
  livePlayback = 0;
  // Clears the slot, ends both threads, then closes every handle.
  client_.Disconnect();
  attached_ = false;
  // Freed only after client_.Disconnect has ended the threads, because the video callback takes
  // its records from here.
  FreeQueuedFrames(&free_);
  if (bar_) {
    bar_->SetStreamState(0);
    bar_->SetSeekEnabled(true);
  }
  serverName_.clear();
  slot_ = -1;
}

void CStreamSource::SetSpeed(double speed) {
  if (reader_.speed.load() == speed) return;
  if (!livePlaybackRunning.load()) {
    reader_.speed = speed;
    return;
  }
  // The feeders must be stopped before nextFrame is read, or it would move on between the reading
  // and the seek.
  StopLivePlayback();
  reader_.speed = speed;
  // The feeders take the new speed from the frame they stand at.
  const int64_t ms = int64_t(reader_.nextFrame.load()) * reader_.frameDurationUs / 1000;
  reader_.Seek(double(ms) / 1000);
  StartLivePlayback();
}

// The caller holds recordingLock_. Setting keyRequest_ makes the first picture of a recording a
// key frame.
void CStreamSource::SetRecordingLocked(bool on) {
  recording_ = on ? 1 : 0;
  ticks_ = 0;
  keyRequest_ = 1;
}

PresenterFrame* CStreamSource::TakeFreeFrame() {
  // Waits in short slices so that ending the connection or entering live playback gets the caller
  // out, and with it handoffMutex_ released, even if the view returns no record.
  while (!client_.Stopping() && !livePlayback.load()) {
    if (auto* frame = static_cast<PresenterFrame*>(free_.Pop(kStopLookMs))) return frame;
  }
  return nullptr;
}

void CStreamSource::OnStreamVideo(const uint8_t* frame, bool noNewFrame) {
  // The size comes from client_, as width_ and height_ are filled only after client_.Connect has
  // returned.
  const int32_t w = client_.Width();
  const int32_t h = client_.Height();
  bool recorded = false;
  if (recording_.load()) {
    qx::MutexLock lock(recordingLock_);
    // Checked again under the lock, because StopRecording may have closed the writer since the
    // first look.
    if (recording_.load()) {
      if (!noNewFrame) {
        const bool key = ticks_.load() % kStreamKeyInterval == 0 || keyRequest_.load();
        // The request stays up until a write succeeds, so after a failed first write the next new
        // picture is again asked for as a key frame. Until then repeats are not written, having no
        // picture to repeat.
        if (writer_.Writer().WriteVideoFrame(frame, key ? 1 : 0)) keyRequest_ = 0;
      } else if (!keyRequest_.load()) {
        // The previous frame repeats: the movie keeps its frame rate.
        writer_.Writer().WriteVideoFrame(nullptr, 0);
      }
      ++ticks_;
      if (bar_) bar_->SetLength(writer_.GetFileDuration());
      recorded = true;
    }
  }
  if (recorded && bar_) bar_->RequestRedraw();
  if (livePlayback.load() || noNewFrame || !output_) return;
  // EnterLivePlayback sets livePlayback and then takes this mutex once. Either the check below
  // sees the flag, or that call waits until this picture is queued.
  qx::MutexLock handoff(handoffMutex_);
  if (livePlayback.load()) return;
  PresenterFrame* record = TakeFreeFrame();
  if (!record) return;
  if (!SizePresenterFrame(record, w, h)) {
    // The record goes back on failure; otherwise one of the two would be lost and the view would
    // starve.
    free_.Push(record);
    return;
  }
  // The stream's rows run bottom-up, the view's top-down.
  const size_t row = size_t(w) * 4;
  // With h = 1080, row 0 of the record takes stream row 1079 and row 1079 takes stream row 0.
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(record->pixels + row * size_t(y), frame + row * size_t(h - 1 - y), row);
  }
  record->time = 0;
  record->spare = 0;
  output_->Push(record);
}

void CStreamSource::OnStreamAudio(const uint8_t* block, uint32_t bytes) {
  // Held to the end of the method, so the lock order is recordingLock_ before handoffMutex_. Code
  // holding handoffMutex_ must not ask for recordingLock_, or the two can deadlock.
  qx::MutexLock lock(recordingLock_);
  if (recording_.load()) writer_.Writer().WriteAudio(block, int32_t(bytes));
  // A block as large as the ring is recorded but not played, so it never enters the wait for room
  // below.
  if (livePlayback.load() || !ring_ || int64_t(bytes) >= ring_->GetSize()) return;
  qx::MutexLock handoff(handoffMutex_);
  // As long as it takes for room, unless the connection is being ended or
  // live playback takes the ring.
  while (!livePlayback.load() && !ring_->Write(block, int32_t(bytes), kStopLookMs)) {
    if (client_.Stopping()) return;
  }
}

void CStreamSource::OnStreamClosed() {
  if (!host_) return;
  // Only the host is told here; the source stays attached until Disconnect is called.
  host_->PostWorkerCommand(kStreamClosedCommand, 0);
  host_->ShowStreamMessage(kStreamClosedMessage);
  host_->RefreshView();
}

// ---------------------------------------------------------------- recording

int32_t CStreamSource::StartRecording(const std::string& libraryRoot) {
  if (!attached_ || Recording()) return 0;
  if (libraryRoot.empty()) {
    if (host_) host_->ShowStreamNotice(kNoLibraryMessage);
    return 0;
  }
  StreamRecordChoice choice;
  choice.fileName = ProposedRecordingName(qx::ClockLocalTime());
  if (!host_ || !host_->AskStreamRecording(&choice)) return 0;
  // The name is one file of the root, never a way out of it.
  if (!IsRecordingFileName(choice.fileName)) return 0;
  std::string path = libraryRoot;
  if (path.back() != '/') path += '/';
  path += choice.fileName;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !host_->AskStreamOverwrite(path)) return 0;
  // 120 becomes 100 and -5 becomes 0.
  const int32_t quality = choice.quality < 0 ? 0 : (choice.quality > 100 ? 100 : choice.quality);
  {
    qx::MutexLock lock(recordingLock_);
    if (!writer_.Writer().CreateQxv(path.c_str(), width_, height_, StreamRecordCodec(choice), quality, 44100, 2, 16,
                                    choice.adpcm ? 1 : 0, 0, choice.parallel ? 0 : 1, fps_)) {
      return 0;
    }
    synchronous_ = !choice.parallel;
    // Switched on only after the file was created, under the same lock, so a callback never writes
    // to an unready writer.
    SetRecordingLocked(true);
    recordingStartMs_ = qx::ClockMs();
  }
  recordingPath_ = path;
  if (bar_)
    bar_->SetStreamState(livePlayback.load() ? kStreamShown | kStreamRecording | kStreamLivePlayback
                                             : kStreamShown | kStreamRecording);
  // The next EnterLivePlayback starts at the beginning of the new file and plays at once.
  savedPosition_ = 0;
  resumePlaying = 1;
  return 1;
}

void CStreamSource::StopRecording() {
  if (!Recording()) return;
  qx::MutexLock lock(recordingLock_);
  if (!recording_.load()) return;
  recording_ = 0;
  if (livePlayback.load()) {
    // The reader keeps what was indexed; the close writes the rest.
    if (livePlaybackRunning.load()) {
      // The monitor raises pauseRequest under recordingLock_ too, so neither clears the other's
      // pause. The wait also ends when the reader stops, as its feeders would then never report a
      // pause.
      reader_.pauseRequest = 1;
      while (!(reader_.videoPaused.load() && reader_.audioPaused.load()) && reader_.running.load() &&
             !reader_.videoStop.load())
        qx::ClockSleep(1);
    }
    SyncReaderLocked();
    reader_.pauseRequest = 0;
    if (bar_) {
      bar_->SetStreamState(kStreamShown | kStreamLivePlayback);
      bar_->SetLength(liveLength_.load());
    }
  } else if (bar_) {
    bar_->SetStreamState(kStreamShown);
  }
  writer_.Close();
  writer_.Writer().FreeEncoder(synchronous_ ? 1 : 0);
}

// The caller holds recordingLock_, and the feeders are paused or not running, because the index
// they read is replaced here.
void CStreamSource::SyncReaderLocked() {
  // The copy is taken once every chunk its indexes name is on the disk.
  reader_.ReloadLiveIndex(writer_.Writer().CopyLiveTree());
  // 300 frames of 33333 us make 9.9999 seconds.
  liveLength_ = double(reader_.frameCount) * reader_.frameDurationUs * 1e-6;
}

// ---------------------------------------------------------------- live playback

void CStreamSource::SetLiveBar(bool recording) {
  if (!bar_) return;
  bar_->SetStreamState(kStreamShown | kStreamLivePlayback | (recording ? kStreamRecording : 0));
  bar_->SetTitle(serverName_);
  bar_->SetPlaying(resumePlaying.load() != 0);
  bar_->SetLength(liveLength_.load());
  bar_->SetPosition(savedPosition_.load());
  bar_->SetSpeed(reader_.speed.load());
  bar_->SetSeekEnabled(true);
}

int32_t CStreamSource::EnterLivePlayback() {
  if (livePlayback.load()) return 1;
  // The real-time path goes silent: the hand-off in flight ends first.
  livePlayback = 1;
  { qx::MutexLock handoff(handoffMutex_); }
  // Emptied only after the hand-off has ended, so no real-time sound lands in the ring behind the
  // reset.
  if (ring_) ring_->Reset();
  reader_.frameQueue = &readerFree_;
  if (recordingPath_.empty() || reader_.OpenLiveRead(recordingPath_.c_str()) != 0) return 0;
  bool recording = false;
  {
    qx::MutexLock lock(recordingLock_);
    if (recording_.load()) {
      SyncReaderLocked();
      recording = true;
    } else {
      // A finished recording: its own indexes.
      liveLength_ = double(reader_.frameCount) * reader_.frameDurationUs * 1e-6;
    }
  }
  reader_.Seek(savedPosition_.load());
  reader_.position = savedPosition_.load();
  SetLiveBar(recording);
  livePlaybackRunning = 0;
  liveStop_ = 0;
  // Set by LeaveLivePlayback to whether playback was running, so a paused viewer comes back to a
  // still picture.
  if (resumePlaying.load()) {
    StartLivePlayback();
    return 1;
  }
  ShowStill();
  return 1;
}

void CStreamSource::ShowStill() {
  if (!output_) return;
  // The record taken here leaves on each path: to the view when the picture was decoded, else back
  // to readerFree_.
  auto* f = static_cast<PresenterFrame*>(readerFree_.Pop(kStillRecordWaitMs));
  if (!f) return;
  if ((f->width != reader_.Width() || f->height != reader_.Height()) &&
      !SizePresenterFrame(f, reader_.Width(), reader_.Height())) {
    readerFree_.Push(f);
    return;
  }
  if (reader_.DecodeCurrentFrame(f->pixels, 1)) {
    f->time = savedPosition_.load();
    output_->Push(f);
  } else {
    readerFree_.Push(f);
  }
}

void CStreamSource::LeaveLivePlayback() {
  if (!livePlayback.load()) return;
  // Read before StopLivePlayback, which clears livePlaybackRunning.
  resumePlaying = livePlaybackRunning.load() ? 1 : 0;
  StopLivePlayback();
  if (bar_) {
    bar_->SetStreamState(Recording() ? kStreamShown | kStreamRecording : kStreamShown);
    bar_->SetTitle(serverName_);
    bar_->SetPlaying(false);
    bar_->SetPosition(0);
    bar_->SetSpeed(1.0);
    bar_->SetSeekEnabled(false);
  }
  if (reader_.isOpen) {
    // Frame 90 at 33333 us gives 2999 ms, saved as 2.999 seconds. The product is taken in 64 bits,
    // since 32 would overflow after about 2147 seconds of film.
    const int64_t ms = int64_t(reader_.nextFrame.load()) * reader_.frameDurationUs / 1000;
    savedPosition_ = double(ms) / 1000;
  }
  reader_.Close();
  // Cleared last, so the real-time callbacks use the queue and ring again only when the reader is
  // closed.
  livePlayback = 0;
}

void CStreamSource::StartLivePlayback() {
  if (!livePlayback.load() || livePlaybackRunning.load() || !reader_.isOpen) return;
  {
    qx::MutexLock lock(recordingLock_);
    if (recording_.load()) SyncReaderLocked();
  }
  reader_.pauseRequest = 0;
  if (!reader_.Start(output_, ring_)) return;
  // An earlier monitor thread is joined before monitor_ is started again.
  if (monitor_.Started()) monitor_.Wait(qx::kInfinite);
  liveStop_ = 0;
  // Set before the monitor starts, because the monitor clears it on its way out and a later store
  // could undo that.
  livePlaybackRunning = 1;
  if (!monitor_.Start(&CStreamSource::MonitorEntry, this)) livePlaybackRunning = 0;
  if (bar_) bar_->SetPlaying(true);
}

void CStreamSource::StopLivePlayback() {
  // The reader is asked as well, since it runs without livePlaybackRunning when the monitor thread
  // could not be started.
  if (!livePlaybackRunning.load() && !reader_.running.load()) return;
  liveStop_ = 1;
  // The caller must not hold recordingLock_: the monitor may be waiting for it, and this join
  // would never return. The monitor goes before the reader because it waits on the feeders.
  if (monitor_.Started()) monitor_.Wait(qx::kInfinite);
  livePlaybackRunning = 0;
  reader_.pauseRequest = 0;
  reader_.Stop();
  if (ring_) ring_->Reset();
  if (bar_) bar_->SetPlaying(false);
}

void CStreamSource::SeekLivePlayback(double seconds) {
  if (!livePlayback.load() || !reader_.isOpen) return;
  if (seconds < 0) seconds = 0;
  if (livePlaybackRunning.load()) {
    StopLivePlayback();
    reader_.Seek(seconds);
    reader_.position = seconds;
    StartLivePlayback();
    return;
  }
  {
    // While paused no monitor refreshes the index, so it is reloaded here and the seek can reach
    // what was recorded since.
    qx::MutexLock lock(recordingLock_);
    if (recording_.load()) SyncReaderLocked();
  }
  reader_.Seek(seconds);
  reader_.position = seconds;
  const int64_t ms = int64_t(reader_.nextFrame.load()) * reader_.frameDurationUs / 1000;
  savedPosition_ = double(ms) / 1000;
  if (bar_) {
    bar_->SetLength(liveLength_.load());
    bar_->SetPosition(seconds);
  }
  ShowStill();
}

uint32_t CStreamSource::MonitorEntry(void* self) {
  static_cast<CStreamSource*>(self)->LivePlaybackMonitor();
  return 0;
}

void CStreamSource::LivePlaybackMonitor() {
  int32_t ticks = 0;
  for (;;) {
    qx::ClockSleep(kLiveMonitorTickMs);
    if (liveStop_.load()) break;
    if (bar_) bar_->SetPosition(reader_.position.load());
    if (++ticks < kLiveSyncTicks) continue;
    qx::MutexLock lock(recordingLock_);
    // ticks is not reset here, so a recording that starts later is picked up at the next tick.
    if (!recording_.load()) continue;
    // The feeders stand still while the index is swapped; the writer
    // appends nothing meanwhile (it waits for the recording lock).
    reader_.pauseRequest = 1;
    bool stopped = false;
    while (!(reader_.videoPaused.load() && reader_.audioPaused.load())) {
      // StopLivePlayback joins this thread before it stops the reader, so the wait for the feeders
      // has to watch liveStop_ itself.
      if (liveStop_.load()) {
        stopped = true;
        break;
      }
      qx::ClockSleep(1);
    }
    if (stopped) {
      reader_.pauseRequest = 0;
      break;
    }
    SyncReaderLocked();
    reader_.pauseRequest = 0;
    if (bar_) bar_->SetLength(liveLength_.load());
    ticks = 0;
  }
  livePlaybackRunning = 0;
}

}  // namespace qx::player
