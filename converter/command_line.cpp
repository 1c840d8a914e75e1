// The converter's command line: the option loop, the number reading rules,
// the usage, version and format texts, and the dispatch by the output file's
// extension.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/convert_source.h"
#include "engine/media/av/av_source.h"
#include "engine/pixel/band_pool.h"
#include "platform/temporaries.h"

namespace {

// Largest side of an output picture; the writers and the picture buffers
// hold pictures up to this size.
constexpr int32_t kMaxOutputSide = 16384;

const char* const kVersionLine = "QXV Converter for Windows Ver1.1.2\n";

const char* const kUsageLines[] = {
    "---------------------------------------------------",
    " QXVConverter                                      ",  // padded to 51 characters
    "---------------------------------------------------",
    "- Usage -",
    "QXVConv OPTIONS [OutputFile]",
    "",
    "OPTIONS:",
    "-version",
    " Display Version",
    "-formats",
    " Display Supported Formats and Codec",
    "-h",
    " Display Help",
    "-v",
    " Enable Verbose Mode",
    "-y",
    " Enable Over Write",
    "-an",
    " No Audio Output",
    "-i InputFile (e.g. -i \"c:\\Users\\user\\Desktop\\infile.qxv\")",
    " Specify Input File (If No OutputFile, Display Information.)",
    "-map OutputMap (e.g. -map 0:0)",
    " Specify Output StreamNo of InputFile (FileNo:StreamNo)",
    "-vcodec Codec (e.g. -vcodec QXV3-DCT+)",
    " Specify Output Video Codec",
    "-s Size (e.g. -s 640x480)",
    " Specify Output Video Size (Horizontal x Vertical)",
    "-aspect Ratio (e.g. -aspect 16:9)",
    " Specify Output Video Aspect Ratio (Horizontal : Vertical)",
    "-r FPS (e.g. -r 10.0)",
    " Specify Output Video FPS",
    "-ss Sec (e.g. -ss 60.0)",
    " Specify Output Start Sec",
    "-t Sec (e.g. -t 10.0)",
    " Specify Output Duration Sec",
    "-vq Quality (e.g. -vq 90)",
    " Specify Output Video Quality (0 to 100)",
    "-vk KeyFrameRatio (e.g. -vk 30)",
    " Specify Output Video KeyFrame/AllFrame Ratio (for QXV)",
    "-ar Freq (e.g. -ar 44100)",
    " Specify Output Audio Frequency (for QXV/WAV:8000/11025/22050/44100/48000 MP4/M4A:44100/48000)",
    "-ac NumberOfChannels (e.q. -ac 1)",
    " Specify Output Audio Channels (1/2)",
    "-as Bit (e.q. -as 4)",
    " Specify Output Audio Bit Size (for QXV:4/8/16 WAV:8/16)",
    "-b VideoBitrate (e.g. -b 4M)",
    " Specify Output Video Bitrate (for H.264)",
    "-ab AudioBitrate (e.g. -ab 192k)",
    " Specify Output Audio Bitrate (for AAC:192k/160k/128k/96k)",
    "-loop GIFLoopNum (e.g. -loop 0)",
    " Specify Animation GIF Loop Num (Default 0:Infinite loop)",
    "-hwenc Value (e.g. -hwenc 0)",
    " Specify H.264 HwEncode  (0:Disable 1:Enable)",
    "-profile Value (e.g. -profile 2)",
    " Specify H.264 Profile (0:Baseline 1:Main 2:High)",
};

const char* const kFormatLines[] = {
    "-----------------------------",
    " Supported Format and Codecs ",
    "-----------------------------",
    "Dreampaintbox Movie Output (*.qxv)",
    " QXV2-YV12 / QXV2-RGB / QXV2-DCT / QXV2-DCT+",
    " QXV3-YV12 / QXV3-RGB / QXV3-DCT / QXV3-DCT+",
    " copy ",
    "MPEG4 Output (*.mp4)",
    " H264",
    "Animation GIF Output (*.gif)",
    " GIF",
    "Audio Output (*.m4a / *.wav)",
    " AAC / PCM",
    "Image Output (*.jpg / *.png)",
    " JPEG / PNG",
};

// One spelling accepted by -vcodec and the code it selects. CompareNoCase does the matching, so
// "h264" works as well as "H264". A code must not be negative, because the option loop takes a
// negative result as "not found".
struct CodecName {
  const char* name;
  int32_t codec;
};
const CodecName kCodecNames[] = {
    {"QXV2-YV12", kCodecQxv2Yv12}, {"QXV2-RGB", kCodecQxv2Rgb},
    {"QXV2-DCT", kCodecQxv2Dct},   {"QXV2-DCT+", kCodecQxv2DctPlus},
    {"QXV3-YV12", kCodecQxv3Yv12}, {"QXV3-RGB", kCodecQxv3Rgb},
    {"QXV3-DCT", kCodecQxv3Dct},   {"QXV3-DCT+", kCodecQxv3DctPlus},
    {"H264", kCodecH264},          {"copy", kCodecCopy},
};

void PrintLines(const char* const* lines, size_t count) {
  for (size_t i = 0; i < count; ++i) ConsolePrint("%s\n", lines[i]);
}

// A fixed set of six characters, so the number readers skip the same leading space whatever the C
// locale is.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits "A<sep>B" at the first separator; false when the separator is
// missing or a part is longer than an option value may be.
bool SplitPair(const char* text, const char* separators, std::string* first, std::string* second) {
  // Cuts at the first character that is any one of separators: "640x480" with "xX" gives "640" and
  // "480". A further separator stays in the second part, so "1x2x3" gives "1" and "2x3".
  const char* cut = std::strpbrk(text, separators);
  if (!cut) return false;
  first->assign(text, static_cast<size_t>(cut - text));
  second->assign(cut + 1);
  return Utf16Length(*first) <= kMaxValuePartChars && Utf16Length(*second) <= kMaxValuePartChars;
}

bool ReadIntPair(const char* text, const char* separators, int32_t* a, int32_t* b) {
  std::string first, second;
  // Reads left to right and stops at the first failure, so *a may already be written when the
  // second number is refused. Use the pair only after a true result.
  return SplitPair(text, separators, &first, &second) && ReadIntValue(first.c_str(), a) &&
         ReadIntValue(second.c_str(), b);
}

// The codec a container can carry: "copy" only into QXV, the QXV codings into
// QXV or AVI, H.264 into MP4 and MOV.
bool CodecFitsContainer(int32_t codec, bool qxv, bool avi, bool mp4) {
  if (codec == kCodecCopy) return qxv;
  if (codec == kCodecH264) return mp4;
  return qxv || avi;
}

}  // namespace

