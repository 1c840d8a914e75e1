/*
 * Offers a fixed table of WMA formats, reads the properties of ASF files, and encodes RGB pictures
 * and PCM sound into ASF as wmv2 and wmav2. Sound settings are stored first, because the openers
 * read them when they check the profile and number the streams. BeginWritingPass then adds the
 * encoders and starts the file, at once for one-pass use and on later demand for two-pass use.
 * WriteVideo and WriteAudio route samples by the current pass and advance the two clocks, which
 * count 100-ns units. In two-pass use EndPass and then StartFinalPass come between the passes; a
 * last EndPass or Close drains the encoders and ends the file.
 */
#include "engine/media/avout/wmv_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/media/avout/wmv_internal.h"
#include "engine/pixel/colour.h"

using qx::avout::EncodeFrame;

namespace {

// --- The WMA format table: what wmav2 writes, under stable descriptions
// (settings store them, so a text once listed never changes).

enum FormatKind { kCbr, kQualityVbr, kTwoPassVbr };

// The encoder is driven by rate, channels and kbps alone; quality goes only into the description
// of a quality format, so changing it renames the format without changing the sound.
struct TableFormat {
  FormatKind kind;
  int32_t rate;
  int32_t channels;
  int32_t kbps;     // the bit rate written
  int32_t quality;  // quality VBR formats: the quality they are listed under
};

// Row order within a kind is the index that FindWmaFormat returns and the order GetWmaFormatInfo
// fills, so inserting a row shifts the indices after it. Two rows of one kind must not give the
// same text, or the later one can't be found by description; rates are shown in whole kHz, which
// makes such a clash easier.
constexpr TableFormat kWmaTable[] = {
    // Constant bit rate (one and two passes).
    {kCbr, 48000, 2, 192, 0},
    {kCbr, 48000, 2, 160, 0},
    {kCbr, 48000, 2, 128, 0},
    {kCbr, 44100, 2, 320, 0},
    {kCbr, 44100, 2, 256, 0},
    {kCbr, 44100, 2, 192, 0},
    {kCbr, 44100, 2, 160, 0},
    {kCbr, 44100, 2, 128, 0},
    {kCbr, 44100, 2, 96, 0},
    {kCbr, 44100, 2, 80, 0},
    {kCbr, 44100, 2, 64, 0},
    {kCbr, 44100, 2, 48, 0},
    {kCbr, 44100, 1, 48, 0},
    {kCbr, 44100, 1, 32, 0},
    {kCbr, 32000, 2, 64, 0},
    {kCbr, 32000, 2, 48, 0},
    {kCbr, 32000, 1, 32, 0},
    {kCbr, 22050, 2, 32, 0},
    {kCbr, 22050, 1, 32, 0},
    {kCbr, 22050, 1, 24, 0},
    {kCbr, 16000, 2, 32, 0},
    {kCbr, 16000, 1, 24, 0},
    {kCbr, 11025, 1, 24, 0},
    {kCbr, 8000, 1, 24, 0},
    // Quality VBR (one pass): written at the bit rate the quality stands for.
    {kQualityVbr, 48000, 2, 256, 98},
    {kQualityVbr, 48000, 2, 192, 90},
    {kQualityVbr, 48000, 2, 160, 75},
    {kQualityVbr, 44100, 2, 256, 98},
    {kQualityVbr, 44100, 2, 192, 90},
    {kQualityVbr, 44100, 2, 128, 75},
    {kQualityVbr, 44100, 2, 96, 50},
    {kQualityVbr, 44100, 2, 64, 25},
    {kQualityVbr, 44100, 2, 48, 10},
    {kQualityVbr, 44100, 1, 48, 75},
    {kQualityVbr, 44100, 1, 32, 50},
    // Bit-rate VBR (two passes): written at the average bit rate.
    {kTwoPassVbr, 48000, 2, 192, 0},
    {kTwoPassVbr, 48000, 2, 128, 0},
    {kTwoPassVbr, 44100, 2, 320, 0},
    {kTwoPassVbr, 44100, 2, 256, 0},
    {kTwoPassVbr, 44100, 2, 192, 0},
    {kTwoPassVbr, 44100, 2, 160, 0},
    {kTwoPassVbr, 44100, 2, 128, 0},
    {kTwoPassVbr, 44100, 2, 96, 0},
};

// twoPass matters only when vbr is set: constant bit rate offers the same rows for one and two
// passes.
bool Offered(const TableFormat& f, int32_t vbr, int32_t twoPass) {
  if (!vbr) return f.kind == kCbr;
  return f.kind == (twoPass ? kTwoPassVbr : kQualityVbr);
}

// The texts a format answers to. The listed one is what the table shows;
// the others name the same format as stored settings hold it: the "(A/V)"
// form of a constant bit rate format (the movie programs' WMV sound) and the
// quality formats' earlier text without the leading "VBR".
enum TextForm { kListed, kAudioVideo, kEarlierQuality };

// Returns false, leaving text untouched, when the kind has no such form. The kHz figure is cut to
// a whole number, so 44100 reads 44 and 11025 reads 11. A 128 kbps stereo row at 44100 gives "128
// kbps, 44 kHz, stereo CBR", and its other form puts "(A/V) " before "CBR".
bool Describe(const TableFormat& f, TextForm form, char* text, size_t size) {
  const int khz = f.rate / 1000;
  const char* layout = f.channels == 2 ? "stereo" : "mono";
  switch (f.kind) {
    case kCbr:
      if (form == kEarlierQuality) return false;
      std::snprintf(text, size, "%d kbps, %d kHz, %s %sCBR", f.kbps, khz, layout, form == kAudioVideo ? "(A/V) " : "");
      return true;
    case kQualityVbr:
      if (form == kAudioVideo) return false;
      std::snprintf(text, size, "%sQuality %d, %d kHz, %s VBR", form == kListed ? "VBR " : "", f.quality, khz, layout);
      return true;
    case kTwoPassVbr:
      if (form != kListed) return false;
      std::snprintf(text, size, "%d kbps, %d kHz, %s 2-pass VBR", f.kbps, khz, layout);
      return true;
  }
  return false;
}

void Fill(const TableFormat& f, WmaFormatInfo* out) {
  out->sampleRate = f.rate;
  out->channels = f.channels;
  out->bitsPerSample = 16;
  out->bitRate = f.kbps * 1000;
  char text[96];
  Describe(f, kListed, text, sizeof text);
  size_t i = 0;
  // Stops at 259 units so that the closing zero still fits within the 260 that SameText reads.
  for (; text[i] && i < 259; ++i) out->description[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  out->description[i] = 0;
}

// The description (at most 260 UTF-16 units, ended by a zero within them)
// equals the ASCII text.
bool SameText(const char16_t* description, const char* text) {
  // The comparison includes the closing zero, so a description that merely begins with the text,
  // or is cut short, doesn't match.
  for (size_t i = 0; i < 260; ++i) {
    if (description[i] != static_cast<char16_t>(static_cast<unsigned char>(text[i]))) return false;
    if (!text[i]) return true;
  }
  return false;
}

// Tries each form in turn, so settings stored under an older wording still find their row.
bool AnswersTo(const TableFormat& f, const char16_t* description) {
  char text[96];
  for (TextForm form : {kListed, kAudioVideo, kEarlierQuality})
    if (Describe(f, form, text, sizeof text) && SameText(description, text)) return true;
  return false;
}

// Sides must be even because 4:2:0 chroma has half the width and half the height; 1919x1080 is
// refused.
bool ValidSize(int32_t w, int32_t h) {
  return w > 0 && h > 0 && w <= 8192 && h <= 8192 && !(w & 1) && !(h & 1);
}

}  // namespace

// Gives the number of entries GetWmaFormatInfo writes for the same arguments: 24 for constant bit
// rate, 11 for quality VBR and 8 for two-pass VBR.
uint32_t CountWmaFormats(int32_t vbr, int32_t twoPass) {
  uint32_t n = 0;
  for (const TableFormat& f : kWmaTable) n += Offered(f, vbr, twoPass) ? 1 : 0;
  return n;
}

// Takes no array length: the caller must provide room for CountWmaFormats entries with the same
// vbr and twoPass.
void GetWmaFormatInfo(WmaFormatInfo* out, int32_t vbr, int32_t twoPass) {
  if (!out) return;
  for (const TableFormat& f : kWmaTable)
    if (Offered(f, vbr, twoPass)) Fill(f, out++);
}

// The index counts offered rows only, not places in the whole table. With vbr set and twoPass
// clear, "Quality 75, 44 kHz, stereo VBR" gives 5, as five quality rows stand before it. A null,
// empty or unknown description gives -1.
int32_t FindWmaFormat(int32_t vbr, int32_t twoPass, const char16_t* description) {
  if (!description || !description[0]) return -1;
  int32_t index = 0;
  for (const TableFormat& f : kWmaTable) {
    if (!Offered(f, vbr, twoPass)) continue;
    if (AnswersTo(f, description)) return index;
    ++index;
  }
  return -1;
}

int32_t CWmvWriter::GetAudioFormatByDescription(int32_t vbr, int32_t twoPass, const char16_t* description,
                                                WmaFormatInfo* out) {
  const int32_t index = FindWmaFormat(vbr, twoPass, description);
  if (index < 0 || !out) return AVERROR(EINVAL);
  int32_t i = 0;
  // Walks the rows with the same filter as FindWmaFormat, so the counter reaches the index at the
  // very row that matched.
  for (const TableFormat& f : kWmaTable) {
    if (!Offered(f, vbr, twoPass)) continue;
    if (i++ == index) Fill(f, out);
  }
  return 0;
}

// Picks the highest constant bit rate that does not exceed maxBitRate, in bits per second, with
// channels and rate matching exactly. For 44100 Hz stereo and a limit of 130000 it picks 128 kbps,
// since 160 kbps is 160000. Sample sizes other than 16 bits find nothing.
int32_t CWmvWriter::GetAudioCodecFormat(int32_t channels, int32_t rate, int32_t bits, int32_t maxBitRate,
                                        WmaFormatInfo* out) {
  if (!out) return AVERROR(EINVAL);
  const TableFormat* best = nullptr;
  for (const TableFormat& f : kWmaTable) {
    if (f.kind != kCbr || f.channels != channels || f.rate != rate || bits != 16 || f.kbps * 1000 > maxBitRate)
      continue;
    if (!best || f.kbps > best->kbps) best = &f;
  }
  if (!best) return AVERROR(EINVAL);
  Fill(*best, out);
  return 0;
}

// --- file information

int32_t GetWmvFileInfo(const char* path, double* frameSeconds, int32_t* videoBitRate, int32_t* width, int32_t* height,
                       int32_t* audioBitRate, int32_t* videoStream, int32_t* audioStream, uint32_t* videoFourCC,
                       int32_t* audioIsVbr, int32_t* videoIsVbr) {
  // Returns 0 for a file that can't be opened or isn't ASF, and then writes no output. Values of a
  // stream the file lacks are also left as they were, apart from the stream numbers, so callers
  // should initialise their variables, as EncodeHead does with its VBR flag.
  qx::avout::PacketReader reader;
  if (!path || reader.Open(path) < 0) return 0;
  if (std::strcmp(reader.fmt->iformat->name, "asf") != 0) return 0;
  const AVStream* v = reader.video >= 0 ? reader.fmt->streams[reader.video] : nullptr;
  const AVStream* a = reader.audio >= 0 ? reader.fmt->streams[reader.audio] : nullptr;
  // Stream numbers count from 1 in the demuxer's order, which leaves 0 to mean that there is no
  // such stream.
  if (videoStream) *videoStream = v ? reader.video + 1 : 0;
  if (audioStream) *audioStream = a ? reader.audio + 1 : 0;
  if (v) {
    AVRational r = v->avg_frame_rate.num > 0 ? v->avg_frame_rate : v->r_frame_rate;
    if (frameSeconds) *frameSeconds = r.num > 0 ? av_q2d(av_inv_q(r)) : 0;
    // When the video stream records no bit rate, it is estimated as the whole file's rate less the
    // sound's, and kept from going below zero.
    int64_t bitRate = v->codecpar->bit_rate;
    if (bitRate <= 0 && reader.fmt->bit_rate > 0)
      bitRate = std::max<int64_t>(0, reader.fmt->bit_rate - (a ? a->codecpar->bit_rate : 0));
    if (videoBitRate) *videoBitRate = static_cast<int32_t>(std::min<int64_t>(bitRate, INT32_MAX));
    if (width) *width = v->codecpar->width;
    if (height) *height = v->codecpar->height;
    if (videoFourCC) *videoFourCC = v->codecpar->codec_tag;
  }
  if (a && audioBitRate) *audioBitRate = static_cast<int32_t>(std::min<int64_t>(a->codecpar->bit_rate, INT32_MAX));
  // These are the tags BeginWritingPass sets. A file without them leaves the flags unchanged
  // rather than setting them to 0.
  const AVDictionaryEntry* e = av_dict_get(reader.fmt->metadata, "IsVBR", nullptr, AV_DICT_MATCH_CASE);
  if (v && videoIsVbr && e) *videoIsVbr = std::atoi(e->value) != 0;
  e = av_dict_get(reader.fmt->metadata, "AudioIsVBR", nullptr, AV_DICT_MATCH_CASE);
  if (a && audioIsVbr && e) *audioIsVbr = std::atoi(e->value) != 0;
  return 1;
}

// --- the writer

namespace qx::avout {

// Maps the quality linearly onto quantisers 31 to 2, where a lower quantiser is finer. Quality 0
// gives 31, 100 gives 2, and 75 gives 9, since 21.75 rounds to 22. Values outside 0..100 are
// clamped first.
int QualityToQuantiser(int quality) {
  const int q = std::clamp(quality, 0, 100);
  return std::clamp(31 - static_cast<int>(std::lround(q * 0.29)), 2, 31);
}

// Returns a configured context that is not yet open, or null; the caller opens it and owns it. The
// writing and the analysis encoder both come from here, so they share size, rate and key frame
// spacing.
AVCodecContext* NewWmvEncoder(const VideoProfile& p, int passKind, const std::string& stats) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  const AVRational rate = SnapFrameRate(p.fps);
  c->width = p.width;
  c->height = p.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = av_inv_q(rate);
  c->framerate = rate;
  c->sample_aspect_ratio = AVRational{1, 1};
  c->thread_count = 1;
  const double fps = av_q2d(rate);
  // Turns the key frame interval from milliseconds into frames: 5000 ms at 30 fps gives 150.
  // Without an interval a key frame comes at least every 8 seconds, 240 frames at 30 fps. The
  // result is held at 1 or more, so a very short interval makes every picture a key frame.
  c->gop_size = p.keyFrameMs > 0 ? std::max(1, static_cast<int>(std::lround(p.keyFrameMs * fps / 1000.0)))
                                 : std::max(1, static_cast<int>(std::lround(fps * 8)));
  const int64_t bitRate = std::max(p.bitRate, 16000);
  c->bit_rate = bitRate;
  switch (p.mode) {
    case kWmvQualityVbr:
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * QualityToQuantiser(p.quality);
      break;
    case kWmvCbr:
    case kWmvTwoPassCbr:
      c->rc_max_rate = bitRate;
      c->rc_buffer_size = static_cast<int>(std::min<int64_t>(bitRate * 3, INT32_MAX));  // a 3 s window
      break;
    case kWmvPeakVbr:
    default:
      // Without a peak rate the average bit rate is the only target set. With one, the ceiling is
      // raised to the average if it lies below it, and the buffer holds the peak rate over the
      // window: 2000000 bit/s for 1500 ms gives 3000000 bits. The product is formed in 64 bits and
      // capped because the field is an int.
      if (p.peakBitRate > 0) {
        c->rc_max_rate = std::max<int64_t>(p.peakBitRate, bitRate);
        const int64_t windowMs = p.peakBufferMs > 0 ? p.peakBufferMs : 3000;
        c->rc_buffer_size = static_cast<int>(std::min<int64_t>(c->rc_max_rate * windowMs / 1000, INT32_MAX));
      }
      break;
  }
  if (passKind == 1) c->flags |= AV_CODEC_FLAG_PASS1;
  // Quality mode fixes the quantiser, so there is no bit rate for statistics to spread over the
  // pictures.
  if (passKind == 2 && p.mode != kWmvQualityVbr) {
    c->flags |= AV_CODEC_FLAG_PASS2;
    c->stats_in = av_strdup(stats.c_str());
  }
  return c;
}

}  // namespace qx::avout

