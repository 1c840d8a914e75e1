// A 1920 x 1080 H.264/AAC MP4 (QX_BENCH_PLAY_SECONDS, default 60 s, made
// once per run by ffmpeg) decoded through the playback object in a media
// source slot into 32-bit frames, the manual clock advanced one frame per
// frame taken (nothing waits for the real clock), beside ffmpeg's own
// "ffmpeg -i f -f null -" and "ffmpeg -i f -pix_fmt bgra -f null -" on the
// same file, timed by their -benchmark real time. QX_BENCH_PLAY_FILE names a
// ready movie of that kind to use instead (it is kept).
//
// The same movie opened for a peer and transcoded at 720 lines (QXV-DCT,
// and QXV-DCT+ beside it), a consumer taking the blocks as fast as they
// come, beside "ffmpeg -i f -vf scale=-2:720 -c:v mjpeg -q:v 3 -f null -".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/media/qxv/bench_movies.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/sources/playback/slot_transcoder.h"

namespace {

using namespace qxvbench;

int PlaySeconds() {
  const char* v = std::getenv("QX_BENCH_PLAY_SECONDS");
  const int s = v ? std::atoi(v) : 60;
  return s > 0 ? s : 60;
}

struct Mp4 : BenchFiles {
  std::string Get() {
    if (const char* ready = std::getenv("QX_BENCH_PLAY_FILE"); ready && *ready) return ready;
    auto it = paths.find(0);
    if (it != paths.end()) return it->second;
    const std::string path = OutPath("player-play-") + ".mp4";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -f lavfi -i sine=f=440:r=44100 -t " +
        std::to_string(PlaySeconds()) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k '" + path +
        "'";
    if (std::system(command.c_str()) != 0) return paths[0] = std::string();
    return paths[0] = path;
  }
} g_mp4;

void BM_PlaybackSlotDecode(benchmark::State& state) {
  const std::string path = g_mp4.Get();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  state.SetLabel("CPlaybackSource mode 1, 32-bit frames");
  for (auto _ : state) {
    qx::ManualClock clock;
    qx::player::CLibItem item;
    item.SetPath(path);
    qx::player::CPlaybackSource s;
    if (s.Open(&item) != 0 || s.mode != 1) {
      state.SkipWithError("the movie did not open in a slot");
      break;
    }
    CQue out;
    CRingBuffer ring;
    ring.Allocate(1 << 22);
    ring.Reset();
    std::vector<uint8_t> sound(1 << 22);
    const double t0 = qx::MonotonicSeconds();
    s.Start(&out, &ring);
    // Each frame taken moves the clock to the next frame's time, so the
    // reader is never late (it skips nothing) and never waits for time.
    int frames = 0;
    uint64_t advanced = 0;
    double lastFrame = t0;
    for (;;) {
      ring.Read(sound.data(), ring.GetUsed(), 0);
      if (auto* f = static_cast<qx::player::PresenterFrame*>(out.Pop(100))) {
        ++frames;
        s.freeFrames.Push(f);
        lastFrame = qx::MonotonicSeconds();
        const auto due = static_cast<uint64_t>(int64_t(frames) * s.frameDurationUs / 1000);
        if (due > advanced) clock.Advance(due - advanced);
        advanced = std::max(advanced, due);
        continue;
      }
      if ((s.streamEnded.load() & qx::player::kPictureEnded) || s.ended.load()) break;
      if (qx::MonotonicSeconds() - lastFrame > 10) break;
      clock.Advance(1);  // the sound feeder may wait for its time
      ++advanced;
    }
    const double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
    std::atomic<bool> done{false};
    // The feeders and the reader sleep on the clock: move it while pausing.
    std::thread stop([&] {
      s.Pause();
      done = true;
    });
    while (!done.load()) clock.Advance(1);
    stop.join();
    while (void* f = out.Pop(0)) s.freeFrames.Push(f);
    s.Close();
  }
}

void Ffmpeg(benchmark::State& state, const char* options, const char* label) {
  const std::string path = g_mp4.Get();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  state.SetLabel(label);
  for (auto _ : state) {
    std::string out;
    const std::string command = "ffmpeg -nostdin -benchmark -i '" + path + "' " + options + " -f null - 2>&1";
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, p)) out += line;
      pclose(p);
    }
    const size_t at = out.find("rtime=");
    if (at == std::string::npos) {
      state.SkipWithError("ffmpeg gave no benchmark line");
      break;
    }
    const double seconds = std::atof(out.c_str() + at + 6);
    state.SetIterationTime(seconds);
    Report(state, PlaySeconds() * 30, seconds, FileSize(path));
  }
}

void BM_FfmpegNull(benchmark::State& state) {
  Ffmpeg(state, "", "ffmpeg -i f -f null -");
}

void BM_FfmpegBgraNull(benchmark::State& state) {
  Ffmpeg(state, "-pix_fmt bgra", "ffmpeg -i f -pix_fmt bgra -f null -");
}

// A peer's transcoding of the movie: every block the slot hands out.
void BM_SlotTranscode(benchmark::State& state) {
  const std::string path = g_mp4.Get();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  const bool plus = state.range(0) != 0;
  state.SetLabel(plus ? "slot transcoder, QXV-DCT+ at 720 lines" : "slot transcoder, QXV-DCT at 720 lines");
  for (auto _ : state) {
    qx::player::CMediaHub hub;
    int32_t key = 0;
    if (hub.OpenForPeer(path, &key) < 1) {
      state.SkipWithError("the movie did not open for a peer");
      break;
    }
    // The server's default qualities.
    hub.StartTranscoder(key, plus ? 7 : 6, plus ? 50 : 75, 720, 0);
    const double t0 = qx::MonotonicSeconds();
    hub.PlaySource(key);
    int frames = 0;
    int64_t bytes = 0;
    double last = t0;
    for (;;) {
      qx::player::EncodedFrameBlock* b = nullptr;
      if (hub.TakeEncodedBlock(key, &b) != 1) break;
      ++frames;
      bytes += b->length;
      qx::player::FreeEncodedFrameBlock(b);
      last = qx::MonotonicSeconds();
    }
    const double seconds = last - t0;
    hub.CloseSource(key);
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
    state.counters["out_MB"] = double(bytes) / 1e6;
  }
}

void BM_FfmpegMjpeg720(benchmark::State& state) {
  Ffmpeg(state, "-vf scale=-2:720 -c:v mjpeg -q:v 3", "ffmpeg -i f -vf scale=-2:720 -c:v mjpeg -q:v 3 -f null -");
}

}  // namespace

BENCHMARK(BM_SlotTranscode)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegMjpeg720)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackSlotDecode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegNull)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegBgraNull)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
