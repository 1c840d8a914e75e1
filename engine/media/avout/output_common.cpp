/*
 * Carries pictures and sound through FFmpeg encoders into an output file, and turns frame rates
 * and 100-ns times into FFmpeg's units. OpenEncoder gives an encoder its stream in an OutputFile,
 * and EncodeFrame moves the packets from the encoder to OutputFile::Write; SoundEncoder puts a
 * sample converter and a FIFO in front of that path. The order is Open, the streams, Begin, the
 * packets, Finish, because the header describes the streams and Write refuses packets before it. A
 * mutex serialises Begin, Write and Finish, and the first recorded error stops later writes.
 */
#include <algorithm>
#include <cmath>

#include "engine/media/av/av_source.h"
#include "engine/media/avout/output_internal.h"

namespace qx::avout {

AVRational SnapFrameRate(double fps) {
  // Written as a negation so that NaN is caught too.
  if (!(fps > 0) || !std::isfinite(fps)) return AVRational{30, 1};
  // An integer rate, then an NTSC-style rate N x 1000 / 1001.
  const long whole = std::lround(fps);
  // NTSC-style rates lie about 0.1 % below the integers, five times the tolerance, so the two
  // tests do not compete for a rate. 29.97 misses 30 by 0.03 where 0.006 is allowed, then matches
  // 30 x 1000 / 1001.
  if (whole > 0 && std::fabs(static_cast<double>(whole) - fps) <= fps * 2e-4)
    return AVRational{static_cast<int>(whole), 1};
  const long ntsc = std::lround(fps * 1001.0 / 1000.0);
  // The upper limit keeps ntsc * 1000 within an int.
  if (ntsc > 0 && ntsc < 2000000) {
    const double exact = static_cast<double>(ntsc) * 1000.0 / 1001.0;
    if (std::fabs(exact - fps) <= fps * 2e-4) return AVRational{static_cast<int>(ntsc * 1000), 1001};
  }
  return av_d2q(fps, 1000000);
}

int64_t FramePts(int64_t time, AVRational rate, int64_t* last) {
  int64_t pts = std::llround(static_cast<double>(time) * rate.num / (rate.den * kUnitsPerSecond));
  // Times that round to the same frame number must not share it, as encoders expect rising times:
  // with *last at 5, another 5 becomes 6.
  if (pts <= *last) pts = *last + 1;
  *last = pts;
  return pts;
}

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// --- OutputFile

OutputFile::~OutputFile() {
  Release();
}

void OutputFile::Release() {
  if (!ctx_) return;
  if (ctx_->pb) avio_closep(&ctx_->pb);
  avformat_free_context(ctx_);
  ctx_ = nullptr;
}

int OutputFile::Open(const char* path, const char* formatName, const char* fallbackFormat) {
  qx::av::InitAvLibraries();
  Release();
  error_ = 0;
  begun_ = false;
  if (!path || !*path) return AVERROR(EINVAL);
  const AVOutputFormat* format =
      formatName ? av_guess_format(formatName, nullptr, nullptr) : av_guess_format(nullptr, path, nullptr);
  if (!format && fallbackFormat) format = av_guess_format(fallbackFormat, nullptr, nullptr);
  if (!format) return AVERROR_MUXER_NOT_FOUND;
  int r = avformat_alloc_output_context2(&ctx_, format, nullptr, path);
  if (r < 0) {
    ctx_ = nullptr;
    return r;
  }
  r = avio_open(&ctx_->pb, path, AVIO_FLAG_WRITE);
  if (r < 0) {
    Release();
    return r;
  }
  path_ = path;
  return 0;
}

bool OutputFile::NeedsGlobalHeader() const {
  return ctx_ && (ctx_->oformat->flags & AVFMT_GLOBALHEADER);
}

AVStream* OutputFile::AddStream(const AVCodecContext* encoder) {
  if (!ctx_) return nullptr;
  AVStream* st = avformat_new_stream(ctx_, nullptr);
  if (!st) return nullptr;
  if (avcodec_parameters_from_context(st->codecpar, encoder) < 0) return nullptr;
  // Only a request: avformat_write_header may choose another time base, which is why EncodeFrame
  // rescales the packets it writes.
  st->time_base = encoder->time_base;
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    st->avg_frame_rate = encoder->framerate;
    st->r_frame_rate = encoder->framerate;
  }
  return st;
}

AVStream* OutputFile::AddCopyStream(const AVCodecParameters* par, AVRational timeBase) {
  if (!ctx_) return nullptr;
  AVStream* st = avformat_new_stream(ctx_, nullptr);
  if (!st) return nullptr;
  if (avcodec_parameters_copy(st->codecpar, par) < 0) return nullptr;
  // The source's tag may belong to another container; let the muxer choose.
  if (av_codec_get_id(ctx_->oformat->codec_tag, par->codec_tag) != par->codec_id) st->codecpar->codec_tag = 0;
  st->time_base = timeBase;
  return st;
}

