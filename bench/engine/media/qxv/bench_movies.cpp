/*
 * Builds a fixed set of synthetic pictures and a fixed sound pattern, and writes them as movies,
 * so that runs and codecs are measured on identical input. Frames() makes the pictures once per
 * process; both movie writers cycle through them and add one block of PCM after each picture. The
 * remaining helpers pick the frame count, the place and size of the files, and turn a timing into
 * counters. Output files stay on disk until a BenchFiles that lists them is destroyed or the
 * benchmark unlinks them.
 */
#include "bench/engine/media/qxv/bench_movies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "engine/media/qxv/movie_file.h"

#ifdef QX_BENCH_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#endif

namespace qxvbench {

// The index is the codec number given to CreateQxv, not the digit in the name: 0 is QXV1, 1 is
// QXV0, 4 is QXV5 and 5 is QXV4.
const char* const kCodingNames[9] = {"QXV1-block420", "QXV0-rgb24", "QXV2-dct",  "QXV3-dct+", "QXV5-block420p",
                                     "QXV4-rgb24p",   "QXV6-dct",   "QXV7-dct+", "QXV8-rgba"};

int FrameCount(int fallback) {
  const char* s = std::getenv("QX_BENCH_FRAMES");
  int n = s ? std::atoi(s) : fallback;
  // atoi yields 0 for text without leading digits, so "abc", "0" and "-5" all give the fallback.
  return n > 0 ? n : fallback;
}

int ReadFrameCount(int fallback) {
  const char* s = std::getenv("QX_BENCH_READ_FRAMES");
  int n = s ? std::atoi(s) : fallback;
  return n > 0 ? n : fallback;
}

const std::vector<std::vector<uint8_t>>& Frames() {
  // Built on the first call and kept until exit: 8 pictures of 8,294,400 bytes, about 66 MB.
  static std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f(kDistinct);
    for (int i = 0; i < kDistinct; ++i) {
      f[i].resize(size_t(kW) * kH * 4);
      // A fixed seed per picture makes the noise differ between pictures yet repeat exactly from
      // run to run.
      uint32_t seed = 12345u + uint32_t(i);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          uint8_t* p = &f[i][(size_t(y) * kW + x) * 4];
          seed = seed * 1664525u + 1013904223u;
          int grain = int(seed >> 29);  // a little sensor noise
          // The block moves 40 pixels right per picture: x 201 to 519 in picture 0, 481 to 799 in
          // picture 7, then back when the cycle restarts.
          bool block = x > 200 + i * 40 && x < 520 + i * 40 && y > 300 && y < 620;
          // The largest sums are 253, 252 and 158 for the three channels, so the gradients never
          // wrap in the byte casts.
          p[0] = uint8_t(block ? 240 : (x + i * 8) / 8 + grain);
          p[1] = uint8_t(block ? 200 : y / 5 + (((x + i * 4) / 32 + y / 32) & 1) * 30 + grain);
          p[2] = uint8_t(block ? 60 : 100 + (x * y) / 40000 + grain);
          p[3] = 255;
        }
      }
    }
    return f;
  }();
  return frames;
}

std::string OutPath(const char* name) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  // The process id keeps concurrent runs apart; within one process, equal names give the same
  // path.
  return std::string(dir) + "/" + name + std::to_string(getpid());
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

std::string WriteQxvBenchMovie(const std::string& name, int codec, int frames, int keyEvery) {
  std::string path = OutPath(name.c_str());
  const auto& pictures = Frames();
  std::vector<uint8_t> pcm(kPcmPerFrame);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 37);
  CMovieFile movie;
  if (movie.Writer().CreateQxv(path.c_str(), kW, kH, codec, 85, 44100, 2, 16, 0, 0, 0, kFps)) {
    for (int i = 0; i < frames; ++i) {
      // Testing keyEvery > 0 first avoids a modulo by zero. With 30, frames 0, 30 and 60 are keys.
      movie.Writer().WriteVideoFrame(pictures[size_t(i) % kDistinct].data(),
                                     i == 0 || (keyEvery > 0 && i % keyEvery == 0));
      movie.Writer().WriteAudio(pcm.data(), int32_t(pcm.size()));
    }
    movie.Close();
    movie.Writer().FreeEncoder(0);
  }
  return path;
}

