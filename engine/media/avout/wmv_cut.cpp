// The lossless cut of CWmvWriter: packets are copied with their times moved;
// the head before the first key frame is re-encoded when that can be done
// compatibly.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/av/av_source.h"
#include "engine/media/avout/wmv_internal.h"

extern "C" {
#include <libswscale/swscale.h>
}

using qx::avout::EncodeFrame;
using qx::avout::PacketReader;

namespace {

constexpr AVRational kUnits{1, 10000000};

int64_t SecondsToUnits(double s) {
  return s > 0 ? static_cast<int64_t>(std::llround(s * 1e7)) : 0;
}

// A decoder for the video stream of an open reader.
struct VideoDecoder {
  AVCodecContext* ctx = nullptr;
  ~VideoDecoder() { avcodec_free_context(&ctx); }
  bool Open(const AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0) return false;
    ctx->pkt_timebase = st->time_base;
    return avcodec_open2(ctx, codec, nullptr) >= 0;
  }
};

// An encoder of the source's video coding at its size, set up the way the
// head is encoded; null when there is none.
AVCodecContext* NewHeadEncoder(const AVStream* st, AVRational rate, bool globalHeader, int keyFrameFlag, bool vbr,
                               int64_t bitRate) {
  const AVCodec* codec = avcodec_find_encoder(st->codecpar->codec_id);
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->width = st->codecpar->width;
  c->height = st->codecpar->height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  if (codec->pix_fmts) {
    c->pix_fmt = codec->pix_fmts[0];
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == static_cast<AVPixelFormat>(st->codecpar->format)) c->pix_fmt = *f;
  }
  c->time_base = av_inv_q(rate);
  c->framerate = rate;
  c->sample_aspect_ratio = st->codecpar->sample_aspect_ratio;
  c->thread_count = 1;
  c->max_b_frames = 0;
  // Without the flag the head is one key frame and its dependants; with it
  // the encoder places key frames at its usual spacing.
  c->gop_size = keyFrameFlag ? 12 : 100000;
  if (vbr || bitRate <= 0) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * qx::avout::QualityToQuantiser(75);
  } else {
    c->bit_rate = bitRate;
  }
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

bool SameExtradata(const AVCodecContext* c, const AVCodecParameters* par) {
  if (c->extradata_size != par->extradata_size) return false;
  return c->extradata_size == 0 || std::memcmp(c->extradata, par->extradata, c->extradata_size) == 0;
}

// The bit rate a coding's global header records, when the decoder reads
// the stream differently by it (wmv2: 11 bits of kbit/s after 5 bits of
// frames per second); 0 otherwise.
int64_t HeaderBitRate(const AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_WMV2 || par->extradata_size < 4) return 0;
  const int field = ((par->extradata[0] & 7) << 8) | par->extradata[1];
  return static_cast<int64_t>(field) * 1024 + 512;
}

AVRational StreamRate(const AVStream* st) {
  AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  return qx::avout::SnapFrameRate(r.num > 0 && r.den > 0 ? av_q2d(r) : 30.0);
}

}  // namespace

