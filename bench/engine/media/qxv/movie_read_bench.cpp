// Reading 1920 x 1080 movies of every coding through GetFrame (32-bit
// output): sequential decoding on one thread and on all workers, random
// access to the frame 100 after a key frame, and stepping backwards; beside
// it libavcodec decoding the mjpeg AVI of the same pictures into 32-bit
// pixels. QX_BENCH_READ_FRAMES sets the frame count (default 130; at least
// 101 for the random access).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/engine/media/qxv/bench_movies.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/time.h"

#ifdef QX_BENCH_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

using namespace qxvbench;

int ReadFrameCount() {
  return qxvbench::ReadFrameCount(130);
}

// The movie of a coding, written once per run (encoder workers, one key
// frame at the start) and removed at exit.
struct Movies : BenchFiles {
  const std::string& Get(int codec) {
    auto it = paths.find(codec);
    if (it != paths.end()) return it->second;
    return paths[codec] = WriteQxvBenchMovie("qxv-read-" + std::to_string(codec) + "-", codec, ReadFrameCount(), 0);
  }
};
Movies g_movies;

bool IsKey(CMovieFile& m, int n) {
  uint32_t size = 0;
  return m.GetChunkLocation(m.VideoStream(), n, nullptr, &size) && !(size & 0x80000000u);
}

// The frame farthest after its key frame, up to 100 frames.
int FarFrame(CMovieFile& m, int* key) {
  int count = m.GetChunkCount(m.VideoStream());
  int best = 0;
  *key = 0;
  int k = 0;
  for (int n = 0; n < count; ++n) {
    if (IsKey(m, n)) k = n;
    if (n - k > best - *key && n - k <= 100) {
      best = n;
      *key = k;
    }
  }
  return best;
}

void BM_QxvSequentialDecode(benchmark::State& state) {
  const int codec = int(state.range(0));
  const bool one = state.range(1) == 1;
  const std::string& path = g_movies.Get(codec);
  state.SetLabel(std::string(kCodingNames[codec]) + (one ? " 1 thread" : " all workers"));
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    SetMovieThreadLimit(one ? 1 : 0);
    CMovieFile m;
    if (m.OpenRead(path.c_str(), 0) != 0) {
      state.SkipWithError("OpenRead failed");
      break;
    }
    const int frames = m.GetChunkCount(m.VideoStream());
    double t0 = qx::MonotonicSeconds();
    for (int i = 0; i < frames; ++i) {
      m.SetVideoIndex(i);
      m.GetFrame(out.data());
    }
    double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
  }
  SetMovieThreadLimit(0);
}
BENCHMARK(BM_QxvSequentialDecode)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Decoding one frame far after its key frame, from scratch each time (the
// frames before it only build the reference).
void BM_QxvRandomAccess(benchmark::State& state) {
  const int codec = int(state.range(0));
  CMovieFile m;
  if (m.OpenRead(g_movies.Get(codec).c_str(), 0) != 0) {
    state.SkipWithError("OpenRead failed");
    return;
  }
  int key = 0;
  const int target = FarFrame(m, &key);
  state.SetLabel(std::string(kCodingNames[codec]) + ", frame " + std::to_string(target - key) + " after its key frame");
  m.SetDecodeEveryFrame(true);
  m.SetVideoIndex(target);
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) m.GetFrame(out.data());
  state.counters["access/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QxvRandomAccess)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Stepping backwards one frame at a time from the far frame.
void BM_QxvReverseStep(benchmark::State& state) {
  const int codec = int(state.range(0));
  CMovieFile m;
  if (m.OpenRead(g_movies.Get(codec).c_str(), 0) != 0) {
    state.SkipWithError("OpenRead failed");
    return;
  }
  int key = 0;
  const int target = FarFrame(m, &key);
  const int steps = std::min(30, target - key);
  if (steps == 0) {
    state.SkipWithError("every frame is a key frame");
    return;
  }
  state.SetLabel(std::string(kCodingNames[codec]) + ", " + std::to_string(steps) + " steps");
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    m.SetVideoIndex(target);
    m.GetFrame(out.data());
    double t0 = qx::MonotonicSeconds();
    for (int i = 1; i <= steps; ++i) {
      m.SetVideoIndex(target - i);
      m.GetFrame(out.data());
    }
    double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds / steps);
    state.counters["steps/s"] = steps / seconds;
  }
}
BENCHMARK(BM_QxvReverseStep)->DenseRange(0, 8)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_FFMPEG
// libavcodec decoding the mjpeg AVI of the same pictures into 32-bit
// bottom-up pixels (what GetFrame delivers), on 1 or all threads.
void BM_FfmpegMjpegDecode(benchmark::State& state) {
  static const std::string path = [] {
    std::string p = OutPath("mjpeg-read-") + ".avi";
    WriteMjpegAvi(p, ReadFrameCount());
    return g_movies.paths[-1] = p;  // removed at exit with the others
  }();
  av_log_set_level(AV_LOG_ERROR);
  const int threads = int(state.range(0));
  state.SetLabel(threads == 1 ? "mjpeg q2 AVI, 1 thread" : "mjpeg q2 AVI, threads auto");
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
      state.SkipWithError("mjpeg AVI not readable");
      break;
    }
    int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* vc = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(vc);
    avcodec_parameters_to_context(dec, fmt->streams[vs]->codecpar);
    dec->thread_count = threads;
    avcodec_open2(dec, vc, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    int frames = 0;
    auto receive = [&]() {
      while (avcodec_receive_frame(dec, frame) == 0) {
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kW, kH,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[1] = {out.data() + size_t(kW) * 4 * (kH - 1)};
        int strides[1] = {-kW * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        ++frames;
      }
    };
    double t0 = qx::MonotonicSeconds();
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == vs) {
        avcodec_send_packet(dec, pkt);
        receive();
      }
      av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    receive();
    double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
}
BENCHMARK(BM_FfmpegMjpegDecode)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