BenchFiles::~BenchFiles() {
  for (auto& [n, path] : paths) unlink(path.c_str());
}

void Report(benchmark::State& state, int frames, double seconds, int64_t bytes) {
  state.counters["fps"] = frames / seconds;
  state.counters["MB/s"] = double(bytes) / 1048576.0 / seconds;
  state.counters["bytes/frame"] = double(bytes) / frames;
}

#ifdef QX_BENCH_FFMPEG
std::string WriteMjpegAvi(const std::string& path, int frames) {
  const auto& pictures = Frames();
  std::vector<uint8_t> pcm(kPcmPerFrame, 0);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 37);
  AVFormatContext* fmt = nullptr;
  avformat_alloc_output_context2(&fmt, nullptr, "avi", path.c_str());
  const AVCodec* vc = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVStream* vs = avformat_new_stream(fmt, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(vc);
  enc->width = kW;
  enc->height = kH;
  enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  enc->time_base = AVRational{1, kFps};
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  // With the QSCALE flag this fixes the quantiser at 2, expressed in lambda units.
  enc->global_quality = FF_QP2LAMBDA * 2;
  enc->thread_count = 0;
  if (avcodec_open2(enc, vc, nullptr) < 0) {
    avcodec_free_context(&enc);
    avformat_free_context(fmt);
    return "mjpeg encoder not available";
  }
  // Copied after opening, when the encoder has settled its parameters, and before the header that
  // needs them.
  avcodec_parameters_from_context(vs->codecpar, enc);
  vs->time_base = enc->time_base;
  AVStream* as = avformat_new_stream(fmt, nullptr);
  as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  as->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  as->codecpar->sample_rate = 44100;
  av_channel_layout_default(&as->codecpar->ch_layout, 2);
  as->codecpar->bits_per_coded_sample = 16;
  as->codecpar->block_align = 4;
  as->time_base = AVRational{1, 44100};
  avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (avformat_write_header(fmt, nullptr) < 0) {
    avcodec_free_context(&enc);
    avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return "avi header";
  }
  SwsContext* sws =
      sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = enc->pix_fmt;
  frame->width = kW;
  frame->height = kH;
  av_frame_get_buffer(frame, 32);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&]() {
    while (avcodec_receive_packet(enc, pkt) == 0) {
      // Writing the header may change the stream's time base, so timestamps are converted from the
      // encoder's.
      av_packet_rescale_ts(pkt, enc->time_base, vs->time_base);
      pkt->stream_index = vs->index;
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold the previous picture's buffer; this gives the frame its own
    // before it is overwritten.
    av_frame_make_writable(frame);
    // Bottom-up rows as the engine's callers hand them in.
    const uint8_t* src = pictures[size_t(i) % kDistinct].data() + size_t(kW) * 4 * (kH - 1);
    const uint8_t* planes[1] = {src};
    // Starting at the last row with a stride of -7680 turns the picture upright.
    int strides[1] = {-kW * 4};
    sws_scale(sws, planes, strides, 0, kH, frame->data, frame->linesize);
    frame->pts = i;
    avcodec_send_frame(enc, frame);
    drain();
    AVPacket* ap = av_packet_alloc();
    av_new_packet(ap, int(pcm.size()));
    memcpy(ap->data, pcm.data(), pcm.size());
    ap->stream_index = as->index;
    // 1470 samples per picture: at i = 30 the sound stands at 44100, one second, like the video.
    ap->pts = ap->dts = int64_t(i) * (44100 / kFps);
    av_interleaved_write_frame(fmt, ap);
    av_packet_free(&ap);
  }
  // A null frame starts the flush; packets delayed by threading must be drained before the trailer
  // is written.
  avcodec_send_frame(enc, nullptr);
  drain();
  av_write_trailer(fmt);
  avio_closep(&fmt->pb);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  sws_freeContext(sws);
  avcodec_free_context(&enc);
  avformat_free_context(fmt);
  return std::string();
}
#endif

}  // namespace qxvbench
