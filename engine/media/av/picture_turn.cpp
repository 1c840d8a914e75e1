/*
 * Turns pictures by 90, 180 or 270 degrees clockwise, and reduces a counter-clockwise angle to one
 * of those turns or 0. Both turning routines walk the destination row by row and look up the
 * source pixel of each position, so source and destination must not overlap. At 90 and 270 the
 * destination is h wide and w high.
 */
#include "engine/media/av/picture_turn.h"

#include "engine/media/av/yuy2_row.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace qx::av {
namespace {

// The source pixel of destination pixel (x, y) of a picture turned clockwise.
inline void SourceOf(int32_t x, int32_t y, int32_t w, int32_t h, int32_t turn, int32_t* sx, int32_t* sy) {
  switch (turn) {
    case 90:
      *sx = y;
      *sy = h - 1 - x;
      break;
    case 180:
      *sx = w - 1 - x;
      *sy = h - 1 - y;
      break;
    // Every turn but 90 and 180 lands here, 0 included, so an unturned picture must not be passed
    // in.
    default:  // 270
      *sx = w - 1 - y;
      *sy = x;
      break;
  }
}

}  // namespace

void TurnPlane(const uint8_t* source, int32_t sourceStride, int32_t w, int32_t h, int32_t bytes, uint8_t* destination,
               int32_t destinationStride, int32_t turn) {
  const int32_t dw = turn == 180 ? w : h, dh = turn == 180 ? h : w;
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* row = destination + static_cast<intptr_t>(destinationStride) * y;
    for (int32_t x = 0; x < dw; ++x) {
      int32_t sx, sy;
      SourceOf(x, y, w, h, turn, &sx, &sy);
      const uint8_t* p = source + static_cast<intptr_t>(sourceStride) * sy + static_cast<intptr_t>(sx) * bytes;
      if (bytes == 1)
        row[x] = *p;
      else
        std::memcpy(row + static_cast<intptr_t>(x) * bytes, p, static_cast<size_t>(bytes));
    }
  }
}

void TurnYuy2(const uint8_t* source, int32_t sourceStride, int32_t w, int32_t h, uint8_t* destination,
              int32_t destinationStride, int32_t turn) {
  const int32_t dw = turn == 180 ? w : h, dh = turn == 180 ? h : w;
  const auto row = [&](int32_t sy) { return source + static_cast<intptr_t>(sourceStride) * sy; };
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* out = destination + static_cast<intptr_t>(destinationStride) * y;
    for (int32_t x = 0; x < dw; x += 2) {
      int32_t sx, sy;
      SourceOf(x, y, w, h, turn, &sx, &sy);
      const uint8_t* in = row(sy);
      // Two pixels share four bytes, Y U Y V: for sx = 5 the pair starts at byte 8, with U at 9
      // and this pixel's Y at 10.
      const int32_t pair = (sx & ~1) * 2;
      out[2 * x] = in[sx * 2];
      out[2 * x + 1] = in[pair + 1];
      if (x + 1 == dw) break;  // an odd width's last pixel: Y and U
      // Fetched before sx moves to the second pixel, so U and V come from the same source pair.
      const uint8_t v = Yuy2PairV(in, w, sx);
      SourceOf(x + 1, y, w, h, turn, &sx, &sy);
      out[2 * x + 2] = row(sy)[sx * 2];
      out[2 * x + 3] = v;
    }
  }
}

int32_t ClockwiseTurn(double counterClockwiseDegrees) {
  if (!std::isfinite(counterClockwiseDegrees)) return 0;
  // The sign flips the direction: 90 gives -90, then 270; 450 ends there too.
  double turn = std::fmod(-counterClockwiseDegrees, 360.0);
  if (turn < 0) turn += 360.0;
  for (int32_t t : {90, 180, 270})
    if (std::fabs(turn - t) < 1.0) return t;
  return 0;
}

}  // namespace qx::av