CWmvWriter::CWmvWriter() : impl_(std::make_unique<Impl>()) {}

// Ends a file that is still open, but the result is lost; a caller who needs to know whether
// writing succeeded must call EndPass or Close first.
CWmvWriter::~CWmvWriter() {
  Close();
}

// Only stores the settings, so it must be called before an opener, which checks them. A nonzero
// rate is what marks the output as having sound. The description is cut to 259 units, and a null
// one is stored as empty.
void CWmvWriter::SetAudioFormat(int32_t rate, int32_t channels, int32_t bits, int32_t bitRate, int32_t vbr,
                                int32_t twoPass, const char16_t* description, int32_t peakOn, int32_t peakBitRate,
                                int32_t peakBufferMs) {
  audioRate = rate;
  audioChannels = channels;
  audioBits = bits;
  audioBitRate = bitRate;
  audioVbr = vbr;
  audioPasses = twoPass;
  size_t i = 0;
  for (; description && description[i] && i < 259; ++i) audioFormatDescription[i] = description[i];
  audioFormatDescription[i] = 0;
  audioPeakConstrained = peakOn;
  audioPeakBitRate = peakBitRate;
  audioPeakBuffer = peakBufferMs;
}

void CWmvWriter::SetNoAudio() {
  audioRate = audioChannels = audioBits = audioBitRate = 0;
  audioVbr = audioPasses = audioPeakConstrained = audioPeakBitRate = audioPeakBuffer = 0;
  audioFormatDescription[0] = 0;
}

