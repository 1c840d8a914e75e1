/*
 * Works on caller-owned pixel arrays one value or one row at a time and keeps no state between
 * calls. The rectangle routines first cut their area down with Clip and then index rows in 64
 * bits, so positions partly or wholly outside the picture are harmless. CompositeArgbRect and
 * FillTransparent share BlendOver for partly transparent pixels. The BMP writers build the whole
 * file in memory and hand it to ReplaceFile in one call.
 */
#include "picture/core/util/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

// Byte 0 is blue, 1 green, 2 red and 3 alpha in a pixel value.
uint8_t Byte(uint32_t v, int i) {
  return static_cast<uint8_t>(v >> (8 * i));
}

// The part of the rectangle inside width x height; false when none is.
bool Clip(PixelRect* r, int32_t width, int32_t height) {
  r->left = std::max(r->left, 0);
  r->top = std::max(r->top, 0);
  r->right = std::min(r->right, width - 1);
  r->bottom = std::min(r->bottom, height - 1);
  // A picture of width or height 0 fails here as well, since its last column or row is -1.
  return r->left <= r->right && r->top <= r->bottom;
}

}  // namespace

uint32_t BlendOver(uint32_t pixel, uint32_t background, uint32_t alpha) {
  uint32_t out = 0xFF000000u;
  // The two weights add up to 255, so a result fits its byte without a clamp: 200 over 100 with
  // alpha 128 gives 38300 / 255 = 150. An alpha above 255 would wrap the second weight.
  for (int i = 0; i < 3; ++i) out |= ((Byte(pixel, i) * alpha + Byte(background, i) * (255 - alpha)) / 255) << (8 * i);
  return out;
}

uint32_t SwapRedBlue(uint32_t v) {
  // Green and the top byte are masked through in place: 0x00112233 becomes 0x00332211.
  return (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
}

uint32_t BlendArgb(uint32_t a, uint32_t b, int32_t weightA, int32_t weightB) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    // The weights need not add up to 255, hence the clamp: 200 and 100, both weighted 255, give
    // 300 and end as 255, and a negative sum ends as 0.
    const int64_t v = (int64_t(Byte(a, i)) * weightA + int64_t(Byte(b, i)) * weightB) / 255;
    out |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << (8 * i);
  }
  return out;
}

int32_t CountColors(const uint32_t* pixels, int64_t count, int32_t limit) {
  if (limit <= 0 || !pixels || count <= 0) return 0;
  // An open-addressed set of the colours met, at most half full; a run of
  // one colour is looked up once.
  const uint64_t most = uint64_t(std::min<int64_t>(limit, count));
  // The table is the smallest power of two, from 16 up, with at least twice the slots needed:
  // limit 256 on a large picture gives 9 bits, 512 slots.
  int bits = 4;
  while ((uint64_t{1} << bits) < 2 * most) ++bits;
  const size_t capacity = size_t{1} << bits;
  constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no RGB value has a top byte
  std::vector<uint32_t> slots(capacity, kEmpty);
  const size_t mask = capacity - 1;
  int32_t seen = 0;
  // No key equals this start value, so the first pixel is always looked up.
  uint32_t last = kEmpty;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFF;
    if (key == last) continue;
    last = key;
    // The multiplication spreads the colour into the high bits, and the shift keeps the top ones
    // as the slot. Probing then steps on with wrap-around; it ends because at least half the slots
    // stay empty.
    size_t h = size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    while (slots[h] != kEmpty && slots[h] != key) h = (h + 1) & mask;
    if (slots[h] == key) continue;
    slots[h] = key;
    // Stopping here also keeps the table from filling beyond the size it was made for.
    if (++seen >= limit) return limit;
  }
  return seen;
}

void RgbToHsv(int32_t r, int32_t g, int32_t b, double* hue, double* saturation, double* value) {
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  const double max = std::max({R, G, B}), min = std::min({R, G, B});
  double h = 0;
  // A grey has no hue and keeps 0; the test also avoids a division by zero.
  if (max != min) {
    // Ties go to green before blue and to red before either. Magenta (255, 0, 255) therefore takes
    // the red branch, gets -60 and is brought to 300 below.
    if (B > R && B > G)
      h = 60 * (R - G) / (max - min) + 240;
    else if (G > R)
      h = 60 * (B - R) / (max - min) + 120;
    else
      h = 60 * (G - B) / (max - min);
  }
  while (h < 0) h += 360;
  while (h >= 360) h -= 360;
  *hue = h;
  *saturation = max == 0 ? 0 : (max - min) / max;
  *value = max;
}