// An empty map contains no input, so this is false for every index when no video -map was given; a
// caller that wants "no map means all" has to test videoMapCount itself.
bool ConvertOptions::InVideoMap(int32_t input) const {
  for (int32_t i = 0; i < videoMapCount; ++i)
    if (videoMap[i] == input) return true;
  return false;
}

bool ConvertOptions::InAudioMap(int32_t input) const {
  for (int32_t i = 0; i < audioMapCount; ++i)
    if (audioMap[i] == input) return true;
  return false;
}

// Counts the UTF-16 units the UTF-8 text would need, without converting it. For "a", a three-byte
// kana and a four-byte emoji the sum is 1 + 1 + 2 = 4. A byte that starts no well-formed sequence
// counts as one unit and is stepped over alone, so the loop advances on any input.
int32_t Utf16Length(const std::string& text) {
  int32_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    int32_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Bytes from 0xF8 up start no sequence, though the line above gives them 2. The second test
    // keeps the loop below inside the text: a lone 0xE3 at the end has 1 byte left against an
    // extra of 2 and is taken as a single byte.
    if (c >= 0xF8 || end - p <= extra) extra = 0;
    // Setting extra to 0 also ends this loop, so a broken sequence falls back to one unit and one
    // byte.
    for (int32_t k = 1; k <= extra; ++k)
      if ((p[k] & 0xC0) != 0x80) extra = 0;
    units += extra == 3 ? 2 : 1;  // four-byte sequences are surrogate pairs
    p += extra + 1;
  }
  return units;
}

// A null on either side, or on both, compares as different. The lengths are compared first, so the
// loop needs to watch only the end of a.
bool CompareNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  if (std::strlen(a) != std::strlen(b)) return false;
  // The casts matter: std::toupper is undefined for the negative values a plain char can hold with
  // bytes above 0x7F.
  for (; *a; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return true;
}

