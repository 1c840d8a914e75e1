#include "player/sources/capture/stream_source.h"

#include <cstring>

#include "player/sources/playback/presenter_frame.h"

namespace qx::player {

namespace {

// Waits for a free record or room in the ring look this often at whether
// the connection is being ended.
constexpr uint32_t kStopLookMs = 20;

}  // namespace

CStreamSource::CStreamSource(StreamHost* host, const qx::StreamMemoryTimeouts& timeouts)
    : host_(host), client_(frameMutex_, timeouts) {
  client_.SetConsumer(this);
}

CStreamSource::~CStreamSource() {
  Disconnect();
  FreeQueuedFrames(&free_);
}

int32_t CStreamSource::Connect(int32_t n, CQue* frames, CRingBuffer* ring, StreamBar* bar) {
  Disconnect();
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
  {
    qx::MutexLock lock(recordingLock_);
    if (recording_.load()) {
      SetRecordingLocked(false);
      writer_.Close();
    }
  }
  livePlayback = 0;
  // Clears the slot, ends both threads, then closes every handle.
  client_.Disconnect();
  attached_ = false;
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
  reader_.speed = speed;
}

void CStreamSource::SetRecordingLocked(bool on) {
  recording_ = on ? 1 : 0;
  ticks_ = 0;
  keyRequest_ = 1;
}

PresenterFrame* CStreamSource::TakeFreeFrame() {
  while (!client_.Stopping()) {
    if (auto* frame = static_cast<PresenterFrame*>(free_.Pop(kStopLookMs))) return frame;
  }
  return nullptr;
}

void CStreamSource::OnStreamVideo(const uint8_t* frame, bool noNewFrame) {
  const int32_t w = client_.Width();
  const int32_t h = client_.Height();
  bool recorded = false;
  if (recording_.load()) {
    qx::MutexLock lock(recordingLock_);
    if (recording_.load()) {
      if (!noNewFrame) {
        const bool key = ticks_.load() % kStreamKeyInterval == 0 || keyRequest_.load();
        if (writer_.WriteVideoFrame(frame, key ? 1 : 0)) keyRequest_ = 0;
      } else if (!keyRequest_.load()) {
        // The previous frame repeats: the movie keeps its frame rate.
        writer_.WriteVideoFrame(nullptr, 0);
      }
      ++ticks_;
      if (bar_) bar_->SetLength(writer_.GetFileDuration());
      recorded = true;
    }
  }
  if (recorded && bar_) bar_->RequestRedraw();
  if (livePlayback.load() || noNewFrame || !output_) return;
  PresenterFrame* record = TakeFreeFrame();
  if (!record) return;
  if (!SizePresenterFrame(record, w, h)) {
    free_.Push(record);
    return;
  }
  // The stream's rows run bottom-up, the view's top-down.
  const size_t row = size_t(w) * 4;
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(record->pixels + row * size_t(y), frame + row * size_t(h - 1 - y), row);
  }
  record->time = 0;
  record->spare = 0;
  output_->Push(record);
}

void CStreamSource::OnStreamAudio(const uint8_t* block, uint32_t bytes) {
  qx::MutexLock lock(recordingLock_);
  if (recording_.load()) writer_.WriteAudio(block, int32_t(bytes));
  if (livePlayback.load() || !ring_ || int64_t(bytes) >= ring_->GetSize()) return;
  // As long as it takes for room, unless the connection is being ended.
  while (!ring_->Write(block, int32_t(bytes), kStopLookMs)) {
    if (client_.Stopping()) return;
  }
}

void CStreamSource::OnStreamClosed() {
  if (!host_) return;
  host_->PostWorkerCommand(kStreamClosedCommand, 0);
  host_->ShowStreamMessage(kStreamClosedMessage);
  host_->RefreshView();
}

}  // namespace qx::player
