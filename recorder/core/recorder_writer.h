// The recorder's writers: opening the writer of the chosen output format
// from the settings when a recording starts, the writes the frame worker
// makes (frames, repeats, sound, AVI frames by their index), closing it when
// the recording stops, and the data flush that makes a QXV movie being
// recorded readable up to the present while the recording goes on.
//
// Threads: Start and Stop run on the interface thread while the frame worker
// is out of its recording state; the writes, RunPendingFlush included, come
// from the frame worker. flushRequested is set by the interface thread;
// workerBusy is read by it (it waits for it before stopping a recording).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recorder/core/vidlog_config.h"

class MediaSink;
class CMovieFile;

namespace qx::recorder {

// What the writer needs of the capture.
struct RecordingFormat {
  int32_t width = 0;
  int32_t height = 0;
  double fps = 30;     // the recording's frame rate (recordFps)
  bool audio = false;  // the capture has an audio source
};

enum class StartResult {
  kStarted,
  kCannotWrite,   // the output file cannot be created
  kCannotEncode,  // the writer did not open (codec, format or size): nothing was left behind
};

enum class StopResult {
  kClosed,
  kCloseFailed,  // the file could not be finished (a full disk, a vanished folder)
  kTimedOut,     // the AVI writer did not finish within 10 s; it goes on in the background
};

// The messages the main dialog shows for a refused start and a failed stop.
// A file that cannot be written has its folder named (outputFile given).
std::string StartFailedMessage(StartResult result, const std::string& outputFile = std::string());

// The name a new recording gets: the path itself when nothing is there,
// else the path numbered before its extension ("QXVidlog_2.qxv", "_3", ...)
// so that no earlier file is replaced.
std::string UnusedOutputName(const std::string& path);
std::string StopFailedMessage(StopResult result, const std::string& outputFile);

// Dialog codes the flush sends (wait cursor, arrow cursor).
inline constexpr int32_t kCodeWaitCursor = 9;
inline constexpr int32_t kCodeArrowCursor = 10;

// What the frame worker writes a recording to (RecorderWriter; tests put a
// recorder of calls in its place).
class RecordingOutput {
 public:
  virtual ~RecordingOutput() = default;
  virtual int32_t WriterKind() const = 0;
  virtual int32_t AudioRate() const = 0;
  virtual int32_t AudioChannels() const = 0;
  virtual int32_t AudioBits() const = 0;
  virtual bool WriteFrame(const void* pixels) = 0;
  virtual bool WriteRepeat() = 0;
  virtual bool AviAcceptsFrames() const = 0;
  virtual int32_t LastAviIndex() const = 0;
  virtual bool WriteAviFrame(const void* pixels, int32_t index) = 0;
  virtual bool WriteAudio(const void* pcm, int32_t bytes) = 0;
  virtual void RunPendingFlush() = 0;
  // Hands what waits in the writer's buffers to the disk when it has waited
  // long enough (QXV); called on every recording pass.
  virtual void DrainWritten() {}
};

class RecorderWriter : public RecordingOutput {
 public:
  // The AVI writer's stop waits this long before it is reported.
  static constexpr uint32_t kAviStopTimeoutMs = 10000;

  RecorderWriter();
  ~RecorderWriter() override;  // stops a recording still open
  RecorderWriter(const RecorderWriter&) = delete;
  RecorderWriter& operator=(const RecorderWriter&) = delete;

  // The writer side of StartRecording. Creates the output's folder when it
  // is the user's desktop or documents folder and missing (a fresh account),
  // tests that the output file can be created (and removes the test file),
  // then opens the writer of
  // config.outputFormat. Monitor output opens none and is always started.
  // A writer that does not open leaves no file.
  StartResult Start(const VidlogConfig& config, const std::vector<uint8_t>& codecState, const std::string& outputFile,
                    const RecordingFormat& format);
  // Closes the writer (waiting for a running flush first); the AVI writer
  // gets kAviStopTimeoutMs.
  StopResult Stop();

  bool IsOpen() const { return sink_ != nullptr; }
  // The output format of the running recording (writerKind), -1 when none.
  int32_t WriterKind() const override { return kind_; }
  const std::string& OutputFile() const { return outputFile_; }
  // The sound the open writer takes (0 without sound).
  int32_t AudioRate() const override;
  int32_t AudioChannels() const override;
  int32_t AudioBits() const override;

  // ---- The frame worker's writes (32-bit pictures, rows bottom-up) ----

  // QXV (a key frame every qxvKeyInterval frames written), MP4, WMV.
  bool WriteFrame(const void* pixels) override;
  // The previous picture once more: QXV an empty delta chunk, MP4 the
  // previous picture again (only the time moves with mp4NoPadFrames), WMV
  // an empty sample.
  bool WriteRepeat() override;
  // AVI: the frame of index d; frames between the last index and d show the
  // previous picture. Frames whose index is not above the last are dropped
  // (false). The first frame of a recording may have any index.
  bool WriteAviFrame(const void* pixels, int32_t index) override;
  bool AviAcceptsFrames() const override;
  int32_t LastAviIndex() const override { return lastAviIndex_; }
  // One block of PCM in the writer's format.
  bool WriteAudio(const void* pcm, int32_t bytes) override;
  void DrainWritten() override;

  // ---- Data flush (QXV) ----

  // The preview's "データフラッシュ": requests made before the worker takes
  // the first are one request.
  std::atomic<int32_t> flushRequested{0};
  // 1 from the start of a flush until its engine is gone.
  std::atomic<int32_t> workerBusy{0};
  // Codes to the main dialog (kCodeWaitCursor, kCodeArrowCursor); posted.
  std::function<void(int32_t code)> notify;

  // Right after each frame written: ends a finished flush (step by step on
  // later frames) and runs a requested one.
  void RunPendingFlush() override;
  // Flushes run so far in this recording, and whether the last one wrote
  // everything (tests and the size display read them).
  int32_t FlushCount() const { return flushCount_; }
  bool LastFlushOk() const { return lastFlushOk_; }

 private:
  void EndFlush();
  void Notify(int32_t code) const;

  std::unique_ptr<MediaSink> sink_;
  std::unique_ptr<MediaSink> lingering_;  // an AVI writer still finishing after its stop timed out
  std::unique_ptr<CMovieFile> flushEngine_;
  int32_t kind_ = -1;
  int32_t mp4NoPadFrames_ = 0;
  int32_t lastAviIndex_ = -1;
  std::string outputFile_;
  int32_t flushCount_ = 0;
  bool lastFlushOk_ = true;
};

}  // namespace qx::recorder
