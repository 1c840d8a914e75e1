/*
 * Turns what a reader reported and what the file's own headers hold into display strings.
 * BuildFileInfo picks its sources by item kind and takes one of two routes: headers from
 * ReadMovieInfo settle the video and audio fields together and end the call early, otherwise the
 * video fields and then the audio fields come from the caller's input. AviInfoChoices and
 * AviInfoRows work apart from that, on a MovieInfo the caller holds, and are tied to each other by
 * the code paired with each choice.
 */
#include "common/ui/file_info.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/av/windows_media.h"
#include "engine/media/avout/wmv_writer.h"

namespace qx {

namespace {

// Cuts the text at 127 bytes plus the terminator, so it suits short fields and not paths. Nothing
// checks the arguments against fmt, so their types must match it.
std::string Format(const char* fmt, auto... args) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// Takes the low byte first and keeps zero bytes, so the result is four characters long in each
// case. VideoFourCCText trims the zeros at the end, AviInfoRows does not.
std::string Chars(uint32_t fourcc) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
  return s;
}

// Puts the first character into the low byte, the order Chars unpacks: "QXV7" becomes 0x37565851.
constexpr uint32_t Fcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr const char* kNone = "---";

// Leaves videoBitRate alone, so a branch whose bit rate row may be showing has to set that field
// itself.
void NoVideo(FileInfoTexts* t) {
  t->videoFormat = t->width = t->height = t->rate = kNone;
}

void NoAudio(FileInfoTexts* t) {
  t->audioFormat = t->audioRate = t->channels = t->bits = t->audioBitRate = kNone;
}

}  // namespace

std::string InfoTimeText(double seconds) {
  // NaN, infinity and negative lengths count as 0; llround has no defined result for the first
  // two.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounding before the split lets the carry reach the minutes: 59.6 seconds give a total of 60
  // and the text "00:01:00 (59.60秒)".
  const long long total = std::llround(seconds);
  return Format("%02lld:%02lld:%02lld (%.2f秒)", total / 3600, total % 3600 / 60, total % 60, seconds);
}

std::string InfoSizeText(const std::string& path) {
  struct stat st {};
  // Rounds down, so 3000000 bytes give 2, and a file under 1048576 bytes looks the same as one
  // that stat cannot read.
  const long long mb = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) / 1048576 : 0;
  return Format("%lldMB", mb);
}

std::string VideoFourCCText(uint32_t fourcc) {
  static const struct {
    uint32_t fcc;
    const char* text;
  } kNames[] = {{Fcc("QXV0"), "QXV2-RGB"},  {Fcc("QXV1"), "QXV2-YV12"}, {Fcc("QXV2"), "QXV2-DCT"},
                {Fcc("QXV3"), "QXV2-DCT+"}, {Fcc("QXV4"), "QXV3-RGB"},  {Fcc("QXV5"), "QXV3-YV12"},
                {Fcc("QXV6"), "QXV3-DCT"},  {Fcc("QXV7"), "QXV3-DCT+"}, {Fcc("QXV8"), "QXV3-RGBA"},
                {Fcc("3333"), "QXV1"}};
  for (const auto& n : kNames)
    if (n.fcc == fourcc) return n.text;
  std::string s = Chars(fourcc);
  // Drops the zero bytes that pad a short code. For a code of 0 find_last_not_of returns npos,
  // npos + 1 wraps to 0, and the text ends up empty.
  s.erase(s.find_last_not_of('\0') + 1);
  return s;
}

std::string WaveFormatText(const uint8_t* waveFormat, size_t bytes) {
  if (bytes < sizeof(WaveFormatEx)) return kNone;
  WaveFormatEx w;
  // Copied instead of cast, because a byte pointer need not have the alignment the struct asks
  // for.
  std::memcpy(&w, waveFormat, sizeof w);
  switch (w.wFormatTag) {
    case 1: return "PCM";
    case 2: return "Microsoft ADPCM";
    case 6: return "CCITT A-Law";
    case 7: return "CCITT u-Law";
    case 17: return "IMA ADPCM";
    case 49: return "GSM 6.10";
    case 85: return "MPEG Layer3";
    // The sub-format is compared only when cbSize announces the 22 extra bytes and the buffer
    // holds 24 + 16 = 40. The length tests stand first so that memcmp stays inside the buffer.
    case 0xFFFE: {
      // The sub-format sits at byte 24 of the extensible record.
      const bool qx = w.cbSize >= 22 && bytes >= 40 && std::memcmp(waveFormat + 24, kQxAdpcmSubFormat, 16) == 0;
      return qx ? "QX-ADPCM" : "Extensible";
    }
    default: return Format("0x%x", w.wFormatTag);
  }
}

