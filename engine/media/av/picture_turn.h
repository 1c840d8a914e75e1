// Turning decoded pictures upright: phones store their video as the sensor
// saw it and say in the container how far it is to be turned for display.
#pragma once

#include <cstdint>

namespace qx::av {

// Turns one plane of w x h pixels of `bytes` bytes each clockwise by turn
// degrees (90, 180 or 270; the destination is h x w for 90 and 270). Strides
// may be negative (rows bottom-up: the pointer is then the top row's).
void TurnPlane(const uint8_t* source, int32_t sourceStride, int32_t w, int32_t h, int32_t bytes, uint8_t* destination,
               int32_t destinationStride, int32_t turn);

// Packed 4:2:2 rows (Y0 U Y1 V, 2w bytes) turned clockwise; every destination
// pair takes the chroma of its left pixel's source. For 90 and 270 the
// destination is h x w. An odd width's last pixel is Y and U alone: as a
// source it takes the V of the pair before it, as a destination it gets its
// Y and U.
void TurnYuy2(const uint8_t* source, int32_t sourceStride, int32_t w, int32_t h, uint8_t* destination,
              int32_t destinationStride, int32_t turn);

// The clockwise turn (0, 90, 180 or 270) of a display rotation given in
// degrees counter-clockwise, as the display matrix states it; other angles
// count as 0.
int32_t ClockwiseTurn(double counterClockwiseDegrees);

}  // namespace qx::av
