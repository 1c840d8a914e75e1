/*
 * Turns codec types into the FourCCs of a QXV movie through two digit tables, and back by
 * searching the first; also recognises QX-ADPCM by its subformat.
 */
#include "engine/media/qxv/qxv_format.h"

#include <cstring>

#include "engine/media/audio/qx_adpcm.h"

namespace {

// Compression digit and stream handler digit of each codec type.
constexpr int32_t kCompressionDigit[kQxvCodecTypes] = {1, 0, 2, 3, 5, 4, 6, 7, 8};
constexpr int32_t kHandlerDigit[kQxvCodecTypes] = {0, 0, 0, 4, 4, 4, 4, 4, 4};

}  // namespace

uint32_t QxvCompressionForCodec(int32_t codecType) {
  if (codecType < 0 || codecType >= kQxvCodecTypes) return 0;
  return QxvFourCC(kCompressionDigit[codecType]);
}

uint32_t QxvHandlerForCodec(int32_t codecType) {
  if (codecType < 0 || codecType >= kQxvCodecTypes) return 0;
  return QxvFourCC(kHandlerDigit[codecType]);
}

int32_t QxvCodecForReading(uint32_t fcc) {
  if (fcc == MakeFourCC("3333")) return kQxvBlock420;
  // Reverse lookup through the forward table: "QXV5" matches at t = 4, since types 4 and 5 swap
  // digits.
  for (int32_t t = 0; t < kQxvCodecTypes; ++t) {
    if (QxvCompressionForCodec(t) == fcc) return t;
  }
  return -1;
}

bool IsQxAdpcmFormat(const void* format, size_t size) {
  // With a shorter format the fixed-size copy below would read past its end.
  if (size < sizeof(WaveFormatExtensible)) return false;
  WaveFormatExtensible x;
  memcpy(&x, format, sizeof x);
  return x.format.wFormatTag == kWaveFormatExtensible && memcmp(&x.subFormat, kQxAdpcmSubFormat, 16) == 0;
}
