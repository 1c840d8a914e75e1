// AvSource: the decode core under both movie readers. It demuxes a file (or a
// capture device) with libavformat, decodes its first video and first audio
// stream with libavcodec (video on libavcodec's own threads), and hands out
// pictures in the layout its reader asked for and sound as interleaved
// integer PCM in the decoder's own rate and channel count.
//
// Pictures: the decoder's frames are passed through untouched when they are
// already in the asked layout and BT.601; otherwise libswscale converts them
// (to BT.601, limited range, as the pixel library's standard YUV), decoding
// each picture with its own matrix and range (untagged HD as BT.709), and
// YUV pictures of another matrix are mapped to BT.601. Pictures come out
// upright (the stream's display rotation applied) and with square pixels
// (a sample aspect other than 1:1 scales them to the shown aspect).
//
// Sound: libswresample is used only to change the sample format (planar or
// float to interleaved integer); rate, channel count and width are the
// reader's business.
//
// Two ways of reading: per stream (ReadVideo, ReadAudio; the other stream's
// packets wait in a bounded list), or in file order (ReadNext). Times are
// seconds from the start of the file (the container's start time is taken
// off). One thread uses an AvSource at a time; Interrupt may be called from
// any thread to end a blocking read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/av/colour_matrix.h"
#include "platform/sync.h"
#include "platform/zero_pages.h"

namespace qx::av {

enum class PictureLayout : int32_t {
  kNone = 0,
  kI420,           // planar 4:2:0, planes Y, U, V, top-down
  kYv12,           // planar 4:2:0, planes Y, V, U, top-down
  kYuy2,           // packed 4:2:2 Y0 U Y1 V, top-down
  kBgr24BottomUp,  // 24-bit B, G, R, rows bottom-up, stride 3w rounded up to 4
  kBgra,           // 32-bit B, G, R, A, top-down
};

// One decoded picture. For the planar layouts plane[1] and plane[2] are in the
// layout's order (U then V for I420, V then U for YV12). With a packed request
// (SetPictureLayout(..., true)) the planes lie back to back in one block that
// starts at plane[0], stride[0] = width (planar), 2w (YUY2), the 24-bit stride
// or 4w, and chroma strides width / 2.
struct DecodedPicture {
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t stride[3] = {0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
  double time = 0;    // seconds from the start of the file
  int32_t bytes = 0;  // packed requests: the size of the block at plane[0]
  PictureLayout layout = PictureLayout::kNone;
  // The YUV of planar pictures: BT.601 limited range, except after
  // SetNativeMatrix(true), where they keep their own.
  YuvMatrix matrix = YuvMatrix::kBt601;
  bool fullRange = false;
};

// One block of decoded sound: interleaved integer PCM (8-bit unsigned, 16,
// 24 or 32-bit signed little-endian) of the stream's rate and channels.
struct DecodedSound {
  const uint8_t* data = nullptr;
  int32_t bytes = 0;
  int32_t frames = 0;
  double time = 0;  // seconds from the start of the file
};

// What a source holds, known after Open.
struct SourceInfo {
  std::string container;  // libavformat's short name ("avi", "mov,mp4,m4a,3gp,3g2,mj2", ...)
  bool riffAvi = false;   // a RIFF AVI file (the container is "avi")
  double duration = -1;   // seconds; negative when unknown
  // Video (first video stream with a decoder)
  bool hasVideo = false;
  int32_t width = 0, height = 0;                      // as shown: turned upright, square pixels
  double averageFps = 0;                              // 0 when the container gives no average rate
  double realFps = 0;                                 // the stream's base rate guess; 0 when unknown
  std::string videoCodec;                             // decoder's codec name ("h264", "mjpeg", "wmv2", ...)
  uint32_t videoTag = 0;                              // the container's FourCC for the stream, 0 when none
  PictureLayout nativeLayout = PictureLayout::kNone;  // the decoder's own layout when it is one of ours
  // A variable rate: the rate of the stream's fastest stretch; 0 when the
  // rate is constant.
  double fastestFps = 0;
  // Audio (first audio stream with a decoder)
  bool hasAudio = false;
  int32_t rate = 0, channels = 0;
  int32_t bits = 0;          // width of the delivered PCM: 8, 16, 24 or 32
  uint32_t channelMask = 0;  // speaker bits of the stream (same bit order as the wave format's mask), 0 unknown
  std::string audioCodec;    // decoder's codec name ("aac", "mp3", "pcm_s16le", ...)
  uint32_t audioTag = 0;     // the wave format tag of the codec (from the container or the RIFF table), 0 none
  bool audioFloat = false;   // the decoder delivers floating-point samples
  // Where each stream begins, in seconds from the start of the file: the
  // video stream's start and the time of the first decoded sound (a stream
  // may start later or earlier than the other).
  double videoStart = 0;
  double audioStart = 0;
};

enum ReadResult : int32_t { kReadError = -1, kReadEnd = 0, kReadOk = 1 };
enum StreamKind : int32_t { kNoStream = 0, kVideoStream = 1, kAudioStream = 2 };

class AvSource {
 public:
  AvSource();
  ~AvSource();
  AvSource(const AvSource&) = delete;
  AvSource& operator=(const AvSource&) = delete;