// The description decides first. If it names no offered row, the numbers are used, with
// audioBitRate as the upper limit, and the result is then a constant bit rate format even if VBR
// was asked for. Fails only when both searches find nothing.
int32_t CWmvWriter::ConfigureAudioProfile() {
  if (GetAudioFormatByDescription(audioVbr, audioPasses, audioFormatDescription, &chosenAudioFormat) < 0 &&
      GetAudioCodecFormat(audioChannels, audioRate, audioBits, audioBitRate, &chosenAudioFormat) < 0)
    return 0;
  impl_->withAudio = true;
  return 1;
}

int32_t CWmvWriter::ConfigureProfile(double fps, int32_t w, int32_t h, int32_t mode, int32_t bitRate, int32_t quality,
                                     int32_t keyFrameMs, int32_t peakBitRate, int32_t peakBufferMs, int32_t) {
  // The Advanced Profile has no encoder here: every profile is written as wmv2.
  if (!ValidSize(w, h) || !(fps > 0 && fps <= 1000) || mode < 0 || mode > 3) return 0;
  if (audioRate != 0 && !ConfigureAudioProfile()) return 0;
  // Reached only once size, rate, mode and sound have been accepted, so a refused call leaves the
  // stored video profile as it was.
  qx::avout::VideoProfile& p = impl_->profile;
  p.set = true;
  p.fps = fps;
  p.width = w;
  p.height = h;
  p.mode = mode;
  p.bitRate = bitRate;
  p.quality = quality;
  p.keyFrameMs = keyFrameMs;
  p.peakBitRate = peakBitRate;
  p.peakBufferMs = peakBufferMs;
  impl_->withVideo = true;
  width = w;
  height = h;
  framesPerSecond = fps;
  return 1;
}

