// One processed stream of a sound file (the sound file processing dialog's
// preview and output): the file's PCM taken from a source ring, the volumes
// and fades applied at the source format, converted to the processing format
// (for an output falling in rate, through a 41-tap low-pass first), changed
// in speed over the whole stream (SpeedChange: stretched in time with pitch
// correction, else resampled), pitch-shifted by the pitch change dialled,
// delayed and filtered. Processing is in
// 16 bits; an 8-bit output is narrowed only when a block is handed to the
// writer, so every step sees the samples it was made for.
//
// The stream's objects belong to the thread that runs it (the sound device's
// feeder during a preview, the output thread during an output). The current
// time and the consumed count are atomics the interface thread reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cutter/core/audio_process.h"
#include "cutter/export/audio_output.h"
#include "cutter/export/speed_change.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/media_format.h"
#include "engine/queue/que.h"
#include "platform/sync.h"

namespace qx::cutter {

class CAudioFileSource;

// Both rings hold 10 s of 44.1 kHz stereo 16-bit sound.
inline constexpr int32_t kProcessRingBytes = 1764000;
// The end of the sound as the dialog plays and writes it: 0.2 s before the
// file's end.
inline constexpr double kProcessTailSeconds = 0.2;

class AudioProcessStream {
 public:
  AudioProcessStream();
  ~AudioProcessStream();
  AudioProcessStream(const AudioProcessStream&) = delete;
  AudioProcessStream& operator=(const AudioProcessStream&) = delete;

  // The ring the source is opened with.
  CRingBuffer& SourceRing() { return sourceRing_; }

  // Makes the processing objects for the source's format and a processing
  // format of channels and rate (16 bits); lowPass: a falling rate
  // conversion passes a 41-tap low-pass at the new rate's half first (the
  // output; the preview converts without it). Empties both rings; the
  // current time becomes start. False when the source has no usable format.
  bool Begin(const AudioProcessParams& params, const WaveFormatEx& source, int32_t channels, int32_t rate, bool lowPass,
             double duration, double start);
  // Frees the processing objects.
  void End();
  // Empties both rings and restarts the time at start (a seek).
  void Restart(double start);

  // The volumes of the block starting now: the current time from the
  // consumed source bytes, stored, and the fade gains for it.
  double UpdateTime();
  // Takes source blocks into the processed ring until it holds what the
  // next block of `bytes` needs (InputBytesFor): waitMs > 0 waits up to that long for each
  // block (not once the source has delivered everything); 0 takes one block
  // when it is there. True when it moved anything.
  bool Fill(int32_t bytes, CAudioFileSource& source, uint32_t waitMs);
  // One block of `bytes` at the processing format when the processed ring
  // holds enough for it (speed, pitch, delay, filter applied); false: the
  // block was not made (dst untouched, nothing taken). The speed change's
  // output past the block waits for the next one.
  bool Produce(uint8_t* dst, int32_t bytes);
  // The processed stream's end: what the processed ring still holds, after
  // the source ring's last bytes (less than a block) were taken in, as one
  // short block (at most `bytes`; what is left over comes with the next
  // call). The count made.
  int32_t ProduceRest(uint8_t* dst, int32_t bytes);
  // The processed ring's bytes the next block of `bytes` needs: at a speed,
  // the input the speed change lacks for it.
  int32_t InputBytesFor(int32_t bytes) const;

  // The end at a known length: the frame of the output that stands for
  // the source's time 0.2 s before the file's end (at a speed s an output
  // second holds s source seconds). True once every frame before it has
  // been made; never when the length is unknown.
  bool PastTail() const { return tailFrames_ >= 0 && made_ >= tailFrames_; }
  // Of the block of `bytes` made last, the bytes before that frame.
  int32_t BeforeTail(int32_t bytes) const;

  double CurrentTime() const { return currentTime_.load(); }
  int64_t Consumed() const { return consumed_.load(); }
  bool Converting() const { return convert_ != nullptr; }
  // The source has given everything and less than a source block is left:
  // what remains comes out in short blocks (ProduceRest).
  bool SourceDrained(CAudioFileSource& source);