// Reads a decimal number at the start of the text and ignores what follows it, so "30fps" gives
// 30; ParseBitRate depends on this to step past its suffix. Text without a digit after the
// optional space and sign is refused, and *value is left alone on failure.
bool ReadIntValue(const char* text, int32_t* value) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v stays far below the 64-bit limit however long the text is. One
    // more than INT32_MAX is let through because "-2147483648" needs it; the range test after the
    // sign is applied refuses the same digits without a minus.
    if (v > int64_t(INT32_MAX) + 1) return false;  // does not fit 32 bits
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ReadDoubleValue(const char* text, double* value) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(p, &end);
  // end == p means strtod found no number. The finite test refuses "inf", "nan" and values such as
  // "1e999" that overflow to infinity, so callers need only check the sign. Text after the number
  // is ignored, as in ReadIntValue.
  if (end == p || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool ParseBitRate(const char* text, int32_t* value) {
  const size_t length = std::strlen(text);
  if (length == 0) return false;
  int64_t multiplier = 1;
  // Only the last character picks the multiplier, in either case: "192k" is 192 x 1000 = 192000
  // and "4M" is 4 x 1000000 = 4000000. Without a suffix the number is taken as bits per second.
  const char last = text[length - 1];
  if (last == 'k' || last == 'K') multiplier = 1000;
  if (last == 'm' || last == 'M') multiplier = 1000000;
  int32_t number = 0;
  if (!ReadIntValue(text, &number)) return false;
  // Formed in 64 bits: a product beyond 32 bits is refused, never wrapped.
  const int64_t product = int64_t(number) * multiplier;
  // Zero and negative rates are refused too. "3000M" forms 3,000,000,000, which is over INT32_MAX
  // and fails here.
  if (product <= 0 || product > INT32_MAX) return false;
  *value = static_cast<int32_t>(product);
  return true;
}

void PrintUsage() {
  PrintLines(kUsageLines, sizeof kUsageLines / sizeof kUsageLines[0]);
}

// Walks the arguments once from left to right, then checks what depends on several options
// together, and finally hands over to one converter, whose result it returns. A repeated option
// replaces the earlier value, except -i and -map, which add entries. The texts for -version,
// -formats and -h end the run with 0 as soon as they are reached; an error met before them still
// ends it with -1.
int ParseCommandLine(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return 0;
  }
  StartBandThreadPool();
  qx::av::InitAvLibraries();
  SetVerboseMode(false);
  // Scratch copies of repaired inputs last as long as the run.
  struct RunEnd {
    // Runs at every return below, errors included, and only after the returned converter call has
    // finished with the files.
    ~RunEnd() { RemoveRepairedCopies(); }
  } runEnd;
  if (std::strcmp(argv[1], "-version") == 0) {
    ConsolePrint("%s", kVersionLine);
    return 0;
  }

  static ConvertOptions options;  // large: kept off the stack
  // The static object outlives the call, so it is put back to its defaults here; otherwise inputs
  // and maps of an earlier call would still be counted.
  options = ConvertOptions();
  auto fail = [](const char* text) {
    ConsolePrint("%s", text);
    return -1;
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-version") == 0) {
      ConsolePrint("%s", kVersionLine);
      return 0;
    }
    const bool last = i == argc - 1;
    // Null on the last argument, which each option that needs a value has to test. The next
    // argument is taken as it is, even when it starts with a minus: "-i -y" names an input called
    // "-y".
    const char* value = last ? nullptr : argv[i + 1];
    auto is = [arg](const char* name) { return std::strcmp(arg, name) == 0; };

    if (is("-formats")) {
      PrintLines(kFormatLines, sizeof kFormatLines / sizeof kFormatLines[0]);
      return 0;
    }
    if (is("-h")) {
      PrintUsage();
      return 0;
    }
    if (is("-v")) {
      SetVerboseMode(true);
      continue;
    }
    if (is("-y")) {
      options.overwrite = 1;
      continue;
    }
    if (is("-an")) {
      options.noAudio = 1;
      continue;
    }
    if (is("-i")) {
      // Tested before the store below, since inputCount is the index the path is written to.
      if (options.inputCount >= kMaxInputs) return fail("Too many input file\n");
      if (!value) return fail("Illegal Options\n");
      options.inputPaths[options.inputCount++] = value;
      ++i;
      continue;
    }

    // The options that take a value.
    static const char* const kValueOptions[] = {"-map", "-vcodec", "-s",    "-aspect", "-r",      "-ss",
                                                "-t",   "-vq",     "-vk",   "-ar",     "-ac",     "-as",
                                                "-b",   "-ab",     "-loop", "-hwenc",  "-profile"};
    bool known = false;
    // An option handled in the chain below must also be listed in kValueOptions. Left out, it
    // would be reported as unknown, or be taken as the output file when it stands last.
    for (const char* name : kValueOptions) known = known || is(name);
    if (!known) {
      if (last) {
        // The last argument is the output file.
        options.outputPath = arg;
        break;
      }
      ConsolePrint("Unknown Option %s Detected (-h for Help)\n", arg);
      return -1;
    }
    if (!value) return fail("Illegal Options\n");
    // Steps over the value before it is read, so the loop does not meet it again as an option.
    ++i;

    int32_t n = 0, m = 0;
    double d = 0;
    if (is("-map")) {
      // "0:1" means input 0, stream 1, where stream 0 is the video and 1 the audio. Only the lower
      // bound of the input number can be tested here, because more -i options may still follow.
      if (!ReadIntPair(value, ":", &n, &m) || n < 0 || (m != 0 && m != 1)) return fail("Illegal -map value\n");
      // A reference, so the increment in the store below raises the count of the map that was
      // chosen.
      int32_t& count = m == 0 ? options.videoMapCount : options.audioMapCount;
      if (count >= kMaxMapEntries) return fail("Illegal -map value\n");
      (m == 0 ? options.videoMap : options.audioMap)[count++] = n;
    } else if (is("-vcodec")) {
      int32_t codec = -1;
      for (const CodecName& c : kCodecNames)
        if (CompareNoCase(value, c.name)) codec = c.codec;
      if (codec < 0) return fail("Illegal -vcodec value\n");
      options.codec = codec;
    } else if (is("-s")) {
      // A side of 0 or beyond what the writers hold is refused; negative
      // sides keep the source size.
      if (!ReadIntPair(value, "xX", &n, &m) || n == 0 || m == 0 || n > kMaxOutputSide || m > kMaxOutputSide)
        return fail("Illegal -s value\n");
      options.width = n;
      options.height = m;
    } else if (is("-aspect")) {
      if (!ReadIntPair(value, ":", &n, &m) || n == 0 || m == 0) return fail("Illegal -aspect value\n");
      // The cast makes this a floating-point division: 4:3 gives 1.333, where whole numbers would
      // give 1. The test above has already refused a zero divisor.
      options.aspect = static_cast<double>(n) / m;
    } else if (is("-r")) {
      if (!ReadDoubleValue(value, &d) || !(d > 0)) return fail("Illegal -r value\n");
      options.frameRate = d;
    } else if (is("-ss")) {
      if (!ReadDoubleValue(value, &d) || !(d >= 0)) return fail("Illegal -ss value\n");
      options.start = d;
    } else if (is("-t")) {
      if (!ReadDoubleValue(value, &d) || !(d >= 0)) return fail("Illegal -t value\n");
      options.duration = d;
    } else if (is("-vq")) {
      // The cast turns a negative number into a very large one (-1 becomes 4294967295), so a
      // single comparison refuses both ends of the range.
      if (!ReadIntValue(value, &n) || static_cast<uint32_t>(n) > 100) return fail("Illegal -vq value\n");
      options.quality = n;
    } else if (is("-vk")) {
      if (!ReadIntValue(value, &n) || n < 1) return fail("Illegal -vk value\n");
      options.keyRatio = n;
    } else if (is("-ar")) {
      if (!ReadIntValue(value, &n) || (n != 8000 && n != 11025 && n != 22050 && n != 44100 && n != 48000))
        return fail("Illegal -ar value\n");
      options.audioRate = n;
    } else if (is("-ac")) {
      if (!ReadIntValue(value, &n) || (n != 1 && n != 2)) return fail("Illegal -ac value\n");
      options.audioChannels = n;
    } else if (is("-as")) {
      if (!ReadIntValue(value, &n) || (n != 4 && n != 8 && n != 16)) return fail("Illegal -as value\n");
      options.audioBits = n;
    } else if (is("-b")) {
      if (!ParseBitRate(value, &n)) return fail("Illegal -b value\n");
      options.videoBitRate = n;
    } else if (is("-ab")) {
      // Compared after the suffix is applied: "192k" and "192000" are both accepted, while a plain
      // "192" is refused.
      if (!ParseBitRate(value, &n) || (n != 96000 && n != 128000 && n != 160000 && n != 192000))
        return fail("Illegal -ab value\n");
      options.audioBitRate = n;
    } else if (is("-loop")) {
      if (!ReadIntValue(value, &n) || n < 0) return fail("Illegal -loop value\n");
      options.gifLoop = n;
    } else if (is("-hwenc")) {
      if (!ReadIntValue(value, &n) || (n != 0 && n != 1)) return fail("Illegal -hwenc value\n");
      options.hardwareEncoding = n;
    } else if (is("-profile")) {
      if (!ReadIntValue(value, &n) || n < 0 || n > 2) return fail("Illegal -profile value\n");
      options.h264Profile = n;
    }
  }

  // These checks wait for the end of the loop because options may come in any order: "-map 1:0"
  // ahead of two -i options is valid, as 1 is below an inputCount of 2.
  if (options.inputCount == 0) return fail("No Input File Specified\n");
  // A map entry must name one of the inputs.
  for (int32_t k = 0; k < options.videoMapCount; ++k)
    if (options.videoMap[k] >= options.inputCount) return fail("Illegal -map value\n");
  for (int32_t k = 0; k < options.audioMapCount; ++k)
    if (options.audioMap[k] >= options.inputCount) return fail("Illegal -map value\n");
  // Without an output file the inputs are only described. The other options have been checked by
  // then but have no effect on what is called.
  if (options.outputPath.empty()) {
    PrintInputInfo(options.inputCount, options.inputPaths);
    return 0;
  }

  const size_t dot = options.outputPath.rfind('.');
  // The extension starts after the last dot, so "a.b.mp4" gives "mp4", and a name ending in a dot
  // is refused here. A dot that belongs to a folder name yields an extension with a path separator
  // in it, which matches nothing below and ends at the last line.
  if (dot == std::string::npos || dot + 1 == options.outputPath.size()) return fail("Unknown Output File Extention\n");
  const char* ext = options.outputPath.c_str() + dot + 1;
  const bool qxv = CompareNoCase(ext, "qxv"), avi = CompareNoCase(ext, "avi");
  const bool mp4 = CompareNoCase(ext, "mp4") || CompareNoCase(ext, "mov");
  // True when a rate was given that the AAC outputs do not take, such as 22050. A negative
  // audioRate stands for "not given" and passes.
  const bool wantsAacRate = options.audioRate >= 0 && options.audioRate != 44100 && options.audioRate != 48000;

  if (qxv || avi || mp4) {
    // Only a codec the user named is checked against the container; the default is filled in two
    // lines further down and fits by construction. The still, GIF and sound outputs do not look at
    // -vcodec here.
    if (options.codec >= 0 && !CodecFitsContainer(options.codec, qxv, avi, mp4)) return fail("Illegal -vcodec value\n");
    // Has to come before ConvertVideo: copying goes through its own function instead of the
    // encoding path.
    if (qxv && options.codec == kCodecCopy) return CopyStreams(&options);
    if (options.codec < 0) options.codec = mp4 ? kCodecH264 : kCodecQxv3DctPlus;
    if (mp4 && wantsAacRate) return fail("Illegal -ar value\n");
    return ConvertVideo(&options);
  }
  // The second argument selects the writer: 0 for PCM in WAV, 1 for AAC in M4A. ConvertToStill
  // below is told JPEG by 1 and PNG by 0 in the same way.
  if (CompareNoCase(ext, "wav")) return ConvertAudio(&options, 0);
  if (CompareNoCase(ext, "m4a")) {
    if (wantsAacRate) return fail("Illegal -ar value\n");
    return ConvertAudio(&options, 1);
  }
  if (CompareNoCase(ext, "jpg")) return ConvertToStill(&options, 1);
  if (CompareNoCase(ext, "png")) return ConvertToStill(&options, 0);
  if (CompareNoCase(ext, "gif")) return ConvertToGif(&options);
  return fail("Unknown Output File Extention\n");
}

int ConverterMain(int argc, char** argv) {
  CatchInterrupts();
  // Every other signal that ends the run leaves no temporary behind.
  qx::RemoveTemporariesOnSignals();
  const int result = ParseCommandLine(argc, argv);
  // An interrupted run reports -1 even when the converter itself returned 0, so a calling script
  // does not take it for a completed one.
  return Interrupted() ? -1 : result;
}
