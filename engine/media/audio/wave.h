// CWave: writes PCM sound as WAV files (or as a WAV image in a caller's
// buffer) and hosts the suite's sound processing: format, channel and rate
// conversion (WaveConvertInfo, Convert), the filters and effects, the FFT,
// the pitch shifter and the equaliser. Owners embed one by value or build one
// on the stack; one CWave is used by one thread at a time (the pitch
// shifter's workers only read its FFT tables).
//
// Sound processing works on interleaved integer PCM of 8 (unsigned, 128 =
// silence), 16, 24 or 32 bits, mono or stereo (left, right).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// State of one converted stream; created, filled and freed by its owner (or
// by CreateWaveConvertInfo / FreeWaveConvertInfo).
struct WaveConvertInfo {
  int32_t inputChannels;   // 1 mono, 2 interleaved stereo
  int32_t inputRate;       // Hz
  int32_t inputBits;       // 8, 16, 24 or 32
  int32_t outputChannels;  // 1 mono; any other value writes stereo
  int32_t outputRate;      // Hz
  int32_t outputBits;      // 8, 16, 24 or 32
  double position;         // input frames past the start of the next block; 0 for a new stream
  double step;             // input rate / output rate
  // The last input frame of the previous block, per channel at the input
  // width. An output frame between that frame and the next block's first is
  // made in the next block (position in (-1, 0)) from these values.
  int64_t carried[2] = {0, 0};
  bool hasCarried = false;
};

// A new converter state (position 0, step = inRate / outRate); null when a
// rate is not positive.
WaveConvertInfo* CreateWaveConvertInfo(int inChannels, int inRate, int inBits, int outChannels, int outRate,
                                       int outBits);
void FreeWaveConvertInfo(WaveConvertInfo* info);

// The block order of a sample rate: 7 up to 2000 Hz, one more per doubling up
// to 13 for 128000 Hz, 14 above. Sizes FFT blocks, output buffers and
// QX-ADPCM blocks (2^order sample frames).
int FftOrderForRate(int rate);

struct FirFilter;
struct DelayEffect;
struct DelayEffectParams;
struct PseudoStereo;
struct GainSettings;
struct PitchShifter;
struct FftEqualizer;

// Writer modes (bit 2 = memory).
enum WaveMode : uint32_t {
  kWavePlainFile = 0,       // no header
  kWavePcmFile = 1,         // 44-byte PCM header
  kWaveExtensibleFile = 2,  // 68-byte WAVE_FORMAT_EXTENSIBLE header
  kWavePcmMemory = 5,
  kWaveExtensibleMemory = 6,
};

inline constexpr int kWavePcmHeaderBytes = 44;
inline constexpr int kWaveExtensibleHeaderBytes = 68;

class CWave {
 public:
  using ProgressCallback = void (*)(int total, int done);

  CWave();
  virtual ~CWave();  // closes a file still open (with its final header) and frees the FFT tables
  CWave(const CWave&) = delete;
  CWave& operator=(const CWave&) = delete;

  // --- WAV writing ---

  // Sets channels, rate and bits, and with them format tag 1, block align and
  // bytes per second.
  void SetFormat(int channels, int rate, int bits);

  // Creates the file and writes the PCM header (mode 1), or opens it in the
  // given file mode (0 no header, 1 PCM, 2 extensible). Frames written = 0.
  // Returns 0 on success (header length set), -1 when the format is not
  // writable (channels 1..65535, bits 8/16/24/32, rate > 0) or the file cannot
  // be created, 1 when the header could not be written (Close closes it).
  int OpenWrite(const char* path, uint32_t fileMode = kWavePcmFile);

  // Starts a WAV image in the caller's buffer of size bytes (mode 5 PCM or 6
  // extensible) and writes its header at offset 0. The writer never passes
  // the buffer's end. Same results as OpenWrite (1: the header does not fit).
  int OpenMemory(void* buffer, int32_t size, uint32_t memoryMode = kWavePcmMemory);

  // Write the 44-byte or 68-byte header at the current place (file position,
  // or memory position, which advances). 1 on success, 0 on a short write,
  // a full buffer or sizes a WAV file cannot describe.
  int WritePcmHeader();
  int WriteExtensibleHeader();

  // Appends length bytes and counts (length / channels) / (bits / 8) frames
  // (a partial frame is written but not counted). Returns length, or 0 when
  // nothing could be written: a short file write, a full memory buffer, no
  // open output, or data past the 4 GiB a WAV file can hold (nothing is
  // counted then).
  int WriteData(const void* data, int length);

  // Finishes the output: file modes rewrite the header with the final sizes
  // (mode 1 PCM, 2 extensible) and close the file; memory modes rewrite the
  // header at offset 0 (the memory position stays at the image's end).
  // Returns 0 on success, -1 when a flush, the seek, the header write or the
  // close failed (the file is closed all the same).
  int Close();

  // --- Sound conversion ---

