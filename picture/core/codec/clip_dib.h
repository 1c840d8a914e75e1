// Pictures as the clipboard's packed DIBs (header, masks or colour table,
// rows), both ways.
//
// Out: a region keeps its alpha in the 124-byte form with the ARGB masks
// when any pixel is not opaque, else it goes as a 40-byte 32-bit DIB; a
// whole picture drawn over the background colour goes as a 24-bit DIB. Rows
// are bottom-up.
//
// In: the 124-byte 32-bit form with the masks R 0x00FF0000, G 0x0000FF00,
// B 0x000000FF, A 0xFF000000 is copied with its alpha (rows in either
// order); any other DIB is decoded by the picture codecs' DIB reader and
// made opaque, as a picture drawn into a screen bitmap is. Every size read
// from the block is checked against its length before anything is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/core/codec/picture_load.h"

namespace qx::picture {

// A region of top-down pixels (bytes B, G, R, A) as a clipboard DIB; empty
// for a bad size.
std::vector<uint8_t> MakeRegionDib(const uint32_t* pixels, int32_t width, int32_t height);

// The alpha layer of top-down pixels as a grey picture: a 40-byte 32-bit
// uncompressed DIB, bottom-up, each pixel (a, a, a, 255); empty for a bad
// size.
std::vector<uint8_t> MakeAlphaLayerDib(const uint32_t* pixels, int32_t width, int32_t height);

// Opaque top-down pixels as a 24-bit DIB; empty for a bad size.
std::vector<uint8_t> MakeOpaqueDib24(const uint32_t* pixels, int32_t width, int32_t height);

// A clipboard DIB into top-down pixels. False, with out untouched, for a
// block that does not hold a whole picture of a kind read here.
bool ReadClipboardDib(const uint8_t* dib, size_t size, PictureRecord* out);

// A clipboard DIB as a grey picture for the transparency layer: a picture
// that carries its own alpha (the ARGB form with an alpha byte below 255) is
// refused; out is untouched unless the result is kOk.
enum class AlphaLayerRead { kOk, kUnreadable, kRefused };
AlphaLayerRead ReadAlphaLayerDib(const uint8_t* dib, size_t size, PictureRecord* out);

}  // namespace qx::picture
