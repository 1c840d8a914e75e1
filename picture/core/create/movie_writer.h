// The movie creator's writer: frames from a frame source and sound from a
// sound source (a file's sound, or silence) written as a QXV, WMV, AVI or
// MP4 movie on the calling thread (the writer thread) under a progress
// report. One skeleton serves every format: the sound source is started in
// the target's sound format, each frame is rendered and handed on, and
// after it sound is taken in the target's chunks while the sound clock is
// behind the video clock, the last chunk cut where the last picture ends: a
// movie carries exactly the sound of its pictures (silence after a source
// that ends first, unless the track ends with its source). The outputs
// differ only in their calls (QXV, AVI and MP4 through MediaSink, WMV
// through the caller's CWmvWriter in one or two passes), their chunk size
// and their sound format.
//
// The movie is written under a temporary name beside the target and renamed
// over it only when complete: a stop or a failure leaves an existing file as
// it was and no temporary one.
//
// Seams for other writers (the slide show's movie export): a
// MovieFrameSource gives the frames, MovieSoundFactory the sound (opened
// again for the second WMV pass), MovieOutputSettings the stored settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/create/ani_gif.h"
#include "picture/core/create/creator_source.h"
#include "picture/core/create/frame_choice.h"

class CWmvWriter;
struct MediaSinkParams;

namespace qx::picture {

// The save dialog's filter index of each format.
enum class MovieFormat : int32_t { kQxv = 1, kWmv = 2, kAvi = 3, kMp4 = 4 };

inline constexpr const char* kMovieOpenFailedText =
    "エンコードを開始できませんでした\n\n出力画面のサイズに問題があるかもしれません";
inline constexpr const char* kMovieWriteFailedText = "書き込みに失敗しました";
inline constexpr const char* kWmvPass1Text = "WMVファイル作成中 (PASS 1/2)";
inline constexpr const char* kWmvPass2Text = "WMVファイル作成中 (PASS 2/2)";

// The writers' stored settings (the picture program's settings blocks);
// defaults are those of a new settings file. Names are the program's text.
struct MovieOutputSettings {
  // QXV: codec type 0..8 (6 QXV3-DCT), quality, a key frame every keyInterval
  // frames, sound format (adpcm: QX-ADPCM), encoding on the writer's thread.
  int32_t qxvCodec = 6, qxvQuality = 90, qxvKeyInterval = 30;
  int32_t qxvAudioRate = 44100, qxvAudioChannels = 2, qxvAudioBits = 16, qxvAdpcm = 0;
  int32_t qxvSynchronous = 0;
  // WMV: rate mode (0 1-pass quality, 1 1-pass bit rate, 2 2-pass constant,
  // 3 2-pass variable), quality, bit rate, key-frame spacing in ms, sound.
  int32_t wmvMode = 0, wmvQuality = 90, wmvBitRate = 2000000, wmvKeyFrameMs = 3000;
  int32_t wmvAudioRate = 44100, wmvAudioChannels = 2, wmvAudioBits = 16, wmvAudioBitRate = 160000;
  int32_t wmvLimit = 0, wmvLimitBitRate = 3000000, wmvLimitWindowMs = 5000;
  int32_t wmvAdvancedProfile = 0, wmvAudioVbr = 0, wmvAudioTwoPass = 0;
  std::string wmvAudioFormatName = "160 kbps, 44 kHz, stereo (A/V) CBR";
  int32_t wmvAudioLimit = 0, wmvAudioLimitBitRate = 300000, wmvAudioLimitWindowMs = 3000;
  // AVI: compressors by name ("無圧縮" or empty: uncompressed pictures), the
  // video compressor's saved state, quality 0..1, key-frame rate, sound.
  std::string aviVideoCodec = "MJPEG Compressor";
  std::string aviAudioCodec = "PCM";
  std::vector<uint8_t> aviCodecState;
  double aviQuality = 0.75;
  int32_t aviKeyFrame = 15;
  int32_t aviAudioRate = 44100, aviAudioChannels = 2, aviAudioBits = 16, aviAudioBytesPerSec = 176400;
  // MP4: profile (0 Baseline, 1 Main, 2 High), quality, hardware allowed, sound.
  int32_t mp4Profile = 0, mp4Quality = 90, mp4Hardware = 1;
  int32_t mp4AudioRate = 48000, mp4AudioChannels = 2, mp4AudioBitRate = 192000;
};

// What to write.
struct MovieJob {
  MovieFormat format = MovieFormat::kQxv;
  std::string path;
  int32_t width = 1, height = 1;
  double fps = 29.97;
  bool sound = false;  // a sound track: the sound source's, or silence without one
  MovieOutputSettings settings;
  // A stop finishes the movie and puts it in place (a WMV stopped in its
  // analysis pass has nothing to keep); otherwise a stop removes it.
  bool keepStopped = false;
  // The progress texts of the two WMV passes.
  std::string wmvPassTexts[2] = {kWmvPass1Text, kWmvPass2Text};
};

// The frames: FrameCount pictures of the job's size.
class MovieFrameSource {
 public:
  virtual ~MovieFrameSource() = default;
  virtual int32_t FrameCount() const = 0;
  // Frame index as width x height 32-bit pixels, rows bottom-up.
  virtual void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) = 0;
};

// The movie creator's frames: the pages of a frame choice of the document.
class ChoiceMovieFrames : public MovieFrameSource {
 public:
  ChoiceMovieFrames(CreatorSource& source, std::vector<ChoiceFrame> frames, int32_t noSmoothing)
      : source_(source), frames_(std::move(frames)), noSmoothing_(noSmoothing) {}
  int32_t FrameCount() const override { return int32_t(frames_.size()); }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override;
  // The same with rows top-down (the preview).
  void RenderPreview(int32_t index, int32_t width, int32_t height, uint32_t* out);
  const std::vector<ChoiceFrame>& Frames() const { return frames_; }
  // The page picture of a frame (0 x 0 outside the list).
  CreatorPicture Picture(int32_t index);