int32_t CWmvWriter::OpenCommon(const char* path, bool withVideo) {
  // Must come before the flags below are cleared: ending an earlier file can still run
  // BeginWritingPass, which reads withAudio, withVideo and the profile.
  Close();
  impl_->ResetWriting();
  impl_->withAudio = impl_->withVideo = false;
  impl_->profile.set = false;
  // Has to agree with the order in which BeginWritingPass adds the streams: sound takes number 1,
  // which moves the video to 2.
  videoStreamNumber = withVideo ? (audioRate != 0 ? 2 : 1) : 0;
  audioStreamNumber = audioRate != 0 ? 1 : 0;
  videoTime = audioTime = 0;
  return impl_->out.Open(path, "asf") < 0 ? 0 : 1;
}

// Runs its setup once per file; later calls just report whether the output has failed. The writing
// methods call it for each sample, and FinishWriting calls it too, so callers need not know
// whether the file has begun.
int32_t CWmvWriter::BeginWritingPass() {
  Impl& s = *impl_;
  if (s.writingBegun) return s.out.error() ? 0 : 1;
  if (!s.out.IsOpen()) return 0;
  // Set before the encoders are opened, so that a failed setup isn't tried again: the error kept
  // in the output makes each later call return 0.
  s.writingBegun = true;
  // Sound first: its stream is number 1, the video's number 2.
  if (s.withAudio) {
    s.sound = std::make_unique<qx::avout::SoundEncoder>();
    if (s.sound->Open("wmav2", chosenAudioFormat.sampleRate, chosenAudioFormat.channels, chosenAudioFormat.bitRate,
                      &s.out) < 0)
      return s.out.SetError(AVERROR(EINVAL)), 0;
  }
  if (s.withVideo) {
    const bool withStats = videoTwoPass && !s.stats.empty();
    s.video = qx::avout::NewWmvEncoder(s.profile, withStats ? 2 : 0, s.stats);
    if (!s.video || qx::avout::OpenEncoder(s.video, &s.out, &s.videoStream, nullptr) < 0)
      return s.out.SetError(AVERROR(EINVAL)), 0;
    s.rate = s.video->framerate;
    const bool vbr = s.profile.mode == kWmvQualityVbr || s.profile.mode == kWmvPeakVbr;
    av_dict_set(&s.out.context()->metadata, "IsVBR", vbr ? "1" : "0", 0);
  }
  // Both tags are set before Begin, since ASF keeps its metadata in the header.
  if (s.withAudio) av_dict_set(&s.out.context()->metadata, "AudioIsVBR", audioVbr ? "1" : "0", 0);
  return s.out.Begin() < 0 ? 0 : 1;
}

