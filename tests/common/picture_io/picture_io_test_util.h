// Fixtures of the picture tests: pictures made and read back by ImageMagick
// (convert-im6.q16), the outside reference for every format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"

namespace qxtest {

// The folder the fixtures of this test process live in (made once, removed
// when the process ends) and the two source pictures: a 97 x 61 photograph
// (src.png) and the same with an alpha ramp and a few fully transparent
// pixels (src_alpha.png).
const std::string& PictureFixtureDir();
// Runs convert-im6.q16 with the arguments (files are in the fixture folder
// unless absolute); true on success.
bool Convert(const std::string& args);
// ImageMagick's reading of a picture as R, G, B, A bytes (its 16-bit samples
// rounded to 8 bits).
bool ImageMagickRgba(const std::string& file, std::vector<uint8_t>* rgba, const std::string& extra = "");
// Largest difference of any byte between our B, G, R, A and ImageMagick's
// R, G, B, A (-1 when the sizes differ).
int MaxDifference(const qx::DecodedPicture& ours, const std::vector<uint8_t>& rgba);
// A copy of a picture's pixels as a view.
qx::PixelsView ViewOf(const qx::DecodedPicture& p);

}  // namespace qxtest
