/*
 * Turns a compressor's friendly name into an FFmpeg encoder for the AVI writer. A caller binds a
 * name to an entry of the shared list and may store a quality or one of the offered sound formats
 * in the result. The functions of qx::avout read those settings when they open an encoder, so they
 * must be made before that. Counting, listing, searching and setting sound formats share one
 * generator, which builds the same table in the same order on each call.
 */
#include "engine/media/avout/avi_codecs.h"

#include <algorithm>
#include <cmath>

#include "engine/media/avout/avi_internal.h"

namespace {

// The sample layout each video encoder is fed (the listed encoders; another
// takes its own first).
AVPixelFormat InputPixelFormat(const AVCodec* codec) {
  const std::string name = codec->name;
  if (name == "rawvideo") return AV_PIX_FMT_BGR24;
  // Full-range 4:2:0: BuildGraph looks for this layout to choose the full-range colour conversion.
  if (name == "mjpeg") return AV_PIX_FMT_YUVJ420P;
  // The lossless codecs keep the 32-bit pictures they are given as they are.
  if (name == "huffyuv") return AV_PIX_FMT_BGRA;
  if (name == "ffv1") return AV_PIX_FMT_BGR0;
  if (name == "mpeg4" || name == "libx264") return AV_PIX_FMT_YUV420P;
  // An encoder may publish no list of layouts; 4:2:0 is used then.
  return codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
}

// The sound encoders whose output formats the writer offers.
enum SoundFamily { kOtherSound, kPcm, kAdpcm, kMp3 };

// Goes by the FFmpeg encoder, not the friendly name. Null and video compressors give kOtherSound,
// for which Formats is empty, so counting, listing and searching need no null test of their own.
SoundFamily FamilyOf(const AviCompressor* c) {
  if (!c || c->kind != AviCodecKind::kAudio) return kOtherSound;
  if (c->encoder == "pcm_s16le") return kPcm;
  if (c->encoder == "adpcm_ms") return kAdpcm;
  if (c->encoder == "libmp3lame") return kMp3;
  return kOtherSound;
}

constexpr int32_t kPcmRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
constexpr int32_t kAdpcmRates[] = {44100, 22050, 11025, 8000};
constexpr int32_t kMp3Rates[] = {48000, 44100, 32000};
constexpr int32_t kMp3Kbps[] = {320, 256, 192, 160, 128, 96, 64};

// Bytes of one MS ADPCM block: 256 per channel, more for higher rates.
int32_t AdpcmBlockAlign(int32_t rate, int32_t channels) {
  return 256 * channels * (rate >= 44100 ? 4 : rate >= 22050 ? 2 : 1);
}
// Samples per channel in a block. The block header takes 7 bytes per channel and already holds two
// samples of each; every byte after it holds two 4-bit samples. Stereo at 44100 Hz has blocks of
// 2048 bytes: (2048 - 14) * 2 / 2 + 2 = 2036.
int32_t AdpcmSamplesPerBlock(int32_t blockAlign, int32_t channels) {
  return (blockAlign - 7 * channels) * 2 / channels + 2;
}

std::vector<AviMediaType> Formats(const AviCompressor* c) {
  std::vector<AviMediaType> out;
  switch (FamilyOf(c)) {
    case kPcm:
      for (int32_t rate : kPcmRates)
        for (uint16_t bits : {16, 8})
          for (uint16_t ch : {2, 1}) {
            const auto align = static_cast<uint16_t>(ch * bits / 8);
            out.push_back({1, ch, static_cast<uint32_t>(rate), static_cast<uint32_t>(rate) * align, align, bits});
          }
      break;
    case kAdpcm:
      for (int32_t rate : kAdpcmRates)
        for (uint16_t ch : {2, 1}) {
          const int32_t align = AdpcmBlockAlign(rate, ch);
          const int32_t perBlock = AdpcmSamplesPerBlock(align, ch);
          // The byte rate is rounded down: 44100 * 2048 / 2036 gives 44359 for stereo.
          // FindAudioMediaType compares exactly, so stored settings must hold this rounded value.
          out.push_back({2, ch, static_cast<uint32_t>(rate),
                         static_cast<uint32_t>(static_cast<int64_t>(rate) * align / perBlock),
                         static_cast<uint16_t>(align), 4});
        }
      break;
    // MP3 has no fixed sample size, so bits is 0 and a search must ask for 0. The bit rate travels
    // as bytes per second, 128 kbps as 16000, and OpenAviSoundEncoder multiplies by 8 to get it
    // back.
    case kMp3:
      for (int32_t rate : kMp3Rates)
        for (uint16_t ch : {2, 1})
          for (int32_t kbps : kMp3Kbps)
            out.push_back({0x55, ch, static_cast<uint32_t>(rate), static_cast<uint32_t>(kbps * 1000 / 8), 1, 0});
      break;
    default: break;
  }
  return out;
}

bool SameFormat(const AviMediaType& a, const AviMediaType& b) {
  return a.formatTag == b.formatTag && a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
         a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample;
}

}  // namespace

