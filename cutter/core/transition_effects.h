// The picture kernels of a transition item: one output picture from the left
// picture A (the end of the item before) and the right picture B (the start
// of the item after) at transition time t of a transition of length T.
//
// Pictures are w x h 32-bit pixels 0xAARRGGBB with rows bottom-up (the first
// row in memory is the bottom row of the picture). The box, circle and clock
// masks are worked out in picture coordinates (y from the top) and land on
// the picture where they are drawn. The kernels compute in doubles in a fixed
// order and never fuse a multiply into an add, so that every platform gives
// the same bytes.
#pragma once

#include <cstdint>

class CGifCodec;

namespace qx::cutter {

// Effect numbers (the names are cut_list.h's kTransitionEffectNames).
inline constexpr int kEffectCrossDissolve = 0;
inline constexpr int kEffectCount = 22;

// Computes out from a and b. Nothing happens for an effect outside 0..21, a
// size that is not positive or a length T that is not a positive number. t is
// held to 0..T. mask: the loaded GIF of effect 21 (null: the left picture is
// shown); its canvas is composed here, so one mask serves one thread at a
// time.
void ApplyTransitionEffect(int effect, CGifCodec* mask, double T, double t, int w, int h, const uint32_t* a,
                           const uint32_t* b, uint32_t* out);

// The mask byte plane of the box, circle and clock effects, w x h bytes with
// rows bottom-up like the pictures (0 or 255), for the tests and the bench.
// effect 12..16 and p = t / T in 0..1.
void TransitionMask(int effect, double p, int w, int h, uint8_t* mask);

}  // namespace qx::cutter
