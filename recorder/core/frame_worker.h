// The recorder's frame worker: one thread per open capture takes the
// captured frames (the newest only) and the captured sound, applies the time
// overlay, the temporal noise filter and motion detection, shows every frame
// in the preview, and while a recording runs paces pictures and sound onto
// the writer (RecordingOutput) or publishes them as a stream memory (monitor
// output).
//
// The interface reaches it through atomic flags (WorkerFlags) and two small
// interfaces the shell implements (OverlayRenderer, WorkerDialog), so that
// this core links no Qt. Time is the program clock (qx::ClockMs,
// qx::ClockSleep, qx::ClockLocalTime), which tests replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/audio/auto_gain.h"
#include "engine/media/audio/sound_conversion.h"
#include "platform/sync.h"
#include "platform/thread.h"

class CQue;
class CRingBuffer;
struct GrabbedFrame;
struct WaveConvertInfo;
struct FirFilter;
class CWave;

namespace qx {
class StreamMemoryServer;
}

namespace qx::recorder {

class RecordingOutput;
class VidlogSettings;

// Draws the time text for the overlay (the shell: a canvas without
// antialiasing).
class OverlayRenderer {
 public:
  virtual ~OverlayRenderer() = default;
  // Renders text in white on black with the face and pixel height given,
  // into a picture just large enough: top-down 32-bit pixels (0x00RRGGBB).
  // False when nothing can be drawn.
  virtual bool Render(const std::string& text, const std::string& face, int32_t height, std::vector<uint32_t>* pixels,
                      int32_t* width, int32_t* heightOut) = 0;
};

// What the worker asks of the main dialog.
class WorkerDialog {
 public:
  virtual ~WorkerDialog() = default;
  // The preview shows this frame (32-bit, bottom-up); called on the worker.
  virtual void Present(const uint32_t* pixels, int32_t width, int32_t height) = 0;
  // Code 8 (start the next recording), a blocking call: the recording has
  // started (or was refused) when it returns.
  virtual void SendRecord() = 0;
};

// The flags the interface thread and the worker exchange.
struct WorkerFlags {
  std::atomic<int32_t> recording{0};
  std::atomic<int32_t> monitorOutput{0};  // the recording is a monitor output
  std::atomic<int32_t> paused{0};
  std::atomic<int32_t> pauseEnded{0};
  std::atomic<int64_t> pauseStartMs{0};
  std::atomic<int32_t> stopRequest{0};
  std::atomic<int32_t> stillRequested{0};
  std::atomic<int32_t> stillReady{0};
  std::atomic<int32_t> noiseSettingsChanged{0};
  std::atomic<int32_t> motionSettingsChanged{0};
  std::atomic<int32_t> stoppedByLimit{0};
  std::atomic<int32_t> frameRateLimitChecked{0};
  std::atomic<int32_t> frameRateLimitValue{30};
  std::atomic<int32_t> frameRateLimitRestart{0};  // the limit's clock starts again
  std::atomic<int32_t> timeOverlayChecked{0};
  std::atomic<int32_t> agcChecked{0};
  std::atomic<int32_t> minimised{0};
  // The volume window: level 0..1 and multiplier 1..16.
  std::atomic<double> volumeLevel{1.0};
  std::atomic<int32_t> volumeMultiplier{1};
  // Set by the worker.
  std::atomic<int32_t> workerRunning{0};
  std::atomic<int32_t> workerRecording{0};
  std::atomic<int32_t> motionWaiting{0};
  // A write to the recording failed (a full disk): the worker writes no
  // more and the dialog stops the recording and says so.
  std::atomic<int32_t> writeFailed{0};
};

// The capture the worker serves.
struct CaptureFeed {
  CQue* frameQueue = nullptr;  // GrabbedFrame records, 32-bit bottom-up
  CRingBuffer* audioRing = nullptr;
  int32_t audioRate = 0;  // the ring's sound; 0 channels: no sound
  int32_t audioChannels = 0;
  int32_t audioBits = 16;
  int32_t width = 0, height = 0;  // the capture's frame size
  double recordFps = 30;
};

// A number with a leading zero below 10.
std::string FormatTwoDigits(int32_t value);

class FrameWorker {
 public:
  static constexpr int32_t kAudioChunk = 17640;  // bytes read from the ring at a time

  FrameWorker(VidlogSettings& settings, WorkerFlags& flags, RecordingOutput& writer, qx::StreamMemoryServer* server,
              OverlayRenderer* overlay, WorkerDialog* dialog);
  ~FrameWorker();
  FrameWorker(const FrameWorker&) = delete;
  FrameWorker& operator=(const FrameWorker&) = delete;

  // Starts the thread for a capture (the feed stays the caller's until
  // Stop returns). False when it runs already or cannot start.
  bool Start(const CaptureFeed& feed);
  // Sets the stop request and waits until the thread has ended.
  void Stop();
  bool Running() const;

  // ---- The steps of the thread, also driven one by one by tests ----

