// MediaSink: a movie writer behind one face. Kinds: a QXV movie through the
// movie engine (CMovieFile::CreateQxv, also for ".avi" names), an MP4 with
// H.264 video and optional AAC sound (CMfWriter), an AVI through system
// compressors by friendly name (CAviEncoder) and a WMV (CWmvWriter, wmv2
// and wmav2 in ASF). The cutter's WAV output takes its place in
// MediaSinkKind.
//
// A sink states the picture formats it takes (Takes); it is created for one
// of them and converts what it is given, once, inside the sink: the engine
// codes 32-bit and both planar layouts itself; the MP4 writer codes standard
// planar 4:2:0: it converts 32-bit pictures itself in one pass into the
// layout its encoder takes, and the sink converts codec-flavour I420 to YV12
// through the pixel library; the AVI and WMV writers take 32-bit bottom-up
// pictures as they are.
//
// Frame pacing: WriteRepeat shows the previous picture for one more frame
// (QXV an empty delta chunk, MP4 the previous picture again, AVI the repeat
// marker, WMV an empty sample that only moves the time); AdvanceTime lets
// the next picture come one frame later without a repeat where the kind can
// (MP4 moves its sample time; the others write a repeat).
//
// One thread uses a sink (the writers' own threads are theirs).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/queue/grabbed_frame.h"
#include "platform/sync.h"

class CMovieFile;
class CMfWriter;
class CAviEncoder;
class CWmvWriter;

enum class MediaSinkKind : int32_t { kQxv = 0, kMp4 = 1, kAvi = 2, kWmv = 3 };

struct MediaSinkParams {
  MediaSinkKind kind = MediaSinkKind::kQxv;
  const char* path = nullptr;
  int32_t width = 0, height = 0;
  double fps = 30;
  FrameFormat pictureFormat = FrameFormat::kRgb32TopDown;  // what WriteFrame is handed
  // QXV: codec type 0..8, quality 0..100, a key frame every keyRatio frames;
  // synchronous: encode on the caller's thread.
  int32_t codec = 7;
  int32_t quality = 90;
  int32_t keyRatio = 30;
  int32_t synchronous = 0;
  // MP4: the video's quality 0..100, unless a bit rate in bits per second is
  // given (0: none); the H.264 profile (0 Baseline, 1 Main, 2 High);
  // hardware encoding allowed.
  int32_t mp4Quality = 90;
  int32_t mp4BitRate = 0;
  int32_t profile = 0;
  int32_t hardware = 1;
  // MP4: fragments of about a second (CMfWriter::fragmented), for files that
  // must stay readable when the writing is cut off (recordings).
  int32_t fragmented = 0;
  // Sound: rate 0 writes none. bits 4 is QX-ADPCM (QXV; handed 16-bit PCM);
  // MP4 takes 16 bits, AAC at audioBitRate (negative: the writer's default)
  // in blocks of audioBlockBytes.
  int32_t audioRate = 0;
  int32_t audioChannels = 2;
  int32_t audioBits = 16;
  int32_t audioBitRate = -1;
  int32_t audioBlockBytes = 0;
  // AVI: the compressors by friendly name (null or empty: none), the video
  // compressor's state block, its quality 0..1 and a key frame every
  // keyRatio frames; the sound compressor's format has audioRate,
  // audioChannels, audioBits and aviAudioBytesPerSec.
  const char* aviVideoCodec = nullptr;
  const void* aviCodecState = nullptr;
  int32_t aviCodecStateSize = 0;
  double aviQuality = 0.75;
  const char* aviAudioCodec = nullptr;
  int32_t aviAudioBytesPerSec = 0;
  // WMV: rate mode (0 quality, 1 bit rate), bit rate, quality 0..100, key
  // spacing in ms, the advanced profile; the sound's format by its
  // description (else by rate, channels, bits and audioBitRate) and VBR.
  int32_t wmvMode = 0;
  int32_t wmvBitRate = 2000000;
  int32_t wmvQuality = 90;
  int32_t wmvKeyIntervalMs = 3000;
  int32_t wmvAdvancedProfile = 0;
  int32_t wmvAudioVbr = 0;
  const char16_t* wmvAudioFormatName = nullptr;
};

class MediaSink {
 public:
  // Null when the file cannot be created (nothing is left behind by the
  // writer then) or the parameters are out of range.
  static std::unique_ptr<MediaSink> Create(const MediaSinkParams& params);
  // Picture formats a sink kind takes.
  static bool Takes(MediaSinkKind kind, FrameFormat format);
  // An unfinished sink is finished.
  ~MediaSink();
  MediaSink(const MediaSink&) = delete;
  MediaSink& operator=(const MediaSink&) = delete;

  const MediaSinkParams& Params() const { return params_; }
  MediaSinkKind Kind() const { return params_.kind; }
  int32_t AudioRate() const { return params_.audioRate; }
  int64_t FramesWritten() const { return framesWritten_; }
  // The QXV writer (null for other kinds): stream copy writes chunks itself.
  CMovieFile* Movie() { return movie_.get(); }

  // One picture of the sink's picture format; false on a write failure.
  bool WriteFrame(const void* picture);
  // The previous picture once more (frame pacing, above).
  bool WriteRepeat();
  // The next picture one frame later (frame pacing, above).
  bool AdvanceTime();
  // One block of PCM; false on a write failure.
  bool WriteAudio(const void* pcm, int32_t bytes);
  // Finishes the file; false when it could not be completed.
  bool Finish();
  // The same within timeoutMs: 1 complete, 0 failed, -1 the AVI writer is
  // still finishing (call again to wait on; the destructor waits for it).
  int32_t Finish(uint32_t timeoutMs);

 private:
  MediaSink();
  bool CreateAvi(const MediaSinkParams& r);
  bool CreateWmv(const MediaSinkParams& r);
  const uint8_t* ToYv12(const void* picture);

  MediaSinkParams params_;
  int64_t framesWritten_ = 0;
  bool finished_ = false;
  std::unique_ptr<CMovieFile> movie_;
  std::unique_ptr<CMfWriter> mp4_;
  std::unique_ptr<CAviEncoder> avi_;
  std::unique_ptr<CWmvWriter> wmv_;
  std::unique_ptr<qx::Event> aviFrameTaken_;  // set when the AVI feeder takes a frame
  std::vector<uint8_t> converted_;            // the YV12 picture for the MP4 writer (from I420)
  bool haveLastPicture_ = false;              // a picture was written (a repeat has one to show)
  int32_t finishResult_ = 1;
};