void HsvToRgb(double hue, double saturation, double value, int32_t* r, int32_t* g, int32_t* b) {
  double h = std::fmod(hue, 360.0);
  if (h < 0) h += 360;
  if (!(h >= 0 && h < 360)) h = 0;  // NaN, or a remainder rounding to 360
  h /= 60;
  // The sector of 60 degrees decides which component is largest and which is smallest; f is the
  // position inside it.
  const int32_t i = static_cast<int32_t>(h) % 6;
  const double f = h - std::floor(h);
  const double s = saturation, v = value;
  // p is the smallest component, q falls and t rises across the sector. Hue 90 at full saturation
  // and value has i = 1 and f = 0.5, so q = 0.5 and the result is (127, 255, 0), the fraction
  // being cut off.
  const double p = (1 - s) * v, q = (1 - f * s) * v, t = (1 - (1 - f) * s) * v;
  double R, G, B;
  switch (i) {
    case 0: R = v, G = t, B = p; break;
    case 1: R = q, G = v, B = p; break;
    case 2: R = p, G = v, B = t; break;
    case 3: R = p, G = q, B = v; break;
    case 4: R = t, G = p, B = v; break;
    default: R = v, G = p, B = q; break;
  }
  *r = static_cast<int32_t>(R * 255);
  *g = static_cast<int32_t>(G * 255);
  *b = static_cast<int32_t>(B * 255);
}

void FillRectPixels(uint32_t* pixels, int32_t width, int32_t height, const PixelRect& rect, uint32_t value) {
  // Clipping works on a copy because the caller's rectangle is const.
  PixelRect r = rect;
  if (!pixels || !Clip(&r, width, height)) return;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    std::fill(pixels + int64_t(y) * width + r.left, pixels + int64_t(y) * width + r.right + 1, value);
}

void PasteBlock(const uint32_t* block, int32_t blockWidth, int32_t blockHeight, int32_t x, int32_t y, uint32_t* picture,
                int32_t width, int32_t height) {
  // The far edges are inclusive, hence the -1. At x = -3 a block 10 wide is clipped to start at
  // picture column 0, so r.left - x skips its first 3 columns and 7 pixels are copied per row.
  // Block and picture must not overlap, as memcpy requires.
  PixelRect r{x, y, x + blockWidth - 1, y + blockHeight - 1};
  if (!block || !picture || blockWidth <= 0 || blockHeight <= 0 || !Clip(&r, width, height)) return;
  for (int32_t py = r.top; py <= r.bottom; ++py)
    std::memcpy(picture + int64_t(py) * width + r.left, block + int64_t(py - y) * blockWidth + (r.left - x),
                size_t(r.right - r.left + 1) * 4);
}

void CopyBlockOut(const uint32_t* picture, int32_t pictureWidth, int32_t pictureHeight, int32_t x, int32_t y,
                  int32_t width, int32_t height, uint32_t* out) {
  // The same arithmetic as PasteBlock with source and target exchanged: at x = -2 the first 2
  // columns of out are not written.
  PixelRect r{x, y, x + width - 1, y + height - 1};
  if (!picture || !out || width <= 0 || height <= 0 || !Clip(&r, pictureWidth, pictureHeight)) return;
  for (int32_t py = r.top; py <= r.bottom; ++py)
    std::memcpy(out + int64_t(py - y) * width + (r.left - x), picture + int64_t(py) * pictureWidth + r.left,
                size_t(r.right - r.left + 1) * 4);
}

