/*
 * Turns the filter settings in the runner's params into derived values and passes each band, as
 * one run of consecutive pixels, to a row function. The Apply functions set the params first and
 * then start the kernel over the whole picture in place. Brightness with contrast and temperature
 * with saturation check their derived values and fall back to the scalar rows outside the fast
 * builds' limits. The other filters accept any value and use the chosen build directly.
 */
#include "picture/core/filters/colour_filters.h"

#include <algorithm>

#include "picture/core/filters/colour_rows.h"

namespace qx::picture {

namespace {

// The rows for a band's pixels: the chosen build, or the scalar one (which
// takes any values) when the parameters are outside the fast builds' ranges.
const ColourRowOps& RowsFor(bool inFastRange) {
  // The scalar build is dereferenced unchecked, so it has to exist on every processor.
  return inFastRange ? ColourRows() : *ColourRowsOfLevel(kColourRowsScalar);
}

}  // namespace

void BrightContrastKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                          uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  // The shift is subtracted from each level, so a positive brightness needs a negative shift: 50
  // gives -127.5, cut to -127, which raises level 100 to 227.
  const int32_t shift = static_cast<int32_t>(params.p1 * -255.0 / 100.0);
  // Contrast -100 gives gain 0, which flattens every level to 127; contrast 100 gives 200, still
  // within the fast range.
  const int32_t gain = params.p2 + 100;
  const size_t begin = size_t(first) * size_t(a);
  // Any shift beyond 255 either way gives the same clamped levels.
  RowsFor(gain >= 0 && gain <= 255)
      .brightContrast(source + begin, destination + begin, size_t(count) * size_t(a), std::clamp(shift, -255, 255),
                      gain);
}

void TempSaturationKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                          uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const int32_t t = params.p1, s = params.p2 + 100;
  const double fr = t * 0.2 / 100 + 1.0;
  // Blue moves twice as far as red and the opposite way: t = 50 gives fr = 1.1 and fb = 0.8.
  // Settings within -100..100 keep both factors between 0.6 and 1.4, so the fallback serves only
  // values beyond them.
  const double fb = 1.0 - (2 * t) * 0.2 / 100;
  const size_t begin = size_t(first) * size_t(a);
  RowsFor(fr >= 0 && fr <= 4 && fb >= 0 && fb <= 4 && s >= -1000 && s <= 1000)
      .tempSaturation(source + begin, destination + begin, size_t(count) * size_t(a), fr, fb, s);
}

void HueShiftKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const size_t begin = size_t(first) * size_t(a);
  ColourRows().hueShift(source + begin, destination + begin, size_t(count) * size_t(a), params.p1);
}

void BinarizeKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const size_t begin = size_t(first) * size_t(a);
  // Comparing the sum with three times the threshold avoids a truncating division: at 127 the
  // limit is 381, so a sum of 382 turns white although 382 / 3 truncates to 127.
  ColourRows().binarize(source + begin, destination + begin, size_t(count) * size_t(a), 3 * params.p1);
}

void InvertKernel(const KernelParams&, int32_t first, int32_t count, const uint32_t* source, uint32_t* destination,
                  int32_t a, int32_t, int32_t, int32_t) {
  const size_t begin = size_t(first) * size_t(a);
  ColourRows().invert(source + begin, destination + begin, size_t(count) * size_t(a));
}

namespace {
void RunWhole(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, PixelOpCallback kernel) {
  if (!pixels || width < 1 || height < 1) return;
  // Passing the same buffer twice also means the rows do not use their streaming stores, which
  // need a separate destination.
  runner.RunPixelOp(pixels, pixels, width, height, width, height, kernel);
}
}  // namespace

void ApplyBrightContrastPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t brightness, int32_t contrast) {
  runner.params.p1 = brightness;
  runner.params.p2 = contrast;
  RunWhole(runner, pixels, width, height, BrightContrastKernel);
}

void ApplyTempSaturationPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t temperature, int32_t saturation) {
  runner.params.p1 = temperature;
  runner.params.p2 = saturation;
  RunWhole(runner, pixels, width, height, TempSaturationKernel);
}

void ApplyHuePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t phase) {
  // Only p1 is set; p2 may still hold an earlier filter's value, which the hue kernel does not
  // read.
  runner.params.p1 = phase;
  RunWhole(runner, pixels, width, height, HueShiftKernel);
}

void ApplyBinarizePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t threshold) {
  runner.params.p1 = threshold;
  RunWhole(runner, pixels, width, height, BinarizeKernel);
}

void ApplyInvertPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height) {
  RunWhole(runner, pixels, width, height, InvertKernel);
}

}  // namespace qx::picture
