// The still-picture animation creator's movie: 300 frames of 1920 x 1080 of
// one period, a 4000 x 3000 picture (ffmpeg's testsrc2) scaled from 0.5 to
// 0.25 and faded out, drawn and written as QXV3-RGBA; beside ffmpeg turning
// the same picture into as many scaled (eval=frame), faded BGRA frames on a
// transparent 1920 x 1080 picture written losslessly (qtrle in MOV) in the
// same run. Prints both rates in frames per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/picture/core/create/anime_bench_util.h"
#include "picture/core/create/pic_anime.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
constexpr int32_t kW = 1920, kH = 1080, kFrames = 300;
constexpr int32_t kPictureW = 4000, kPictureH = 3000;
constexpr double kFps = 30.0;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

fs::path Dir() {
  return fs::temp_directory_path() / "qx_pic_anime_bench";
}

class OnePicture : public CreatorSource {
 public:
  CreatorPicture picture;
  int32_t ItemCount() const override { return 1; }
  int32_t PageCount(int32_t item) const override { return item == 0 ? 1 : 0; }
  int32_t ShownItem() const override { return 0; }
  int32_t ShownPage() const override { return 0; }
  std::vector<int32_t> Selection() const override { return {0}; }
  CreatorPicture PagePixels(int32_t item, int32_t page) override {
    return item == 0 && page == 0 ? picture : CreatorPicture{};
  }
};

// The picture as a PNG (for ffmpeg) and raw B, G, R, A (for ours).
bool MakePicture(CreatorPicture* out) {
  fs::create_directories(Dir());
  const std::string d = Dir().string();
  const std::string src = "-f lavfi -i testsrc2=size=4000x3000 -frames:v 1";
  if (!fs::exists(Dir() / "big.bgra") &&
      (std::system(("ffmpeg -v error -y " + src + " '" + d + "/big.png'").c_str()) != 0 ||
       std::system(("ffmpeg -v error -y " + src + " -pix_fmt bgra -f rawvideo '" + d + "/big.bgra'").c_str()) != 0))
    return false;
  out->width = kPictureW;
  out->height = kPictureH;
  out->pixels.resize(size_t(kPictureW) * kPictureH);
  std::ifstream f(Dir() / "big.bgra", std::ios::binary);
  return bool(f.read(reinterpret_cast<char*>(out->pixels.data()), std::streamsize(out->pixels.size() * 4)));
}

void BM_PicAnimeScaleAndFade(benchmark::State& state) {
  OnePicture source;
  if (!MakePicture(&source.picture)) {
    state.SkipWithError("ffmpeg could not make the picture");
    return;
  }
  PicAnimeSettings s;
  s.width = kW;
  s.height = kH;
  s.fps = kFps;
  PicAnimePeriod& p = s.periods[0];
  p.frameCount = kFrames;
  p.startScale = 0.5;
  p.endScale = 0.25;
  p.startTransparency = 0.0;
  p.endTransparency = 1.0;
  const std::string d = Dir().string();
  double ours = 0, ffmpeg = 0;
  for (auto _ : state) {
    {
      PicAnimeFrames frames(source, s);
      ours = animebench::WriteRgbaMovie(d + "/ours.qxv", kW, kH, kFps, frames);
      if (ours < 0) state.SkipWithError("the movie was not written");
    }
    // The same period: scaled per frame from 0.5 to 0.25, faded out over the
    // 10 s, on a transparent frame.
    const std::string cmd =
        "ffmpeg -v error -y -loop 1 -framerate 30 -i '" + d +
        "/big.png' -f lavfi -i 'color=c=black@0.0:s=1920x1080:r=30,format=rgba' -filter_complex "
        "\"[0]format=bgra,scale=w='trunc(iw*(0.5-0.25*n/299))':h='trunc(ih*(0.5-0.25*n/299))':eval=frame,"
        "fade=t=out:st=0:d=10:alpha=1[fg];[1][fg]overlay=0:0:eval=frame:format=rgb,format=bgra\" -frames:v 300 "
        "-c:v qtrle '" +
        d + "/ffmpeg.mov'";
    const auto fstart = std::chrono::steady_clock::now();
    ffmpeg = std::system(cmd.c_str()) == 0 ? Seconds(std::chrono::steady_clock::now() - fstart) : -1;
    state.SetIterationTime(ours);
  }
  // The outputs are large; only the rates are kept.
  fs::remove(Dir() / "ours.qxv");
  fs::remove(Dir() / "ffmpeg.mov");
  state.counters["ours_fps"] = ours > 0 ? kFrames / ours : 0;
  state.counters["ffmpeg_fps"] = ffmpeg > 0 ? kFrames / ffmpeg : 0;
}
BENCHMARK(BM_PicAnimeScaleAndFade)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx::picture