std::string AudioCodecText(int32_t code) {
  static const char* const kMf[] = {
      "AAC",   "ADTS", "AMR_NB", "AMR_WB",     "AMR_WP", "AC-3",       "AC-3 SPDIF",     "DDPlus", "DRM",     "DTS",
      "Float", "MP3",  "MPEG-1", "WMA9 Voice", "PCM",    "WMA9 SPDIF", "WMA9 Loss Less", "WMA9",   "WMA9 Pro"};
  switch (code) {
    case 1: return "PCM";
    case 2: return "MS ADPCM";
    case 6: return "CCITT A-Law";
    case 7: return "CCITT u-Law";
    case 17: return "IMA ADPCM";
    case 49: return "GSM 6.10";
    case 85: return "MP3";
    default: break;
  }
  // The index is the distance from 0x5001: 0x500C gives 11, "MP3", and 0x5013 gives 18, the last
  // of the 19 entries. The range and the table have to change together.
  if (code >= 0x5001 && code <= 0x5013) return kMf[code - 0x5001];
  // Takes the remaining codes as 0x6000 plus a format tag, so 0x6055 shows "0x55 (MF)".
  return Format("0x%x (MF)", code - 0x6000);
}

FileInfoTexts BuildFileInfo(const FileInfoInput& in) {
  FileInfoTexts t;
  t.path = in.path;
  t.time = InfoTimeText(in.duration);
  t.size = InfoSizeText(in.path);
  const BitmapInfoHeader* vf = in.videoFormat;
  const WaveFormatEx* af = in.audioFormat;

  // Stays null for kinds that read no headers and for files ReadMovieInfo gives nothing for. Once
  // it is set, no path may return before FreeMovieInfo, or the headers leak.
  MovieInfo* info = nullptr;
  double wmvFrame = 0;
  int32_t wmvVideoRate = 0, wmvAudioRate = 0, audioVbr = 0, videoVbr = 0;
  uint32_t wmvFourCC = 0;
  bool wmvRead = false;
  // Both the switch and the audio part further down may ask for these values. wmvRead turns true
  // only on success, so a good read is not repeated while a failed one is tried again.
  const auto readWmv = [&] {
    if (!wmvRead)
      wmvRead = GetWmvFileInfo(in.path.c_str(), &wmvFrame, &wmvVideoRate, nullptr, nullptr, &wmvAudioRate, nullptr,
                               nullptr, &wmvFourCC, &audioVbr, &videoVbr) == 1;
  };
  switch (in.kind) {
    case kInfoKindSystemAvi:
      info = ReadMovieInfo(in.path.c_str());
      if (info) {
        WaveFormatEx w{};
        std::memcpy(&w, info->audioFormat, sizeof w);
        // The video share is the header's maximum rate less the audio rate, in 64 bits so that a
        // smaller maximum gives a negative number and does not wrap. 1000000 less 176400 leaves
        // 823600 bytes, shown as 6588kbps.
        const int64_t bytes =
            int64_t(info->mainHeader.dwMaxBytesPerSec) - (info->audioStream >= 0 ? w.nAvgBytesPerSec : 0);
        t.showVideoBitRate = true;
        t.videoBitRate = Format("%lldkbps", static_cast<long long>(bytes * 8 / 1000));
        t.showAviHeaders = true;
      }
      break;
    case kInfoKindQxv:
      info = ReadMovieInfo(in.path.c_str());
      // Either sign is enough to offer the repair. A file whose headers could not be read offers
      // none, since info is null.
      if (info) t.showRepair = info->totalFrames == 0 || info->mainHeader.dwReserved[0] == 1;
      break;
    case kInfoKindWindowsMedia:
      readWmv();
      t.showVideoBitRate = true;
      t.videoBitRate = Format(videoVbr ? "%dkbps (VBR)" : "%dkbps (CBR)", wmvVideoRate / 1000);
      break;
    case kInfoKindMedia:
      info = ReadMovieInfo(in.path.c_str());
      t.showAviHeaders = info != nullptr;
      break;
    default: break;
  }

  // Headers win over the caller's formats: this block does not look at in.videoFormat or
  // in.audioFormat, and its return skips everything below.
  if (info) {
    if (info->videoStream >= 0) {
      t.videoFormat = VideoFourCCText(info->videoFormat.biCompression);
      t.width = Format("%d", info->videoFormat.biWidth);
      // A bitmap height is negative when the rows run top-down, hence the absolute value.
      // AviInfoRows shows the raw sign.
      t.height = Format("%d", std::abs(info->videoFormat.biHeight));
      const uint32_t us = info->mainHeader.dwMicroSecPerFrame;
      // 33367 microseconds a frame give 29.97FPS; 0 would be a division by zero and gets the
      // placeholder.
      t.rate = us ? Format("%.2fFPS", 1000000.0 / us) : kNone;
    } else {
      NoVideo(&t);
      t.videoBitRate = kNone;
    }
    WaveFormatEx w{};
    std::memcpy(&w, info->audioFormat, sizeof w);
    if (info->audioStream >= 0 && w.nChannels) {
      t.audioFormat = WaveFormatText(info->audioFormat, sizeof info->audioFormat);
      t.audioRate = Format("%uHz", w.nSamplesPerSec);
      t.channels = Format("%uCh", w.nChannels);
      t.bits = Format("%uBit", w.wBitsPerSample);
      // Dividing by 125 is the same as times 8 over 1000. The mask keeps the 29 bits that survive
      // a 32-bit multiplication by 8, so the result equals that of the wrapped product. 176400
      // bytes give 1411kbps.
      t.audioBitRate = Format("%ukbps", (w.nAvgBytesPerSec & 0x1FFFFFFFu) / 125);
    } else {
      NoAudio(&t);
    }
    FreeMovieInfo(info);
    return t;
  }

  // Without headers of its own: what the readers said.
  if (in.kind == kInfoKindWindowsMedia) {
    if (vf && vf->biWidth != 0) {
      t.videoFormat = VideoFourCCText(wmvFourCC);
      t.width = Format("%d", vf->biWidth);
      t.height = Format("%d", std::abs(vf->biHeight));
      // wmvFrame is the length of one frame in seconds, so its reciprocal is the rate: 0.04 gives
      // 25.00FPS.
      t.rate = wmvFrame > 0 ? Format("%.2fFPS", 1 / wmvFrame) : kNone;
    } else {
      NoVideo(&t);
      t.videoBitRate = kNone;
    }
  } else if (in.kind == kInfoKindMedia) {
    if (vf && vf->biWidth != 0) {
      // The low byte is the code's first character. When it is 0 there is no name to print, and
      // the general label stands alone, with width, height and rate left empty.
      if (in.videoFourCC & 0xFF) {
        t.videoFormat = Chars(in.videoFourCC);
        t.width = Format("%d", vf->biWidth);
        t.height = Format("%d", std::abs(vf->biHeight));
        t.rate = Format("%.2fFPS", in.frameRate);
      } else {
        t.videoFormat = "一般映像形式";
      }
    } else {
      NoVideo(&t);
    }
  } else if (vf) {
    // Also reached by a system AVI whose headers could not be read, since the caller's format is
    // then all there is.
    if (vf->biWidth != 0) {
      t.videoFormat = "DirectShow";
      t.width = Format("%d", vf->biWidth);
      t.height = Format("%d", std::abs(vf->biHeight));
      t.rate = Format("%.2fFPS", in.frameRate);
    } else {
      NoVideo(&t);
    }
  } else if (in.kind == kInfoKindOther || in.kind < kInfoKindSystem || in.kind > kInfoKindMedia) {
    // Only kinds outside 1 to 5 get here. A system or QXV item without a format falls to the last
    // branch and shows placeholders.
    t.videoFormat = !in.path.empty() && in.path[0] == '<' ? "トランジション形式" : "一般静止画形式";
    t.width = Format("%d", in.pictureWidth);
    t.height = Format("%d", in.pictureHeight);
    t.rate = kNone;
  } else {
    NoVideo(&t);
  }

  // Kind 4 skips the file test. An item of another kind may still be a Windows Media file, and for
  // it readWmv runs here for the first time.
  const bool windowsMedia = in.kind == kInfoKindWindowsMedia || IsWindowsMediaFile(in.path.c_str()) == 1;
  if (windowsMedia) {
    readWmv();
    if (af && af->nChannels) {
      t.audioFormat = "WMA";
      t.audioRate = Format("%uHz", af->nSamplesPerSec);
      t.channels = Format("%dCh", in.audioChannels);
      t.bits = Format("%dBit", in.audioBits);
      t.audioBitRate = Format(audioVbr ? "%dkbps (VBR)" : "%dkbps (CBR)", wmvAudioRate / 1000);
    } else {
      NoAudio(&t);
    }
    return t;
  }
  // None of the branches below has a source for the bit rate, so its row is hidden whichever one
  // is taken.
  t.showAudioBitRate = false;
  // Kind 5 goes by the caller's channel count and codec code. The format pointer may be null here,
  // and then the rate shows as 0Hz.
  if (in.kind == kInfoKindMedia && in.audioChannels) {
    t.audioFormat = AudioCodecText(in.audioCodecCode);
    t.audioRate = Format("%uHz", af ? af->nSamplesPerSec : 0u);
    t.channels = Format("%dCh", in.audioChannels);
    t.bits = Format("%dBit", in.audioBits);
  } else if (in.kind != kInfoKindMedia && af && af->nChannels) {
    t.audioFormat = "DirectShow";
    t.audioRate = Format("%uHz", af->nSamplesPerSec);
    t.channels = Format("%uCh", af->nChannels);
    t.bits = Format("%uBit", af->wBitsPerSample);
  } else {
    NoAudio(&t);
  }
  return t;
}