  // Converts one block of srcBytes bytes of the input format into the output
  // format of info, carrying the fractional read position to the next block.
  // dst must hold ceil(n / step) + 1 output frames for the block's n input
  // frames. Returns the bytes written; 0 (and the position untouched) for
  // widths other than 8/16/24/32, input channels other than 1 or 2, or a step
  // that is not a positive number.
  int Convert(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo8Mono(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo8Stereo(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo16Mono(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo16Stereo(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo24Mono(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo24Stereo(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo32Mono(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);
  int ConvertTo32Stereo(WaveConvertInfo* info, const void* src, void* dst, int srcBytes);

  // --- Filters and effects (records in wave_effects.h) ---
  // They work in place too (dst == src) unless noted. Widths other than 8,
  // 16, 24, 32 pass nothing: the byte count is returned, dst is not written.
  // Results saturate to the width's symmetric range (8-bit: +-127 around 128).
  // With a progress callback set, it is called with (total, done) in samples
  // before each frame.

  // A Hamming-windowed sinc filter of 2 x halfLength + 1 taps: low-pass at
  // lowPassHz when highPassHz <= 0; high-pass at highPassHz when lowPassHz
  // <= 0; band-pass between them when lowPassHz >= highPassHz > 0; band-stop
  // (low-pass at lowPassHz plus high-pass at highPassHz) when 0 < lowPassHz <
  // highPassHz. Null for channels other than 1 or 2, a bad width or rate,
  // halfLength outside 0..16384, or no positive edge.
  FirFilter* CreateFirFilter(int channels, int rate, int bits, double lowPassHz, double highPassHz, int halfLength);
  int ApplyFirFilter(FirFilter* filter, const void* src, void* dst, int bytes);

  // Sets the effect up from the parameters (delay lines and LFO tables
  // allocated anew, zeroed). Returns 1, or 0 when the parameters are not
  // usable (not finite, negative delays or depths, feedback at or below
  // -100 %, wet outside 0..100, more than 10 s of delay): the effect then
  // passes the sound through unchanged.
  int SetupDelayEffect(DelayEffect* effect, DelayEffectParams* params);
  int ApplyDelayEffect(DelayEffect* effect, const void* src, void* dst, int bytes);

  // Mono input becomes stereo (returns 2 x bytes; dst must not overlap src),
  // stereo input stays stereo (returns bytes).
  int ApplyPseudoStereo(PseudoStereo* state, const void* src, void* dst, int bytes);
  int ApplyGain(GainSettings* gain, const void* src, void* dst, int bytes);

  // --- FFT, pitch shifter, equaliser (records in wave_fft.h) ---

  // Builds the twiddle tables for N = 2^order (1..20) unless they are built
  // for that order. False for an order out of range or no memory.
  bool PrepareFftTables(int order);
  // In-place radix-2 transform of re/im (N each); direction -1 forward
  // (kernel e^(+2 pi i k n / N)), +1 inverse; neither scales, so forward then
  // inverse multiplies by N. Fft prepares the tables first; FftPrepared uses
  // them as they are (for other threads, after this thread prepared them).
  void Fft(double* re, double* im, int order, int direction);
  void FftPrepared(double* re, double* im, int order, int direction) const;

  // A pitch shifter for a stream; speed <= 0.5 selects the two-thread path
  // with a longer FFT. Null for bad formats or a factor that is not positive.
  PitchShifter* CreatePitchShifter(int channels, int rate, int bits, double factor, double speed);
  // Output has the input's length and format. dst may equal src. The
  // single-thread path shifts non-overlapping blocks of N working-rate frames
  // (a call's last partial block padded with silence); the two-thread path
  // overlaps hops of N/2 (N/4 for factors of 2 and more).
  int ApplyPitchShift(PitchShifter* shifter, const void* src, void* dst, int bytes);

  FftEqualizer* CreateEqualizer(int channels, int rate, int bits, double boostDb);
  // Adds a raised cosine of gainDb on the log-frequency axis around centreHz
  // (zero 0.3 decade away) to the dB curve.
  void AddEqualizerBand(FftEqualizer* equalizer, double gainDb, double centreHz);
  // Output lags the input by N/2 frames; the DC component is removed. Blocks
  // of whole half blocks (N/2 frames) run seamlessly; a call's partial last
  // half block is padded with silence.
  int ApplyEqualizer(FftEqualizer* equalizer, const void* src, void* dst, int bytes);

  // --- Fields (owners read and set them directly) ---

  // The constant every window, filter and twiddle angle of the processing
  // uses. Kept at nine decimals so results match the suite's stored output.
  double pi;
  ProgressCallback progress = nullptr;  // (total, done) of the long operations; null = none
  uint32_t mode = kWavePcmFile;
  FILE* file = nullptr;        // the open file in modes 0 to 2
  uint8_t* memory = nullptr;   // the caller's buffer in modes 5 and 6
  int32_t memoryPosition = 0;  // next byte to write in it
  int32_t memorySize = 0;      // its size in bytes
  int16_t formatTag = 1;
  uint16_t channels = 2;
  int32_t sampleRate = 44100;
  int32_t bytesPerSecond = 176400;  // recomputed by the header writers
  int16_t blockAlign = 4;           // recomputed by the header writers
  uint16_t bitsPerSample = 16;
  int64_t framesWritten = 0;  // sample frames since the open
  int32_t partialBytes = 0;   // bytes of a frame the last write began but did not finish
  std::string path;           // the name given to OpenWrite
  int64_t headerLength = 0;   // the header size after a successful open

 private:
  int WriteHeader(bool extensible);
  bool PutBytes(const void* data, size_t length);
  void ReportProgress(int total, int done) const;
  void PitchShiftSingle(PitchShifter* p, uint8_t* block, int frames);
  void PitchShiftBlocks(PitchShifter* p, uint8_t* block, int frames);
  void PitchShiftFrame(PitchShifter* p, int channel, bool quarter, double* output);

  // FFT twiddle tables (sines, cosines; N - 1 entries, stage after stage),
  // the bit-reversal swaps, and the order they were built for.
  double* fftSin_ = nullptr;
  double* fftCos_ = nullptr;
  uint32_t* fftSwaps_ = nullptr;  // pairs (i, j), i < j
  int32_t fftSwapCount_ = 0;
  int32_t fftOrder_ = -1;
};
