// CAviGraphWriter: writes AVI files from frames and sound that its feeders
// hand over one at a time. The writer owns a video source and an audio
// source, each running its own thread once the writer runs; they take what
// is handed over, encode it with the chosen compressors and mux it into the
// AVI file.
//
// Hand-over, video: the feeder calls PushVideoFrame, which waits (when the
// wait flag is set, up to 10 s) for the source's ready event, copies the
// frame into the frame buffer under the frame mutex and sets frame-available;
// the source takes the frame under the mutex, sets ready and encodes it.
// Every frame handed over is one frame of the file, at the record's frame
// duration. A frame pushed while the source still has not taken the one
// before is refused, and the file then counts as not complete. Sound: the
// source stores the byte count it wants and sets the request event; the
// feeder stores the delivered count (0 is an answer) and sets data-ready;
// the source takes (and clears) the count and that many bytes. The feeder
// ends the sound with the end flag, which the source acknowledges (and sets
// the request event once more, so that the feeder need not poll for it).
//
// Calling order: OpenVideoSource, BuildGraph, [OpenAudioSource], the
// feeders, Run (on a thread of its own), PushVideoFrame from the video
// feeder only, then Close from the video feeder after the audio feeder has
// ended. A writer that never ran ends with CloseUnstarted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync.h"

struct AviCompressor;
class AviVideoSource;
class AviAudioSource;
struct AviGraph;

inline constexpr int32_t kAviSoundBufferBytes = 1048576;

// The audio hand-over record. The writer allocates the cells, the buffer and
// the events in OpenAudioSource; Free releases them.
struct AudioSourceBlock {
  std::atomic<int32_t>* requested = nullptr;  // written by the source before a request
  std::atomic<int32_t>* delivered = nullptr;  // the feeder stores it before data-ready; the source takes (clears) it
  std::atomic<int32_t>* endFlag = nullptr;    // the feeder sets 1: no more sound
  std::atomic<int32_t>* endAcknowledged = nullptr;  // the source sets it after the end flag
  uint8_t* buffer = nullptr;                        // kAviSoundBufferBytes of interleaved 16-bit PCM
  qx::Event* dataReady = nullptr;                   // feeder to source
  qx::Event* request = nullptr;                     // source to feeder
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t bits = 16;
  AviAudioSource* source = nullptr;  // the audio source (owned by the writer)

  void Free();
};

class CAviGraphWriter {
 public:
  CAviGraphWriter();
  ~CAviGraphWriter();  // closes what is still open
  CAviGraphWriter(const CAviGraphWriter&) = delete;
  CAviGraphWriter& operator=(const CAviGraphWriter&) = delete;

  // Before OpenVideoSource the caller sets frameDuration, width, height,
  // waitFlag and frameMode. 1, or 0 (a size the frame copy cannot hold).
  int32_t OpenVideoSource();
  // Creates the AVI file with the video stream of the compressor (null:
  // uncompressed RGB). 0 when the file cannot be created or the compressor
  // cannot take the picture size.
  int32_t BuildGraph(const char* outputPath, const AviCompressor* videoCompressor);
  // Adds the audio source for 16-bit PCM at rate and channels; on success
  // block holds the hand-over record. 1 or 0.
  int32_t OpenAudioSource(const AviCompressor* audioCompressor, AudioSourceBlock* block, int32_t rate,
                          int32_t channels);
  // Starts writing: the header and the sources' threads. 0 when the file
  // could not be started (the sources then take and drop what comes).
  int32_t Run();
  // Milliseconds spent before the copy (waiting for ready and the mutex).
  // A frame that finds the previous one still not taken by the source is
  // refused (counted in framesRefused), never copied over it.
  uint32_t PushVideoFrame(const void* pixels);
  // Stops the sources (every frame handed over is encoded), finishes the
  // file and releases everything. 1 when the file is complete: written
  // without error and no frame refused.
  int32_t Close();
  // Releases a writer that never ran; the empty file is removed.
  void CloseUnstarted();
  // A write to the file has failed (a full disk): what comes now is lost.
  // Any thread, while the writer runs.
  bool WriteFailed() const;

  // --- The record
  int32_t frameDuration = 333333;  // 100-ns units
  int32_t width = 0;
  int32_t height = 0;
  int32_t waitFlag = 1;            // 1: PushVideoFrame waits up to 10 s for ready
  int32_t frameMode = 0;           // 100 or more: 4 bytes after the pixels travel with each frame
  uint8_t* frameBuffer = nullptr;  // (width x height + 4) x 4 bytes
  qx::Mutex* frameMutex = nullptr;
  qx::Event* frameAvailable = nullptr;  // writer to source
  qx::Event* ready = nullptr;           // source to writer
  AviGraph* graph = nullptr;            // the output and its encoders
  AviVideoSource* videoSource = nullptr;

  // Frames handed over, taken and refused (under the frame mutex).
  int64_t framesPushed = 0;
  int64_t framesTaken = 0;
  int64_t framesRefused = 0;

 private:
  void ReleaseAll();
  AviAudioSource* audioSource_ = nullptr;
  std::atomic<int32_t> stopping_{0};
  bool running_ = false;
};
