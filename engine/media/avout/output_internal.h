// Pieces the movie writers share over libavformat and libavcodec: an output
// file with sticky error tracking, encoder set-up and draining, a sound
// encoder fed with interleaved 16-bit PCM, and the frame-rate rule. Included
// by this folder's sources only: it brings in the FFmpeg headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace qx::avout {

// 100-ns units per second, the time unit at the writers' interfaces.
inline constexpr double kUnitsPerSecond = 1e7;

// The rational frame rate written to the files: a rate within 0.02 % of an
// integer or of N/1001 (29.97 -> 30000/1001, the frame time 333672 of the
// AVI writer -> 30000/1001) becomes that value; others the nearest fraction.
AVRational SnapFrameRate(double fps);

// The frame number of a time in 100-ns units at a frame rate, kept above
// the previous one (*last; INT64_MIN before the first frame).
int64_t FramePts(int64_t time, AVRational rate, int64_t* last);

// One output file. Errors are sticky: once a write failed every later call
// fails with the first error, and Finish reports it.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // abandons an unfinished file (no trailer)
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file. formatName null: the muxer follows from the path's
  // extension, fallbackFormat when the extension names none. 0 or a negative
  // error (a folder that does not exist, a read-only place).
  int Open(const char* path, const char* formatName, const char* fallbackFormat = nullptr);
  bool IsOpen() const { return ctx_ != nullptr; }
  bool NeedsGlobalHeader() const;
  // A stream carrying the encoder's output (parameters taken from the opened
  // encoder). Null on failure.
  AVStream* AddStream(const AVCodecContext* encoder);
  // A stream for copied packets.
  AVStream* AddCopyStream(const AVCodecParameters* par, AVRational timeBase);
  int Begin(AVDictionary** muxerOptions = nullptr);  // writes the header
  bool Begun() const { return begun_; }
  // Writes one packet (interleaved). Thread-safe. 0 or a negative error.
  int Write(AVPacket* packet);
  // Trailer, flush and close: 0 when every write reached the file.
  int Finish();
  // The first error; other threads may read it while packets are written.
  int error() const { return error_.load(std::memory_order_acquire); }
  void SetError(int e) {
    int none = 0;
    error_.compare_exchange_strong(none, e, std::memory_order_acq_rel);
  }
  AVFormatContext* context() { return ctx_; }
  const std::string& path() const { return path_; }

 private:
  void Release();
  AVFormatContext* ctx_ = nullptr;
  std::mutex mutex_;
  std::atomic<int> error_{0};
  bool begun_ = false;
  std::string path_;
};

// Opens an encoder context that the caller has filled, marks global headers
// when the muxer needs them and adds its stream. 0 or a negative error.
int OpenEncoder(AVCodecContext* encoder, OutputFile* out, AVStream** stream, AVDictionary** options);

// Sends one frame (null: flush) and writes every packet that comes out to
// the stream (out null: packets are dropped, as in an analysis pass). The
// encoder's pass statistics are appended to *stats when given. 0 or a
// negative error.
int EncodeFrame(AVCodecContext* encoder, const AVFrame* frame, OutputFile* out, AVStream* stream,
                std::string* stats = nullptr);

// A sound encoder fed with interleaved 16-bit PCM at its own rate and channel
// count; the samples are converted to the encoder's sample format and cut
// into its frame size. Presentation times count samples from the first one.
class SoundEncoder {
 public:
  SoundEncoder() = default;
  ~SoundEncoder();
  SoundEncoder(const SoundEncoder&) = delete;
  SoundEncoder& operator=(const SoundEncoder&) = delete;

  // Sets up encoderName at rate and channels (1 or 2); bitRate 0 leaves the
  // encoder's default. The stream is added to out. 0 or a negative error.
  int Open(const char* encoderName, int rate, int channels, int64_t bitRate, OutputFile* out,
           AVDictionary** options = nullptr);
  // Samples before the first one pushed (a stream that starts late).
  void SetStartSample(int64_t first) { nextPts_ = first; }
  // Appends whole sample frames (a trailing partial frame is dropped).
  int Push(const uint8_t* pcm, int bytes);
  // Encodes what is left: a last partial frame is padded with silence unless
  // the encoder takes a short last frame; then drains the encoder.
  int Flush();
  bool IsOpen() const { return ctx_ != nullptr; }
  int64_t SamplesPushed() const { return pushed_; }
  AVCodecContext* context() { return ctx_; }
  AVStream* stream() { return stream_; }

 private:
  int EncodeAvailable(bool last);
  AVCodecContext* ctx_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVStream* stream_ = nullptr;
  OutputFile* out_ = nullptr;
  int frameSize_ = 1024;
  int channels_ = 2;
  int64_t nextPts_ = 0;
  int64_t pushed_ = 0;
  int error_ = 0;
};

// The video frame a writer hands its encoder: planes of its own, kept from
// frame to frame (new ones only while the encoder still holds the last), so
// the encoder takes a reference. Planes the encoder does not own it would
// copy into a fresh buffer every frame.
struct EncoderFrame {
  EncoderFrame();
  ~EncoderFrame();
  EncoderFrame(const EncoderFrame&) = delete;
  EncoderFrame& operator=(const EncoderFrame&) = delete;
  // Copies a width x height picture of the format from the caller's planes
  // (null past the format's last) with their line sizes; 0 or an FFmpeg error.
  int Fill(AVPixelFormat format, int width, int height, const uint8_t* const planes[3], const int linesizes[3]);
  AVFrame* frame;
};

// "Invalid argument"-style text of an FFmpeg error.
std::string ErrorText(int error);

}  // namespace qx::avout
