// CMfWriter: writes MP4 files with H.264 video (and optionally AAC sound) and
// M4A files with AAC sound only. The writer fixes the stream types from the
// owner's settings (H.264 profile, quality, hardware encoding, AAC bit rate)
// and hands the samples to a sink writer that encodes and muxes them:
// libx264 and FFmpeg's AAC encoder in the mp4 muxer (its ipod flavour for
// .m4a files).
//
// Video samples are planar 4:2:0 pictures in the YV12 layout (Y plane, then
// V, then U, rows top-down); sound is interleaved 16-bit PCM. Times are in
// 100-ns units. The owner creates the writer, opens it, writes samples and
// finishes the file: Finish(), or the sink writer's Finalize() and Release().
//
// All calls for one writer come from one thread (the owner's export thread).
// With a video stream the sink writer encodes on a thread of its own (its
// feeder), in the order the samples were written: a write hands the sample
// over and returns, and a failure shows in the result of a later write and
// of Finalize.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/queue/que.h"

// Results in the manner of the sink writer: 0 (kMfOk) or more for success, a
// negative code for failure.
inline constexpr int32_t kMfOk = 0;

// The sink writer: the open output file with its encoders.
namespace qx::avout {
class OutputFile;
}

class MfSinkWriter {
 public:
  // Encodes what the encoders still hold and writes the index; the file is
  // complete when this returns kMfOk. A negative result: a write failed (a
  // full disk, a vanished folder) and the file is not usable.
  int32_t Finalize();
  // Frees the sink writer (an unfinalised file is abandoned as it is).
  void Release();

  // One sample of a stream at a time in 100-ns units. Video: a planar 4:2:0
  // picture in the layout the stream takes (YV12, or NV12 with hardware
  // encoding). Sound: interleaved 16-bit PCM, any number of whole frames.
  int32_t WriteSample(uint32_t stream, int64_t time, const uint8_t* data, int32_t bytes);
  // A 32-bit picture of the video stream's size (bytes B, G, R, A; rows
  // bottom-up, or top-down when bottomUp is 0) converted in one pass into
  // the layout the stream takes, BT.601 as the pixel library's
  // Rgb32ToPlanar420.
  int32_t WriteRgb32(uint32_t stream, int64_t time, const uint8_t* rgb32, int32_t bottomUp);
  // The last picture written to the video stream once more, at time.
  int32_t WriteRepeat(uint32_t stream, int64_t time);

  // Called at the start of Finalize (the owner's last partial sound block).
  std::function<void()> beforeFinalize;