int32_t CWmvWriter::Open(double fps, const char* path, int32_t w, int32_t h, int32_t mode, int32_t bitRate,
                         int32_t quality, int32_t keyFrameMs, int32_t peakBitRate, int32_t peakBufferMs,
                         int32_t advancedProfile) {
  if (!OpenCommon(path, true)) return 0;
  // Cleared before BeginWritingPass, which reads videoTwoPass when it chooses the kind of encoder.
  videoTwoPass = audioTwoPass = 0;
  pass = 1;
  if (!ConfigureProfile(fps, w, h, mode, bitRate, quality, keyFrameMs, peakBitRate, peakBufferMs, advancedProfile) ||
      !BeginWritingPass()) {
    Close();
    return 0;
  }
  return 1;
}

// Leaves the object in pass 0 with the output open but no stream added yet. If neither stream asks
// for two passes, pass 0 still exists, and its samples are accepted and dropped.
int32_t CWmvWriter::OpenTwoPass(const char* path, int32_t w, int32_t h, int32_t mode, int32_t bitRate, int32_t quality,
                                int32_t keyFrameMs, int32_t peakBitRate, int32_t peakBufferMs, int32_t advancedProfile,
                                int32_t videoTwo, int32_t audioTwo, double fps) {
  if (!OpenCommon(path, true)) return 0;
  if (!ConfigureProfile(fps, w, h, mode, bitRate, quality, keyFrameMs, peakBitRate, peakBufferMs, advancedProfile)) {
    Close();
    return 0;
  }
  videoTwoPass = videoTwo ? 1 : 0;
  audioTwoPass = audioTwo && impl_->withAudio ? 1 : 0;
  pass = 0;
  if (videoTwoPass) {
    Impl& s = *impl_;
    // This encoder is opened without an output or a stream; its pictures go only through
    // EncodeFrame into the statistics text.
    s.analysis = qx::avout::NewWmvEncoder(s.profile, 1, {});
    if (!s.analysis || qx::avout::OpenEncoder(s.analysis, nullptr, nullptr, nullptr) < 0) {
      Close();
      return 0;
    }
  }
  return 1;
}

