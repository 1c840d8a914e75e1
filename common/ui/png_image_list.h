// CPngImageList: a few PNG resource pictures, decoded once and scaled to the
// display scale, drawn with per-pixel alpha over what a canvas already shows
// (the player's control bar draws its buttons with it). TintDcArea and
// FrameDcArea blend a translucent colour over a rectangle of a canvas, or
// over its one-pixel border (the library list's selection and hover marks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qxui {
class Canvas;
}

class CPngImageList {
 public:
  static constexpr int32_t kCapacity = 100;

  CPngImageList() = default;
  ~CPngImageList() { Clear(); }
  CPngImageList(const CPngImageList&) = delete;
  CPngImageList& operator=(const CPngImageList&) = delete;

  // Frees every picture; count 0, scale 1.0.
  void Clear();

  // Loads the next picture: the program's resource (resourceType, id), read
  // by qxui::LoadResourcePicture, scaled to int(w x scale) x int(h x scale)
  // with ResizeRgb32 (its nearest-neighbour mode while the fast-scaling
  // switch is on) and placed at (x, y). False, and nothing added, when the list is full or the resource
  // is missing or does not decode.
  bool AddPng(uint16_t id, int32_t x, int32_t y);

  // Captures the canvas under the picture's stored position, then draws it
  // there (Draw).
  void DrawOver(uint16_t id, qxui::Canvas& dc);
  // Blends the picture over the background captured last: each colour byte
  // becomes (picture x a + background x (255 - a)) >> 8; the result is copied
  // to (x, y) with the background's alpha bytes.
  void Draw(uint16_t id, qxui::Canvas& dc, int32_t x, int32_t y);

  // The index the draw operations use for an id: the first picture with it,
  // else picture 0; -1 for an empty list.
  int32_t IndexOf(uint16_t id) const;

  // Set by the owner before loading.
  std::string resourceType = "PNG";
  double scale = 1.0;

  // The pictures, read by the owner; x may be changed before DrawOver.
  int32_t count = 0;
  uint16_t ids[kCapacity] = {};
  int32_t widths[kCapacity] = {};
  int32_t heights[kCapacity] = {};
  int32_t x[kCapacity] = {};
  int32_t y[kCapacity] = {};

 private:
  std::unique_ptr<uint8_t[]> pixels_[kCapacity];      // scaled B, G, R, A, top-down
  std::unique_ptr<uint8_t[]> output_[kCapacity];      // the blended result
  std::unique_ptr<uint8_t[]> background_[kCapacity];  // the captured canvas
};

// colour: alpha in the top byte, then red, green, blue. Every colour byte of
// the w x h rectangle at (x, y) becomes (colour x a + pixel x (255 - a)) >> 8
// with a the colour's alpha; FrameDcArea uses a only on the first and last
// row and column and 0 inside (inner pixels become pixel x 255 >> 8).
void TintDcArea(qxui::Canvas& dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void FrameDcArea(qxui::Canvas& dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
