// The animated GIF creator from its command's work to the file: 100 frames of
// 640 x 480 (ffmpeg's testsrc2), 256 colours, optimised palette, difference
// frames; beside ImageMagick (+dither -colors 256 -layers Optimize) and
// ffmpeg (palettegen, paletteuse) on the same frames in the same run. Prints
// the three times and ours over ImageMagick's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/core/create/ani_gif.h"
#include "picture/core/create/frame_choice.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
constexpr int32_t kW = 640, kH = 480, kFrames = 100;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

fs::path Dir() {
  return fs::temp_directory_path() / "qx_ani_gif_bench";
}

// The frames as PNGs (for the outside tools) and raw B, G, R, A (for ours).
bool MakeFrames() {
  fs::create_directories(Dir() / "frames");
  if (fs::exists(Dir() / "frames.bgra")) return true;
  const std::string d = Dir().string();
  const std::string src = "-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 100";
  return std::system(("ffmpeg -v error -y " + src + " '" + d + "/frames/f%03d.png'").c_str()) == 0 &&
         std::system(("ffmpeg -v error -y " + src + " -pix_fmt bgra -f rawvideo '" + d + "/frames.bgra'").c_str()) == 0;
}

// Serves the frames from memory as 100 items of one page each. They lie end to end in one vector,
// which must be filled before the creator asks for pixels.
class RawFrames : public CreatorSource {
 public:
  std::vector<uint32_t> all;
  int32_t ItemCount() const override { return kFrames; }
  int32_t PageCount(int32_t) const override { return 1; }
  int32_t ShownItem() const override { return 0; }
  int32_t ShownPage() const override { return 0; }
  std::vector<int32_t> Selection() const override { return {}; }
  CreatorPicture PagePixels(int32_t item, int32_t) override {
    const size_t n = size_t(kW) * kH;
    // A frame is 640 * 480 = 307,200 pixels, so item 2 is the range from 614,400 up to but not
    // including 921,600.
    CreatorPicture p{kW, kH, std::vector<uint32_t>(all.begin() + n * item, all.begin() + n * (item + 1))};
    // Forces alpha to 255, so the creator sees opaque pixels whatever the raw file holds there.
    for (uint32_t& v : p.pixels) v |= 0xFF000000u;
    return p;
  }
};

class NoStop : public CreatorProgress {
 public:
  bool Stopped() const override { return false; }
  void SetRange(int32_t) override {}
  void SetPos(int32_t) override {}
  void SetText(const std::string&) override {}
};

// Wall-clock seconds of a shell command, start-up included, or -1 if it failed.
double Tool(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(std::chrono::steady_clock::now() - start);
}

void BM_AniGifDifferenceOptimised(benchmark::State& state) {
  if (!MakeFrames()) {
    state.SkipWithError("ffmpeg could not make the frames");
    return;
  }
  RawFrames source;
  {
    std::ifstream in(Dir() / "frames.bgra", std::ios::binary);
    // 30,720,000 pixels of four bytes each. The file is read before the loop, so ours is timed
    // from pixels in memory, while the tools also decode their PNGs.
    source.all.resize(size_t(kW) * kH * kFrames);
    in.read(reinterpret_cast<char*>(source.all.data()), std::streamsize(source.all.size() * 4));
  }
  const std::string d = Dir().string();
  double ours = 0, magick = 0, ffmpeg = 0;
  for (auto _ : state) {
    // The clock covers the creator's construction, opening, palette and writing. The palette is
    // optimised before Write, which puts out the file.
    const auto start = std::chrono::steady_clock::now();
    AniGifCreator c(source, kChoiceAllFiles, 0);
    c.Open();
    c.optimize = 1;
    NoStop progress;
    c.OptimizePalette(progress);
    c.Write(d + "/ours.gif", progress);
    ours = Seconds(std::chrono::steady_clock::now() - start);
    magick = Tool("convert-im6.q16 '" + d + "/frames/*.png' +dither -colors 256 -layers Optimize '" + d + "/im.gif'");
    ffmpeg = Tool("ffmpeg -v error -y -i '" + d +
                  "/frames/f%03d.png' -filter_complex "
                  "'split[a][b];[a]palettegen[p];[b][p]paletteuse' '" +
                  d + "/ff.gif'");
    // Only our time becomes the benchmark's time. The two tools run in the same iteration but show
    // up just in the counters.
    state.SetIterationTime(ours);
  }
  state.counters["ours_s"] = ours;
  state.counters["imagemagick_s"] = magick;
  state.counters["ffmpeg_s"] = ffmpeg;
  // Below 1 means ours was faster: 2 s against 4 s gives 0.5. A failed tool left -1, and the ratio
  // is then 0.
  state.counters["ours_over_imagemagick"] = magick > 0 ? ours / magick : 0;
}
// Manual time makes the benchmark use the value from SetIterationTime; with a single iteration,
// the counters and that time describe the same run.
BENCHMARK(BM_AniGifDifferenceOptimised)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx::picture
