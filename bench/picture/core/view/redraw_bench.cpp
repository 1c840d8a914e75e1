// The picture view's redraw: a 24-megapixel picture (6000 x 4000) composed
// into a 1920 x 1080 client at the whole-picture mode (11), 100 % (3),
// 800 % (6) and another ratio of 33 % (7), smoothing on and off, on every
// worker the machine has and on one, beside libyuv's ARGBScale with its box
// filter scaling the same visible rectangle to the same size on one thread.
// Items are client frames (frames per second = items per second).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "picture/core/util/system_info.h"
#include "picture/core/view/view_geometry.h"

namespace {

constexpr int kPictureWidth = 6000;
constexpr int kPictureHeight = 4000;
constexpr int kClientWidth = 1920;
constexpr int kClientHeight = 1080;

const std::vector<uint32_t>& Picture() {
  static const std::vector<uint32_t> p = [] {
    std::vector<uint32_t> v(size_t(kPictureWidth) * kPictureHeight);
    std::mt19937 rng(11);
    for (int y = 0; y < kPictureHeight; ++y)
      for (int x = 0; x < kPictureWidth; ++x)
        v[size_t(y) * kPictureWidth + x] = 0xFF000000u | (uint32_t(x * 255 / kPictureWidth) << 16) |
                                           (uint32_t(y * 255 / kPictureHeight) << 8) | (rng() & 0x3F);
    return v;
  }();
  return p;
}

// The view's geometry at a mode, the anchor at the picture's centre.
qx::picture::ViewGeometry Geometry(int mode) {
  qx::picture::ViewGeometry g;
  g.pictureWidth = kPictureWidth;
  g.pictureHeight = kPictureHeight;
  g.clientWidth = kClientWidth;
  g.clientHeight = kClientHeight;
  qx::picture::ZoomInputs in;
  in.otherRatio = 33.0;
  int32_t ax = kPictureWidth / 2, ay = kPictureHeight / 2;
  qx::picture::UpdateDisplay(&g, mode, false, in, &ax, &ay);
  return g;
}

void Compose(benchmark::State& state, int mode, int nearest, int workers) {
  const qx::picture::ViewGeometry g = Geometry(mode);
  const std::vector<uint32_t>& picture = Picture();
  qx::picture::ComposeOptions o;
  o.noSmoothing = nearest;
  qx::picture::SetMaxThreadsSetting(workers);
  std::vector<uint32_t> client;
  for (auto _ : state) {
    qx::picture::ComposeView(g, picture.data(), o, &client);
    benchmark::DoNotOptimize(client.data());
  }
  qx::picture::SetMaxThreadsSetting(0);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void Libyuv(benchmark::State& state, int mode) {
  const qx::picture::ViewGeometry g = Geometry(mode);
  const qx::picture::VisiblePart part = qx::picture::VisibleSource(g);
  const std::vector<uint32_t>& picture = Picture();
  const int sw = part.source.right - part.source.left + 1;
  const int sh = part.source.bottom - part.source.top + 1;
  const int dw = part.destWidth, dh = part.destHeight;
  std::vector<uint32_t> dst(size_t(dw) * dh);
  const uint8_t* src =
      reinterpret_cast<const uint8_t*>(picture.data() + size_t(part.source.top) * kPictureWidth + part.source.left);
  for (auto _ : state) {
    libyuv::ARGBScale(src, kPictureWidth * 4, sw, sh, reinterpret_cast<uint8_t*>(dst.data()), dw * 4, dw, dh,
                      libyuv::kFilterBox);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

int Register() {
  const struct {
    int mode;
    const char* name;
  } modes[] = {{11, "whole"}, {3, "100%"}, {6, "800%"}, {7, "33%"}};
  for (const auto& m : modes) {
    const std::string base = std::string("Redraw/mode") + std::to_string(m.mode) + "-" + m.name;
    for (int nearest : {0, 1}) {
      const std::string kind = nearest ? "/nearest" : "/smooth";
      benchmark::RegisterBenchmark((base + kind + "/all-workers").c_str(), Compose, m.mode, nearest, 0)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((base + kind + "/one-worker").c_str(), Compose, m.mode, nearest, 1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark((base + "/libyuv-box-one-thread").c_str(), Libyuv, m.mode)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
