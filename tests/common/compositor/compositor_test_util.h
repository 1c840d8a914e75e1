// Pictures the camera tests compose: 32-bit pixels (0xAARRGGBB, rows
// top-down) written as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"

namespace vcamtest {

inline bool WritePicture(const std::string& path, int w, int h, const std::vector<uint32_t>& pixels) {
  qx::PixelsView view;
  view.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
  view.width = w;
  view.height = h;
  view.stride = w * 4;
  return qx::SavePng(path, view, qx::PngColor::kRgba) == qx::kPictureOk;
}

}  // namespace vcamtest
