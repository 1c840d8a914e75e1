// What the thumbnail tests share: a QXV movie whose frames tell their
// number, and the frame a thumbnail shows best.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "player/sources/library/thumb_image.h"
#include "tests/support/test_support.h"

namespace thumbtest {

// PSNR over blue, green and red of two pictures of one size.
double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels);
// A QXV movie of 64 x 36 at 30 frames a second, 2.5 s, from the engine's
// test pictures (each frame's colours and box tell its number).
std::string QxvMovie(const qxtest::ScratchDir& dir);
// The frame of that movie in first..last that the thumbnail shows best.
int32_t BestQxvFrame(const qx::player::CThumbImage& t, int32_t first, int32_t last, double* psnr);

}  // namespace thumbtest
