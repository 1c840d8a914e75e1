// The editing dialogs' preview messages as the frame decodes them: which
// preview, and the values passed on (the smoothing preview's three bytes,
// its range index 3 and above passed as the clearing -1000).
#include <gtest/gtest.h>

#include "picture/edit/preview_relays.h"

namespace qx::picture {
namespace {

TEST(PicturePreviewRelays, MessagesDecodeToTheirPreviewAndValues) {
  struct Case {
    uint32_t message;
    intptr_t w, l;
    PreviewKind kind;
    int32_t v0, v1, v2;
  };
  const Case cases[] = {
      {0x8001, -40, 75, PreviewKind::BrightContrast, -40, 75, 0},
      {0x8001, -1000, 0, PreviewKind::BrightContrast, -1000, 0, 0},
      {0x8002, 100, -100, PreviewKind::TempSaturation, 100, -100, 0},
      {0x8003, 50, 7, PreviewKind::Sharpen, 50, 0, 0},  // lParam is not passed
      {0x8003, -1, 0, PreviewKind::Sharpen, -1, 0, 0},
      {0x8004, 100, 0, PreviewKind::Blur, 100, 0, 0},
      {0x8005, 255, 0, PreviewKind::Binarize, 255, 0, 0},
      {0x8007, -1000, 0, PreviewKind::HalfTransparent, -1000, 0, 0},
      {0x8008, -180, 0, PreviewKind::Hue, -180, 0, 0},
      {0x8019, 128, 0, PreviewKind::Mosaic, 128, 0, 0},
      // Range index, strength, sensitivity: one byte each.
      {0x801A, 0x00FF01, 0, PreviewKind::NoiseFilter, 0, 255, 1},
      {0x801A, 0x021040, 0, PreviewKind::NoiseFilter, 2, 16, 64},
      {0x801A, 0x010000, 0, PreviewKind::NoiseFilter, 1, 0, 0},
      // The dialog's clearing value 0x30000 and any range of 3 or more clear.
      {0x801A, 0x030000, 0, PreviewKind::NoiseFilter, -1000, 0, 0},
      {0x801A, 0xFF0A0B, 0, PreviewKind::NoiseFilter, -1000, 10, 11},
      // Bits above the three bytes are not part of any value.
      {0x801A, 0x7F010203, 0, PreviewKind::NoiseFilter, 1, 2, 3},
  };
  for (const Case& c : cases) {
    PreviewCall call;
    ASSERT_TRUE(DecodePreviewMessage(c.message, c.w, c.l, &call)) << std::hex << c.message;
    EXPECT_EQ(call.kind, c.kind) << std::hex << c.message << " " << c.w;
    EXPECT_EQ(call.values[0], c.v0) << std::hex << c.message << " " << c.w;
    EXPECT_EQ(call.values[1], c.v1) << std::hex << c.message << " " << c.w;
    EXPECT_EQ(call.values[2], c.v2) << std::hex << c.message << " " << c.w;
  }
  // The frame's other application messages are not previews.
  for (uint32_t message : {0x8000u, 0x8006u, 0x8009u, 0x800Au, 0x800Du, 0x8017u, 0x801Bu, 0x801Cu, 0x0010u}) {
    PreviewCall call;
    call.values[0] = 77;
    EXPECT_FALSE(DecodePreviewMessage(message, 1, 2, &call)) << std::hex << message;
    EXPECT_EQ(call.values[0], 77);
  }
  // Every message the frame relays decodes.
  for (uint32_t message : kPreviewMessages) {
    PreviewCall call;
    EXPECT_TRUE(DecodePreviewMessage(message, 0, 0, &call)) << std::hex << message;
  }
}

}  // namespace
}  // namespace qx::picture
