// Program libraries with icons for the resource icon tests, made at test
// time: pictures by ImageMagick, icon files by icotool (and one by code),
// the resources compiled by llvm-rc and linked into a resource-only DLL by
// lld-link, for x86 (PE32) or x64 (PE32+).
//
// The groups, in the directory order a reader must give them:
//   1. "NAMED": one 24-bit 32 x 32 image with an AND mask (a disc)
//   2. id 1: 16, 32 and 48 at 32 bits with alpha (radial fades)
//   3. id 2: a 256 PNG entry and a 32-bit 32 x 32 image
//   4. id 4: one 32-bit 32 x 32 image whose alpha bytes are all 0, its mask
//      set on the left half
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::picture::icontest {

// The 32-bit image without alpha: colour (x * 8, y * 8, 200), mask bit set
// where x < 16.
inline constexpr int32_t kZeroAlphaSide = 32;
std::vector<uint8_t> ZeroAlphaIcoBytes();

// The DLL's path; empty when a tool is missing.
std::string IconDll(bool x64);
// The folder where the pictures and icon files of the DLL lie (p16.png,
// p32.png, p48.png, p256.png, disc.png, g1.ico .. g4.ico).
std::string IconFixtureFolder();

}  // namespace qx::picture::icontest
