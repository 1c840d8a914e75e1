// BMP files and bare DIBs: the first byte picks a file, a DIB with its own
// height, or a DIB of half its rows (an icon entry).
#include <cstddef>
#include <cstdint>

#include "common/picture_io/picture_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qx::DecodeOptions options;
  options.maxPixels = 1 << 20;
  qx::DecodedPicture picture;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    qx::BmpFileHeader header;
    if (qx::ReadBmpFileHeader(data, size, &header) == qx::kPictureOk && header.pixelOffset > size) __builtin_trap();
    qx::DecodePictureMemory(data, size, &picture, options);
  } else {
    int32_t rows = 0;
    if (mode == 2 && size >= 12) {
      // Half of the header's height, as an icon entry's reader asks.
      const int32_t h = static_cast<int32_t>(data[8] | data[9] << 8 | data[10] << 16 | uint32_t(data[11]) << 24);
      rows = h > 1 && h < (1 << 20) ? h / 2 : 0;
    }
    qx::DecodeDib(data, size, rows, &picture, options);
  }
  return 0;
}
