// Sound-only output files: the one writer by output kind of the cutter's
// sound dialogs (the track manager's mix, the sound outputs, the sound file
// processing). WMA goes through CWmvWriter in one pass or two, WAV through
// CWave's PCM writer, M4A through CMfWriter's AAC writer; the formats come
// from the cutter's settings (AudioOutputFormatOf). Every write reports its
// result, and a file is finished with what was written however the run ends.
//
// RunAudioOutput is the body of an output thread: it opens the file, takes
// blocks from an AudioBlockSource (the analysis pass of a two-pass WMA first,
// the source rewound for the writing pass), and finishes the file. The owner
// stops it through the stop flag and watches the first-pass flag. All calls
// for one AudioOutputFile come from one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CMfWriter;
class CRingBuffer;
class CWave;
class CWmvWriter;

namespace qx::cutter {

class CutterSettings;

// The kinds, in the order of the choosers' filters ("WMAファイル", "WAVファイル",
// "M4Aファイル").
enum AudioOutputKind : int32_t { kAudioOutputWma = 0, kAudioOutputWav = 1, kAudioOutputM4a = 2 };
inline constexpr int32_t kAudioOutputKinds = 3;
// The extension of a kind, without the dot ("wma" for a kind out of range).
const char* AudioOutputExtension(int32_t kind);

struct AudioOutputFormat {
  int32_t kind = kAudioOutputWav;
  int32_t rate = 44100, channels = 2, bits = 16;
  // WMA: the table format by its description (else by rate, channels, bits
  // and this upper bit rate), variable bit rate, two passes, the peak limit.
  // M4A: the AAC bit rate.
  int32_t bitRate = 160000;
  int32_t vbr = 0, twoPass = 0;
  std::string description;
  int32_t peakOn = 0, peakBitRate = 0, bufferWindow = 0;
};

// The format of a kind as the cutter's settings hold it: WMA from
// CutterConfig's WMA fields, WAV from its WAV fields, M4A from
// CutterConfig2's M4A rate, channels and bit rate at 16 bits.
AudioOutputFormat AudioOutputFormatOf(const CutterSettings& settings, int32_t kind);

// Bytes of one block of the format: block align x 2^(FftOrderForRate(rate) + 1),
// the track mixer's block in that format.
int32_t AudioOutputBlockBytes(const AudioOutputFormat& format);

class AudioOutputFile {
 public:
  // wmv: the WMA writer to use (kept by the owner, as a dialog keeps one for
  // two passes); null: one of its own.
  explicit AudioOutputFile(CWmvWriter* wmv = nullptr);
  // Finishes what is still open.
  ~AudioOutputFile();
  AudioOutputFile(const AudioOutputFile&) = delete;
  AudioOutputFile& operator=(const AudioOutputFile&) = delete;

  // Creates the file for the format; a two-pass WMA starts in its analysis
  // pass. False when the file cannot be created or the format not written
  // (nothing is left open then).
  bool Open(const std::string& path, const AudioOutputFormat& format);
  // 2 for a two-pass WMA, else 1; the pass running now (1 or 2).
  int32_t Passes() const { return passes_; }
  int32_t Pass() const { return pass_; }
  // Hands one block of PCM in the format over; false when it was not written.
  bool Write(const void* pcm, int32_t bytes);
  // Ends the analysis pass of a two-pass WMA and starts the writing pass.
  bool NextPass();
  // Finishes the file with what was written (a WMA stopped in its analysis
  // pass is closed empty). True when it was finished without a fault.
  bool Finish();
  bool IsOpen() const { return open_; }

 private:
  CWmvWriter* wmv_ = nullptr;
  std::unique_ptr<CWmvWriter> ownWmv_;
  std::unique_ptr<CWave> wave_;
  std::unique_ptr<CMfWriter> m4a_;
  int32_t kind_ = kAudioOutputWav;
  int32_t passes_ = 1, pass_ = 1;
  bool open_ = false;
  // WAV: the file and the bytes of the whole blocks written to it.
  std::string path_;
  int64_t waveBytes_ = 0;
  bool wavePartial_ = false;
};

// Where an output run takes its sound.
class AudioBlockSource {
 public:
  virtual ~AudioBlockSource() = default;
  // Delivery from the start of the sound (before every pass).
  virtual void Begin() = 0;
  // Up to `bytes` bytes into dst: the count (short only at the end of the
  // sound), 0 once everything was delivered.
  virtual int32_t Read(uint8_t* dst, int32_t bytes) = 0;
  // After the last read of a pass; last: no pass follows.
  virtual void EndPass(bool last) { (void)last; }
};

class CAudioTrackMixer;

// Reads the next `bytes` bytes of a running mixer's output ring: a whole
// read as soon as the ring holds them; once the mixer has mixed everything,
// what is left (the last blocks are never dropped), then 0. Waits while
// neither holds, until cancelled() (then 0).
int32_t ReadMixerOutput(CAudioTrackMixer& mixer, CRingBuffer& ring, uint8_t* dst, int32_t bytes,
                        const std::function<bool()>& cancelled);

// A track mixer's mix from 0 s as a block source, in the output format; the
// mixer's output ring is the owner's. Every pass starts the mix again from
// 0 s; after the last one the mixer keeps running (stopped by the owner).
class MixerBlockSource : public AudioBlockSource {
 public:
  MixerBlockSource(CAudioTrackMixer& mixer, CRingBuffer& ring, const AudioOutputFormat& format,
                   const std::atomic<int32_t>& stop)
      : mixer_(mixer), ring_(ring), format_(format), stop_(stop) {}
  void Begin() override;
  int32_t Read(uint8_t* dst, int32_t bytes) override;
  void EndPass(bool last) override;

 private:
  CAudioTrackMixer& mixer_;
  CRingBuffer& ring_;
  AudioOutputFormat format_;
  const std::atomic<int32_t>& stop_;
};

// How a run ended.
struct AudioOutputResult {
  bool opened = false;        // the file was created
  bool stopped = false;       // the stop flag ended it
  bool writeFailed = false;   // a write (or the end of a pass) failed: the run stopped there
  bool finished = false;      // the file was finished without a fault
  int64_t bytes[2] = {0, 0};  // handed over in each pass
  int32_t peak[2] = {0, 0};   // largest 16-bit magnitude in each pass (16-bit formats)
};

// The thread body: opens path, runs every pass from the source until it is
// exhausted or *stop is set (firstPass is 1 while the analysis pass of two
// runs), and finishes the file.
AudioOutputResult RunAudioOutput(AudioOutputFile& file, const std::string& path, const AudioOutputFormat& format,
                                 AudioBlockSource& source, const std::atomic<int32_t>& stop,
                                 std::atomic<int32_t>* firstPass = nullptr);

}  // namespace qx::cutter
