// A document for the slide-show engine's tests: pictures in memory as its
// list items, a pixel operation runner on a chosen number of threads, the
// built-in slide-show settings at a chosen output size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "picture/slideshow/slide_host.h"

namespace qx::picture::slidetest {

struct TestPicture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Random pixels: opaque, or with any alpha.
inline std::vector<uint32_t> NoisePixels(int32_t w, int32_t h, uint32_t seed, bool opaque) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (uint32_t& v : px) v = opaque ? rng() | 0xFF000000u : rng();
  return px;
}
inline TestPicture NoisePicture(int32_t w, int32_t h, uint32_t seed, bool opaque = true) {
  return TestPicture{w, h, NoisePixels(w, h, seed, opaque)};
}

// A step without zoom and pan: its display and transition times and type.
inline SlideEffectStep TimedStep(int32_t displayMs, int32_t transitionMs, int32_t type) {
  SlideEffectStep s = DefaultSlideEffectStep();
  s.zoomOn = 0;
  s.panOn = 0;
  s.displayMs = displayMs;
  s.transitionMs = transitionMs;
  s.transitionType = type;
  return s;
}

class TestSlideHost : public SlideHost {
 public:
  TestSlideHost(int32_t width, int32_t height, const std::string& folder = "/nonexistent")
      : folder(folder), settings(DefaultSlideShowSettings(folder)) {
    settings.outputWidth = width;
    settings.outputHeight = height;
  }

  std::string folder;
  SlideShowSettings settings;
  std::vector<TestPicture> items;
  int32_t nearest = 0;
  int32_t runnerThreads = 4;
  int32_t pagesFetched = 0;
  PixelOpRunner runner;

  int32_t ItemCount() override { return int32_t(items.size()); }
  bool GetPagePixels(int32_t index, PictureRecord* out) override {
    *out = PictureRecord();
    if (index < 0 || index >= int32_t(items.size())) return false;
    ++pagesFetched;
    const TestPicture& p = items[size_t(index)];
    out->bytes.reset(new uint8_t[p.pixels.size() * 4]);
    std::memcpy(out->bytes.get(), p.pixels.data(), p.pixels.size() * 4);
    out->width = p.width;
    out->height = p.height;
    return true;
  }
  void RunPixelOp(const KernelParams& params, const uint32_t* source, uint32_t* destination, int32_t a, int32_t b,
                  int32_t c, int32_t d, PixelOpCallback kernel) override {
    runner.params = params;
    runner.RunPixelOpOn(runnerThreads, source, destination, a, b, c, d, kernel);
  }
  std::string SlideResourceFolder() override { return folder; }
  const SlideShowSettings& Settings() override { return settings; }
  int32_t NearestResize() override { return nearest; }

  // The stepping's view of the list: own steps, the current set, the
  // selection and the current item.
  std::vector<std::pair<int32_t, SlideEffectStep>> ownSteps;
  SlideEffectSet set;
  std::vector<int32_t> selected;
  int32_t current = 0;
  bool ItemOwnStep(int32_t index, SlideEffectStep* out) override {
    for (const auto& [i, step] : ownSteps)
      if (i == index) {
        *out = step;
        return true;
      }
    return false;
  }
  const SlideEffectSet* CurrentSet() override { return set.steps.empty() ? nullptr : &set; }
  bool ItemSelected(int32_t index) override {
    return std::find(selected.begin(), selected.end(), index) != selected.end();
  }
  int32_t CurrentItem() override { return current; }
};

}  // namespace qx::picture::slidetest