int OutputFile::Begin(AVDictionary** muxerOptions) {
  if (!ctx_) return AVERROR(EINVAL);
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated Begin writes no second header; it reports the state of the file.
  if (begun_) return error_;
  if (error_) return error_;
  const int r = avformat_write_header(ctx_, muxerOptions);
  if (r < 0) {
    SetError(r);
    return r;
  }
  begun_ = true;
  return 0;
}

int OutputFile::Write(AVPacket* packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ctx_ || !begun_ || error_) {
    // av_interleaved_write_frame takes over the packet's reference, so the refusal path drops it
    // as well; either way the caller gets back a blank packet it can reuse.
    av_packet_unref(packet);
    return error_ ? error_.load() : AVERROR(EINVAL);
  }
  int r = av_interleaved_write_frame(ctx_, packet);
  // Output is buffered, so a disk failure can show in pb->error while the call itself reports
  // success.
  if (r >= 0 && ctx_->pb && ctx_->pb->error < 0) r = ctx_->pb->error;
  if (r < 0) SetError(r);
  return r < 0 ? r : 0;
}

int OutputFile::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ctx_) return error_ ? error_.load() : AVERROR(EINVAL);
  if (!begun_) SetError(AVERROR(EINVAL));
  // After an error the trailer is left out, but the file is still closed and the context freed
  // below.
  if (begun_ && !error_) {
    const int r = av_write_trailer(ctx_);
    if (r < 0) SetError(r);
  }
  if (ctx_->pb) {
    // The last buffered bytes leave the buffer only here, so the error has to be read after the
    // flush.
    avio_flush(ctx_->pb);
    if (ctx_->pb->error < 0) SetError(ctx_->pb->error);
    const int r = avio_closep(&ctx_->pb);
    if (r < 0) SetError(r);
  }
  avformat_free_context(ctx_);
  ctx_ = nullptr;
  begun_ = false;
  return error_;
}

// --- encoders

int OpenEncoder(AVCodecContext* encoder, OutputFile* out, AVStream** stream, AVDictionary** options) {
  // Has to be set before avcodec_open2, where the encoder settles whether its headers go into
  // extradata.
  if (out && out->NeedsGlobalHeader()) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int r = avcodec_open2(encoder, encoder->codec, options);
  if (r < 0) return r;
  if (out) {
    *stream = out->AddStream(encoder);
    if (!*stream) return AVERROR(ENOMEM);
  }
  return 0;
}

int EncodeFrame(AVCodecContext* encoder, const AVFrame* frame, OutputFile* out, AVStream* stream, std::string* stats) {
  int r = avcodec_send_frame(encoder, frame);
  // A successful call drains the encoder until it asks for input, so the next frame finds room.
  // AVERROR_EOF means it was flushed before; whatever it still holds is collected below.
  if (r < 0 && r != AVERROR_EOF) return r;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return AVERROR(ENOMEM);
  for (;;) {
    r = avcodec_receive_packet(encoder, packet);
    // EAGAIN means the encoder wants another frame, EOF that the flush is complete; both are
    // normal ends.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      r = 0;
      break;
    }
    if (r < 0) break;
    if (stats && encoder->stats_out) stats->append(encoder->stats_out);
    if (out) {
      // The stream's time base may differ from the encoder's since the header was written: time 3
      // in units of 1/30 becomes 1536 if the muxer chose 1/15360.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = out->Write(packet);
      if (r < 0) break;
    } else {
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  return r;
}

EncoderFrame::EncoderFrame() : frame(av_frame_alloc()) {}
EncoderFrame::~EncoderFrame() {
  av_frame_free(&frame);
}

int EncoderFrame::Fill(AVPixelFormat format, int width, int height, const uint8_t* const planes[3],
                       const int linesizes[3]) {
  if (!frame) return AVERROR(ENOMEM);
  // Buffers are allocated for the first picture and again when the format or size changes.
  if (!frame->buf[0] || frame->format != format || frame->width != width || frame->height != height) {
    av_frame_unref(frame);
    frame->format = format;
    frame->width = width;
    frame->height = height;
    const int r = av_frame_get_buffer(frame, 0);
    if (r < 0) return r;
  } else {
    const int r = av_frame_make_writable(frame);
    if (r < 0) return r;
  }
  const uint8_t* src[4] = {planes[0], planes[1], planes[2], nullptr};
  const int srcLines[4] = {linesizes[0], linesizes[1], linesizes[2], 0};
  av_image_copy(frame->data, frame->linesize, src, srcLines, format, width, height);
  return 0;
}

// --- SoundEncoder

SoundEncoder::~SoundEncoder() {
  av_frame_free(&frame_);
  if (fifo_) av_audio_fifo_free(fifo_);
  swr_free(&swr_);
  avcodec_free_context(&ctx_);
}

int SoundEncoder::Open(const char* encoderName, int rate, int channels, int64_t bitRate, OutputFile* out,
                       AVDictionary** options) {
  qx::av::InitAvLibraries();
  if (ctx_ || rate <= 0 || channels < 1 || channels > 2) return AVERROR(EINVAL);
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return AVERROR_ENCODER_NOT_FOUND;
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) return AVERROR(ENOMEM);
  ctx_->sample_rate = rate;
  av_channel_layout_default(&ctx_->ch_layout, channels);
  ctx_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) ctx_->sample_fmt = AV_SAMPLE_FMT_S16;  // no conversion when it takes ours
  if (bitRate > 0) ctx_->bit_rate = bitRate;
  // One tick is one sample, so nextPts_ serves as the frame's time unchanged.
  ctx_->time_base = AVRational{1, rate};
  int r = OpenEncoder(ctx_, out, &stream_, options);
  if (r < 0) return r;
  out_ = out;
  channels_ = channels;
  // Encoders that take frames of any length, such as PCM, report 0 here and are fed blocks of
  // 1024.
  frameSize_ = ctx_->frame_size > 0 ? ctx_->frame_size : 1024;

  AVChannelLayout in{};
  av_channel_layout_default(&in, channels);
  // Both sides run at the same rate, so only the sample format and plane layout change and each
  // input sample gives one output sample; Push sizes its buffer on that.
  r = swr_alloc_set_opts2(&swr_, &ctx_->ch_layout, ctx_->sample_fmt, rate, &in, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  if (r < 0) return r;
  r = swr_init(swr_);
  if (r < 0) return r;
  fifo_ = av_audio_fifo_alloc(ctx_->sample_fmt, channels, frameSize_ * 4);
  frame_ = av_frame_alloc();
  if (!fifo_ || !frame_) return AVERROR(ENOMEM);
  frame_->nb_samples = frameSize_;
  frame_->format = ctx_->sample_fmt;
  frame_->sample_rate = rate;
  r = av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
  if (r < 0) return r;
  return av_frame_get_buffer(frame_, 0);
}

