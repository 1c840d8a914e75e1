// The text animation creator's movie: 300 frames of a 1280 x 200 marquee
// with outline, shadow and antialiasing drawn and written as QXV3-RGBA,
// beside ffmpeg's drawtext scrolling the same text over a transparent
// 1280 x 200 picture written losslessly (qtrle in MOV) in the same run.
// Prints both rates in frames per second.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/picture/core/create/anime_bench_util.h"
#include "picture/core/create/text_anime.h"
#include "picture/create/text_anime_dialog.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
constexpr int32_t kW = 1280, kH = 200, kFrames = 300;
constexpr double kFps = 30.0;
const char* const kText = "QX テキストアニメーション 電光掲示板のベンチマーク 0123456789";

QGuiApplication* App() {
  static std::unique_ptr<QGuiApplication> app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
  return app.get();
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_TextAnimeMarquee(benchmark::State& state) {
  App();
  const fs::path dir = fs::temp_directory_path() / "qx_text_anime_bench";
  fs::create_directories(dir);
  TextAnimeSettings s;
  s.width = kW;
  s.height = kH;
  s.fps = kFps;
  TextAnimePage& p = s.pages[0];
  p.type = kAnimeMarquee;
  p.pageDuration = kFrames / kFps;
  p.animeDuration = p.pageDuration;
  p.font.height = -48;
  p.antialias = 1;
  p.outline = 1;
  p.thickness = 2;
  p.shadowDarkness = 128;
  p.text = kText;
  double ours = 0, ffmpeg = 0;
  for (auto _ : state) {
    {
      std::unique_ptr<TextRasterizer> r = MakeQtTextRasterizer();
      TextAnimeFrames frames(*r, s);
      ours = animebench::WriteRgbaMovie((dir / "ours.qxv").string(), kW, kH, kFps, frames);
      if (ours < 0) state.SkipWithError("the movie was not written");
    }
    // The same scroll: from the right edge to fully out at the left in 10 s.
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i 'color=c=black@0.0:s=1280x200:r=30,format=rgba' -frames:v 300 -vf "
        "\"drawtext=fontfile=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc:text='" +
        std::string(kText) +
        "':fontsize=48:fontcolor=white:borderw=2:bordercolor=black:shadowx=2:shadowy=2:"
        "shadowcolor=black@0.5:x=w-t*(w+tw)/10:y=0\" -c:v qtrle '" +
        (dir / "ffmpeg.mov").string() + "'";
    const auto fstart = std::chrono::steady_clock::now();
    ffmpeg = std::system(cmd.c_str()) == 0 ? Seconds(std::chrono::steady_clock::now() - fstart) : -1;
    state.SetIterationTime(ours);
  }
  state.counters["ours_fps"] = ours > 0 ? kFrames / ours : 0;
  state.counters["ffmpeg_fps"] = ffmpeg > 0 ? kFrames / ffmpeg : 0;
}
BENCHMARK(BM_TextAnimeMarquee)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx::picture
