// The 3D turn: a picture turned in space about its vertical or horizontal
// centre line and drawn in perspective on a transparent canvas of its own
// size, so that one edge recedes and the other keeps its full size. Pixels
// are 32-bit B, G, R, A, rows top-down without padding. Everything runs on
// the calling thread, in doubles (the turn's pi is 3.141592).
#pragma once

#include <cstdint>

#include "picture/core/filters/geometry_kernels.h"

namespace qx::picture {

// The turn's types: about the vertical centre line (the left edge recedes
// for a positive angle) and about the horizontal one (the top edge does).
inline constexpr int32_t kTurnAboutVertical = 0;
inline constexpr int32_t kTurnAboutHorizontal = 1;

// The dialog's ranges.
inline constexpr double kMinTurnAngle = -90.0;
inline constexpr double kMaxTurnAngle = 90.0;
inline constexpr int32_t kMinTurnStrength = 0;
inline constexpr int32_t kMaxTurnStrength = 100;

// The turned picture, drawn column by column: the left edge at xL, depth
// zL, the right edge at xR, depth zR, zmin the nearer depth; W x H the
// picture, dW x dH the destination, whose pixels outside the turned picture
// are left as they are. Nothing is drawn when xL >= xR or when the
// projected width is below one pixel (seen edge-on).
void Render3DTurnHorizontal(double zmin, double xL, double zL, double xR, double zR, int32_t W, int32_t H,
                            const uint32_t* source, uint32_t* destination, int32_t dW, int32_t dH);
// The same row by row, for the top edge at yT, depth zT and the bottom
// edge at yB, depth zB.
void Render3DTurnVertical(double zmin, double yT, double zT, double yB, double zB, int32_t W, int32_t H,
                          const uint32_t* source, uint32_t* destination, int32_t dW, int32_t dH);

// The picture turned by angle degrees (-90..90) of the type with the 3D
// strength (0..100; 100 the strongest perspective) onto a transparent
// canvas of the same size, which replaces the pixels. A result that cannot
// be allocated leaves the picture as it was and gives false.
bool Apply3DRotation(PixelBlock& pixels, int32_t width, int32_t height, int32_t type, double angle, int32_t strength);

}  // namespace qx::picture
