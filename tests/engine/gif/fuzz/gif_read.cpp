// Fuzz target for the GIF reader: parse, then decode and compose every frame
// in an order that exercises forward steps, a step back and the bare frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gif/gif_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CGifCodec gif;
  gif.Reset();  // with the analysis text
  gif.ReadMemory(data, size);
  if (gif.frameCount > 64) return 0;
  int32_t alpha = 0;
  for (int32_t i = 0; i < gif.frameCount; ++i) {
    gif.ComposeFrame(i, nullptr, &alpha);
    const GifFrame& f = *gif.frames[i];
    std::vector<uint32_t> pixels(size_t(f.width) * size_t(f.height));
    gif.GetFramePixels(i, pixels.data());
  }
  if (gif.frameCount > 1) gif.ComposeFrame(0, nullptr, &alpha);
  return 0;
}
