// The bitmap and wave format records with which AVI streams, the movie
// engine and the movie readers describe pictures and sound (the "strf"
// records of an AVI file), and the four-character codes they use. All
// integers are little-endian; the structs mirror the bytes on disk field by
// field and are copied with memcpy or read in place from file data.
#pragma once

#include <cstdint>

// A four-character code as it lies in a file, read as a little-endian word.
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

#pragma pack(push, 2)

struct BitmapInfoHeader {  // video "strf", 40 bytes
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

struct WaveFormatEx {  // audio "strf", 18 bytes
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

struct QxGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct WaveFormatExtensible {  // audio "strf" with a channel mask and a sub-format, 40 bytes
  WaveFormatEx format;
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  QxGuid subFormat;
};

#pragma pack(pop)

static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(WaveFormatEx) == 18);
static_assert(sizeof(WaveFormatExtensible) == 40);

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
