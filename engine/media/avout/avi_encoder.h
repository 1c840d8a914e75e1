// CAviEncoder: the AVI encoder session of the movie programs' AVI exports
// with system compressors. The exporter pushes finished frames as
// GrabbedFrame records (32-bit pixels, rows bottom-up) into the frame queue
// and 16-bit PCM into the audio ring; two feeder threads hand them to the
// AVI graph writer one frame and one audio request at a time, and a run
// thread starts the writer.
//
// Feeding (exporter thread): push each frame (width x height of the
// encoding; the encoder owns it once pushed, and drops a frame of another
// size), keeping fewer than 3 queued; push kRepeatFrameMarker to show the
// previous frame once more; write the sound into the ring with a time-out.
// Ending: StopEncoding, which returns when the file is finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/media/avout/avi_codecs.h"
#include "engine/media/avout/avi_graph_writer.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

class CAviEncoder {
 public:
  static constexpr int32_t kRingBytes = 1048576;

  CAviEncoder();
  ~CAviEncoder();  // ends a running encoding
  CAviEncoder(const CAviEncoder&) = delete;
  CAviEncoder& operator=(const CAviEncoder&) = delete;

  // Chooses the compressors by friendly name (null or empty: none, that is
  // uncompressed video or 16-bit PCM; kNoVideoCompressorName is none too). The audio output format is the
  // compressor's format with exactly that rate, channels, bits and bytes
  // per second, when it offers one. The state block is kept as it is.
  void SetEncoders(const char* videoCodec, const void* vfwState, int32_t vfwStateSize, double quality,
                   int32_t keyFrameRate, const char* audioCodec, int32_t rate, int32_t channels, int32_t bits,
                   int32_t bytesPerSecond);
  // 1 when the writer runs and the feeders wait for data; 0 on failure with
  // nothing left open (the file cannot be created, the compressor does not
  // take the picture, the sound cannot be set up).
  int32_t StartEncoding(const char* path, int32_t width, int32_t height, int32_t withAudio, double fps);
  // Sets the stop flag and waits until the feeders have handed over what is
  // queued and the file is finished. 1 when the file is complete.
  int32_t StopEncoding();
  // The same, waiting at most timeoutMs: -1 when the file is not finished
  // yet (the stop goes on; a later call waits for the rest).
  int32_t StopEncoding(uint32_t timeoutMs);
  // A stop has begun and not been waited for to its end.
  bool StopPending() const { return started_ && stop.load(std::memory_order_acquire) != 0; }

  static uint32_t EncodeRunThread(void* self);
  static uint32_t VideoFeedThread(void* self);
  static uint32_t AudioFeedThread(void* self);

  // --- Fields
  CQue frameQueue;
  CRingBuffer audioRing;
  CAviGraphWriter graphWriter;
  std::atomic<int32_t> videoFeederIdle{1};
  AudioSourceBlock audioSourceBlock;
  int32_t audioOn = 0;
  int32_t keyFrameRate = 0;
  double quality = -1;
  std::string videoCodecName;
  std::string audioCodecName;
  std::atomic<int32_t> stop{0};
  qx::Event workerEvent{qx::kAutoReset};
  std::atomic<int32_t> audioFeederRunning{0};
  std::atomic<int32_t> videoFeederRunning{0};
  double framesPerSecond = 30;
  int32_t audioRate = 44100, audioChannels = 2, audioBits = 16;
  std::unique_ptr<AviCompressor> videoCompressor;
  std::unique_ptr<AviCompressor> audioCompressor;
  AviMediaType* chosenAudioFormat = nullptr;
  std::atomic<int32_t> fileComplete{0};  // set when the video feeder has closed the writer
  // Called on the video feeder's thread before each picture goes to the
  // compressor, with the frame queue (tests make a slow compressor with it).
  // Set before StartEncoding.
  std::function<void(const CQue& queue)> beforeFrame;

 private:
  void VideoFeed();
  void AudioFeed();
  qx::Thread videoThread_, audioThread_, runThread_;
  qx::Event audioFeederEnded_{qx::kManualReset};  // the video feeder closes the file after it
  bool started_ = false;
};