std::vector<std::pair<std::string, int>> AviInfoChoices(const MovieInfo& info) {
  std::vector<std::pair<std::string, int>> c = {{"AVIヘッダ情報", 0}};
  // A single stream offers only its own header and format; any other count gets the full list. The
  // code and not the position names the rows: a lone audio stream has codes 0, 1 and 4 at
  // positions 0, 1 and 2.
  if (info.mainHeader.dwStreams == 1) {
    c.push_back({"ストリーム0ヘッダ情報", 1});
    if (info.videoStream == 0)
      c.push_back({"ビデオ情報", 3});
    else
      c.push_back({"オーディオ情報", 4});
  } else {
    c.push_back({"ストリーム0ヘッダ情報", 1});
    c.push_back({"ストリーム1ヘッダ情報", 2});
    c.push_back({"ビデオ情報", 3});
    c.push_back({"オーディオ情報", 4});
  }
  return c;
}

std::vector<std::pair<std::string, std::string>> AviInfoRows(const MovieInfo& info, int code) {
  std::vector<std::pair<std::string, std::string>> r;
  // long long holds unsigned 32-bit fields and signed ones such as biHeight without changing their
  // values.
  const auto dec = [&r](const char* name, long long v) { r.push_back({name, Format("%lld", v)}); };
  const auto hex = [&r](const char* name, uint32_t v) { r.push_back({name, Format("0x%x", v)}); };
  switch (code) {
    case 0: {
      const AviMainHeader& m = info.mainHeader;
      dec("Micro Sec Per Frame", m.dwMicroSecPerFrame);
      dec("Max Byte Per Sec", m.dwMaxBytesPerSec);
      dec("Padding Granularity", m.dwPaddingGranularity);
      hex("Flags", m.dwFlags);
      dec("Total Frames", m.dwTotalFrames);
      dec("Initial Frames", m.dwInitialFrames);
      dec("Streams", m.dwStreams);
      dec("Suggested Buffer Size", m.dwSuggestedBufferSize);
      dec("Width", m.dwWidth);
      dec("Height", m.dwHeight);
      break;
    }
    case 1:
    case 2: {
      // code - 1 is the stream number. With videoStream 1, code 1 shows the audio header and code
      // 2 the video header. A number that is not the video stream's gets the audio header, also
      // when videoStream is negative.
      const AviStreamHeader& s = code - 1 == info.videoStream ? info.videoHeader : info.audioHeader;
      r.push_back({"fcc Type", Chars(s.fccType)});
      r.push_back({"fcc Handler", Chars(s.fccHandler)});
      hex("Flags", s.dwFlags);
      dec("Priority", s.wPriority);
      dec("Language", s.wLanguage);
      dec("InitialFrames", s.dwInitialFrames);
      dec("Scale", s.dwScale);
      dec("Rate", s.dwRate);
      dec("Start", s.dwStart);
      dec("Length", s.dwLength);
      dec("SuggestedBufferSize", s.dwSuggestedBufferSize);
      // The signed cast shows 0xFFFFFFFF, AVI's mark for default quality, as -1.
      dec("Quality", static_cast<int32_t>(s.dwQuality));
      dec("SampleSize", s.dwSampleSize);
      break;
    }
    case 3: {
      const BitmapInfoHeader& b = info.videoFormat;
      dec("Size", b.biSize);
      dec("Width", b.biWidth);
      dec("Height", b.biHeight);
      dec("Planes", b.biPlanes);
      dec("BitCount", b.biBitCount);
      hex("Compression", b.biCompression);
      dec("SizeImage", b.biSizeImage);
      dec("XPelsPerMeter", b.biXPelsPerMeter);
      dec("YPelsPerMeter", b.biYPelsPerMeter);
      dec("ClrUsed", b.biClrUsed);
      dec("ClrImportant", b.biClrImportant);
      break;
    }
    case 4: {
      WaveFormatEx w{};
      std::memcpy(&w, info.audioFormat, sizeof w);
      hex("FormatTag", w.wFormatTag);
      dec("Channels", w.nChannels);
      dec("SamplesPerSec", w.nSamplesPerSec);
      dec("AvgBytesPerSec", w.nAvgBytesPerSec);
      dec("BlockAlign", w.nBlockAlign);
      dec("BitsPerSample", w.wBitsPerSample);
      dec("Size", w.cbSize);
      break;
    }
    // An unknown code yields an empty list, not an error.
    default: break;
  }
  return r;
}

}  // namespace qx
