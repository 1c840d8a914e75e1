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
#include "platform/thread.h"
#include "platform/time.h"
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
  // The play mark of live playback.
  virtual void SetPlaying(bool) {}
};

// The recording dialog's answers (the file name comes in as the proposal).
struct StreamRecordChoice {
  std::string fileName;
  int32_t coding = 0;  // 0 "QXV-DCT+", 1 "QXV-DCT"
  bool highCompression = true;
  bool parallel = true;
  bool adpcm = true;
  int32_t quality = 50;
};
// The movie engine's codec type of the choice: 3 (DCT+) or 2 (DCT), plus 4
// for the high compression mode.
int32_t StreamRecordCodec(const StreamRecordChoice& choice);
// A recording's file name is one component of the library root: not empty,
// no "/", "\" or NUL, not "." or "..".
bool IsRecordingFileName(const std::string& name);
// The proposed name "ストリーム_YYYYMMDD_hhmmss.qxv" of a local time.
std::string ProposedRecordingName(const qx::LocalTime& t);

inline constexpr const char* kNoLibraryMessage =
    "本機能の実行にはライブラリフォルダーが必要です。\n\n「ファイル」-「環境設定」でライブラリパスを設定して下さい。";
inline constexpr const char* kRecordingExistsQuestion = "指定ファイルは存在します。\n\n上書きしますか？";
// The live playback's monitor: its tick, and the ticks between two syncs
// of the reader with the recording.
inline constexpr uint32_t kLiveMonitorTickMs = 100;
inline constexpr int32_t kLiveSyncTicks = 10;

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
  // The recording dialog over the proposal in *choice; false when cancelled
  // (the worker's thread; the host asks on the interface thread).
  virtual bool AskStreamRecording(StreamRecordChoice*) { return false; }
  // The question for a recording name that exists; true for Yes.
  virtual bool AskStreamOverwrite(const std::string&) { return false; }
  // A message the worker waits for (the missing library root).
  virtual void ShowStreamNotice(const char* text) { ShowStreamMessage(text); }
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

  // Starts a recording into the library root (the worker's 1101): the
  // dialog through the host with the local time's name, the name checked,
  // the overwrite question, the writer made. 1 when recording, 0 when not
  // (no root, cancelled, a name that is no file name of the root, the
  // overwrite refused, the writer not made).
  int32_t StartRecording(const std::string& libraryRoot);
  // Finishes the recording (headers and indexes written); in live playback
  // the reader takes the final index first. Nothing when not recording.
  void StopRecording();
  const std::string& RecordingPath() const { return recordingPath_; }

  // ---- live playback of the recording ----
  // The reader of the recording; while livePlayback is set the real-time
  // path shows and plays nothing (the recording goes on).
  CLibMovieReader& Reader() { return reader_; }
  std::atomic<int32_t> livePlayback{0};
  std::atomic<int32_t> resumePlaying{0};
  std::atomic<int32_t> livePlaybackRunning{0};
  // Enters live playback of the recording at the saved position, playing
  // when it played last (a still picture otherwise): 1, also when in it
  // already; 0 when the recording does not open (live playback stays
  // entered without a picture until LeaveLivePlayback).
  int32_t EnterLivePlayback();
  // Back to real-time viewing, keeping the position and whether it played.
  void LeaveLivePlayback();
  // Play and pause of live playback (the feeders and the monitor).
  void StartLivePlayback();
  void StopLivePlayback();
  void SeekLivePlayback(double seconds);
  double SavedPosition() const { return savedPosition_.load(); }
  // The recording's seconds the reader knows of.
  double LiveLength() const { return liveLength_.load(); }

 private:
  void OnStreamVideo(const uint8_t* frame, bool noNewFrame) override;
  void OnStreamAudio(const uint8_t* block, uint32_t bytes) override;
  void OnStreamClosed() override;
  PresenterFrame* TakeFreeFrame();
  // The reader takes the writer's tree as it stands; the caller holds the
  // recording lock while recording.
  void SyncReaderLocked();
  void SetLiveBar(bool recording);
  void ShowStill();
  static uint32_t MonitorEntry(void* self);
  void LivePlaybackMonitor();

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
  // The real-time hand-offs to the view take it; entering live playback
  // waits on it for the one in flight.
  qx::Mutex handoffMutex_;
  CQue readerFree_;  // the reader's two PresenterFrame records
  std::string recordingPath_;
  std::atomic<double> savedPosition_{0};
  std::atomic<double> liveLength_{0};
  uint64_t recordingStartMs_ = 0;
  bool synchronous_ = false;
  std::atomic<int32_t> liveStop_{0};
  qx::Thread monitor_;
};

}  // namespace qx::player