void CompositeArgbRect(const uint32_t* block, int32_t blockWidth, int32_t blockHeight, int32_t x, int32_t y,
                       uint32_t* picture, int32_t pictureWidth, int32_t pictureHeight, const PixelRect& clip) {
  PixelRect r = clip;
  // The clip is narrowed to the block before the picture, so s[px - x] stays inside the block. An
  // empty block puts the right edge left of the left one, which Clip rejects.
  r.left = std::max(r.left, x);
  r.top = std::max(r.top, y);
  r.right = std::min(r.right, x + blockWidth - 1);
  r.bottom = std::min(r.bottom, y + blockHeight - 1);
  if (!block || !picture || !Clip(&r, pictureWidth, pictureHeight)) return;
  for (int32_t py = r.top; py <= r.bottom; ++py) {
    const uint32_t* s = block + int64_t(py - y) * blockWidth;
    uint32_t* d = picture + int64_t(py) * pictureWidth;
    for (int32_t px = r.left; px <= r.right; ++px) {
      const uint32_t v = s[px - x];
      const uint32_t a = v >> 24;
      // Opaque pixels are copied without the blend's divisions.
      if (a == 255)
        d[px] = v;
      else if (a != 0)
        d[px] = BlendOver(v, d[px], a);
    }
  }
}

void FillTransparent(uint32_t* pixels, int32_t width, int32_t height, uint32_t colour, int32_t hatch) {
  if (!pixels) return;
  // The complement has a top byte of 255: white gives 0xFF000000, opaque black.
  const uint32_t inverted = ~(colour & 0xFFFFFF);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = pixels + int64_t(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t a = row[x] >> 24;
      if (a == 255) continue;
      // Only the value 1 turns the lines on.
      const uint32_t b = hatch == 1 && (x + y) % 8 == 7 ? inverted : colour;
      // Under alpha 0 the background value is stored whole, its own top byte included; a blended
      // pixel becomes opaque.
      row[x] = a == 0 ? b : BlendOver(row[x], b, a);
    }
  }
}

// ---- BMP files ---------------------------------------------------------------------

int32_t WriteBmpFile(const std::string& path, const uint8_t* infoHeader, const uint8_t* bytes, uint32_t count) {
  if (!infoHeader || (!bytes && count)) return 0;
  // 54 is the 14-byte file header plus the 40-byte info header. The vector starts zeroed, so the
  // reserved bytes 6 to 9 need no store.
  std::vector<uint8_t> file(54 + size_t(count));
  file[0] = 'B';
  file[1] = 'M';
  StoreLe32(&file[2], count + 54);
  // Offset of the pixel data from the start of the file.
  StoreLe32(&file[10], 54);
  std::memcpy(&file[14], infoHeader, 40);
  if (count) std::memcpy(&file[54], bytes, count);
  return ReplaceFile(path, file.data(), file.size()) ? 1 : 0;
}

int32_t WriteBmp24(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height) {
  const PixelsView view{reinterpret_cast<const uint8_t*>(pixels), width, height, false, 0};
  BmpOptions options;
  options.bitCount = 24;
  options.headerSize = 40;
  options.topDown = true;
  options.fileHeader = false;
  std::vector<uint8_t> dib;
  // dib holds the 40-byte header and then the rows, as no file header was asked for. The upper
  // bound keeps count + 54 within the 32-bit size field that WriteBmpFile fills.
  if (EncodeBmp(view, options, &dib) != kPictureOk || dib.size() < 40 || dib.size() - 40 > UINT32_MAX - 54) return 0;
  // Image size and resolutions are left 0.
  StoreLe32(&dib[20], 0);
  StoreLe32(&dib[24], 0);
  StoreLe32(&dib[28], 0);
  return WriteBmpFile(path, dib.data(), dib.data() + 40, static_cast<uint32_t>(dib.size() - 40));
}

int32_t WriteBmp32(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height) {
  const PixelsView view{reinterpret_cast<const uint8_t*>(pixels), width, height, false, 0};
  BmpOptions options;
  options.bitCount = 32;
  options.headerSize = 108;
  options.topDown = false;
  options.fileHeader = true;
  std::vector<uint8_t> file;
  // 122 is the 14-byte file header plus the 108-byte info header, so the stores below stay inside
  // the buffer.
  if (EncodeBmp(view, options, &file) != kPictureOk || file.size() < 122) return 0;
  // Image size, resolutions and the colour space type are left 0.
  StoreLe32(&file[14 + 20], 0);
  // Offsets count from the info header; the 14 steps over the file header that EncodeBmp included
  // here.
  StoreLe32(&file[14 + 24], 0);
  StoreLe32(&file[14 + 28], 0);
  StoreLe32(&file[14 + 56], 0);
  return ReplaceFile(path, file.data(), file.size()) ? 1 : 0;
}

}  // namespace qx::picture