int32_t CWmvWriter::OpenAudio(const char* path) {
  if (!OpenCommon(path, false)) return 0;
  videoTwoPass = audioTwoPass = 0;
  pass = 1;
  if (audioRate == 0 || !ConfigureAudioProfile() || !BeginWritingPass()) {
    Close();
    return 0;
  }
  return 1;
}

// Only the sound is taken, and pass 0 merely counts it; the encoder isn't opened until sound is
// written in the final pass or the file is finished.
int32_t CWmvWriter::OpenAudioTwoPass(const char* path) {
  if (!OpenCommon(path, false)) return 0;
  if (audioRate == 0 || !ConfigureAudioProfile()) {
    Close();
    return 0;
  }
  videoTwoPass = 0;
  audioTwoPass = 1;
  pass = 0;
  return 1;
}

// Call it after EndPass, which drains the analysis encoder and resets the last picture time. Both
// clocks go back to zero because the same samples are now sent again from the start.
void CWmvWriter::StartFinalPass() {
  pass = 1;
  videoTime = audioTime = 0;
}

int32_t CWmvWriter::WriteVideoSample(const void* rgb32, int32_t bytes) {
  Impl& s = *impl_;
  // The length of a frame in 100-ns units, cut to a whole number: 333333 at 30 fps.
  const uint64_t duration = static_cast<uint64_t>(1e7 / framesPerSecond);
  if (!s.withVideo || !BeginWritingPass()) return 0;
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  if (!rgb32 || bytes == 0) {  // nothing new: the previous picture lasts one frame longer
    videoTime += duration;
    return 1;
  }
  // A longer buffer is accepted and its surplus ignored; a shorter one would make the conversion
  // read past its end.
  if (bytes < 0 || static_cast<size_t>(bytes) < frameBytes) return 0;
  const size_t luma = static_cast<size_t>(width) * height;
  // One block holds the full-size luma and two quarter-size chroma planes, V before U. At 640x480
  // luma takes 307200 bytes, V starts at 307200, U at 384000, and the whole is 460800. The even
  // sides required by ValidSize make the quarters exact.
  s.planes.resize(luma * 3 / 2);
  uint8_t* y = s.planes.data();
  uint8_t* v = y + luma;
  uint8_t* u = v + luma / 4;
  Rgb32ToPlanar420(static_cast<const uint8_t*>(rgb32), width, height, y, v, u, 1);
  // Listed as Y, U, V, the order of YUV420P, although V lies before U in the block.
  const uint8_t* planes[3] = {y, u, v};
  const int linesizes[3] = {width, width / 2, width / 2};
  if (s.frame.Fill(AV_PIX_FMT_YUV420P, width, height, planes, linesizes) < 0) return 0;
  AVFrame* f = s.frame.frame;
  AVCodecContext* encoder = pass == 0 ? s.analysis : s.video;
  f->pts = qx::avout::FramePts(static_cast<int64_t>(videoTime), encoder->framerate, &s.lastPts);
  const int r =
      pass == 0 ? EncodeFrame(encoder, f, nullptr, nullptr, &s.stats) : EncodeFrame(encoder, f, &s.out, s.videoStream);
  videoTime += duration;
  return r < 0 ? 0 : 1;
}

