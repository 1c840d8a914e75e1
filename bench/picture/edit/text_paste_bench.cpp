// The text paste's picture: a 20-character line drawn by the line renderer
// at heights 27, 72 and 200 with antialiasing off and on, beside
// ImageMagick drawing the same line in the same face and size
// (label: into null:) in the same run. Prints both times per picture in
// milliseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/ui/bench_app.h"
#include "picture/core/create/text_anime.h"
#include "picture/ui/text_rasterizer.h"
#include "platform/text.h"

namespace qx::picture {
namespace {

const char* const kLine = "QX テキスト貼り付け 0123456789";  // 20 characters
const char* const kFontFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kRenders = 10;

double Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_TextPastePicture(benchmark::State& state) {
  BenchApp();
  const int height = int(state.range(0));
  TextLineStyle s;
  s.font.height = -height;
  s.antialias = int(state.range(1));
  s.shadowDarkness = 64;
  s.textColour = 0;
  s.spaceForEmptyLine = false;
  s.clearFaintPixels = false;
  const std::u16string line = Utf8ToUtf16(kLine);
  double ours = 0, magick = 0;
  for (auto _ : state) {
    std::unique_ptr<TextRasterizer> r = MakeQtTextRasterizer();
    TextLineRenderer renderer(*r);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRenders; ++i) benchmark::DoNotOptimize(renderer.Render(s, line).pixels.data());
    ours = Millis(std::chrono::steady_clock::now() - start) / kRenders;
    const std::string cmd = "convert-im6.q16 -font " + std::string(kFontFile) + " -pointsize " +
                            std::to_string(height) + " label:'" + kLine + "' null:";
    const auto mstart = std::chrono::steady_clock::now();
    magick = std::system(cmd.c_str()) == 0 ? Millis(std::chrono::steady_clock::now() - mstart) : -1;
    state.SetIterationTime(ours / 1000.0);
  }
  state.counters["ours_ms"] = ours;
  state.counters["convert_ms"] = magick;
}
BENCHMARK(BM_TextPastePicture)
    ->ArgsProduct({{27, 72, 200}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx::picture
