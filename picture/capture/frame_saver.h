// The movie-frame tool's saver: one taken frame (bottom-up 32-bit pixels of
// the movie's size) into a BMP or JPEG file at a scale, by the tool's table:
//
//   JPEG, any scale         24-bit colour (scaled first unless 100 %), at the
//                           JPEG quality setting
//   BMP, 100 %, "QXV8"      32-bit with its alpha
//   BMP, other, "QXV8"      scaled (ResizeRgb32), 32-bit with its alpha
//   BMP, 100 %, other       the 24-bit picture as it is
//   BMP, other, other       opaque, scaled (ResizePixels), 24-bit
//
// Take copies the frame (the caller's buffer is free again afterwards);
// Write makes the file. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::picture {

struct MovieSaveSettings {
  bool jpeg = false;
  double scale = 100;        // percent
  bool alphaCoding = false;  // the movie's coding keeps alpha ("QXV8")
  int32_t nearest = 0;       // the nearest-neighbour resize option
  int32_t quality = 80;      // JPEG quality
};

class MovieFrameSaver {
 public:
  MovieFrameSaver(const MovieSaveSettings& settings, int32_t width, int32_t height);

  // The file extension the settings write ("jpg" or "bmp").
  const char* Extension() const { return settings_.jpeg ? "jpg" : "bmp"; }
  int32_t OutputWidth() const { return outWidth_; }
  int32_t OutputHeight() const { return outHeight_; }

  void Take(const uint8_t* bottomUp);
  // The same for a frame whose rows run top-down (a screen copy).
  void TakeTopDown(const uint8_t* topDown);
  // 1 when the whole file was written, else 0 (and no file).
  int32_t Write(const std::string& path);

 private:
  // Rows bottom-up: row y of the picture at bottomUp + (height - 1 - y) x step.
  void TakeRows(const uint8_t* bottomUp, ptrdiff_t step);

  MovieSaveSettings settings_;
  int32_t width_, height_;
  int32_t outWidth_, outHeight_;
  bool plain24_;              // BMP at 100 % of a movie without alpha: the 24-bit rows as they are
  std::vector<uint8_t> dib_;  // 24-bit top-down rows, or 32-bit top-down pixels
  std::vector<uint32_t> scaled_;
};

}  // namespace qx::picture
