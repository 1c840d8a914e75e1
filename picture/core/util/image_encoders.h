// The picture formats by their format GUIDs, and the program's table of
// picture encoders (BMP, JPEG, GIF, TIFF, PNG) that saving chooses from.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx::picture {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// Picture formats. A list item's format says what its picture holds.
inline constexpr Guid kImageFormatUndefined{
    0xB96B3CA9, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid kImageFormatBMP{0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid kImageFormatJPEG{0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid kImageFormatPNG{0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid kImageFormatGIF{0xB96B3CB0, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid kImageFormatTIFF{0xB96B3CB1, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid kImageFormatIcon{0xB96B3CB5, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// One encoder. Each is named (clsid) by the GUID of the format it writes.
struct ImageCodecInfo {
  Guid clsid;
  Guid formatId;
  const char* formatDescription;
  const char* filenameExtension;  // ';'-separated patterns
  const char* mimeType;
};

// The encoders in their fixed order: BMP, JPEG, GIF, TIFF, PNG.
const ImageCodecInfo* ImageEncoders(uint32_t* count);

// The index of the encoder whose MIME type equals the given one exactly
// (case-sensitive), with its id in *clsid; -1 when none does.
int32_t FindEncoderClsid(std::string_view mimeType, Guid* clsid);

}  // namespace qx::picture