 private:
  bool TakeSource(int32_t bytes);
  // Up to `bytes` of the speed change's output into dst; the count.
  int32_t HandOut(uint8_t* dst, int32_t bytes);
  void Process(uint8_t* pcm, int32_t bytes);

  CRingBuffer sourceRing_, processedRing_;
  qx::Event sourcePut_{qx::kAutoReset};  // set by every write into the source ring
  CWave wave_;
  AudioProcessParams params_;
  WaveFormatEx source_{};
  int32_t channels_ = 2, rate_ = 44100;
  double duration_ = 0, start_ = 0;
  int32_t sourceBlock_ = 0;
  GainSettings gain_{};
  WaveConvertInfo* convert_ = nullptr;
  FirFilter* lowPass_ = nullptr;
  PitchShifter* shifter_ = nullptr;
  std::unique_ptr<DelayEffect> delay_;
  FirFilter* filter_ = nullptr;
  // The speed change (inactive at speed 1) and its output not yet handed out.
  SpeedChange speedChange_;
  std::vector<uint8_t> sped_;
  std::vector<uint8_t> take_, converted_, work_;
  std::atomic<double> currentTime_{0};
  std::atomic<int64_t> consumed_{0};
  // Frames made since the last start, and the frame of the end (PastTail;
  // negative: the length is unknown).
  int64_t made_ = 0, tailFrames_ = -1;
};

// A processed sound file as the block source of an output run: the source
// opened on the first pass, sought to 0 and started with the speed at every
// pass, each pass ending 0.2 s before the file's end (PastTail; or where the
// file's sound ends, with all of it), the blocks narrowed to the output's
// width. Stopped and closed after the last pass.
class ProcessedFileBlockSource : public AudioBlockSource {
 public:
  ProcessedFileBlockSource(AudioProcessStream& stream, CAudioFileSource& source, const std::string& path,
                           const AudioProcessParams& params, const AudioOutputFormat& format, double duration,
                           const std::atomic<int32_t>& stop)
      : stream_(stream),
        source_(source),
        path_(path),
        params_(params),
        format_(format),
        duration_(duration),
        stop_(stop) {}
  void Begin() override;
  int32_t Read(uint8_t* dst, int32_t bytes) override;
  void EndPass(bool last) override;
  // The file could not be read again for a pass (or its sound has no
  // usable format): the output holds nothing of it.
  bool Failed() const { return failed_; }

 private:
  AudioProcessStream& stream_;
  CAudioFileSource& source_;
  std::string path_;
  AudioProcessParams params_;
  AudioOutputFormat format_;
  double duration_;
  const std::atomic<int32_t>& stop_;
  bool opened_ = false, ended_ = false, failed_ = false;
  // The sound has ended: the stream's rest is handed out.
  bool draining_ = false;
  std::vector<uint8_t> block16_;
  // The bytes of block16_ before the stream's end, narrowed into dst; 0
  // (the pass ended) when none are.
  int32_t HandOut(uint8_t* dst, int32_t bytes16);
};

// The output thread's body: the file at `in` processed into `out` in the
// format through AudioOutputFile (wmv: the owner's WMA writer, kept for two
// passes; null: one of its own). *sourceFailed (when given) tells whether
// the file could not be read for the output.
AudioOutputResult WriteProcessedFile(AudioProcessStream& stream, CAudioFileSource& source, const std::string& in,
                                     const AudioProcessParams& params, double duration, const std::string& out,
                                     const AudioOutputFormat& format, CWmvWriter* wmv, const std::atomic<int32_t>& stop,
                                     std::atomic<int32_t>* firstPass, bool* sourceFailed);

// 16-bit PCM narrowed (8 bits: unsigned, 128 silence) in place; returns the
// bytes of the result.
int32_t NarrowFrom16(uint8_t* pcm, int32_t bytes, int32_t bits);

}  // namespace qx::cutter
