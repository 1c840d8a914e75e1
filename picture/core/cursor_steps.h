// The steps of an animated cursor as the view plays them: which frame a
// step shows, for how long, and its pixels. A file without a sequence shows
// its frames in order; one without per-step rates uses the header's rate.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/core/icon/ani_cursor.h"

namespace qx::picture {

int32_t AniStepCount(const CAniCursor& ani);
// The frame step k shows; -1 for a step outside or a frame that is missing.
int32_t AniStepFrame(const CAniCursor& ani, int32_t step);
// Step k's display time in milliseconds (rate x 1000 / 60).
int32_t AniStepMs(const CAniCursor& ani, int32_t step);
// Image 0 of the first frame; null when there is none.
const IconImage* AniFirstImage(const CAniCursor& ani);
// Step k's image into *out (width x height, which it must have); alpha: 1
// when a pixel is not opaque. False for a step outside or another size.
bool CopyAniStep(const CAniCursor& ani, int32_t step, int32_t width, int32_t height, std::vector<uint32_t>* out,
                 int32_t* alpha);

}  // namespace qx::picture
