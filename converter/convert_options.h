// ConvertOptions: what the converter's command line asks for, filled by
// ParseCommandLine and handed to the one pipeline that the output file's
// extension selects. A field that was not given holds -1 (or -1.0) unless
// noted.
#pragma once

#include <cstdint>
#include <string>

// Codec numbers: the QXV codec types 0..7 of the movie engine and the
// converter's own.
enum ConvertCodec : int32_t {
  kCodecQxv2Yv12 = 0,
  kCodecQxv2Rgb = 1,
  kCodecQxv2Dct = 2,
  kCodecQxv2DctPlus = 3,
  kCodecQxv3Yv12 = 4,
  kCodecQxv3Rgb = 5,
  kCodecQxv3Dct = 6,
  kCodecQxv3DctPlus = 7,
  kCodecCopy = 253,  // stream copy of QXV video chunks
  kCodecGif = 254,   // an animated GIF input (listing and pipelines)
  kCodecH264 = 255,  // H.264 output; an input of the general reader
};

inline constexpr int32_t kMaxInputs = 128;
inline constexpr int32_t kMaxMapEntries = 128;
// Each of the two parts of the -map, -s and -aspect values holds at most this
// many characters. Paths have no limit of their own: what the system opens
// is taken, and a path it refuses fails as any file that does not open.
inline constexpr int32_t kMaxValuePartChars = 259;

struct ConvertOptions {
  int32_t inputCount = 0;
  std::string inputPaths[kMaxInputs];
  int32_t audioMapCount = 0;
  int32_t videoMapCount = 0;
  int32_t audioMap[kMaxMapEntries] = {};  // input numbers whose audio is used
  int32_t videoMap[kMaxMapEntries] = {};  // input numbers whose video is used
  std::string outputPath;                 // empty: list the inputs
  int32_t overwrite = 0;                  // -y
  int32_t noAudio = 0;                    // -an
  int32_t width = -1, height = -1;        // -s; negative keeps the source size
  double aspect = -1.0;                   // -aspect; negative: the picture's own ratio
  double frameRate = -1.0;                // -r
  int32_t codec = -1;                     // -vcodec; -1: chosen by the extension
  int32_t quality = -1;                   // -vq
  int32_t keyRatio = -1;                  // -vk
  double start = -1.0;                    // -ss
  double duration = -1.0;                 // -t
  int32_t audioRate = -1;                 // -ar
  int32_t audioChannels = -1;             // -ac
  int32_t audioBits = -1;                 // -as
  int32_t videoBitRate = -1;              // -b
  int32_t audioBitRate = -1;              // -ab
  int32_t gifLoop = -1;                   // -loop
  int32_t hardwareEncoding = 1;           // -hwenc
  int32_t h264Profile = 0;                // -profile: 0 Baseline, 1 Main, 2 High

  // The output size when -s gave one (both sides positive).
  bool HasSize() const { return width > 0 && height > 0; }
  bool InVideoMap(int32_t input) const;
  bool InAudioMap(int32_t input) const;
};

// The process entry: parses, runs and returns the exit code.
int ConverterMain(int argc, char** argv);
// Parses the arguments, runs the pipeline chosen and returns its result (0 or
// -1), or 0 for the listing, version, usage and format texts.
int ParseCommandLine(int argc, char** argv);
void PrintUsage();
// Same length and equal characters after upper-casing (ASCII).
bool CompareNoCase(const char* a, const char* b);
// Reads "4M", "192k", "128000": the leading integer times 1000 ('k', 'K') or
// 1000000 ('m', 'M') by the last character. True for a value above 0 that
// fits 32 bits.
bool ParseBitRate(const char* text, int32_t* value);
// The number reading rules of the options: leading white space is skipped,
// trailing characters are ignored ("90abc" reads 90); false when no number
// leads the text or it does not fit (integers: 32 bits; doubles: finite).
bool ReadIntValue(const char* text, int32_t* value);
bool ReadDoubleValue(const char* text, double* value);
// Length of a UTF-8 text in UTF-16 units (an invalid byte counts as one).
int32_t Utf16Length(const std::string& text);

// The size text of the listing: "999Byte", "1.00kB", "1.50MB", "2.00GB", "3TB".
std::string FormatFileSize(int64_t size);

// The pipelines (0 or -1).
int PrintInputInfo(int32_t count, const std::string* paths);
int CopyStreams(ConvertOptions* options);
int ConvertVideo(ConvertOptions* options);
int ConvertAudio(ConvertOptions* options, int m4a);
int ConvertToStill(ConvertOptions* options, int jpeg);
int ConvertToGif(ConvertOptions* options);
