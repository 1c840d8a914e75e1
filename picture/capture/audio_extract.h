// The movie-frame tool's sound extraction: the movie's sound, whole or the
// span a capture from the slider's position would cover, saved as a WAV
// (CWave), WMA (CWmvWriter, one pass or two) or M4A (CMfWriter) file in the
// formats the settings name.
//
// ExtractAudioThread dispatches to one of four workers (ExtractWav,
// ExtractWmaOnePass, ExtractWmaPass for each of two passes, ExtractM4a).
// Each worker opens a new reader of the tool's kind on the movie, decoding
// into its own 1 MB ring as fast as it is taken, reads at most 0.2 s at a
// time, low-pass filters (41 taps at half the target rate, only when the
// source rate is higher) and converts to the target format unless the source
// already has it, and writes.
//
// Threads: a worker runs on its own thread and touches the progress dialog
// only through AudioExtractProgress; the reader's threads fill the ring.
#pragma once

#include <cstdint>
#include <string>

#include "engine/queue/media_format.h"

class CWmvWriter;

namespace qx::picture {

inline constexpr int32_t kAudioSpanCapture = 0;
inline constexpr int32_t kAudioSpanWhole = 1;
inline constexpr int32_t kAudioFormatWav = 0;
inline constexpr int32_t kAudioFormatWma = 1;
inline constexpr int32_t kAudioFormatM4a = 2;

// How a run ended.
enum class AudioExtractResult : int32_t {
  kDone = 0,          // finished, or stopped with what was written kept
  kReaderFailed = 1,  // the movie's sound could not be read: no file left
  kWriteFailed = 2,   // the output could not be created, written or finished: no file left
};

// The progress dialog as a worker sees it (CDlgProgress1's protocol).
class AudioExtractProgress {
 public:
  virtual ~AudioExtractProgress() = default;
  // Waits for the dialog to be up.
  virtual void WaitReady() = 0;
  virtual void SetRange(int32_t lo, int32_t hi) = 0;
  virtual void SetPos(int32_t pos) = 0;
  // The text, shown at once.
  virtual void ShowText(const std::string& text) = 0;
  virtual bool StopRequested() = 0;
  // Sets the stop flag and closes the dialog.
  virtual void Close() = 0;
};

struct AudioTarget {
  int32_t channels = 2, rate = 44100, bits = 16;
};

// Everything one extraction needs, filled on the interface thread before the
// worker starts.
struct AudioExtractJob {
  int32_t readerKind = 0;  // kMovieKind* of movie_reader.h
  std::string moviePath;
  int32_t span = kAudioSpanCapture;
  int32_t format = kAudioFormatWav;
  std::string outputPath;
  // The capture span: from the slider's position for count / rate seconds.
  double sliderSeconds = 0;
  int32_t count = 1;
  double rate = 29.97;
  double durationSeconds = 0;  // the movie's length (the whole sound)

  AudioTarget wav;
  // WMA: rate, channels and bits in wma; the encoder's settings.
  AudioTarget wma;
  int32_t wmaBitRate = 160000;
  int32_t wmaVbr = 0;
  int32_t wmaTwoPass = 0;
  std::string wmaDescription = "160 kbps, 44 kHz, stereo CBR";
  int32_t wmaPeakOn = 0;
  int32_t wmaPeakBitRate = 300000;
  int32_t wmaPeakWindowMs = 3000;
  CWmvWriter* wmvWriter = nullptr;  // the tool's; used for WMA
  // M4A: rate and channels (16 bits) and the AAC bit rate.
  AudioTarget m4a{2, 48000, 16};
  int32_t m4aBitRate = 192000;

  AudioExtractResult result = AudioExtractResult::kDone;
};

// What the conversion step does for a source and a target.
struct SoundConversionPlan {
  bool unchanged = true;  // formats equal: the bytes pass as they are
  bool lowPass = false;   // a 41-tap low-pass at cutoffHz before the converter
  int32_t cutoffHz = 0;
};
SoundConversionPlan PlanSoundConversion(const WaveFormatEx& source, const AudioTarget& target);

// The span in seconds: start and length.
void AudioSpan(const AudioExtractJob& job, double* start, double* length);

// The worker entry: runs the job's worker(s) and returns 0. The result is in
// job->result; the progress dialog is closed in every case.
uint32_t ExtractAudioThread(AudioExtractJob* job, AudioExtractProgress* progress);

void ExtractWav(AudioExtractJob* job, AudioExtractProgress* progress);
void ExtractWmaOnePass(AudioExtractJob* job, AudioExtractProgress* progress);
// pass 1: the analysis pass (the writer stays open); pass 2: the writing pass.
void ExtractWmaPass(AudioExtractJob* job, AudioExtractProgress* progress, int32_t pass);
void ExtractM4a(AudioExtractJob* job, AudioExtractProgress* progress);

}  // namespace qx::picture