 private:
  CreatorSource& source_;
  std::vector<ChoiceFrame> frames_;
  int32_t noSmoothing_;
};

// The sound track's source, delivering in the format it was started in.
class MovieSound {
 public:
  virtual ~MovieSound() = default;
  // Starts delivery converted to rate, channels and bits; false when it
  // cannot.
  virtual bool Start(int32_t rate, int32_t channels, int32_t bits) = 0;
  // One block of `bytes`: the bytes of sound in it (at the end of the
  // sound fewer), 0 when none is ready yet.
  virtual int32_t Fetch(void* buffer, int32_t bytes) = 0;
  // The source's end: everything delivered was taken, or the reader stopped
  // making progress.
  virtual bool Ended() = 0;
  // Waits at most timeoutMs for a delivery or the end.
  virtual void Wait(uint32_t timeoutMs) = 0;
  // Whether the movie's sound track ends with this source's sound; else
  // silence follows it to the end of the pictures.
  virtual bool EndsTrack() const { return false; }
};

// The sound of a file through MediaSource (read as fast as it is taken,
// converted by its reader); null when the file has no sound it can decode.
std::unique_ptr<MovieSound> OpenMovieSound(const std::string& path);
// True when the file has sound that OpenMovieSound can decode.
bool ProbeMovieSound(const std::string& path);

// Opens the sound track's source; null for silence. Called once, and once
// more for the writing pass of a two-pass WMV.
using MovieSoundFactory = std::function<std::unique_ptr<MovieSound>()>;

// A page picture fitted into a width x height frame: an equal size copied,
// any other scaled (smooth, or nearest with noSmoothing) by the smaller
// ratio and centred on opaque black. Rows bottom-up for the writers, or
// top-down for the preview. A page without pixels gives a black frame.
void RenderMovieFrame(const CreatorPicture& picture, int32_t width, int32_t height, int32_t noSmoothing, bool bottomUp,
                      uint32_t* out);

// The sound chunk a format takes at a sound format, in bytes: one QXV block
// (2^FftOrderForRate(rate) sample frames), one MP4 block (the same), or 0.1 s
// for WMV and AVI; always whole sample frames.
int32_t MovieSoundChunkBytes(MovieFormat format, int32_t rate, int32_t channels, int32_t bits);

enum class MovieWriteResult : int32_t { kWritten = 0, kStopped = 1, kOpenFailed = 2, kWriteFailed = 3 };

// One run of the writer. The thread entries below are what a dialog starts
// on its writer thread; each runs the skeleton with its format's output.
class MovieWriter {
 public:
  // wmv: the WMV writer to use (the dialog's own; null: one of the run's).
  MovieWriter(const MovieJob& job, MovieFrameSource& frames, MovieSoundFactory sound, CreatorProgress& progress,
              CWmvWriter* wmv = nullptr);
  ~MovieWriter();

  // Runs the format's thread entry: the result, and the message to show
  // for a failure (empty otherwise).
  MovieWriteResult Run();
  const char* FailureText() const;
  // The result of the last run or thread entry.
  MovieWriteResult Result() const { return result_; }

  // The frame being rendered (read by the dialog while it waits).
  int32_t RenderIndex() const { return renderIndex_.load(std::memory_order_relaxed); }

  // The thread entries: 0 written, -1 stopped or failed (the result says
  // which).
  static int32_t WriteQxvThread(MovieWriter& w);
  static int32_t WriteWmvThread(MovieWriter& w);
  // The same with the passes run by other entries (pass(0) and pass(1),
  // or onePass), which end in WriteWmvPass and WriteWmvOnePass.
  static int32_t WriteWmvThread(MovieWriter& w, const std::function<int32_t(int32_t)>& pass,
                                const std::function<int32_t()>& onePass);
  static int32_t WriteAviThread(MovieWriter& w);
  static int32_t WriteMp4Thread(MovieWriter& w);
  // The two WMV forms: pass 0 (analysis), 1 (writing) of two, or one pass.
  static int32_t WriteWmvPass(MovieWriter& w, int32_t pass);
  static int32_t WriteWmvOnePass(MovieWriter& w);

  class Output;

 private:
  // The skeleton's frame loop with sound catch-up on an open output.
  MovieWriteResult WriteFrames(Output& out);
  MovieWriteResult Finish(Output& out, MovieWriteResult loop);
  MediaSinkParams SinkParams(int32_t kind) const;
  int32_t WriteThroughSink(MediaSinkParams& p, int32_t bits);
  // The temporary file the output is written under, and its end: renamed
  // over the target when r is kWritten (a failed rename makes it a write
  // failure), else removed. The thread entries' exit code.
  bool BeginFile();
  int32_t EndFile(MovieWriteResult r);

  MovieJob job_;
  MovieFrameSource& frames_;
  MovieSoundFactory sound_;
  CreatorProgress& progress_;
  CWmvWriter* wmv_;
  std::unique_ptr<CWmvWriter> ownWmv_;
  std::atomic<int32_t> renderIndex_{0};
  MovieWriteResult result_ = MovieWriteResult::kStopped;
  std::string tempPath_;
  // A WMV stopped in its analysis pass: nothing worth keeping.
  bool nothingToKeep_ = false;
  struct Replacer;
  std::unique_ptr<Replacer> replacer_;
};

}  // namespace qx::picture