namespace qx::avout {

int PacketReader::Open(const char* path) {
  qx::av::InitAvLibraries();
  Close();
  if (!qx::av::LocalUrlIsReadable(path)) return AVERROR(EINVAL);
  int r = avformat_open_input(&fmt, path, nullptr, nullptr);
  if (r < 0) return r;
  r = avformat_find_stream_info(fmt, nullptr);
  if (r < 0) {
    Close();
    return r;
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVMediaType type = fmt->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && video < 0 && !(fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      video = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO && audio < 0) audio = static_cast<int>(i);
  }
  if (video < 0 && audio < 0) {
    Close();
    return AVERROR_STREAM_NOT_FOUND;
  }
  return 0;
}

int64_t PacketReader::Time(const AVPacket* p) const {
  const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  if (ts == AV_NOPTS_VALUE) return INT64_MIN;
  const AVStream* st = fmt->streams[p->stream_index];
  int64_t t = av_rescale_q(ts, st->time_base, kUnits);
  if (fmt->start_time != AV_NOPTS_VALUE) t -= av_rescale_q(fmt->start_time, AVRational{1, AV_TIME_BASE}, kUnits);
  return t;
}

int64_t PacketReader::Duration(const AVPacket* p) const {
  return p->duration > 0 ? av_rescale_q(p->duration, fmt->streams[p->stream_index]->time_base, kUnits) : 0;
}

bool PacketReader::SeekTo(int64_t t) {
  int64_t ts = av_rescale_q(t, kUnits, AVRational{1, AV_TIME_BASE});
  if (fmt->start_time != AV_NOPTS_VALUE) ts += fmt->start_time;
  return avformat_seek_file(fmt, -1, INT64_MIN, ts, ts, 0) >= 0 ||
         av_seek_frame(fmt, -1, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

}  // namespace qx::avout

namespace {

// The time of a stream's first timed packet from the source's start
// (INT64_MIN: none).
int64_t FirstPacketTime(qx::avout::PacketReader& src, int stream) {
  src.SeekTo(0);
  int64_t first = INT64_MIN;
  AVPacket* p = av_packet_alloc();
  while (p && av_read_frame(src.fmt, p) >= 0) {
    const int64_t t = p->stream_index == stream ? src.Time(p) : INT64_MIN;
    av_packet_unref(p);
    if (t != INT64_MIN) {
      first = t;
      break;
    }
  }
  av_packet_free(&p);
  return first;
}

}  // namespace

int32_t CWmvWriter::OpenSourceRange(double start, double end, const char* path) {
  Impl& s = *impl_;
  if (!path || s.source.Open(path) < 0) return 0;
  PacketReader& src = s.source;
  int64_t from = SecondsToUnits(start);
  s.soundShift = INT64_MIN;
  if (start < 0) {
    // From the source's first picture. Its sound is taken whole and goes on
    // where the sound written so far ends: a part this writer made starts its
    // sound and its pictures at one instant, the sound's times leading by the
    // codec's delay, so the sound before the first picture is the part's own.
    if (src.audio >= 0 && s.soundEnd != INT64_MIN) {
      const int64_t t = FirstPacketTime(src, src.audio);
      if (t != INT64_MIN) s.soundShift = s.soundEnd - t;
    }
    from = 0;
    if (src.video >= 0) {
      const int64_t t = FirstPacketTime(src, src.video);
      if (t != INT64_MIN) from = std::max<int64_t>(t, 0);
    }
    start = static_cast<double>(from) * 1e-7;
  }
  s.rangeEnd = end >= 0 && end > start ? SecondsToUnits(end) : INT64_MAX;
  if (src.video >= 0) {
    width = src.fmt->streams[src.video]->codecpar->width;
    height = src.fmt->streams[src.video]->codecpar->height;
  }
  firstKeyFrame = static_cast<uint64_t>(std::min<int64_t>(s.rangeEnd, INT64_MAX));
  startsOnKeyFrame = 1;
  s.keyBefore = 0;
  if (src.video >= 0) {
    // Find the first key frame at or after the start, and the one before it.
    src.SeekTo(from);
    AVPacket* p = av_packet_alloc();
    bool sawRangeFrame = false;
    while (p && av_read_frame(src.fmt, p) >= 0) {
      if (p->stream_index == src.video) {
        const int64_t t = src.Time(p);
        const bool key = p->flags & AV_PKT_FLAG_KEY;
        if (t != INT64_MIN && t < from && key) s.keyBefore = t;
        if (t != INT64_MIN && t >= from) {
          if (!sawRangeFrame) startsOnKeyFrame = key ? 1 : 0;
          sawRangeFrame = true;
          if (key) {
            firstKeyFrame = static_cast<uint64_t>(t);
            if (t == from) s.keyBefore = t;
            av_packet_unref(p);
            break;
          }
        }
      }
      av_packet_unref(p);
    }
    av_packet_free(&p);
    if (!sawRangeFrame) startsOnKeyFrame = 1;  // no picture in the range
  }
  src.SeekTo(from);
  rangeStart = static_cast<uint64_t>(from);
  // An appended range starts one frame after the last picture written (not
  // on it: two pictures at one time).
  outputTimeBase = lastVideoOutputTime;
  if (s.lastDts[0] != INT64_MIN && src.video >= 0)
    outputTimeBase += static_cast<uint64_t>(av_rescale_q(1, av_inv_q(StreamRate(src.fmt->streams[src.video])), kUnits));
  keyFrameReached = startsOnKeyFrame;
  videoAllowed = 1;
  s.videoDone = src.video < 0;
  s.audioDone = src.audio < 0;
  cutStart = start > 0 ? start : 0;
  return 1;
}

int32_t CWmvWriter::EncodeHead(const char* sourcePath, const char* headPath, int32_t keyFrameFlag, double from,
                               double to) {
  PacketReader src;
  if (!sourcePath || !headPath || src.Open(sourcePath) < 0 || src.video < 0) return 0;
  const AVStream* st = src.fmt->streams[src.video];
  VideoDecoder decoder;
  if (!decoder.Open(st)) return 0;
  qx::avout::OutputFile out;
  if (out.Open(headPath, nullptr, "asf") < 0) return 0;
  const AVRational rate = StreamRate(st);
  int vbr = 0;
  GetWmvFileInfo(sourcePath, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &vbr);
  const int64_t bitRate = HeaderBitRate(st->codecpar) ? HeaderBitRate(st->codecpar) : st->codecpar->bit_rate;
  AVCodecContext* enc = NewHeadEncoder(st, rate, out.NeedsGlobalHeader(), keyFrameFlag, vbr != 0, bitRate);
  if (!enc) return 0;
  AVStream* outStream = out.AddStream(enc);
  int r = outStream ? out.Begin() : AVERROR(ENOMEM);
  const int64_t a = SecondsToUnits(from), b = SecondsToUnits(to);
  AVPacket* p = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  AVFrame* converted = av_frame_alloc();
  SwsContext* sws = nullptr;
  int64_t lastPts = INT64_MIN;
  bool done = false;
  if (r >= 0) src.SeekTo(a);
  auto encodeDecoded = [&]() -> int {
    for (;;) {
      int d = avcodec_receive_frame(decoder.ctx, decoded);
      if (d == AVERROR(EAGAIN) || d == AVERROR_EOF) return 0;
      if (d < 0) return d;
      int64_t ts = decoded->best_effort_timestamp;
      int64_t t = ts == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(ts, st->time_base, kUnits);
      if (t != INT64_MIN && src.fmt->start_time != AV_NOPTS_VALUE)
        t -= av_rescale_q(src.fmt->start_time, AVRational{1, AV_TIME_BASE}, kUnits);
      if (t >= b) done = true;
      if (t == INT64_MIN || t < a || t >= b) {
        av_frame_unref(decoded);
        continue;
      }
      const AVFrame* in = decoded;
      if (decoded->format != enc->pix_fmt || decoded->width != enc->width || decoded->height != enc->height) {
        sws = sws_getCachedContext(sws, decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                                   enc->width, enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        av_frame_unref(converted);
        converted->format = enc->pix_fmt;
        converted->width = enc->width;
        converted->height = enc->height;
        if (!sws || av_frame_get_buffer(converted, 0) < 0) return AVERROR(ENOMEM);
        sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, converted->data, converted->linesize);
        in = converted;
      }
      int64_t pts = av_rescale_q(t - a, kUnits, enc->time_base);
      if (pts <= lastPts) pts = lastPts + 1;
      lastPts = pts;
      const_cast<AVFrame*>(in)->pts = pts;
      const_cast<AVFrame*>(in)->pict_type = AV_PICTURE_TYPE_NONE;
      const int e = EncodeFrame(enc, in, &out, outStream);
      av_frame_unref(decoded);
      if (e < 0) return e;
    }
  };
  while (r >= 0 && !done && av_read_frame(src.fmt, p) >= 0) {
    if (p->stream_index == src.video) {
      r = avcodec_send_packet(decoder.ctx, p);
      if (r == AVERROR_INVALIDDATA) r = 0;  // a damaged packet: the picture is skipped
      if (r >= 0) r = encodeDecoded();
    }
    av_packet_unref(p);
  }
  if (r >= 0 && !done) {
    avcodec_send_packet(decoder.ctx, nullptr);
    r = encodeDecoded();
  }
  if (r >= 0) r = EncodeFrame(enc, nullptr, &out, outStream);
  if (r < 0) out.SetError(r);
  const int finished = out.Finish();
  sws_freeContext(sws);
  av_frame_free(&converted);
  av_frame_free(&decoded);
  av_packet_free(&p);
  avcodec_free_context(&enc);
  return finished < 0 ? 0 : 1;
}

int32_t CWmvWriter::OpenCopy(double start, double end, const char* sourcePath, const char* destination,
                             const char* headPath, int32_t keyFrameFlag) {
  Close();
  Impl& s = *impl_;
  headFilePath = headPath ? std::string(headPath).substr(0, 1023) : std::string();
  secondsWritten = 0;
  lastVideoOutputTime = 0;
  outputTimeBase = 0;
  copyFailed = 0;
  s.lastDts[0] = s.lastDts[1] = INT64_MIN;
  s.soundEnd = INT64_MIN;
  if (!OpenSourceRange(start, end, sourcePath)) return 0;
  if (!destination || s.out.Open(destination, nullptr, "asf") < 0) {
    s.source.Close();
    return 0;
  }
  // The first video and the first audio stream, in the source's order.
  const PacketReader& src = s.source;
  s.outVideo = s.outAudio = nullptr;
  for (int i : {std::min(src.video, src.audio), std::max(src.video, src.audio)}) {
    if (i < 0) continue;
    const AVStream* st = src.fmt->streams[i];
    AVStream* o = s.out.AddCopyStream(st->codecpar, st->time_base);
    if (!o) break;
    (i == src.video ? s.outVideo : s.outAudio) = o;
  }
  if ((src.video >= 0 && !s.outVideo) || (src.audio >= 0 && !s.outAudio) || s.out.Begin() < 0) {
    s.out.Finish();
    s.source.Close();
    return 0;
  }
  s.copying = true;
  videoStreamNumber = s.outVideo ? s.outVideo->index + 1 : 0;
  audioStreamNumber = s.outAudio ? s.outAudio->index + 1 : 0;
  int32_t result = 1;
  if (!startsOnKeyFrame) {
    // The head can stand in for the source's dependent pictures only when
    // the encoder writes the same global header as the source has.
    const AVStream* st = src.fmt->streams[src.video];
    const int64_t bitRate = HeaderBitRate(st->codecpar) ? HeaderBitRate(st->codecpar) : st->codecpar->bit_rate;
    AVCodecContext* probe = NewHeadEncoder(st, StreamRate(st), s.out.NeedsGlobalHeader(), keyFrameFlag, false, bitRate);
    const bool compatible = probe && SameExtradata(probe, st->codecpar);
    avcodec_free_context(&probe);
    const double to = static_cast<double>(firstKeyFrame) * 1e-7 + 0.1;
    if (compatible && !headFilePath.empty() &&
        EncodeHead(sourcePath, headFilePath.c_str(), keyFrameFlag, static_cast<double>(rangeStart) * 1e-7, to) &&
        s.head.Open(headFilePath.c_str()) >= 0 && s.head.video >= 0) {
      s.headPacket = av_packet_alloc();
      s.headEnded = false;
    } else {
      // Start at the key frame before the in-point instead.
      s.head.Close();
      rangeStart = static_cast<uint64_t>(s.keyBefore);
      cutStart = static_cast<double>(s.keyBefore) * 1e-7;
      s.source.SeekTo(s.keyBefore);
      startsOnKeyFrame = 1;
      keyFrameReached = 1;
      result = 2;
    }
  }
  return result;
}

namespace {

// Writes a packet at `outTime` (100-ns units of the output) to stream o,
// keeping each stream's decoding times rising.
int WriteShifted(qx::avout::OutputFile& out, AVPacket* p, AVStream* o, AVRational inBase, int64_t shift, int64_t floor,
                 int64_t* lastDts) {
  auto move = [&](int64_t ts) -> int64_t {
    if (ts == AV_NOPTS_VALUE) return ts;
    const int64_t t = std::max(av_rescale_q(ts, inBase, kUnits) + shift, floor);
    return av_rescale_q(t, kUnits, o->time_base);
  };
  p->pts = move(p->pts);
  p->dts = move(p->dts);
  if (p->duration > 0) p->duration = av_rescale_q(p->duration, inBase, o->time_base);
  if (p->dts != AV_NOPTS_VALUE) {
    if (*lastDts != INT64_MIN && p->dts <= *lastDts) p->dts = *lastDts + 1;
    if (p->pts != AV_NOPTS_VALUE && p->pts < p->dts) p->pts = p->dts;
    *lastDts = p->dts;
  }
  p->stream_index = o->index;
  p->pos = -1;
  return out.Write(p);
}

}  // namespace

int32_t CWmvWriter::CopyNextSample() {
  Impl& s = *impl_;
  if (!s.copying || !s.source.IsOpen()) return 0;
  PacketReader& src = s.source;
  AVPacket* p = av_packet_alloc();
  if (!p) return 0;
  int32_t result = 1;
  for (;;) {
    if (s.videoDone && s.audioDone) {
      result = 0;
      break;
    }
    if (av_read_frame(src.fmt, p) < 0) {
      result = 0;
      break;
    }
    const bool isVideo = p->stream_index == src.video;
    const bool isAudio = p->stream_index == src.audio;
    const int64_t t = (isVideo || isAudio) ? src.Time(p) : INT64_MIN;
    if (t == INT64_MIN || (isVideo && s.videoDone) || (isAudio && s.audioDone)) {
      av_packet_unref(p);
      continue;
    }
    if (t >= s.rangeEnd) {
      (isVideo ? s.videoDone : s.audioDone) = true;
      av_packet_unref(p);
      continue;
    }
    const int64_t start = static_cast<int64_t>(rangeStart);
    const int64_t base = static_cast<int64_t>(outputTimeBase);
    if (isAudio || src.audio < 0) videoAllowed = 1;
    // Sound wholly before the range and pictures before its start are not
    // part of the cut.
    const bool wholeSound = isAudio && s.soundShift != INT64_MIN;
    if ((isAudio && !wholeSound && t + src.Duration(p) <= start && t < start) || (isVideo && t < start)) {
      av_packet_unref(p);
      continue;
    }
    const AVStream* st = src.fmt->streams[p->stream_index];
    if (isVideo && (p->flags & AV_PKT_FLAG_KEY)) keyFrameReached = 1;
    if (isVideo && s.head.IsOpen() && !s.headEnded) {
      // Head pictures stand in for the source's pictures before the key
      // frame; once it is reached, the rest of the head before it follows.
      const int64_t keyOffset = static_cast<int64_t>(firstKeyFrame) - start;
      const int64_t until = keyFrameReached ? keyOffset : t - start;
      const AVStream* hs = nullptr;
      int w = 0;
      for (;;) {
        if (av_read_frame(s.head.fmt, s.headPacket) < 0) {
          s.headEnded = true;
          break;
        }
        if (s.headPacket->stream_index != s.head.video) {
          av_packet_unref(s.headPacket);
          continue;
        }
        hs = s.head.fmt->streams[s.head.video];
        const int64_t ht = s.head.Time(s.headPacket);
        // At or beyond the source's key frame (the head's times are on its
        // frame grid, so within half a frame of it): not needed.
        const int64_t halfFrame = av_rescale_q(1, av_inv_q(StreamRate(hs)), kUnits) / 2;
        if (ht + halfFrame >= keyOffset) {
          av_packet_unref(s.headPacket);
          s.headEnded = true;
          break;
        }
        w = WriteShifted(s.out, s.headPacket, s.outVideo, hs->time_base, base, base, &s.lastDts[0]);
        if (w < 0) break;
        if (ht >= until) break;
        if (!keyFrameReached && ht >= t - start) break;
      }
      if (w < 0) {
        copyFailed = 1;
        result = 0;
        av_packet_unref(p);
        break;
      }
      if (!keyFrameReached) {  // this dependent picture was replaced
        av_packet_unref(p);
        const int64_t out = base + (t - start);
        if (out > static_cast<int64_t>(lastVideoOutputTime)) {
          secondsWritten += static_cast<double>(out - static_cast<int64_t>(lastVideoOutputTime)) * 1e-7;
          lastVideoOutputTime = static_cast<uint64_t>(out);
        }
        break;
      }
    } else if (isVideo && !keyFrameReached) {
      av_packet_unref(p);  // a dependent picture with nothing to stand in for it
      continue;
    }
    AVStream* o = isVideo ? s.outVideo : s.outAudio;
    const int64_t shift = wholeSound ? s.soundShift : base - start;
    const int64_t floor = wholeSound ? s.soundEnd : base;
    if (isAudio) s.soundEnd = std::max(t + shift, floor) + src.Duration(p);
    if (WriteShifted(s.out, p, o, st->time_base, shift, floor, &s.lastDts[isVideo ? 0 : 1]) < 0) {
      copyFailed = 1;
      result = 0;
      break;
    }
    if (isVideo) {
      const int64_t out = base + std::max<int64_t>(t - start, 0);
      if (out > static_cast<int64_t>(lastVideoOutputTime)) {
        secondsWritten += static_cast<double>(out - static_cast<int64_t>(lastVideoOutputTime)) * 1e-7;
        lastVideoOutputTime = static_cast<uint64_t>(out);
      }
    }
    break;
  }
  av_packet_free(&p);
  return result;
}

int32_t CWmvWriter::Close() {
  Impl& s = *impl_;
  int32_t ok = 1;
  if (s.copying) {
    s.copying = false;
    ok = s.out.Finish() < 0 ? 0 : 1;
    s.source.Close();
    s.head.Close();
    av_packet_free(&s.headPacket);
    s.outVideo = s.outAudio = nullptr;
  } else if (s.out.IsOpen()) {
    ok = FinishWriting();
  }
  s.ResetWriting();
  return ok;
}