int32_t CWmvWriter::WriteAudioSample(const void* pcm, int32_t bytes) {
  Impl& s = *impl_;
  if (!s.withAudio || !BeginWritingPass() || bytes < 0 || (bytes > 0 && !pcm)) return 0;
  // The start position is set once, before the first Push, by turning the clock into samples:
  // 5000000 units at 44100 Hz become sample 22050. Later sound simply follows on.
  if (!s.soundStarted) {
    s.soundStarted = true;
    if (audioTime > 0)
      s.sound->SetStartSample(std::llround(static_cast<double>(audioTime) * chosenAudioFormat.sampleRate / 1e7));
  }
  const int r = s.sound->Push(static_cast<const uint8_t*>(pcm), bytes);
  // Bytes of PCM per second by the caller's settings: 16 bits, 2 channels and 44100 Hz give
  // 176400, so 17640 bytes advance the clock by 1000000 units, a tenth of a second.
  const double perSecond = static_cast<double>(audioBits) * audioChannels * audioRate / 8;
  if (perSecond > 0) audioTime += static_cast<uint64_t>(bytes / perSecond * 1e7);
  return r < 0 ? 0 : 1;
}

// In pass 0 a video that needs no analysis is accepted and ignored, so the caller can send the
// same samples in both passes. Once EndPass has freed the analysis encoder, pictures are refused
// until StartFinalPass.
int32_t CWmvWriter::WriteVideo(const void* rgb32, int32_t bytes) {
  if (pass == 1) return WriteVideoSample(rgb32, bytes);
  if (!videoTwoPass) return 1;
  if (!impl_->analysis) return 0;
  return WriteVideoSample(rgb32, bytes);
}

