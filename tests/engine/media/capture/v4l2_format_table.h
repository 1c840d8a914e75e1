// A V4L2 device answering its format questions from a table, for the
// format list tests.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/media/capture/capture_formats.h"

// A device answering from a table: layouts, their sizes with intervals, and
// the sizes VIDIOC_TRY_FMT refuses.
struct TableDevice : V4l2Queries {
  struct Size {
    int32_t w, h;
    std::vector<std::pair<uint32_t, uint32_t>> intervals;  // numerator, denominator
  };
  std::vector<std::pair<uint32_t, std::vector<Size>>> formats;
  std::vector<std::tuple<uint32_t, int32_t, int32_t>> refused;

  const std::vector<Size>* SizesOf(uint32_t fourcc) const {
    for (const auto& f : formats)
      if (f.first == fourcc) return &f.second;
    return nullptr;
  }
  bool EnumFormat(uint32_t i, uint32_t* fourcc) override {
    if (i >= formats.size()) return false;
    *fourcc = formats[i].first;
    return true;
  }
  bool EnumFrameSize(uint32_t fourcc, uint32_t i, int32_t* w, int32_t* h) override {
    const auto* sizes = SizesOf(fourcc);
    if (!sizes || i >= sizes->size()) return false;
    *w = (*sizes)[i].w;
    *h = (*sizes)[i].h;
    return true;
  }
  bool EnumFrameInterval(uint32_t fourcc, int32_t w, int32_t h, uint32_t i, uint32_t* n, uint32_t* d) override {
    const auto* sizes = SizesOf(fourcc);
    if (!sizes) return false;
    for (const Size& s : *sizes) {
      if (s.w != w || s.h != h) continue;
      if (i >= s.intervals.size()) return false;
      *n = s.intervals[i].first;
      *d = s.intervals[i].second;
      return true;
    }
    return false;
  }
  bool TryFormat(uint32_t fourcc, int32_t w, int32_t h) override {
    for (const auto& r : refused)
      if (r == std::make_tuple(fourcc, w, h)) return false;
    return true;
  }
};
