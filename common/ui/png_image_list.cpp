/*
 * Mixes pictures and plain colours onto a canvas by alpha, working on 32-bit pixel copies. AddPng
 * scales a resource picture once, by the scale set at that moment, and gives its slot source,
 * background and output buffers. DrawOver captures the canvas at the stored position as background
 * and calls Draw, which mixes and blits; Draw called alone reuses the last capture. TintDcArea and
 * FrameDcArea need no list and differ only in the weights they give BlendColour.
 */
#include "common/ui/png_image_list.h"

#include <new>
#include <vector>

#include "engine/pixel/scale.h"
#include "ui/canvas.h"
#include "ui/dc.h"
#include "ui/resources.h"

namespace {

// The weights add up to 255 but the shift divides by 256, so results round down and reach 254 at
// most: 200 at full weight gives 199.
inline uint8_t Blend(uint32_t top, uint32_t under, uint32_t a) {
  return static_cast<uint8_t>((top * a + under * (255 - a)) >> 8);
}

// Blends the colour over the w x h rectangle; alphaAt(col, row) gives the
// colour's weight at each pixel.
template <typename AlphaAt>
void BlendColour(qxui::Canvas& dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, AlphaAt alphaAt) {
  if (w <= 0 || h <= 0) return;
  std::vector<uint8_t> px;
  try {
    px.resize(size_t(w) * size_t(h) * 4);
  } catch (const std::bad_alloc&) {
    return;
  }
  qxui::ReadDcPixels(dc, x, y, w, h, px.data());  // bottom-up rows
  // The colour is 0xAARRGGBB, while the pixel bytes run blue, green, red.
  const uint32_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
  for (int32_t row = 0; row < h; ++row) {
    uint8_t* p = px.data() + size_t(row) * w * 4;
    for (int32_t col = 0; col < w; ++col, p += 4) {
      const uint32_t a = alphaAt(col, row);
      p[0] = Blend(b, p[0], a);
      p[1] = Blend(g, p[1], a);
      p[2] = Blend(r, p[2], a);
    }
  }
  dc.Blit(px.data(), w, h, true, x, y);
}

}  // namespace

void CPngImageList::Clear() {
  for (int32_t i = 0; i < kCapacity; ++i) {
    pixels_[i].reset();
    output_[i].reset();
    background_[i].reset();
  }
  // Slots are valid only below count, so the old ids, sizes and positions may stay.
  count = 0;
  scale = 1.0;
}

bool CPngImageList::AddPng(uint16_t id, int32_t px, int32_t py) {
  if (count >= kCapacity) return false;
  qxui::Canvas picture;
  if (!qxui::LoadResourcePicture(resourceType, id, &picture)) return false;
  const double w = picture.Width() * scale, h = picture.Height() * scale;
  // Written as a negated test so that NaN from a bad scale is refused too, before the casts to
  // int.
  if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767)) return false;
  const int32_t sw = static_cast<int32_t>(w), sh = static_cast<int32_t>(h);
  const size_t bytesNeeded = size_t(sw) * size_t(sh) * 4;
  std::unique_ptr<uint8_t[]> scaled(new (std::nothrow) uint8_t[bytesNeeded]);
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[bytesNeeded]);
  // Zeroed, so a Draw without an earlier DrawOver mixes over black.
  std::unique_ptr<uint8_t[]> background(new (std::nothrow) uint8_t[bytesNeeded]());
  if (!scaled || !output || !background) return false;
  // The canvas's rows are packed (stride = width x 4) for 32-bit pictures.
  if (picture.Stride() != picture.Width() * 4) return false;
  ResizeRgb32(picture.Bits(), picture.Width(), picture.Height(), scaled.get(), sw, sh);
  // The slot is filled only after the last check; a failed add leaves the list as it was.
  const int32_t i = count;
  ids[i] = id;
  widths[i] = sw;
  heights[i] = sh;
  x[i] = px;
  y[i] = py;
  pixels_[i] = std::move(scaled);
  output_[i] = std::move(output);
  background_[i] = std::move(background);
  ++count;
  return true;
}

int32_t CPngImageList::IndexOf(uint16_t id) const {
  // -1 means an empty list. In a filled one an unknown id answers 0, the first picture, and of
  // equal ids the first added wins.
  if (count <= 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (ids[i] == id) return i;
  }
  return 0;
}

void CPngImageList::DrawOver(uint16_t id, qxui::Canvas& dc) {
  const int32_t i = IndexOf(id);
  if (i < 0) return;
  dc.ReadPixels(x[i], y[i], widths[i], heights[i], background_[i].get(), false);
  Draw(id, dc, x[i], y[i]);
}

void CPngImageList::Draw(uint16_t id, qxui::Canvas& dc, int32_t px, int32_t py) {
  const int32_t i = IndexOf(id);
  if (i < 0) return;
  const uint8_t* s = pixels_[i].get();
  const uint8_t* b = background_[i].get();
  uint8_t* d = output_[i].get();
  const size_t n = size_t(widths[i]) * size_t(heights[i]) * 4;
  for (size_t k = 0; k < n; k += 4) {
    const uint32_t a = s[k + 3];
    d[k] = Blend(s[k], b[k], a);
    d[k + 1] = Blend(s[k + 1], b[k + 1], a);
    d[k + 2] = Blend(s[k + 2], b[k + 2], a);
    // The alpha byte is the background's, not the picture's.
    d[k + 3] = b[k + 3];
  }
  dc.Blit(d, widths[i], heights[i], false, px, py);
}

void TintDcArea(qxui::Canvas& dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  const uint32_t a = colour >> 24;
  BlendColour(dc, x, y, w, h, colour, [a](int32_t, int32_t) { return a; });
}

void FrameDcArea(qxui::Canvas& dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  const uint32_t a = colour >> 24;
  // The test is the same from top and bottom, so the bottom-up rows do not matter. Inner pixels
  // get weight 0, no share of the colour.
  BlendColour(dc, x, y, w, h, colour, [a, w, h](int32_t col, int32_t row) {
    return col == 0 || row == 0 || col == w - 1 || row == h - 1 ? a : 0u;
  });
}