int32_t CWmvWriter::WriteAudio(const void* pcm, int32_t bytes) {
  if (pass == 1) return WriteAudioSample(pcm, bytes);
  if (!audioTwoPass) return 1;
  // wmav2 has no analysis pass: the sound is only counted, and written in
  // the writing pass.
  const double perSecond = static_cast<double>(audioBits) * audioChannels * audioRate / 8;
  if (perSecond > 0 && bytes > 0) audioTime += static_cast<uint64_t>(bytes / perSecond * 1e7);
  return 1;
}

// In pass 1 this ends the file. In pass 0 it ends only the analysis and leaves the output open;
// the caller must still call StartFinalPass.
int32_t CWmvWriter::EndPass() {
  Impl& s = *impl_;
  if (pass == 1) return FinishWriting();
  int32_t ok = 1;
  if (videoTwoPass) {
    if (!s.analysis) return 0;
    // A null frame drains the pictures the encoder still holds. A failure here is reported, but
    // the encoder is freed all the same.
    if (EncodeFrame(s.analysis, nullptr, nullptr, nullptr, &s.stats) < 0) ok = 0;
    avcodec_free_context(&s.analysis);
    // The last picture time of the analysis must not carry over, as the final pass starts again at
    // zero.
    s.lastPts = INT64_MIN;
  }
  return ok;
}

// May be called again after the file has ended: it then only reports whether the output failed.
int32_t CWmvWriter::FinishWriting() {
  Impl& s = *impl_;
  if (!s.out.IsOpen()) return s.out.error() ? 0 : 1;
  // Starts the file if no sample has done so, so that one closed without samples still gets its
  // streams and header.
  if (!BeginWritingPass()) {
    s.out.Finish();
    return 0;
  }
  // Both encoders are drained before Finish, since what they still hold belongs in the file. An
  // error is recorded instead of returned at once, so the output is still finished and the
  // encoders freed.
  if (s.video && EncodeFrame(s.video, nullptr, &s.out, s.videoStream) < 0) s.out.SetError(AVERROR(EIO));
  if (s.sound && s.sound->Flush() < 0) s.out.SetError(AVERROR(EIO));
  const int r = s.out.Finish();
  s.ResetWriting();
  return r < 0 ? 0 : 1;
}
