#include "picture/ui/dc_pixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ui/canvas.h"

namespace qx::picture {
namespace {

uint32_t BitsAt(const qxui::Canvas& c, int x, int y) {
  uint32_t v;
  std::memcpy(&v, c.Bits() + size_t(y) * c.Stride() + size_t(x) * 4, 4);
  return v;
}

void Fill(qxui::Canvas& c, uint32_t v) {
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) std::memcpy(c.Bits() + size_t(y) * c.Stride() + size_t(x) * 4, &v, 4);
}

TEST(PictureDcPixels, SetBlendAndRead) {
  qxui::Canvas dc(4, 3);
  Fill(dc, 0xFF204060u);
  // Two rows, the second one reaching past the right edge.
  const uint32_t block[] = {0xFF0000FFu, 0x80FFFFFFu, 0x00FFFFFFu, 0xFF112233u, 0x80000000u, 0xFFFFFFFFu};
  SetPixelsToDC(dc, 2, 1, 3, 2, block);
  EXPECT_EQ(BitsAt(dc, 2, 1), 0xFF0000FFu);
  EXPECT_EQ(BitsAt(dc, 3, 1), 0x80FFFFFFu);
  EXPECT_EQ(BitsAt(dc, 2, 2), 0xFF112233u);
  EXPECT_EQ(BitsAt(dc, 1, 1), 0xFF204060u);

  Fill(dc, 0xFF204060u);
  BlendPixelsOntoDC(dc, -1, 0, 3, 2, block, 0.5);
  // Column 0 takes the block's second column: alpha 128 at half opacity is
  // m = 64; column 1 the transparent pixel: m = 0, the canvas stays, top byte 0.
  const uint32_t m = 64;
  const uint32_t blended = ((0xFF * m + 0x20 * (255 - m)) / 255) << 16 | ((0xFF * m + 0x40 * (255 - m)) / 255) << 8 |
                           ((0xFF * m + 0x60 * (255 - m)) / 255);
  EXPECT_EQ(BitsAt(dc, 0, 0), blended);
  EXPECT_EQ(BitsAt(dc, 1, 0), 0x00204060u);
  EXPECT_EQ(BitsAt(dc, 2, 0), 0xFF204060u);  // outside the block

  std::vector<uint32_t> out(2 * 2, 0);
  Fill(dc, 0x00102030u);
  ReadBitmapPixels(dc, 2, 2, out.data());
  for (uint32_t v : out) EXPECT_EQ(v, 0xFF102030u);
}

}  // namespace
}  // namespace qx::picture
