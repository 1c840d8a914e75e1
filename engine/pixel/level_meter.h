// The two-channel level meter the movie programs lay over a shown frame,
// and the bar of the sound inputs' peak meters.
#pragma once

#include <cstdint>
#include <vector>

// A w x h picture of 0xAARRGGBB pixels, rows in drawing order: black, with
// a one-pixel white frame around the even width w & ~1, and per channel a
// bar (f = (even width - 4) / 2 - 1 pixels wide, at x = 2 and x = f + 4)
// lit from row 1 down for percent x (h - 2) / 100 rows: green for the first
// half of the inner height, yellow for the next 30 %, red below. Lit
// colours get alpha 0xA0, black 0x80. Empty for sizes <= 0; percents are
// held to 0..100. Blended upside down, the bars grow upward.
std::vector<uint32_t> DrawLevelMeterBitmap(int32_t w, int32_t h, int32_t leftPercent, int32_t rightPercent);

// The lit part of a peak meter's bar inside its own w x h picture: from
// x 2, w - 4 wide, ending 2 pixels above the bottom, (h - 4) x level high
// with the level held to 0..1 (not a number: 0).
struct MeterBarRect {
  int32_t x, y, width, height;
};
MeterBarRect MeterBarFill(int32_t w, int32_t h, double level);
