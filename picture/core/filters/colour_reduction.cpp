#include "picture/core/filters/colour_reduction.h"

#include <algorithm>
#include <memory>
#include <new>

#include "engine/gif/gif_codec.h"

namespace qx::picture {

namespace {

// The codec holds large tables: it lives for one picture only.
std::unique_ptr<CGifCodec> NewCodec() {
  return std::unique_ptr<CGifCodec>(new (std::nothrow) CGifCodec);
}

bool Usable(const uint32_t* pixels, int32_t width, int32_t height) {
  return pixels && width > 0 && height > 0;
}

}  // namespace

uint32_t SepiaOf(uint32_t g) {
  g &= 0xFF;
  return (g * 240 / 255) << 16 | (g * 200 / 255) << 8 | (g * 148 / 255);
}

bool ReduceColours(uint32_t* pixels, int32_t width, int32_t height, const ColourReduction& settings) try {
  if (!Usable(pixels, width, height)) return true;
  const int32_t bits = std::clamp(settings.bits, 1, 8);
  std::unique_ptr<CGifCodec> gif = NewCodec();
  if (!gif) return false;
  // The codec compares pixel bytes with its table's bytes as they stand, so
  // the table is built and read back in the picture's own byte order.
  if (settings.fixedPalette)
    gif->SetDefaultPalette(bits, settings.webSafe ? 1 : 0);
  else
    gif->ReducePalette(pixels, width, height, bits, settings.webSafe ? 1 : 0);
  gif->AddFrame();
  gif->QuantizeFrame(pixels, width, height, settings.dither ? 1 : 0);
  gif->IndicesToPixels(pixels);
  return true;
} catch (const std::bad_alloc&) {
  // The tables and indices are made before the pixels are written.
  return false;
}

bool MakeMonotone(uint32_t* pixels, int32_t width, int32_t height, const Monotone& settings) try {
  if (!Usable(pixels, width, height)) return true;
  std::unique_ptr<CGifCodec> gif = NewCodec();
  if (!gif) return false;
  gif->MakeGrayPalette(std::clamp(settings.bits, 1, 8));
  gif->AddFrame();
  gif->QuantizeFrameThreaded(pixels, width, height, settings.dither ? 1 : 0, settings.plainAverage ? 1 : 0);
  if (settings.sepia) {
    // Every level tinted, in both forms the table keeps; the table is in the
    // pixels' byte order (R in the third byte), as IndicesToPixels writes it.
    GifPalette& table = gif->globalPalette;
    for (uint32_t& c : table.fileColors) c = SepiaOf(c);
    table.displayColors.assign(table.fileColors.begin(), table.fileColors.end());
  }
  gif->IndicesToPixels(pixels);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace qx::picture
