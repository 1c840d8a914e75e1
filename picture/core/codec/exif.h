// The Exif orientation of a photograph (tag 274), read by our own bounded
// reader from a JPEG's first APP1 "Exif" block or a TIFF's first directory
// (classic TIFF and BigTIFF, either byte order), and the turns that put the
// picture upright.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/codec/picture_load.h"

namespace qx::picture {

// The orientation value (0..65535) of the first tag 274 of a SHORT or LONG
// type; 0 when there is none or the bytes are not a JPEG or TIFF.
int32_t ReadExifOrientation(const uint8_t* data, size_t size);
int32_t ReadExifOrientationFile(const std::string& path);

// Sets the value of the first orientation tag of an Exif block (a TIFF
// structure, as a JPEG's APP1 holds after its mark) in place, keeping its
// type and byte order; false when the block has none.
bool SetExifOrientation(std::vector<uint8_t>* exif, uint16_t value);

// Turns the picture as the orientation says: 2 mirror left-right; 3 two
// quarter turns clockwise; 4 flip top-bottom; 5 a quarter turn clockwise,
// then the mirror; 6 a quarter turn clockwise; 7 a quarter turn
// counter-clockwise, then the mirror; 8 a quarter turn counter-clockwise.
// Any other value leaves it. False when a buffer cannot be had: the
// picture is then partly turned and the caller drops it.
bool ApplyExifOrientation(int32_t orientation, PictureRecord* picture);

}  // namespace qx::picture