int32_t CountAviCompressors(AviCodecKind kind) {
  return CountCompressors(kind);
}

const char* AviCompressorName(AviCodecKind kind, int32_t index) {
  const CompressorEntry* entry = GetCompressor(kind, index);
  return entry ? entry->name : nullptr;
}

std::unique_ptr<AviCompressor> BindCompressorByName(AviCodecKind kind, const char* name) {
  const int32_t index = FindCompressor(kind, name);
  if (index < 0) return nullptr;
  const CompressorEntry& entry = *GetCompressor(kind, index);
  if (!HasCompressorEncoder(entry)) return nullptr;
  auto c = std::make_unique<AviCompressor>();
  c->kind = kind;
  c->name = entry.name;
  c->encoder = entry.encoder;
  c->tableIndex = index;
  return c;
}

int32_t SetCompressorQuality(AviCompressor* c, double quality, int32_t keyFrameRate) {
  if (!c || c->kind != AviCodecKind::kVideo) return 0;
  const CompressorEntry* entry = GetCompressor(AviCodecKind::kVideo, c->tableIndex);
  if (entry && !entry->takesQuality) return 0;
  // Stored unclamped; NewAviVideoEncoder limits it to 0..1 and takes a negative value as no
  // choice.
  c->quality = quality;
  c->keyFrameRate = keyFrameRate;
  return 1;
}

int32_t CountOutputMediaTypes(const AviCompressor* c) {
  return static_cast<int32_t>(Formats(c).size());
}

int32_t GetOutputMediaTypes(const AviCompressor* c, AviMediaType** array, int32_t capacity) {
  if (!array || capacity <= 0) return 0;
  // Only this slot is cleared beforehand. Slots past the returned count keep their old content, so
  // FreeMediaTypeArray must get that count, not the capacity.
  array[0] = nullptr;
  int32_t n = 0;
  for (const AviMediaType& f : Formats(c)) {
    if (n >= capacity) break;
    array[n++] = new AviMediaType(f);
  }
  return n;
}

void FreeMediaType(AviMediaType* type) {
  delete type;
}

void FreeMediaTypeArray(int32_t count, AviMediaType** array) {
  if (!array) return;
  for (int32_t i = 0; i < count; ++i) {
    FreeMediaType(array[i]);
    // A second call on the same array then deletes only nulls.
    array[i] = nullptr;
  }
}

AviMediaType* FindAudioMediaType(const AviCompressor* c, int32_t rate, int32_t channels, int32_t bits,
                                 int32_t bytesPerSecond) {
  for (const AviMediaType& f : Formats(c))
    if (static_cast<int32_t>(f.samplesPerSec) == rate && f.channels == channels && f.bitsPerSample == bits &&
        static_cast<int32_t>(f.avgBytesPerSec) == bytesPerSecond)
      return new AviMediaType(f);
  return nullptr;
}

