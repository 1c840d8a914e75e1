// Small routines on 32-bit pictures that the picture program's document,
// view and tools share: colour swaps, blends, colour counting, RGB and HSV,
// filling, pasting, copying and compositing rectangles, transparent
// backgrounds, and the BMP writers of the capture tools.
//
// Pixels are bytes B, G, R, A, rows top-down without padding, unless a
// routine says otherwise. COLORREF values are 0x00BBGGRR. Rectangles are
// inclusive (left, top, right, bottom) and are clipped to the picture.
#pragma once

#include <cstdint>
#include <string>

namespace qx::picture {

struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

// Exchanges the lowest and the third byte (red and blue); green and the top
// byte stay. Turns a COLORREF into pixel order and back.
uint32_t SwapRedBlue(uint32_t value);
// Each of the four bytes: min((a x weightA + b x weightB) / 255, 255).
uint32_t BlendArgb(uint32_t a, uint32_t b, int32_t weightA, int32_t weightB);
// The pixel's colour bytes over the background's by the weight alpha
// (0..255): (pixel x alpha + background x (255 - alpha)) / 255; alpha 255.
uint32_t BlendOver(uint32_t pixel, uint32_t background, uint32_t alpha);
// Distinct RGB values (the top byte ignored) among count pixels; the count
// stops at limit, which is then the result.
int32_t CountColors(const uint32_t* pixels, int64_t count, int32_t limit);
// Hexcone HSV: hue in [0, 360), saturation and value in [0, 1].
void RgbToHsv(int32_t r, int32_t g, int32_t b, double* hue, double* saturation, double* value);
// The inverse; each component int(component x 255).
void HsvToRgb(double hue, double saturation, double value, int32_t* r, int32_t* g, int32_t* b);

// Writes value into every pixel of the rectangle (clipped to width x height).
void FillRectPixels(uint32_t* pixels, int32_t width, int32_t height, const PixelRect& rect, uint32_t value);
// Copies the block's rows into the picture at (x, y); what falls outside
// the picture is left out.
void PasteBlock(const uint32_t* block, int32_t blockWidth, int32_t blockHeight, int32_t x, int32_t y, uint32_t* picture,
                int32_t width, int32_t height);
// Copies a width x height block from (x, y) of the picture into out (row
// length width); pixels outside the picture leave out unchanged.
void CopyBlockOut(const uint32_t* picture, int32_t pictureWidth, int32_t pictureHeight, int32_t x, int32_t y,
                  int32_t width, int32_t height, uint32_t* out);
// Composites the block onto the picture at (x, y) inside the clip rectangle
// (clipped to the picture): alpha 255 is copied, 1..254 blended and made
// opaque, 0 skipped.
void CompositeArgbRect(const uint32_t* block, int32_t blockWidth, int32_t blockHeight, int32_t x, int32_t y,
                       uint32_t* picture, int32_t pictureWidth, int32_t pictureHeight, const PixelRect& clip);
// Puts a background (colour, a pixel value) under every pixel with alpha
// below 255; with hatch, every pixel with (x + y) mod 8 = 7 takes the
// colour's complement instead, so diagonal lines show through.
void FillTransparent(uint32_t* pixels, int32_t width, int32_t height, uint32_t colour, int32_t hatch);

// BMP files, written whole (a failure leaves no file and keeps an old one).
// WriteBmpFile: the 14-byte file header, the 40-byte info header as given,
// then count bytes. WriteBmp24: 24 bits, rows top-down and padded to 4
// bytes. WriteBmp32: 32 bits with alpha, a 108-byte header with the masks,
// rows bottom-up. Each returns 1, or 0 when the file could not be written.
int32_t WriteBmpFile(const std::string& path, const uint8_t* infoHeader, const uint8_t* bytes, uint32_t count);
int32_t WriteBmp24(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height);
int32_t WriteBmp32(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height);

}  // namespace qx::picture