int SoundEncoder::Push(const uint8_t* pcm, int bytes) {
  if (!ctx_) return AVERROR(EINVAL);
  if (error_) return error_;
  // Samples have 2 bytes: 4102 stereo bytes are 1025 frames, and the 2 bytes left over are
  // dropped.
  const int frames = bytes > 0 && pcm ? bytes / (2 * channels_) : 0;
  if (frames == 0) return 0;
  uint8_t** converted = nullptr;
  int r = av_samples_alloc_array_and_samples(&converted, nullptr, channels_, frames, ctx_->sample_fmt, 0);
  if (r < 0) return error_ = r;
  const uint8_t* in[1] = {pcm};
  r = swr_convert(swr_, converted, frames, in, frames);
  if (r > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), r) < r) r = AVERROR(ENOMEM);
  av_freep(&converted[0]);
  av_freep(&converted);
  if (r < 0) return error_ = r;
  pushed_ += frames;
  return EncodeAvailable(false);
}

int SoundEncoder::EncodeAvailable(bool last) {
  const bool shortLastOk =
      ctx_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  for (;;) {
    const int have = av_audio_fifo_size(fifo_);
    // Unless this is the last round, less than a full frame stays in the FIFO: 1500 samples at a
    // frame size of 1024 give one frame and leave 476 for the next Push or Flush.
    if (have <= 0 || (have < frameSize_ && !last)) break;
    const int n = std::min(have, frameSize_);
    int r = av_frame_make_writable(frame_);
    if (r < 0) return error_ = r;
    frame_->nb_samples = frameSize_;
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) < n) return error_ = AVERROR(EIO);
    int send = n;
    // Those 476 samples would be followed by 548 of silence, and nextPts_ then counts the padding
    // too.
    if (n < frameSize_ && !shortLastOk) {
      av_samples_set_silence(frame_->data, n, frameSize_ - n, channels_, ctx_->sample_fmt);
      send = frameSize_;
    }
    frame_->nb_samples = send;
    frame_->pts = nextPts_;
    nextPts_ += send;
    r = EncodeFrame(ctx_, frame_, out_, stream_);
    // av_frame_make_writable sizes a replacement buffer by nb_samples, so the full count is put
    // back before the frame is used again.
    frame_->nb_samples = frameSize_;
    if (r < 0) return error_ = r;
  }
  return 0;
}

int SoundEncoder::Flush() {
  if (!ctx_) return AVERROR(EINVAL);
  if (error_) return error_;
  // The FIFO is emptied first, because the encoder accepts no more input after the null frame.
  int r = EncodeAvailable(true);
  if (r < 0) return r;
  r = EncodeFrame(ctx_, nullptr, out_, stream_);
  if (r < 0) error_ = r;
  return r;
}

}  // namespace qx::avout
