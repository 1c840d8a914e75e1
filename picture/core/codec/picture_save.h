// A 32-bit picture (bytes B, G, R, A, rows top-down) saved as a file of one
// of the encoder table's formats, and the new-canvas picture.
//
// The layout follows the format: BMP, and PNG or TIFF without transparency,
// are drawn over the transparency background colour and stored with an
// exact 8-bit palette when they hold fewer than 257 colours, else as true
// colour; JPEG is drawn the same way and stored at the quality setting; GIF
// goes through the GIF module's writer; PNG and TIFF with transparency keep
// their alpha. Every file is written whole: a failure leaves an existing
// file as it was and no temporary file. Any thread may save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/codec/picture_load.h"
#include "picture/core/util/image_encoders.h"

namespace qx::picture {

// The pixels drawn over the background colour (a COLORREF): for each pixel,
// with m its alpha, B, G, R = (pixel x m + background x (255 - m)) / 255,
// alpha 255. out holds width x height pixels.
void RenderPixelsToBitmap(const uint32_t* pixels, int32_t width, int32_t height, uint32_t backColor, uint32_t* out);

// An 8-bit DIB's bits: 256 palette entries (0x00RRGGBB) holding the
// picture's colours in the order they are first met, top row first, unused
// entries 0; one index a pixel, rows top-down, unpadded.
struct Dib8 {
  std::vector<uint32_t> palette;
  std::vector<uint8_t> indices;
};
// The drawn picture (fewer than 257 colours) as such a DIB, by the GIF
// module's exact palette and its quantiser without dithering.
void BitmapToDib(const uint32_t* drawn, int32_t width, int32_t height, Dib8* out);

// The file a picture was read from, whose data besides the pixels a save
// keeps: its Exif block and colour profile go into a JPEG, PNG or TIFF
// (the orientation made 1 when the load turned a JPEG's or TIFF's pixels
// upright, that is unless noExifRotation is set), and a TIFF written from a
// TIFF keeps the source's pages after the first (the picture replaces the
// first). The source may be the file being written: it is read first.
struct SaveSource {
  std::string path;
  int32_t noExifRotation = 0;
};

// Saves the pixels in the format of the encoder whose format GUID is given:
// 1 when the file was written, 0 when it was not (no encoder for the format,
// a bad size, no memory, a page of a TIFF source that cannot be read, or a
// failed write). transparentBackColor is a COLORREF; jpegQuality 0..100 (0
// is written as 1).
int32_t SaveImageFile(const std::string& path, const Guid& format, const uint32_t* pixels, int32_t width,
                      int32_t height, uint32_t transparentBackColor, int32_t jpegQuality,
                      const SaveSource* source = nullptr);

// The frames, all of one size, written as an animated GIF: each frame whole
// with its own colour table (exact below 257 colours, else reduced), the
// screen cleared after it, its delay in 1/100 s; loopCount as the GIF
// module keeps it (-1 none, 0 endless). 1 when written, else 0 (frames of
// different sizes, none, or a failed write; an existing file then stays).
int32_t SaveGifAnimation(const std::string& path, const std::vector<PictureRecord>& frames,
                         const std::vector<int32_t>& delays, int32_t loopCount);

// The new canvas, written as a 24-bit PNG: fill mode 0 colour 1 alone; 1 a
// gradient from colour 1 at the bottom to colour 2 at the top; 2 (and any
// other) from colour 1 at the left to colour 2 at the right. Colours are
// COLORREFs; each channel of a gradient is c1 + trunc(i x (c2 - c1) / n),
// with i the row counted from the bottom (or the column) and n the height
// (or the width). 1 when written, else 0.
int32_t CreateCanvasFile(const std::string& path, int32_t width, int32_t height, int32_t fillMode, uint32_t colour1,
                         uint32_t colour2);

}  // namespace qx::picture