  // Opens a file, or the url with the libavformat input inputFormat (a
  // demuxer such as "mjpeg", or a capture input such as "video4linux2" or
  // "lavfi" once engine/media/capture has made those known). Finds the first
  // decodable video and audio streams and opens their decoders. False when
  // nothing opens or no stream decodes; the source is then closed.
  bool Open(const char* url, const char* inputFormat = nullptr);
  // Threads of the video decoder opened by the next Open (0, the default:
  // one per processor). A caller that runs several sources at once gives
  // each its share of the processors.
  void SetVideoDecoderThreads(int32_t threads);
  // The same with options for the input (name, value), such as a capture
  // device's "video_size", "framerate" and "input_format"; an option the
  // input does not know is ignored.
  bool Open(const char* url, const char* inputFormat, const std::vector<std::pair<std::string, std::string>>& options);
  void Close();
  bool IsOpen() const;
  const SourceInfo& Info() const { return info_; }

  // Which streams are read (both after Open). Packets of an unselected stream
  // are dropped.
  void SelectStreams(bool video, bool audio);

  // The layout pictures are delivered in (default: the native layout, or
  // kBgra when the decoder's is none of ours). packed: deliver every picture
  // as one contiguous block (copied when the decoder's planes are not).
  void SetPictureLayout(PictureLayout layout, bool packed);
  // Size pictures are delivered at (0, 0: as decoded). A stream that changes
  // its size on the way is scaled to it, so a reader's frames keep the size
  // it announced.
  void SetPictureSize(int32_t width, int32_t height);
  // Planar 4:2:0 requests: hand out the decoder's planes in their own YUV
  // matrix and range (named in each DecodedPicture) instead of re-matrixing
  // them to limited-range BT.601, for a reader that decodes them to RGB in
  // one pass. Off by default.
  void SetNativeMatrix(bool on);

  // Per-stream reading. The returned data stays valid until the next
  // successful read of the same stream, or a seek or close: after an end
  // result the last picture is still there.
  ReadResult ReadVideo(DecodedPicture* picture);
  ReadResult ReadAudio(DecodedSound* sound);
  // The next frame of any selected stream in decoding order; *kind tells
  // which of the two outputs was filled.
  ReadResult ReadNext(StreamKind* kind, DecodedPicture* picture, DecodedSound* sound);

  // Positions both streams at the key frame at or before the file time t and
  // empties the decoders. False when the container cannot seek there (the
  // position is then unchanged).
  bool Seek(double t);
  // Time of the next packet that will be decoded (reads ahead one packet);
  // negative at the end or when no packet has a time.
  double PeekTime();
  // Moves the video alone forward without touching the sound: of the video
  // packets waiting in their list (read while the sound was read ahead),
  // those before the last key frame at or before the file time t are
  // dropped and the video decoder is emptied, so that the next ReadVideo
  // decodes from that key frame. Nothing is read. False when no waiting key
  // frame lies at or before t (nothing changes then).
  bool SkipVideoToKeyFrame(double t);

  // ReadNext hands out no picture whose time lies before the file time t:
  // such pictures are decoded (the later ones are built on them) but not
  // converted, and where the codec marks the pictures nothing refers to,
  // those are not decoded at all. The first picture at or after t ends the
  // skip; a Seek or a negative t ends it too. For a reader that starts a
  // range on its first picture: the key frame before the range's start can
  // lie seconds earlier.
  void SkipPicturesBefore(double t);

  // Exchanges the block behind the last packed picture with the caller's
  // vector, so that a reader can keep the last picture without copying it.
  // The core continues with the vector it receives.
  void SwapPictureBlock(qx::ZeroPageBytes& other);

  // Makes a blocking read return (end) as soon as possible; cleared by the
  // next Open or by Interrupt(false).
  void Interrupt(bool on);

  // Grows with every step of demuxing (each read of the input, each packet)
  // and decoding (each frame out of a decoder); any thread may read it. A
  // count that stands still while the source is being read means the input
  // delivers nothing: a stalled disk, pipe or device.
  uint64_t Activity() const { return activity_.load(std::memory_order_relaxed); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  SourceInfo info_;
  std::atomic<bool> interrupt_{false};
  std::atomic<uint64_t> activity_{0};
  qx::Event interruptWake_{qx::kAutoReset};
};

// Sets FFmpeg's process-wide state once (its log level).
void InitAvLibraries();

// False when url names a local file (a plain path or a "file:" url) that is
// not a regular file: a pipe, a socket or a device there is never handed to
// libavformat, whose open would wait for a writer. Other urls (a device
// input's, a protocol's) are left to libavformat.
bool LocalUrlIsReadable(const char* url);

}  // namespace qx::av

// Duration of a media file in 100-ns units; 0 when it cannot be read.
int64_t GetMediaDuration(const char* path);
