// CWmvWriter: writes WMV files (video with sound) and WMA files (sound only)
// in ASF, with wmv2 video and wmav2 sound. The profile is built in code from
// the owner's settings: a video rate mode (0 quality VBR, 1 constant bit
// rate, 2 two-pass constant bit rate, 3 two-pass peak-constrained VBR) and a
// sound format chosen from the fixed WMA format table by its description, or
// else by rate, channels, bits and an upper bit rate. Two passes run the
// video through an analysis pass first (the encoder's pass statistics) and
// encode it with them in the writing pass.
//
// The same class performs the lossless cut: it copies a time range of a
// movie packet by packet with the times moved to start at zero; a range that
// does not start on a key frame gets a re-encoded head up to the first key
// frame when the source's coding can be re-encoded compatibly, and otherwise
// starts at the key frame before the in-point (OpenCopy then returns 2).
//
// Video samples are 32-bit pictures (bytes B, G, R, A, rows bottom-up), sound
// is interleaved 16-bit PCM; times are in 100-ns units. All calls for one
// writer come from one thread (the owner's export thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One entry of the WMA format table.
struct WmaFormatInfo {
  int32_t sampleRate;
  int32_t channels;
  int32_t bitsPerSample;
  int32_t bitRate;  // bits per second
  char16_t description[260];
};

// Number of table formats offered for the switches (vbr: variable bit rate;
// twoPass: formats for two-pass encoding).
uint32_t CountWmaFormats(int32_t vbr, int32_t twoPass);
// Fills out[0 .. CountWmaFormats(vbr, twoPass) - 1] in the table's order.
void GetWmaFormatInfo(WmaFormatInfo* out, int32_t vbr, int32_t twoPass);
// The index, in the order of GetWmaFormatInfo, of the offered format that
// answers to the description (at most 260 units, ended by a zero): its
// listed text, the "(A/V)" form of a constant bit rate format ("160 kbps,
// 44 kHz, stereo (A/V) CBR") or a quality format's text without the leading
// "VBR". -1 when none does.
int32_t FindWmaFormat(int32_t vbr, int32_t twoPass, const char16_t* description);

// What a Windows Media (ASF) file holds. Every out pointer may be null.
// Stream numbers count from 1 in file order (0: none). 1 on success, 0 when
// the file cannot be opened or is not an ASF file.
int32_t GetWmvFileInfo(const char* path, double* frameSeconds, int32_t* videoBitRate, int32_t* width, int32_t* height,
                       int32_t* audioBitRate, int32_t* videoStream, int32_t* audioStream, uint32_t* videoFourCC,
                       int32_t* audioIsVbr, int32_t* videoIsVbr);

// Video rate modes.
enum WmvMode : int32_t { kWmvQualityVbr = 0, kWmvCbr = 1, kWmvTwoPassCbr = 2, kWmvPeakVbr = 3 };

class CWmvWriter {
 public:
  CWmvWriter();
  ~CWmvWriter();  // finishes what is still open (as Close)
  CWmvWriter(const CWmvWriter&) = delete;
  CWmvWriter& operator=(const CWmvWriter&) = delete;

  // --- Writing

  // Sets or clears the sound stream settings before an Open call.
  void SetAudioFormat(int32_t rate, int32_t channels, int32_t bits, int32_t bitRate, int32_t vbr, int32_t twoPass,
                      const char16_t* description, int32_t peakOn, int32_t peakBitRate, int32_t peakBufferMs);
  void SetNoAudio();

  // Opens a single-pass WMV writer (sound when the audio rate is not 0).
  // bitRate in bits per second, quality 0..100 (mode 0), key-frame spacing
  // in ms. 1 on success; 0 when the file cannot be created or the profile
  // not built (odd or zero size, no matching sound format).
  int32_t Open(double fps, const char* path, int32_t width, int32_t height, int32_t mode, int32_t bitRate,
               int32_t quality, int32_t keyFrameMs, int32_t peakBitRate, int32_t peakBufferMs, int32_t advancedProfile);
  // As Open, then the analysis pass for each input whose two-pass flag is on;
  // pass = 0.
  int32_t OpenTwoPass(const char* path, int32_t width, int32_t height, int32_t mode, int32_t bitRate, int32_t quality,
                      int32_t keyFrameMs, int32_t peakBitRate, int32_t peakBufferMs, int32_t advancedProfile,
                      int32_t videoTwoPass, int32_t audioTwoPass, double fps);
  // WMA writers for the stored sound settings.
  int32_t OpenAudio(const char* path);
  int32_t OpenAudioTwoPass(const char* path);

