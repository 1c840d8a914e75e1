// The loudness scan of the QXV export's 60 s cut of 1920x1080 30 fps H.264 +
// AAC (two 40 s items, marks at 10 s and 70 s), and the reverse-playback
// export of a 10 s 1280x720 QXV movie into QXV. One iteration a process, so
// that run_loudness_bench.sh times whole runs with hyperfine beside ffmpeg's
// volumedetect of the same ranges and its reverse / areverse of the same
// movie. The script makes the items in QX_BENCH_DIR (a.mp4, b.mp4 and
// rev.mp4); BM_ReverseExport writes rev.qxv from rev.mp4's frames when it is
// missing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/cutter/export/bench_items.h"
#include "cutter/export/loudness.h"
#include "cutter/export/qxv_export.h"
#include "cutter/export/reverse_export.h"
#include "engine/media/qxv/movie_file.h"

namespace qx::cutter {
namespace {

std::string Folder() {
  const char* dir = std::getenv("QX_BENCH_DIR");
  return dir && *dir ? dir : "/tmp/qx_cutter_loudness_bench";
}

void BM_LoudnessScan(benchmark::State& state) {
  const std::string a = Folder() + "/a.mp4", b = Folder() + "/b.mp4";
  if (!std::filesystem::exists(a) || !std::filesystem::exists(b)) {
    state.SkipWithError("the items are missing: run run_loudness_bench.sh");
    return;
  }
  CutterSettings settings;
  settings.LoadDefaultSettings();
  for (auto _ : state) {
    bench::EndWatch host;
    ExportJob job(&host);
    ExportInputs in;
    in.list.AddItem(bench::HdItem(a, kKindDirectShow, 40));
    in.list.AddItem(bench::HdItem(b, kKindDirectShow, 40));
    in.settings = &settings;
    const int32_t peak = ScanLoudness(job, in, 10, 70);
    state.counters["peak"] = peak;
  }
}
BENCHMARK(BM_LoudnessScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// rev.qxv: rev.mp4's pictures and sound written by the engine (DCT codec,
// PCM), made once.
std::string ReverseItem() {
  const std::string qxv = Folder() + "/rev.qxv", mp4 = Folder() + "/rev.mp4";
  if (std::filesystem::exists(qxv)) return qxv;
  const std::string pcm = Folder() + "/rev.pcm";
  if (std::system(("ffmpeg -nostdin -y -v error -i '" + mp4 + "' -vn -f s16le -ac 2 -ar 44100 '" + pcm + "'").c_str()))
    return {};
  std::FILE* video =
      ::popen(("ffmpeg -nostdin -v error -i '" + mp4 + "' -vf vflip -pix_fmt bgra -f rawvideo -").c_str(), "r");
  std::FILE* sound = std::fopen(pcm.c_str(), "rb");
  if (!video || !sound) return {};
  CMovieFile m;
  const std::string part = qxv + ".part";
  bool ok = m.Writer().CreateQxv(part.c_str(), 1280, 720, 6, 90, 44100, 2, 16, 0, 0, 1, 30.0) == 1;
  std::vector<char> frame(1280u * 720 * 4), chunk(44100 / 30 * 4);
  for (int i = 0; ok && std::fread(frame.data(), 1, frame.size(), video) == frame.size(); ++i) {
    m.Writer().WriteVideoFrame(frame.data(), i % 30 == 0);
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), sound);
    if (n > 0) m.Writer().WriteAudio(chunk.data(), static_cast<int32_t>(n));
  }
  ok = m.Close() == 1 && ok;
  m.Writer().FreeEncoder(1);
  ::pclose(video);
  std::fclose(sound);
  if (!ok) return {};
  std::filesystem::rename(part, qxv);
  return qxv;
}

void BM_ReverseExport(benchmark::State& state) {
  const std::string item = ReverseItem();
  if (item.empty()) {
    state.SkipWithError("rev.mp4 is missing: run run_loudness_bench.sh");
    return;
  }
  CutterSettings settings;
  settings.LoadDefaultSettings();
  for (auto _ : state) {
    bench::EndWatch host;
    ExportJob job(&host);
    auto in = std::make_shared<ExportInputs>();
    CutItemInfo i = bench::HdItem(item, kKindQxv, 10);
    i.width = 1280;
    i.height = 720;
    in->list.AddItem(i);
    in->settings = &settings;
    StartReverseExport(job, in, Folder() + "/reversed.qxv", kExportQxv, -1, -1);
    WaitExportThreads(job);
    state.counters["failed"] = host.failed ? 1 : 0;
  }
}
BENCHMARK(BM_ReverseExport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qx::cutter