  struct Impl;
  explicit MfSinkWriter(std::unique_ptr<Impl> impl);
  ~MfSinkWriter();
  MfSinkWriter(const MfSinkWriter&) = delete;
  MfSinkWriter& operator=(const MfSinkWriter&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

// The H.264 encoder preset the writer uses: the hardware-encoding flag stands
// for a fast encoder, so it takes the faster preset.
const char* MfH264Preset(int32_t hardware);

// Interleaves the chroma planes of a YV12 picture into NV12: the Y plane is
// copied, then for each chroma position the U byte (from the second plane)
// and the V byte (from the first plane). nv12 holds w x h x 3 / 2 bytes.
void Yv12ToNv12(const uint8_t* yv12, int32_t width, int32_t height, uint8_t* nv12);

class CMfWriter {
 public:
  static constexpr int32_t kRingBytes = 192000;

  CMfWriter();
  ~CMfWriter();  // frees the buffers; the sink writer is the owner's
  CMfWriter(const CMfWriter&) = delete;
  CMfWriter& operator=(const CMfWriter&) = delete;

  // M4A writer. rate 48000 or 44100 (else 48000), channels 1 or 2 (else 2),
  // bitRate 96000, 128000, 160000 or 192000 judged by bitRate / 8 (else
  // 192000). 1 on success, 0 on failure.
  int32_t OpenAudio(const char* path, int32_t rate, int32_t channels, int32_t bitRate);
  // MP4 writer without sound. quality 0..100 gives the average bit rate
  // (quality x 0.00175 + 0.05) x width x height x fps, unless videoBitRate
  // is set. profile 0 Baseline, 1 Main, else High.
  // width and height must be even. 1 on success, 0 on failure.
  int32_t OpenVideo(const char* path, int32_t quality, int32_t width, int32_t height, int32_t profile, int32_t hardware,
                    double fps);
  // MP4 writer with sound; rate, channels and bit rate normalised as in
  // OpenAudio. Each sound sample written with WriteAudioSample is one block
  // of audioBlockBytes.
  int32_t Open(double fps, const char* path, int32_t quality, int32_t width, int32_t height, int32_t rate,
               int32_t channels, int32_t audioBlockBytes, int32_t bitRate, int32_t profile, int32_t hardware);

  // Writes one planar 4:2:0 picture (YV12 layout, width x height x 3 / 2
  // bytes) at *time with the frame duration. The owner advances the time.
  int32_t WriteVideoSample(MfSinkWriter* writer, uint32_t stream, int64_t* time, const void* frame);
  // Writes one PCM block at *time; the owner advances the time.
  int32_t WriteAudioSample(MfSinkWriter* writer, uint32_t stream, int64_t* time, const void* pcm, int32_t bytes);
  // Appends PCM to the ring and writes every complete block of channels x
  // 2048 bytes (1024 sample frames) at the audio time, which advances. The
  // remainder waits for the next call, or for Finalize / Finish, which write
  // it as the last (silence-padded) AAC frame. 0 when a write fails.
  int32_t WriteAudio(const void* pcm, int32_t bytes);

  // Convenience for owners that keep no times of their own: converts a
  // 32-bit picture (bytes B, G, R, A, rows bottom-up) into the frame buffer
  // and writes it at the video time, which advances by one frame duration.
  int32_t WriteVideo(const void* rgb32);
  // Writes one PCM block at the audio time, which advances by its duration.
  int32_t WriteAudioBlock(const void* pcm, int32_t bytes);
  // Finalises and releases the sink writer and frees the frame buffer. 1 when
  // the file is complete.
  int32_t Finish();

  // Build the sink writer from the fields. Negative on failure (nothing is
  // left open).
  int32_t CreateAudioWriter(const char* path, MfSinkWriter** writer, uint32_t* audioStream);
  int32_t CreateVideoWriter(const char* path, MfSinkWriter** writer, uint32_t* videoStream, int32_t quality);
  int32_t CreateVideoAudioWriter(const char* path, MfSinkWriter** writer, uint32_t* videoStream, uint32_t* audioStream,
                                 int32_t quality);

  // Average video bit rate: videoBitRate when set, else that of the quality
  // (see OpenVideo; a quality outside 0..100 counts as the nearest end).
  int64_t VideoBitRate(int32_t quality) const;

  // --- Fields (the owner may set them and call the Create functions) ---
  uint64_t audioBlockDuration = 0;  // 100-ns units of one audio block
  double framesPerSecond = 30;
  int32_t frameRateNumerator = 30000;  // (int)(fps x 1000); the denominator is 1000
  int32_t width = 0, height = 0;
  int32_t audioRate = 48000;
  int32_t audioChannels = 2;
  int32_t audioBlockBytes = 0;
  int32_t aacBitRate = 192000;
  int32_t videoBitRate = 0;      // bits per second; 0: from the quality
  int32_t h264Profile = 2;       // 0 Baseline, 1 Main, else High
  int32_t hardwareEncoding = 0;  // 1: NV12 input and the fast preset
  // 1: a fragmented MP4 (a fragment about every second, the index in each),
  // so that a file cut off by a full disk or a crash plays up to its last
  // whole fragment. The recorder's files; 0 (one index at the end) else.
  int32_t fragmented = 0;
  std::vector<uint8_t> frameBuffer;  // width x height x 4, for the owner's use
  uint64_t frameDuration = 333333;   // 100-ns units
  MfSinkWriter* sinkWriter = nullptr;
  uint32_t videoStreamIndex = 0, audioStreamIndex = 0;
  int64_t videoTime = 0, audioTime = 0;
  CRingBuffer pcmRing;
  std::vector<uint8_t> audioBlockBuffer;

 private:
  int32_t FlushRing();
  // Writes the MP4's header, fragmented when asked.
  int32_t BeginMp4(qx::avout::OutputFile* out) const;
  void Hook(MfSinkWriter* writer);
  void SetVideoFields(int32_t w, int32_t h, int32_t profile, int32_t hardware, double fps);
  std::vector<uint8_t> nv12_;
  std::shared_ptr<struct MfWriterCell> cell_;  // lets a sink writer reach this writer while it lives
};