  // Pass-aware writes: in the writing pass (1) the sample bodies below; in
  // the analysis pass (0) the sample goes to the analysis when that input
  // has two passes, else nowhere. 1, or 0 on failure.
  int32_t WriteVideo(const void* rgb32, int32_t bytes);
  int32_t WriteAudio(const void* pcm, int32_t bytes);
  // One sample at the running time, which then advances (video by 1e7 /
  // fps; sound by its bytes). A 0-byte video sample writes nothing and still
  // advances the time (the previous picture stays longer). 1 when written,
  // 0 when the write failed: the owner stops and reports.
  int32_t WriteVideoSample(const void* rgb32, int32_t bytes);
  int32_t WriteAudioSample(const void* pcm, int32_t bytes);
  // Ends the current pass: the writing pass finishes the file (1 when it is
  // complete); the analysis pass ends the analysis (1 on success).
  int32_t EndPass();
  // Switches a two-pass writer to its writing pass with both times at 0.
  void StartFinalPass();
  // Ends writing (or copying) and releases everything. 1 when the output is
  // complete (or nothing was open).
  int32_t Close();

  // Builds the profile from the arguments and the sound fields. 1 or 0.
  int32_t ConfigureProfile(double fps, int32_t width, int32_t height, int32_t mode, int32_t bitRate, int32_t quality,
                           int32_t keyFrameMs, int32_t peakBitRate, int32_t peakBufferMs, int32_t advanced);
  int32_t ConfigureAudioProfile();
  // The table format of that description among the formats offered for the
  // switches: 0 and *out filled (with the listed description), or a
  // negative code. A constant bit rate format also answers to its "(A/V)"
  // text ("160 kbps, 44 kHz, stereo (A/V) CBR"), a quality format to its
  // text without the leading "VBR" ("Quality 90, 44 kHz, stereo VBR").
  static int32_t GetAudioFormatByDescription(int32_t vbr, int32_t twoPass, const char16_t* description,
                                             WmaFormatInfo* out);
  // The table format with the highest bit rate not above maxBitRate that has
  // the channels, bits and rate: 0 and *out filled, or a negative code.
  static int32_t GetAudioCodecFormat(int32_t channels, int32_t rate, int32_t bits, int32_t maxBitRate,
                                     WmaFormatInfo* out);

  // --- Lossless cut

  // Prepares the cut of [start, end] seconds of source into destination
  // (end < 0 or not after start: to the end of the source). 1: ready; 2:
  // ready, but the source's coding cannot be re-encoded compatibly and the
  // cut starts at the key frame before start (cutStart tells where); 0: the
  // source or the destination cannot be opened.
  int32_t OpenCopy(double start, double end, const char* source, const char* destination, const char* headPath,
                   int32_t keyFrameFlag);
  // Opens a source range to copy next (the first of OpenCopy, or a further
  // segment appended after what is written); start below 0: a part this
  // writer made, appended whole: its pictures from its first one, one frame
  // after the last picture written, its sound whole, right after the sound
  // written (alone, a source's sound before its first picture is left out,
  // as an encoder's priming). 1 or 0.
  int32_t OpenSourceRange(double start, double end, const char* source);
  // Re-encodes the pictures of [from, to) seconds of source into headPath.
  int32_t EncodeHead(const char* source, const char* headPath, int32_t keyFrameFlag, double from, double to);
  // Copies the next sample: 1 continue, 0 the range is done or a write failed
  // (copyFailed tells which).
  int32_t CopyNextSample();

  // --- Fields
  int32_t videoTwoPass = 0;
  int32_t audioTwoPass = 0;
  int32_t pass = 1;           // 0 analysis pass, 1 writing pass
  int32_t audioRate = 44100;  // 0: no sound
  int32_t audioChannels = 2;
  int32_t audioBits = 16;
  int32_t audioBitRate = 160000;  // upper limit when the format is chosen by rate
  int32_t audioVbr = 0;
  int32_t audioPasses = 0;  // 1: two-pass sound (selects the formats offered)
  char16_t audioFormatDescription[260] = {};
  int32_t audioPeakConstrained = 0;
  int32_t audioPeakBitRate = 0;
  int32_t audioPeakBuffer = 0;
  double framesPerSecond = 30;
  uint64_t videoTime = 0;  // 100-ns units
  uint64_t audioTime = 0;
  // Lossless cut
  uint64_t rangeStart = 0;  // 100-ns units, source time
  double secondsWritten = 0;
  uint64_t lastVideoOutputTime = 0;
  uint64_t outputTimeBase = 0;
  uint64_t firstKeyFrame = 0;
  int32_t videoStreamNumber = 0;  // 2 with sound, 1 without, 0 for sound-only files
  int32_t audioStreamNumber = 0;  // 1 with sound, 0 without
  int32_t startsOnKeyFrame = 0;
  int32_t keyFrameReached = 0;
  int32_t videoAllowed = 0;
  int32_t width = 0, height = 0;
  std::string headFilePath;
  double cutStart = 0;     // seconds of the source where the copy begins
  int32_t copyFailed = 0;  // 1 when CopyNextSample ended on a failure

  // The sound format the profile uses (valid after a successful Open).
  WmaFormatInfo chosenAudioFormat{};

  struct Impl;

 private:
  int32_t BeginWritingPass();
  int32_t FinishWriting();
  int32_t OpenCommon(const char* path, bool withVideo);
  std::unique_ptr<Impl> impl_;
};
