/*
 * Resolves a step of an animated cursor to a frame number and then to that frame's first image. A
 * step or frame outside the tables becomes -1 or null on the way, so the later stages need only
 * test for that.
 */
#include "picture/core/cursor_steps.h"

#include <algorithm>

namespace qx::picture {

namespace {

const IconImage* FrameImage(const CAniCursor& ani, int32_t frame) {
  if (frame < 0 || frame >= ani.frameCount || static_cast<size_t>(frame) >= ani.frameTable.size()) return nullptr;
  const CIconFile* f = ani.frameTable[static_cast<size_t>(frame)].get();
  if (!f || f->images.empty()) return nullptr;
  return &f->images[0];
}

}  // namespace

int32_t AniStepCount(const CAniCursor& ani) {
  return std::max(0, ani.stepCount > 0 ? ani.stepCount : ani.frameCount);
}

int32_t AniStepFrame(const CAniCursor& ani, int32_t step) {
  if (step < 0 || step >= AniStepCount(ani)) return -1;
  // A step beyond the sequence table shows the frame of its own number. The range check is made in
  // 64 bits, before the value is narrowed.
  const int64_t frame =
      static_cast<size_t>(step) < ani.sequence.size() ? ani.sequence[static_cast<size_t>(step)] : step;
  if (frame >= ani.frameCount || !FrameImage(ani, static_cast<int32_t>(frame))) return -1;
  return static_cast<int32_t>(frame);
}

int32_t AniStepMs(const CAniCursor& ani, int32_t step) {
  const uint32_t rate = step >= 0 && static_cast<size_t>(step) < ani.rates.size() ? ani.rates[static_cast<size_t>(step)]
                                                                                  : ani.header.displayRate;
  // Rates count sixtieths of a second: 10 gives 10000 / 60 = 166 ms. The product is taken in 64
  // bits and capped to fit the result.
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(rate) * 1000 / 60, INT32_MAX));
}

const IconImage* AniFirstImage(const CAniCursor& ani) {
  // Falls back to frame 0 when step 0 leads to no usable frame.
  return FrameImage(ani, AniStepFrame(ani, 0) >= 0 ? AniStepFrame(ani, 0) : 0);
}

bool CopyAniStep(const CAniCursor& ani, int32_t step, int32_t width, int32_t height, std::vector<uint32_t>* out,
                 int32_t* alpha) {
  const IconImage* image = FrameImage(ani, AniStepFrame(ani, step));
  const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  // On failure neither *out nor *alpha has been touched.
  if (!image || image->width != width || image->height != height || image->pixels.size() != n || out->size() != n)
    return false;
  std::copy(image->pixels.begin(), image->pixels.end(), out->begin());
  *alpha =
      std::any_of(image->pixels.begin(), image->pixels.end(), [](uint32_t p) { return (p >> 24) != 0xff; }) ? 1 : 0;
  return true;
}

}  // namespace qx::picture