int32_t SetOutputFormat(AviCompressor* c, const AviMediaType* type) {
  if (!c || !type) return 0;
  for (const AviMediaType& f : Formats(c))
    if (SameFormat(f, *type)) {
      // A copy is kept, so type remains the caller's to free.
      c->format = f;
      c->formatSet = true;
      return 1;
    }
  return 0;
}

namespace qx::avout {

AVCodecContext* NewAviVideoEncoder(const AviCompressor* c, int width, int height, AVRational rate, bool globalHeader) {
  const std::string name = c ? c->encoder : "rawvideo";
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return nullptr;
  AVCodecContext* e = avcodec_alloc_context3(codec);
  if (!e) return nullptr;
  e->width = width;
  e->height = height;
  // One tick per frame: at 30/1 the time base is 1/30, and the writer can number its pictures 0,
  // 1, 2 as their times.
  e->time_base = av_inv_q(rate);
  e->framerate = rate;
  e->sample_aspect_ratio = AVRational{1, 1};
  e->pix_fmt = InputPixelFormat(codec);
  e->max_b_frames = 0;  // AVI keeps one time per chunk
  // One thread inside libavcodec: its frame threads would hold frames back
  // and hand buffers between threads by reference counts (x264 keeps its
  // own threads and copies each picture on the caller's thread).
  e->thread_count = name == "libx264" ? 0 : 1;
  if (c && c->keyFrameRate > 0) e->gop_size = c->keyFrameRate;
  if (c && c->quality >= 0) {
    const double q = std::clamp(c->quality, 0.0, 1.0);
    if (name == "libx264") {
      // A lower crf means a better picture: quality 1 gives 15, 0.5 gives 27.5 and 0 gives 40.
      av_opt_set_double(e->priv_data, "crf", 40.0 - 25.0 * q, 0);
    } else {
      e->flags |= AV_CODEC_FLAG_QSCALE;
      // The quantizer also falls as quality rises: 2 at quality 1, 17 at 0.5 (16.5 rounded), 31 at
      // 0. FF_QP2LAMBDA scales it to the units of global_quality.
      e->global_quality = FF_QP2LAMBDA * std::clamp(static_cast<int>(std::lround(31 - 29 * q)), 2, 31);
    }
  }
  if (name == "libx264") av_opt_set(e->priv_data, "preset", "veryfast", 0);
  if (globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The settings above have to be in place before the encoder opens. On failure the free also
  // clears e, so null is returned.
  if (avcodec_open2(e, codec, nullptr) < 0) avcodec_free_context(&e);
  return e;
}

// Rate and channels come from the arguments even when a format is set, so the caller must pass
// those of that format. The format itself supplies the 8-bit choice, the block size or the bit
// rate.
int OpenAviSoundEncoder(SoundEncoder* encoder, const AviCompressor* c, int rate, int channels, OutputFile* out) {
  AVDictionary* options = nullptr;
  std::string name = "pcm_s16le";
  int64_t bitRate = 0;
  if (c) {
    name = c->encoder;
    const SoundFamily family = FamilyOf(c);
    if (family == kPcm && c->formatSet && c->format.bitsPerSample == 8) name = "pcm_u8";
    if (family == kAdpcm) {
      const int align = c->formatSet ? c->format.blockAlign : AdpcmBlockAlign(rate, channels);
      av_dict_set_int(&options, "block_size", align, 0);
    }
    if (family == kMp3) bitRate = c->formatSet ? int64_t{c->format.avgBytesPerSec} * 8 : 128000;
  }
  // Without an output this is a trial: encoder may be null, and the trial encoder ends with the
  // call. OpenAudioSource tries the compressor this way before SetOutputFormat, thus with
  // defaults; Run later opens the real encoder with the chosen format.
  SoundEncoder trial;
  SoundEncoder* target = out ? encoder : &trial;
  const int r = target->Open(name.c_str(), rate, channels, bitRate, out, &options);
  av_dict_free(&options);
  return r;
}

}  // namespace qx::avout