  // One pass of the preview state: leaves the recording state when it was
  // in it, takes a frame (waiting up to waitMs) and processes it. False when
  // no frame came.
  bool PreviewPass(uint32_t waitMs);
  // The first pass with recording set.
  void BeginRecording();
  // The recording pass after the 1 ms sleep.
  void VideoStep();
  void AudioStep();
  // Leaves the recording state (conversion freed, stream memory closed).
  // A recording to the writer first gets the sound still in the ring and in
  // the partial block, up to the video's end, so that it ends with the video.
  void EndRecording();
  void SetFeed(const CaptureFeed& feed) { feed_ = feed; }
  // The sound in the ring and the rate written for the next recording; the
  // worker takes them when it enters the recording state (the capture
  // session sets them before it sets the recording flag). 0 channels: no
  // sound.
  void SetRecordingSource(int32_t audioRate, int32_t audioChannels, int32_t audioBits, double recordFps);

  // Per-frame processing on pixels (32-bit, bottom-up): overlay, noise
  // filter, motion detection, still exchange, preview.
  void ProcessFrame(uint32_t* pixels, int32_t width, int32_t height);
  // Frees the noise arrays and, when on, allocates them for width x height.
  void AllocNoiseFilter(int32_t on, int32_t width, int32_t height);
  void ApplyNoiseFilter(uint32_t* pixels, int32_t width, int32_t height);
  void DetectMotion(uint32_t* pixels, int32_t width, int32_t height);
  void RenderOverlay(int32_t width, int32_t height);
  void BlendOverlay(uint32_t* pixels, int32_t width, int32_t height) const;

  // The still exchange: the last frame published for the dialog.
  std::vector<uint32_t> TakeStill(int32_t* width, int32_t* height);

  // ---- State the tests read ----
  int32_t FrameIndex() const { return frameIndex_; }
  int32_t ExtraFrames() const { return extraFrames_; }
  double VideoTime() const { return videoTime_; }
  double AudioTime() const { return audioTime_; }
  int64_t PausedTotalMs() const { return pausedTotalMs_; }
  double AgcFactor() const { return agc_.factor; }
  int32_t OffsetChunks() const { return offsetChunks_; }
  int32_t BlockBytes() const { return blockBytes_; }
  const std::string& OverlayText() const { return overlayText_; }
  int32_t OverlayWidth() const { return overlayWidth_; }
  int32_t OverlayHeight() const { return overlayHeight_; }

 private:
  static uint32_t ThreadEntry(void* self);
  void Loop();
  bool FrameRateLimited(double t);
  void WriteRepeat();
  void WriteFrame(const uint32_t* pixels);
  void HandOver(uint8_t* block);
  // A writer's result: a failure is flagged once and ends the writing.
  void Wrote(bool ok);
  bool Writing() const { return !flags_.writeFailed.load(); }
  // Filters, converts and gains the ring's sound in chunk_ and appends it to
  // the block being filled; sound ends a wait for motion.
  void AppendChunk();
  // Hands the writer the rest of the sound, at most up to the video's end,
  // in whole sample frames.
  void FlushAudio();
  // Leaves the recording state without handing over the rest of the sound.
  void LeaveRecording();

  VidlogSettings& settings_;
  WorkerFlags& flags_;
  RecordingOutput& writer_;
  qx::StreamMemoryServer* server_;
  OverlayRenderer* overlay_;
  WorkerDialog* dialog_;
  CaptureFeed feed_;
  qx::Thread thread_;
  // SetRecordingSource's values, taken by BeginRecording.
  std::atomic<bool> sourceSet_{false};
  std::atomic<int32_t> nextAudioRate_{0}, nextAudioChannels_{0}, nextAudioBits_{16};
  std::atomic<double> nextRecordFps_{30};

  // Frame-rate limit clock.
  double limitStartTime_ = -1;
  int32_t limitFrameCount_ = 0;
  // Recording state.
  bool inRecording_ = false;
  bool monitor_ = false;
  int32_t kind_ = -1;
  int32_t frameIndex_ = 0, extraFrames_ = 0;
  double firstFrameTime_ = -1;
  bool audioRingEmptied_ = false;
  double videoTime_ = 0, audioTime_ = 0;
  double leadLimit_ = 10, videoLeadLimit_ = 10;
  int32_t offsetChunks_ = 0;
  int32_t blockBytes_ = 0;
  double blockDuration_ = 0;
  int32_t writerRate_ = 0, writerChannels_ = 0, writerBits_ = 16;
  std::vector<uint8_t> block_;  // the audio block being filled
  std::vector<uint8_t> chunk_, converted_;
  std::unique_ptr<CWave> wave_;
  qx::SoundConversion conversion_;  // the ring's sound into the writer's (201-tap low-pass)
  AutoGainState agc_;
  int64_t pausedTotalMs_ = 0, droppedAudioMs_ = 0;
  int64_t waitStartMs_ = 0, lastMotionMs_ = 0;

  // Noise filter and motion reference (one element per pixel).
  int32_t noisePixels_ = 0;
  std::vector<uint32_t> noisePrev_, noiseCount_, noiseAverage_;
  std::vector<int32_t> noiseSumB_, noiseSumG_, noiseSumR_;
  std::vector<uint32_t> motionPrev_;

  // Overlay (top-down pixels with alpha).
  std::string overlayText_;
  std::vector<uint32_t> overlayPixels_;
  int32_t overlayWidth_ = 0, overlayHeight_ = 0;

  // Still exchange.
  qx::Mutex stillMutex_;
  std::vector<uint32_t> still_;
  int32_t stillWidth_ = 0, stillHeight_ = 0;
};

}  // namespace qx::recorder
