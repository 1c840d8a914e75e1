// CStreamSource: the player's client of a frame stream that the webcam
// recorder publishes in a stream memory (common/streammem). While connected
// its video thread copies every new frame, turned to top-down rows, into one
// of its two PresenterFrame records and queues it to the view, and its audio
// thread writes every sound block (44100 Hz, 2 channels, 16 bits) into the
// view's ring; both are the stream client's own threads (StreamConsumer).
// While recording, both write to the recording's movie under the recording
// lock first: a key frame every 90 ticks or on request, and once the first
// key frame is written an empty delta chunk for a tick without a new frame,
// so that the movie keeps its frame rate.
//
// The control bar shows the stream through StreamBar; the application is
// told of the stream's end through StreamHost (the message and the worker's
// code 502). A server that dies ends the stream as one that closes it does.
// Connect, Disconnect and SetSpeed are the owner's (the command worker).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/streammem/stream_memory.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "player/sources/playback/lib_movie_reader.h"

namespace qx::player {

// The worker's code that the end of a stream posts (argument 0), and the
// message shown then.
inline constexpr int32_t kStreamClosedCommand = 502;
inline constexpr const char* kStreamClosedMessage = "ストリームがクローズされました";
// Frames between the key frames of a recording.
inline constexpr int32_t kStreamKeyInterval = 90;

// Bits of the control bar's stream state.
inline constexpr int32_t kStreamShown = 1;
inline constexpr int32_t kStreamRecording = 2;
inline constexpr int32_t kStreamLivePlayback = 4;

// The control bar's fields a stream source sets. Each call is one change,
// made under the bar's own lock with its redraw request set.
class StreamBar {
 public:
  virtual ~StreamBar() = default;
  virtual void SetStreamState(int32_t state) = 0;  // kStream* bits, 0 without a stream
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetLength(double seconds) = 0;
  virtual void SetPosition(double seconds) = 0;
  virtual void SetSpeed(double speed) = 0;
  virtual void SetSeekEnabled(bool on) = 0;
  // Only the redraw request.
  virtual void RequestRedraw() = 0;
};

// What the application does for a stream source.
class StreamHost {
 public:
  virtual ~StreamHost() = default;
  // Queues a command to the command worker.
  virtual void PostWorkerCommand(int32_t code, int32_t argument) = 0;
  // Shows a message with an OK button and returns when it is answered
  // (called on the stream's video thread).
  virtual void ShowStreamMessage(const char* text) = 0;
  // Repaints the video window.
  virtual void RefreshView() = 0;
};

class CStreamSource : private qx::StreamConsumer {
 public:
  explicit CStreamSource(StreamHost* host, const qx::StreamMemoryTimeouts& timeouts = {});
  ~CStreamSource() override;  // disconnects
  CStreamSource(const CStreamSource&) = delete;
  CStreamSource& operator=(const CStreamSource&) = delete;

  // Attaches to stream memory n (0..127) and starts the video and audio
  // threads, which feed frames and ring. 1 when attached; 0 when the
  // memory does not exist, its header does not hold, the server mutex is
  // not obtained or all 16 client slots are taken (nothing is left behind).
  // A connection that existed before is ended first.
  int32_t Connect(int32_t n, CQue* frames, CRingBuffer* ring, StreamBar* bar);
  // Leaves the slot, ends both threads before the handles close, frees the
  // frame records and shows the bar without a stream. Safe when not
  // connected.
  void Disconnect();
  // The live playback's speed; nothing when it is the reader's already.
  void SetSpeed(double speed);

  bool Connected() const { return client_.Connected(); }
  const std::string& ServerName() const { return serverName_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t AudioBlockBytes() const { return audioBytes_; }
  double FramesPerSecond() const { return fps_; }
  int32_t Slot() const { return slot_; }
  const std::string& ClientName() const { return client_.ClientName(); }

  // ---- recording (started and stopped by the stream commands) ----
  // The movie the stream is recorded into; opened and closed under the
  // recording lock.
  CMovieFile& Writer() { return writer_; }
  qx::Mutex& RecordingLock() { return recordingLock_; }
  // Turns the writes on (the tick counter from 0, a key frame first) or
  // off; the caller holds the recording lock.
  void SetRecordingLocked(bool on);
  bool Recording() const { return recording_.load() != 0; }
  // Asks for a key frame at the next new frame.
  void RequestKeyFrame() { keyRequest_ = 1; }
  int32_t Ticks() const { return ticks_.load(); }

  // ---- live playback of the recording ----
  // The reader of the recording; while livePlayback is set the real-time
  // path shows and plays nothing (the recording goes on).
  CLibMovieReader& Reader() { return reader_; }
  std::atomic<int32_t> livePlayback{0};
  std::atomic<int32_t> resumePlaying{0};
  std::atomic<int32_t> livePlaybackRunning{0};

 private:
  void OnStreamVideo(const uint8_t* frame, bool noNewFrame) override;
  void OnStreamAudio(const uint8_t* block, uint32_t bytes) override;
  void OnStreamClosed() override;
  PresenterFrame* TakeFreeFrame();

  StreamHost* host_;
  qx::Mutex frameMutex_;  // the client's (its frame copy is not used)
  qx::StreamMemoryClient client_;
  CQue* output_ = nullptr;
  CRingBuffer* ring_ = nullptr;
  StreamBar* bar_ = nullptr;
  CQue free_;
  CMovieFile writer_;
  CLibMovieReader reader_;
  qx::Mutex recordingLock_;
  std::atomic<int32_t> recording_{0};
  std::atomic<int32_t> ticks_{0};
  std::atomic<int32_t> keyRequest_{0};
  std::string serverName_;
  int32_t slot_ = -1;
  int32_t width_ = 0, height_ = 0;
  uint32_t audioBytes_ = 0;
  double fps_ = 0;
  bool attached_ = false;
};

}  // namespace qx::player
